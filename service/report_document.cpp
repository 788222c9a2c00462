/*
 * Checks a report against the one sequence of elements it may have and copies the values into a
 * ReportDocument. Reader walks the body once by byte position and remembers the first failure,
 * after which its steps no longer move; ParseReportDocument can therefore list the elements in
 * order and ask only once at the end whether all went well. Only then are the status and the error
 * codes checked, and the document to store is cut from the body without the serial key's text.
 */
#include "service/report_document.h"

#include <charconv>
#include <optional>

#include "com/utf16.h"

namespace service {
namespace {

// Compared exactly, case included. The refusal for an unknown status speaks of "the five", so a
// change to this list has to change that sentence.
constexpr std::string_view kStatusTexts[] = {"started", "completed", "error occurred", "canceled",
                                             "environment not supported"};

// The failure the reader met first; the parse ends there.
struct Failure {
  std::string reason;
  std::string text;
};

// Keeps a view, so the body must outlive it, and expects valid UTF-8, which is checked before one
// is made. `at_` moves only past what has been matched and never beyond the end, which the substr
// calls rely on.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  bool failed() const { return failure_.has_value(); }
  const Failure& failure() const { return *failure_; }
  std::size_t at() const { return at_; }
  bool AtEnd() const { return at_ == in_.size(); }

  // Does not look at failure_: after a failure it still compares at the position where the reader
  // stopped. Near the end substr gives a shorter piece, which simply compares unequal.
  bool Peek(std::string_view tag) const { return in_.substr(at_, tag.size()) == tag; }

  void Open(std::string_view name) { Tag("<", name); }
  void Close(std::string_view name) { Tag("</", name); }

  // <name>text</name>, the text with its entities resolved.
  std::string Element(std::string_view name) {
    Open(name);
    std::string text = Text();
    Close(name);
    return text;
  }

