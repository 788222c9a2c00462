// The analytics document byte for byte: every case is the whole document of
// one context, so that a change anywhere (order, nesting, an escape, a
// stray space or line break) fails it.
#include "analytics/analytics_xml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "app/app_context.h"
#include "pagecodes/final_status.h"

namespace analytics {
namespace {

using pagecodes::FinalStatus;

// A context whose every reported field is fixed, as a fresh run has them.
app::AppContext FreshContext() {
  // The first argument comes out as productId, the second as VQDLMVersion. Fields not set below
  // keep their defaults, and the expected text relies on them: both error codes 0, product version
  // and channel empty, and a status that a final report words as "environment not supported".
  app::AppContext context("OXR", "1.0.55.1");
  context.requestToken = "0f8fad5b-d9cb-469f-a165-70867728950e";
  context.country = "94";
  context.OS = "Debian GNU/Linux 12 (bookworm)";
  // Languages are indexes that the document turns into names: 1 is English in both elements.
  context.language = 1;
  context.installLanguage = 1;
  context.architecture = "x64";
  context.defaultBrowser = "Web";
  context.machineId = "P-AB12CD34-EF56-AB78-CD90-EF12AB34CD56";
  return context;
}

// The baseline of every expected document: no white space between elements, and an element without
// a value still written as a pair of tags.
const std::string kFreshStart =
    "<VQDLMAnalytics><requestToken>0f8fad5b-d9cb-469f-a165-70867728950e</requestToken><country>94</country>"
    "<mainApp><productId>OXR</productId><productVersion></productVersion><channelId></channelId>"
    "<installLanguage>English</installLanguage><status>started</status><serialKey></serialKey></mainApp>"
    "<error><wrapperError>0</wrapperError><msiError>0</msiError></error>"
    "<userEnvironment><OS>Debian GNU/Linux 12 (bookworm)</OS><language>English</language>"
    "<architecture>x64</architecture><defaultBrowser>Web</defaultBrowser></userEnvironment>"
    "<VQDLMVersion>1.0.55.1</VQDLMVersion><machineId>P-AB12CD34-EF56-AB78-CD90-EF12AB34CD56</machineId>"
    "</VQDLMAnalytics>";

// kFreshStart with each `from` (which must occur once) replaced by its `to`.
std::string FreshStartWith(std::initializer_list<std::pair<std::string, std::string>> replacements) {
  std::string document = kFreshStart;
  // Each pair is looked up in the text that earlier pairs have already changed, so a `to` must not
  // bring in a later `from`.
  for (const auto& [from, to] : replacements) {
    const auto at = document.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // When `from` is missing, `at` is npos and `at + 1` wraps to 0: the whole text is searched
    // again, nothing is found, and only the check above fails.
    EXPECT_EQ(document.find(from, at + 1), std::string::npos) << from;
    // A failed EXPECT does not leave the function, and replace at npos would throw; a missing
    // `from` therefore leaves the text as it is.
    if (at != std::string::npos) document.replace(at, from.size(), to);
  }
  return document;
}

// One row: `change` is applied to a fresh context, and the report built from it must equal
// `expected`; `name` only labels a failure.
struct DocumentCase {
  const char* name;
  bool isStartReport;
  std::function<void(app::AppContext&)> change;
  std::string expected;
};

// A start report says started even with kCompleted set. In final reports kNotStarted and
// kCancelled both give canceled, while a status never set has a text of its own, so the default
// must stay distinct from kNotStarted.
TEST(AnalyticsXml, EachContextGivesItsWholeDocument) {
  const std::string started = "<status>started</status>";
  // U+FFFD in UTF-8. It stands once for a whole character that XML forbids (U+FFFE, three bytes,
  // gives one), but once for each byte that is not valid UTF-8 (the three bytes of a lone U+D800
  // give three).
  const std::string fffd = "\xEF\xBF\xBD";
  const DocumentCase cases[] = {
      {"fresh start report", true, [](app::AppContext&) {}, kFreshStart},
      {"a start report whatever the status", true, [](app::AppContext& c) { c.status = FinalStatus::kCompleted; },
       kFreshStart},
      {"final, page never set a status", false, [](app::AppContext&) {},
       FreshStartWith({{started, "<status>environment not supported</status>"}})},
      {"final after status 0", false, [](app::AppContext& c) { c.status = FinalStatus::kNotStarted; },
       FreshStartWith({{started, "<status>canceled</status>"}})},
      {"final after status 1", false, [](app::AppContext& c) { c.status = FinalStatus::kCompleted; },
       FreshStartWith({{started, "<status>completed</status>"}})},
      {"final after status 2", false, [](app::AppContext& c) { c.status = FinalStatus::kError; },
       FreshStartWith({{started, "<status>error occurred</status>"}})},
      {"final after status 3", false, [](app::AppContext& c) { c.status = FinalStatus::kCancelled; },
       FreshStartWith({{started, "<status>canceled</status>"}})},
      {"a download without internet", true,
       [](app::AppContext& c) {
         c.wrapperError = 1;
         c.msiError = 5;
       },
       FreshStartWith({{"<wrapperError>0</wrapperError><msiError>0</msiError>",
                        "<wrapperError>1</wrapperError><msiError>5</msiError>"}})},
      {"signed decimals at the ends of the range", true,
       [](app::AppContext& c) {
         c.wrapperError = INT32_MIN;
         // The cast keeps the 32 bits: 2147942405 - 4294967296 = -2147024891, the signed decimal
         // expected below.
         c.msiError = static_cast<std::int32_t>(0x80070005u);
       },
       FreshStartWith({{"<wrapperError>0</wrapperError><msiError>0</msiError>",
                        "<wrapperError>-2147483648</wrapperError><msiError>-2147024891</msiError>"}})},
      {"language names by index", true,
       [](app::AppContext& c) {
         // Two different indexes, so that swapping the two language fields would fail. The
         // replaced text includes the tags because "English" alone occurs twice.
         c.language = 13;
         c.installLanguage = 5;
       },
       FreshStartWith({{"<installLanguage>English</installLanguage>", "<installLanguage>Japanese</installLanguage>"},
                       {"<language>English</language>", "<language>Traditional Chinese</language>"}})},
      {"channel and version once known", true,
       [](app::AppContext& c) {
         c.channelId = "CHNL";
         c.productVersion = "5.2.0.1";
       },
       FreshStartWith({{"<productVersion></productVersion><channelId></channelId>",
                        "<productVersion>5.2.0.1</productVersion><channelId>CHNL</channelId>"}})},
      {"markup characters as entities, quotes as they are", true,
       [](app::AppContext& c) { c.defaultBrowser = "Tom & Jerry's \"<Browser>\""; },
       FreshStartWith({{"<defaultBrowser>Web</defaultBrowser>",
                        "<defaultBrowser>Tom &amp; Jerry's \"&lt;Browser&gt;\"</defaultBrowser>"}})},
      {"external properties in the names' order, escaped", true,
       [](app::AppContext& c) {
         // Added in reverse, so the expected order shows sorting by name, not by insertion. An
         // empty value keeps its tags, whereas a context without properties has no
         // externalProperties element at all, as in the baseline.
         c.externalProperties["zone"] = "b<1>";
         c.externalProperties["a&b"] = "";
       },
       FreshStartWith({{"<serialKey></serialKey></mainApp>",
                        "<serialKey></serialKey><externalProperties>"
                        "<property><name>a&amp;b</name><value></value></property>"
                        "<property><name>zone</name><value>b&lt;1&gt;</value></property>"
                        "</externalProperties></mainApp>"}})},
      {"tab, line feed, carriage return, DEL and other text kept", true,
       [](app::AppContext& c) { c.OS = "a\tb\r\nc\x7F \xC3\xBC \xE6\x97\xA5 \xF0\x9F\x98\x80"; },
       FreshStartWith({{"<OS>Debian GNU/Linux 12 (bookworm)</OS>",
                        "<OS>a\tb\r\nc\x7F \xC3\xBC \xE6\x97\xA5 \xF0\x9F\x98\x80</OS>"}})},
      {"characters XML cannot carry replaced", true,
       [](app::AppContext& c) { c.OS = std::string("\0\x01\x0B\x0C\x1F|\xEF\xBF\xBE\xEF\xBF\xBF|", 13); },
       FreshStartWith({{"<OS>Debian GNU/Linux 12 (bookworm)</OS>",
                        "<OS>" + fffd + fffd + fffd + fffd + fffd + "|" + fffd + fffd + "|</OS>"}})},
      {"bytes that are not UTF-8 replaced one by one", true,
       [](app::AppContext& c) {
         // A lone surrogate (U+D800), an overlong "/", a cut sequence, a stray continuation byte.
         c.machineId = "P-\xED\xA0\x80-\xC0\xAF-\xE6\x97-\x80";
       },
       FreshStartWith({{"<machineId>P-AB12CD34-EF56-AB78-CD90-EF12AB34CD56</machineId>",
                        "<machineId>P-" + fffd + fffd + fffd + "-" + fffd + fffd + "-" + fffd + fffd + "-" + fffd +
                            "</machineId>"}})},
  };
  for (const DocumentCase& c : cases) {
    // A new context for each case, so that no change carries over into the next.
    app::AppContext context = FreshContext();
    c.change(context);
    EXPECT_EQ(BuildAnalyticsXml(context, c.isStartReport), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace analytics
