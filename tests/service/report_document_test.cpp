// The strict reader of the report document against the installer's own
// writer: whatever the writer makes is taken with its texts, and the
// smallest departures from its form are refused under their own reason.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "analytics/analytics_xml.h"
#include "app/app_context.h"
#include "service/report_document.h"

namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ReportDocument, TakesWhatTheWriterMakesWithItsTexts) {
  app::AppContext context("OXR", "1.0.55.1");
  context.defaultBrowser = "a\tb\r\nc <&> \xE2\x82\xAC";
  context.wrapperError = -2147483647 - 1;
  context.msiError = 2147483647;
  context.externalProperties["b"] = "2";
  context.externalProperties["a"] = "<1>";
  context.serialKey = "KEY";
  const std::string xml = analytics::BuildAnalyticsXml(context, false);
  const auto parsed = service::ParseReportDocument(xml);
  ASSERT_TRUE(std::holds_alternative<service::ReportDocument>(parsed)) << std::get<service::Refusal>(parsed).text;
  const auto& d = std::get<service::ReportDocument>(parsed);
  EXPECT_EQ(d.defaultBrowser, context.defaultBrowser);
  EXPECT_EQ(d.wrapperError, context.wrapperError);
  EXPECT_EQ(d.msiError, context.msiError);
  EXPECT_EQ(d.status, "environment not supported");
  const std::vector<std::pair<std::string, std::string>> properties = {{"a", "<1>"}, {"b", "2"}};
  EXPECT_EQ(d.externalProperties, properties);
  EXPECT_EQ(d.storedDocument, Replaced(xml, "<serialKey>KEY</serialKey>", "<serialKey></serialKey>"));
}

TEST(ReportDocument, RefusesEachDepartureFromTheWritersFormUnderItsReason) {
  app::AppContext context("OXR", "1.0.55.1");
  context.wrapperError = 12;
  const std::string xml = analytics::BuildAnalyticsXml(context, true);
  struct Case {
    const char* name;
    std::string document;
    const char* reason;
  };
  const Case cases[] = {
      {"a leading zero", Replaced(xml, ">12<", ">012<"), "bad_number"},
      {"minus zero", Replaced(xml, ">12<", ">-0<"), "bad_number"},
      {"beyond 32 bits", Replaced(xml, ">12<", ">2147483648<"), "bad_number"},
      {"a plus sign", Replaced(xml, ">12<", ">+12<"), "bad_number"},
      {"no number", Replaced(xml, ">12<", "><"), "bad_number"},
      {"an empty-element tag", Replaced(xml, "<serialKey></serialKey>", "<serialKey/>"), "unexpected_element"},
      {"elements out of order",
       Replaced(xml, "<productId>OXR</productId><productVersion></productVersion>",
                "<productVersion></productVersion><productId>OXR</productId>"),
       "unexpected_element"},
      {"an empty property block", Replaced(xml, "<serialKey></serialKey>", "<serialKey></serialKey><externalProperties></externalProperties>"),
       "unexpected_element"},
      {"a raw >", Replaced(xml, ">OXR<", ">O>R<"), "bad_text"},
      {"a control character", Replaced(xml, ">OXR<", ">O\x01R<"), "bad_text"},
      {"U+FFFE", Replaced(xml, ">OXR<", ">O\xEF\xBF\xBER<"), "bad_text"},
      {"a character reference", Replaced(xml, ">OXR<", ">&#79;XR<"), "entity"},
      {"a comment", Replaced(xml, "<country>", "<!-- c --><country>"), "markup"},
      {"a declaration", "<?xml version=\"1.0\"?>" + xml, "markup"},
      {"a byte-order mark", "\xEF\xBB\xBF" + xml, "unexpected_element"},
      {"a line break after the root", xml + "\n", "trailing_data"},
      {"a blank in a tag", Replaced(xml, "<country>", "<country >"), "attribute"},
      {"a lone surrogate in UTF-8", Replaced(xml, ">OXR<", ">\xED\xA0\x80<"), "not_utf8"},
      {"nothing", "", "truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = service::ParseReportDocument(c.document);
    ASSERT_TRUE(std::holds_alternative<service::Refusal>(parsed));
    EXPECT_EQ(std::get<service::Refusal>(parsed).reason, c.reason) << std::get<service::Refusal>(parsed).text;
    EXPECT_EQ(std::get<service::Refusal>(parsed).status, 400);
  }
}

}  // namespace
