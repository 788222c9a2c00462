// Text that came from outside (a report, an upload, lldb's output about an
// uploaded dump) made safe to put into the dashboard's HTML: every character
// that markup could start or end is an entity, and bytes that are not
// well-formed UTF-8 become U+FFFD, so that no report can add an element, an
// attribute or a broken character to the page.
#pragma once

#include <string>
#include <string_view>

namespace dashboard {

// For element text and for attribute values in double or single quotes:
// & < > " ' become entities.
std::string HtmlEscape(std::string_view text);

}  // namespace dashboard
