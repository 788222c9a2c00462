// The analytics document over arbitrary context texts: whatever the page,
// the stored identifier or the environment put there, a real XML parser must
// read it as one element tree in the document's order, and every text that
// XML can carry must read back as it was written.
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/analytics_xml.h"
#include "app/app_context.h"
#include "com/utf16.h"
#include "env/language_table.h"
#include "fuzz_check.h"
#include "pagecodes/final_status.h"

namespace {

// Turns the fuzz input into an application context, has the report built from it, and parses the
// result with libxml2. Walk flattens the parsed tree into a list of Leaf entries, parents before
// children, and the test builds a second list of the same shape by hand from the context. The two
// lists are then compared index by index, so a missing, extra or misplaced element fails as surely
// as a wrong text. LeafOf decides for each input whether its text can be compared at all.
struct Leaf {
  std::string path;
  std::string text;  // what the parser must read back; unchecked when the input needed replacing
  bool checkText;
};

// The input reads back unchanged when it is UTF-8 with only characters that
// XML 1.0 carries; the parser then turns CR LF and a lone CR into LF.
Leaf LeafOf(std::string path, std::string_view input) {
  // These two byte sequences are U+FFFE and U+FFFF: valid UTF-8, yet outside the characters XML
  // 1.0 allows, so the UTF-8 check alone would not rule them out.
  bool carried = com::IsValidUtf8(input) && input.find("\xEF\xBF\xBE") == std::string_view::npos &&
                 input.find("\xEF\xBF\xBF") == std::string_view::npos;
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') carried = false;
  }
  std::string text;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] != '\r') {
      text += input[i];
    } else {
      text += '\n';
      // Skips the LF of a CR LF pair so that it gives one line feed, not two: "a\r\nb\rc" becomes
      // "a\nb\nc".
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
    }
  }
  return {std::move(path), std::move(text), carried};
}

// Every element's path from the root with its text, in document order; a
// container holds elements only.
void Walk(xmlNode* element, const std::string& parent, std::vector<Leaf>& found) {
  const std::string path = parent + "/" + reinterpret_cast<const char*>(element->name);
  bool hasElement = false, hasText = false;
  std::string text;
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      hasElement = true;
    } else {
      // A comment, CDATA section or processing instruction inside an element fails here; only
      // elements and plain text are accepted.
      fuzz::Check(child->type == XML_TEXT_NODE);
      hasText = true;
      // Appended, not assigned, since the parser may hand over one element's text as several
      // adjacent nodes.
      text += reinterpret_cast<const char*>(child->content);
    }
  }
  // Whitespace between child elements counts as text too, so an indented document would fail.
  fuzz::Check(!(hasElement && hasText));
  // Pushed before the children are visited, which gives document order. The flag stored here is
  // not read later; the expected entry's flag decides.
  found.push_back({path, text, !hasElement});
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) Walk(child, path, found);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Made once: the constructor reads the machine's facts.
  static const app::AppContext kFresh("OXR", "1.0.55.1");
  // A fresh copy for each run, so nothing set by one input carries over to the next.
  app::AppContext context = kFresh;
  FuzzedDataProvider input(data, size);
  const bool isStartReport = input.ConsumeBool();
  const std::int32_t statusCode = input.ConsumeIntegralInRange<std::int32_t>(0, 4);
  context.status = pagecodes::FromPageCode<pagecodes::FinalStatus>(statusCode);
  context.language = input.ConsumeIntegralInRange<std::int32_t>(0, env::kLanguageCount - 1);
  context.installLanguage = input.ConsumeIntegralInRange<std::int32_t>(0, env::kLanguageCount - 1);
  context.wrapperError = input.ConsumeIntegral<std::int32_t>();
  context.msiError = input.ConsumeIntegral<std::int32_t>();
  std::string* const texts[] = {
      &context.requestToken,   &context.country,    &context.productId, &context.productVersion,
      &context.channelId,      &context.serialKey,  &context.OS,        &context.architecture,
      &context.defaultBrowser, &context.dlmVersion, &context.machineId};
  for (std::string* text : texts) *text = input.ConsumeRandomLengthString(64);
  const int properties = input.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < properties; ++i) {
    std::string name = input.ConsumeRandomLengthString(16);
    // A repeated name overwrites the earlier value, so the map can hold fewer entries than were
    // drawn.
    context.externalProperties[name] = input.ConsumeRandomLengthString(16);
  }

  const std::string document = analytics::BuildAnalyticsXml(context, isStartReport);
  xmlDoc* parsed = xmlReadMemory(document.data(), static_cast<int>(document.size()), "report.xml", "UTF-8",
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  fuzz::Check(parsed != nullptr);
  xmlNode* root = xmlDocGetRootElement(parsed);
  // The root must be the only top-level node, with no comment or instruction beside it.
  fuzz::Check(root != nullptr && root->next == nullptr && root->prev == nullptr);
  std::vector<Leaf> found;
  Walk(root, "", found);
  // The tree can go now, because the entries in found own copies of their strings.
  xmlFreeDoc(parsed);

  static const char* kStatus[] = {"started", "completed", "error occurred", "canceled", "environment not supported"};
  // A start report reads "started" whatever the code. Otherwise code 0 takes index 3, "canceled",
  // the same as code 3, while 1, 2 and 4 index the table directly.
  const char* status = kStatus[isStartReport ? 0 : (statusCode == 0 ? 3 : statusCode)];
  const std::string r = "/VQDLMAnalytics", m = r + "/mainApp", e = r + "/error", u = r + "/userEnvironment";
  std::vector<Leaf> expected = {
      {r, "", false},
      LeafOf(r + "/requestToken", context.requestToken),
      LeafOf(r + "/country", context.country),
      {m, "", false},
      LeafOf(m + "/productId", context.productId),
      LeafOf(m + "/productVersion", context.productVersion),
      LeafOf(m + "/channelId", context.channelId),
      LeafOf(m + "/installLanguage", env::LanguageName(context.installLanguage)),
      LeafOf(m + "/status", status),
      LeafOf(m + "/serialKey", context.serialKey),
  };
  // With no properties the container element itself must be absent, not empty.
  if (!context.externalProperties.empty()) {
    expected.push_back({m + "/externalProperties", "", false});
    for (const auto& [name, value] : context.externalProperties) {
      expected.push_back({m + "/externalProperties/property", "", false});
      expected.push_back(LeafOf(m + "/externalProperties/property/name", name));
      expected.push_back(LeafOf(m + "/externalProperties/property/value", value));
    }
  }
  const std::vector<Leaf> rest = {
      {e, "", false},
      LeafOf(e + "/wrapperError", std::to_string(context.wrapperError)),
      LeafOf(e + "/msiError", std::to_string(context.msiError)),
      {u, "", false},
      LeafOf(u + "/OS", context.OS),
      LeafOf(u + "/language", env::LanguageName(context.language)),
      LeafOf(u + "/architecture", context.architecture),
      LeafOf(u + "/defaultBrowser", context.defaultBrowser),
      LeafOf(r + "/VQDLMVersion", context.dlmVersion),
      LeafOf(r + "/machineId", context.machineId),
  };
  expected.insert(expected.end(), rest.begin(), rest.end());

  // Comes before the loop, which indexes expected by found's size.
  fuzz::Check(found.size() == expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    fuzz::Check(found[i].path == expected[i].path);
    // Paths must match even where the text had to be replaced; only the text comparison is
    // skipped.
    if (expected[i].checkText) fuzz::Check(found[i].text == expected[i].text);
  }
  return 0;
}
