/*
 * Writes the context out as one XML string, element by element in a fixed order. Values pass
 * through the writer's Element, which escapes them, while tag names are written as they are. The
 * start and final documents have the same layout and differ by the status text and by whatever the
 * context holds at the time.
 */
#include "analytics/analytics_xml.h"

#include <cstdint>
#include <string_view>

#include "com/utf16.h"
#include "env/language_table.h"
#include "pagecodes/final_status.h"

namespace analytics {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The start flag is tested first, so the context's status plays no part in a start report.
const char* StatusText(const app::AppContext& context, bool isStartReport) {
  using pagecodes::FinalStatus;
  if (isStartReport) return "started";
  switch (context.status) {
    // A page that never got past its first, not-started status left the run
    // before anything began: the service counts that as a cancel.
    case FinalStatus::kNotStarted:
    case FinalStatus::kCancelled: return "canceled";
    case FinalStatus::kCompleted: return "completed";
    case FinalStatus::kError: return "error occurred";
    case FinalStatus::kEnvironmentNotMet: return "environment not supported";
  }
  // No writer of the context stores another value (setInstallStatus refuses
  // it); should one appear, it reads as the status every run starts with.
  return "environment not supported";
}

// Tab, line feed and carriage return (9, 10 and 13) stay; an escape character, 0x1B, counts as a
// control character. 0x7F is not below 0x20 and passes unchanged.
bool IsXmlControlCharacter(unsigned char byte) { return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r'; }

// U+FFFE and U+FFFF, the two noncharacters below U+10000 that XML 1.0 leaves out.
bool IsXmlNoncharacter(std::string_view character) {
  return character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF";
}

// Goes through the text once, character by character, and appends to `xml` only. An ampersand that
// begins an entity written here is therefore not escaped again, but text that already holds an
// entity gets its ampersand escaped.
void AppendXmlText(std::string& xml, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // The loop moves on by this length, so it must not be zero.
    const std::size_t length = com::CharacterLength(text, at);
    const std::string_view character = text.substr(at, length);
    const auto first = static_cast<unsigned char>(character[0]);
    at += length;
    if (first == '&') {
      xml += "&amp;";
    } else if (first == '<') {
      xml += "&lt;";
    } else if (first == '>') {
      // A single byte of 0x80 or above is not a UTF-8 character by itself, so it is replaced,
      // while a longer sequence is copied whole unless it is one of the two noncharacters.
      xml += "&gt;";
    } else if (IsXmlControlCharacter(first) || (length == 1 && first >= 0x80) || IsXmlNoncharacter(character)) {
      xml += kReplacement;
    } else {
      xml += character;
    }
  }
}

// Does not track nesting: each Open needs its matching Close from the caller, in reverse order.
// Names are not escaped, so they have to be valid tag names.
class Writer {
 public:
  void Open(const char* name) { xml_.append("<").append(name).append(">"); }
  void Close(const char* name) { xml_.append("</").append(name).append(">"); }
  void Element(const char* name, std::string_view text) {
    Open(name);
    AppendXmlText(xml_, text);
    Close(name);
  }
  void Element(const char* name, std::int32_t value) { Element(name, std::to_string(value)); }

  // Moves the text out, so this is the writer's last call.
  std::string Take() { return std::move(xml_); }

 private:
  std::string xml_;
};

}  // namespace

std::string BuildAnalyticsXml(const app::AppContext& context, bool isStartReport) {
  Writer w;
  w.Open("VQDLMAnalytics");
  w.Element("requestToken", context.requestToken);
  w.Element("country", context.country);
  w.Open("mainApp");
  w.Element("productId", context.productId);
  w.Element("productVersion", context.productVersion);
  w.Element("channelId", context.channelId);
  w.Element("installLanguage", env::LanguageName(context.installLanguage));
  w.Element("status", StatusText(context, isStartReport));
  w.Element("serialKey", context.serialKey);
  // Without properties the element is left out altogether, not written empty.
  if (!context.externalProperties.empty()) {
    w.Open("externalProperties");
    for (const auto& [name, value] : context.externalProperties) {
      w.Open("property");
      // The property's name goes in as text, not as a tag, so it may hold characters that a tag
      // name cannot.
      w.Element("name", name);
      w.Element("value", value);
      w.Close("property");
    }
    w.Close("externalProperties");
  }
  w.Close("mainApp");
  // Written in both reports, whatever the status, with the codes the context holds at that moment.
  w.Open("error");
  w.Element("wrapperError", context.wrapperError);
  w.Element("msiError", context.msiError);
  w.Close("error");
  w.Open("userEnvironment");
  w.Element("OS", context.OS);
  w.Element("language", env::LanguageName(context.language));
  w.Element("architecture", context.architecture);
  w.Element("defaultBrowser", context.defaultBrowser);
  w.Close("userEnvironment");
  w.Element("VQDLMVersion", context.dlmVersion);
  w.Element("machineId", context.machineId);
  w.Close("VQDLMAnalytics");
  return w.Take();
}

}  // namespace analytics
