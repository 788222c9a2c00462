// The analytics report: one line of XML that tells the reporting service who
// ran the installer, on what kind of computer, for which product, channel and
// language, and how far the installation got.
#pragma once

#include <string>

#include "app/app_context.h"

namespace analytics {

// The document for the start report (status "started") or the final report
// (the context's status, 0 read as "canceled"), as UTF-8 without a byte-order
// mark. Reads the context only. Text content has &, < and > as entities, and
// every character that XML 1.0 cannot carry at all (the control characters
// other than tab, line feed and carriage return, U+FFFE, U+FFFF, and bytes
// that are not UTF-8, a lone surrogate among them) as U+FFFD: one such
// character would make the whole document unreadable to the service. The language
// indexes rows of env::LanguageTable, as the context's writers keep it.
std::string BuildAnalyticsXml(const app::AppContext& context, bool isStartReport);

}  // namespace analytics
