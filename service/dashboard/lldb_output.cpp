/*
 * Reads two kinds of lldb text line by line and reduces a frame to a key for grouping. Both
 * parsers split the text with Lines and then eat each line from the left with the Consume helpers,
 * which shorten the view they are given, so the order of the calls is the grammar. The views point
 * into the caller's text, while the results are copied into strings. Text that does not fit ends a
 * parse early with what has been filled in so far.
 */
#include "lldb_output.h"

#include <cctype>

namespace dashboard {
namespace {

// Lines longer than this are cut: a frame's text is a name and a place.
constexpr std::size_t kLongestLine = 2000;
constexpr std::size_t kMostFrames = 200;

// A final newline adds no empty last line, because the loop ends once the text is used up:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line.substr(0, kLongestLine));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// Changes text only on a match, so after a failed try the caller can test the same text for
// something else.
bool ConsumePrefix(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "0x" and at least one hex digit, consumed.
bool ConsumeHexNumber(std::string_view& text) {
  if (!ConsumePrefix(text, "0x")) return false;
  std::size_t digits = 0;
  while (digits < text.size() && IsHex(text[digits])) ++digits;
  // The "0x" is already gone here, so a caller that needs its text after a failure passes a copy,
  // as GroupingFrame does.
  if (digits == 0) return false;
  text.remove_prefix(digits);
  return true;
}

}  // namespace

MainModule ParseMainModule(std::string_view imageList) {
  MainModule module;
  for (std::string_view line : Lines(imageList)) {
    line = TrimLeft(line);
    if (!ConsumePrefix(line, "[")) continue;
    line = TrimLeft(line);
    if (!ConsumePrefix(line, "0] ")) continue;
    const std::size_t uuidEnd = line.find(' ');
    if (uuidEnd == std::string_view::npos) return module;
    std::string id;
    for (const char c : line.substr(0, uuidEnd)) {
      if (c == '-') continue;
      if (!IsHex(c)) return module;
      id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    line.remove_prefix(uuidEnd + 1);
    if (!ConsumeHexNumber(line) || !ConsumePrefix(line, " ")) return module;
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    // A build id is at least 8 bytes (a GNU build id 20, lldb's own UUID
    // of a module without one 4): anything shorter names nothing.
    if (id.size() < 16 || id.size() % 2 != 0) return module;
    // The module is filled only at this point, so every earlier return hands back both fields
    // empty.
    module.buildId = std::move(id);
    module.path = std::string(line);
    return module;
  }
  return module;
}

Backtrace ParseBacktrace(std::string_view output) {
  Backtrace backtrace;
  bool inThread = false;
  for (const std::string_view raw : Lines(output)) {
    std::string_view line = TrimLeft(raw);
    if (!inThread) {
      if (!ConsumePrefix(line, "* thread #")) continue;
      const std::size_t reason = line.find("stop reason = ");
      // 14 is the length of "stop reason = ". A thread line without it gives "unknown", not the
      // empty text that stands for no thread line.
      backtrace.stopReason =
          reason == std::string_view::npos ? "unknown" : std::string(line.substr(reason + 14));
      backtrace.text = std::string(TrimLeft(raw));
      inThread = true;
      continue;
    }
    // The result is ignored on purpose: only a marked frame's line has the star.
    ConsumePrefix(line, "* ");
    if (!ConsumePrefix(line, "frame #")) break;
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) break;
    line.remove_prefix(colon + 2);
    if (!ConsumeHexNumber(line)) break;
    // Tested before the append, so exactly 200 frames get no note and the 201st adds it.
    if (backtrace.frames.size() == kMostFrames) {
      backtrace.text += "\n    ... (more frames left out)";
      break;
    }
    backtrace.frames.emplace_back(TrimLeft(line));
    backtrace.text += "\n";
    backtrace.text += raw;
  }
  return backtrace;
}

std::string GroupingFrame(std::string_view frame) {
  std::string grouped;
  while (!frame.empty()) {
    std::string_view rest = frame;
    // The last character written decides whether a number may start here: "f(p=0x1f)" becomes
    // "f(p=0x…)", while "a0x1f" stays as it is.
    const bool wordStart = grouped.empty() || !std::isalnum(static_cast<unsigned char>(grouped.back()));
    if (wordStart && ConsumeHexNumber(rest)) {
      grouped += "0x\xE2\x80\xA6";
      frame = rest;
      continue;
    }
    grouped.push_back(frame.front());
    frame.remove_prefix(1);
  }
  return grouped;
}

}  // namespace dashboard
