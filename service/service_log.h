// The service's log: one line per event on standard error, which the
// service manager (systemd's journal, a container's log) keeps. Text that
// came from a request goes through Escaped first, so that a client can
// neither forge a line nor put terminal controls into a reader's terminal.
#pragma once

#include <string>
#include <string_view>

namespace service {

// Any thread; lines are written whole, one at a time.
void LogLine(std::string_view level, std::string_view message);

// `text` with every byte outside printable ASCII, and the backslash and the
// double quote, written as \xNN, in double quotes, cut after `limit` bytes
// of the input with "..." after the closing quote.
std::string Escaped(std::string_view text, std::size_t limit = 200);

}  // namespace service