  // The text up to the next '<'.
  std::string Text() {
    // An element with nothing in it gives an empty string: the loop ends at the '<' of the closing
    // tag.
    std::string text;
    while (!failed() && at_ < in_.size() && in_[at_] != '<') {
      const char c = in_[at_];
      const auto byte = static_cast<unsigned char>(c);
      if (c == '&') {
        Entity(text);
        continue;
      }
      const std::size_t length = com::CharacterLength(in_, at_);
      const std::string_view character = in_.substr(at_, length);
      // A bare '>' is refused because the text has to carry it as &gt;. The two byte sequences are
      // U+FFFE and U+FFFF, valid in UTF-8 but not allowed in XML, like the control characters
      // other than tab, line feed and carriage return.
      if (c == '>' || (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || character == "\xEF\xBF\xBE" ||
          character == "\xEF\xBF\xBF") {
        Fail("bad_text", "a character the report never holds in its text at byte " + std::to_string(at_));
        break;
      }
      text.append(character);
      at_ += length;
    }
    // A text must be followed by its closing tag, so reaching the end here means the document was
    // cut off.
    if (!failed() && at_ == in_.size()) Fail("truncated", "the document ends inside a text");
    return text;
  }

  void Fail(std::string reason, std::string text) {
    // The first failure wins; later calls cannot replace the cause with a consequence.
    if (!failure_) failure_ = Failure{std::move(reason), std::move(text)};
  }

 private:
  // Decodes once only: for "&amp;lt;" it appends '&' and steps 5 bytes on, and "lt;" is then
  // copied as plain text, giving "&lt;". Numeric references and &quot; are refused.
  void Entity(std::string& text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    for (const auto& [entity, character] : kEntities) {
      if (Peek(entity)) {
        text += character;
        at_ += entity.size();
        return;
      }
    }
    Fail("entity", "an entity other than &amp; &lt; &gt; at byte " + std::to_string(at_));
  }

  // Names the fault when the tag expected is not there: markup the report
  // never holds, an attribute, another element or the end of the document.
  void Tag(std::string_view opening, std::string_view name) {
    if (failed()) return;
    const std::string where = " at byte " + std::to_string(at_);
    const std::string expected = std::string(opening) + std::string(name) + ">";
    if (Peek(expected)) {
      at_ += expected.size();
      return;
    }
    const std::string_view rest = in_.substr(at_);
    // A remainder that is the beginning of the expected tag, such as "<sta" for "<status>", counts
    // as cut off. This comes before the other tests, and "<!DOCTYPE" before the plain "<!", since
    // the broader test would otherwise take the narrower case.
    if (rest.empty() || expected.starts_with(rest)) {
      Fail("truncated", "the document ends where " + expected + " belongs");
    } else if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!ENTITY") || rest.starts_with("<!ELEMENT")) {
      Fail("dtd", "a document type declaration" + where + ": the report has none");
    } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
      Fail("markup", "a declaration, comment or processing instruction" + where + ": the report has none");
    } else if (rest.starts_with(std::string(opening) + std::string(name))) {
      // Looks at the character after the right name: "<status >" is an attribute or blank,
      // "<status/>" an empty-element tag, "<statusX>" another element. A remainder ending right
      // after the name was already reported as truncated.
      const std::size_t after = opening.size() + name.size();
      const char next = rest.size() > after ? rest[after] : '\0';
      if (next == ' ' || next == '\t' || next == '\n' || next == '\r')
        Fail("attribute", "an attribute or blank in " + expected + where + ": the report's tags have none");
      else if (next == '/')
        Fail("unexpected_element", "an empty-element tag" + where + ": the report writes " + expected);
      else
        Fail("unexpected_element", "another element" + where + " where " + expected + " belongs");
    } else {
      Fail("unexpected_element", "expected " + expected + where);
    }
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::optional<Failure> failure_;
};

// A signed 32-bit decimal as the writer formats it: no sign for zero or a
// positive number, no leading zeros.
std::optional<std::int32_t> ParseNumber(std::string_view text) {
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  // "", "-", "007" and "-0" stop here; "+5" and "--5" fail at the digit test below.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0') || text == "-0") return std::nullopt;
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::int32_t value = 0;
  // Finds the range: "-2147483648" is accepted, while "2147483648" gives an out-of-range error and
  // no value.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::variant<ReportDocument, Refusal> ParseReportDocument(std::string_view body) {
  const auto refuse = [](const std::string& reason, const std::string& text) {
    return Refusal{400, reason, "malformed report: " + text + "\n"};
  };
  if (!com::IsValidUtf8(body)) return refuse("not_utf8", "the document is not valid UTF-8");
  ReportDocument d;
  Reader r(body);
  // Must match at byte 0, and each tag must follow the last without a gap: an XML declaration, a
  // leading blank or indentation between elements is refused.
  r.Open("VQDLMAnalytics");
  d.requestToken = r.Element("requestToken");
  d.country = r.Element("country");
  r.Open("mainApp");
  d.productId = r.Element("productId");
  d.productVersion = r.Element("productVersion");
  d.channelId = r.Element("channelId");
  d.installLanguage = r.Element("installLanguage");
  // Kept so that a bad status can be reported by position instead of by quoting it.
  const std::size_t statusAt = r.at();
  d.status = r.Element("status");
  r.Open("serialKey");
  // The two positions enclose the raw text between the tags. Text still checks its characters, but
  // the decoded key is dropped and does not enter `d`.
  const std::size_t serialStart = r.at();
  r.Text();
  const std::size_t serialEnd = r.at();
  r.Close("serialKey");
  if (r.Peek("<externalProperties>")) {
    r.Open("externalProperties");
    // The writer leaves the whole block out when there is no property.
    do {
      r.Open("property");
      // Read into locals because the order in which function arguments are evaluated is
      // unspecified, and the name has to be read before the value.
      std::string name = r.Element("name");
      std::string value = r.Element("value");
      r.Close("property");
      // The failed() test below is needed to end the loop: on "<property><property>" the reader
      // stops at the second tag, Peek would stay true, and pairs would be added without end.
      d.externalProperties.emplace_back(std::move(name), std::move(value));
    } while (!r.failed() && r.Peek("<property>"));
    r.Close("externalProperties");
  }
  r.Close("mainApp");
  r.Open("error");
  const std::size_t numbersAt = r.at();
  const std::string wrapperError = r.Element("wrapperError");
  const std::string msiError = r.Element("msiError");
  r.Close("error");
  r.Open("userEnvironment");
  d.os = r.Element("OS");
  d.language = r.Element("language");
  d.architecture = r.Element("architecture");
  d.defaultBrowser = r.Element("defaultBrowser");
  r.Close("userEnvironment");
  d.dlmVersion = r.Element("VQDLMVersion");
  d.machineId = r.Element("machineId");
  r.Close("VQDLMAnalytics");
  if (!r.failed() && !r.AtEnd())
    r.Fail("trailing_data", "more after the document's end at byte " + std::to_string(r.at()));
  // The one check for all the steps above. Up to here `d`, the positions and the two number texts
  // may be incomplete, so nothing may use them earlier.
  if (r.failed()) return refuse(r.failure().reason, r.failure().text);

  bool knownStatus = false;
  for (const std::string_view text : kStatusTexts) knownStatus = knownStatus || d.status == text;
  if (!knownStatus) return refuse("bad_status", "the status at byte " + std::to_string(statusAt) + " is none of the five");
  const auto wrapper = ParseNumber(wrapperError), msi = ParseNumber(msiError);
  if (!wrapper || !msi)
    return refuse("bad_number", "the error codes after byte " + std::to_string(numbersAt) +
                                    " are not signed 32-bit decimal numbers");
  d.wrapperError = *wrapper;
  d.msiError = *msi;
  // Joins the bytes before and after the key: with a key from byte 300 to 304, bytes 0 to 299 and
  // those from 304 on are kept, leaving "<serialKey></serialKey>". Everything else stays as
  // received, entities included.
  d.storedDocument = std::string(body.substr(0, serialStart)) + std::string(body.substr(serialEnd));
  return d;
}

}  // namespace service
