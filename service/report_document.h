// The installer's analytics report, read strictly: the one-line document
// that the installer's BuildAnalyticsXml writes and nothing else. Its
// elements in their order and nesting, externalProperties optional, no
// declaration, DTD, comment, attribute or empty-element tag, only the
// entities &amp; &lt; &gt;, and no character the writer never leaves in a
// text (a raw '>', the control characters other than tab, line feed and
// carriage return, U+FFFE, U+FFFF). A general XML parser would take far
// more than this (entities that expand, external references), and anything
// it took beyond the writer's output would only be a sender's invention.
//
// Pure function of its input; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "service/refusal.h"

namespace service {

struct ReportDocument {
  std::string requestToken, country;
  std::string productId, productVersion, channelId, installLanguage, status;
  std::vector<std::pair<std::string, std::string>> externalProperties;
  std::int32_t wrapperError = 0, msiError = 0;
  std::string os, language, architecture, defaultBrowser;
  std::string dlmVersion, machineId;
  // The document as it came, with the serialKey element's text taken out
  // (a product's key is never stored): what the reports table keeps.
  std::string storedDocument;
};

// The document's fields (texts with their entities resolved), or a refusal
// (status 400) whose text says what was wrong and at which byte.
std::variant<ReportDocument, Refusal> ParseReportDocument(std::string_view body);

}  // namespace service
