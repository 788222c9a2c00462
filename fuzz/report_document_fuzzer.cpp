// The reporting service's reader of the analytics document, two ways: any
// bytes must be read or refused without a fault, and a document it takes
// must read again, as stored, to the same fields; and every document the
// installer's own writer makes from any context texts must be taken, with
// the texts the writer kept.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "analytics/analytics_xml.h"
#include "app/app_context.h"
#include "com/utf16.h"
#include "fuzz_check.h"
#include "service/report_document.h"

namespace {

// Leaves storedDocument out, since ReadAnyBytes compares that text itself. A field added to
// ReportDocument goes unchecked here until it gets a term of its own.
bool SameFields(const service::ReportDocument& a, const service::ReportDocument& b) {
  return a.requestToken == b.requestToken && a.country == b.country && a.productId == b.productId &&
         a.productVersion == b.productVersion && a.channelId == b.channelId &&
         a.installLanguage == b.installLanguage && a.status == b.status &&
         a.externalProperties == b.externalProperties && a.wrapperError == b.wrapperError &&
         a.msiError == b.msiError && a.os == b.os && a.language == b.language && a.architecture == b.architecture &&
         a.defaultBrowser == b.defaultBrowser && a.dlmVersion == b.dlmVersion && a.machineId == b.machineId;
}

// Parses the bytes, then parses the storedDocument that came of them. The stored form must be a
// fixed point: a second reading may change neither the fields nor the stored text.
void ReadAnyBytes(std::string_view bytes) {
  const auto parsed = service::ParseReportDocument(bytes);
  const auto* document = std::get_if<service::ReportDocument>(&parsed);
  if (document == nullptr) {
    fuzz::Check(!std::get<service::Refusal>(parsed).reason.empty());
    return;
  }
  // The stored text must hold the serial key's element with nothing in it, whatever the incoming
  // document had there.
  fuzz::Check(document->storedDocument.find("<serialKey></serialKey>") != std::string::npos);
  const auto again = service::ParseReportDocument(document->storedDocument);
  const auto* stored = std::get_if<service::ReportDocument>(&again);
  fuzz::Check(stored != nullptr && SameFields(*document, *stored) && stored->storedDocument == document->storedDocument);
}

// Fills a context from the fuzzer's input, has the writer turn it into XML and reads that back.
// Here a refusal is a failure, while ReadAnyBytes accepts one that gives its reason.
void ReadTheWritersDocument(FuzzedDataProvider& input) {
  app::AppContext context("OXR", "1.0.55.1");
  // The numbers are upper bounds. Once the input runs out, these calls give empty strings and the
  // integer calls their lowest value, so a short input still builds a whole context.
  context.requestToken = input.ConsumeRandomLengthString(64);
  context.country = input.ConsumeRandomLengthString(16);
  context.channelId = input.ConsumeRandomLengthString(32);
  context.defaultBrowser = input.ConsumeRandomLengthString(64);
  context.serialKey = input.ConsumeRandomLengthString(32);
  context.OS = input.ConsumeRandomLengthString(64);
  context.machineId = input.ConsumeRandomLengthString(64);
  context.wrapperError = input.ConsumeIntegral<std::int32_t>();
  context.msiError = input.ConsumeIntegral<std::int32_t>();
  const int properties = input.ConsumeIntegralInRange(0, 3);
  // The right side of the assignment is evaluated first, so the value is taken from the input
  // before the name.
  for (int k = 0; k < properties; ++k)
    context.externalProperties[input.ConsumeRandomLengthString(16)] = input.ConsumeRandomLengthString(16);
  const bool start = input.ConsumeBool();
  const std::string xml = analytics::BuildAnalyticsXml(context, start);
  const auto parsed = service::ParseReportDocument(xml);
  const auto* document = std::get_if<service::ReportDocument>(&parsed);
  fuzz::Check(document != nullptr);
  fuzz::Check(document->wrapperError == context.wrapperError && document->msiError == context.msiError);
  // Compared with the container's size and not with `properties`: two equal names share one entry,
  // so three rounds may leave two.
  fuzz::Check(document->externalProperties.size() == context.externalProperties.size());
  // A text the writer had no character to replace in reads back as it was.
  if (com::IsValidUtf8(context.defaultBrowser) && context.defaultBrowser.find_first_of(
          std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b"
                      "\x1c\x1d\x1e\x1f", 28)) == std::string::npos &&
      context.defaultBrowser.find('\0') == std::string::npos &&
      context.defaultBrowser.find("\xEF\xBF\xBE") == std::string::npos &&
      context.defaultBrowser.find("\xEF\xBF\xBF") == std::string::npos)
    fuzz::Check(document->defaultBrowser == context.defaultBrowser);
  // context.serialKey was filled with random text above, so this shows that the key does not
  // survive into that element.
  fuzz::Check(document->storedDocument.find("<serialKey></serialKey>") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Must come before data[0] is read, as an empty input has no first byte.
  if (size == 0) return 0;
  // The lowest bit of the first byte picks the test, and that byte is then dropped. An input of
  // "1<a/>" starts with 0x31, which is odd, so the parser gets "<a/>"; one that starts with '<'
  // (0x3C, even) feeds the writer's test.
  if (data[0] & 1) {
    ReadAnyBytes(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    FuzzedDataProvider input(data + 1, size - 1);
    ReadTheWritersDocument(input);
  }
  return 0;
}
