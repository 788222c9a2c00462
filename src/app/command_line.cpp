/*
 * Turns the argument array into one command line and answers questions about it by splitting that
 * line again. SetProcessArguments stores the line in a function-local static, and the Get
 * functions read it, so it must run before them. Quoting and splitting are inverse halves: a
 * change to the rules of one needs the matching change in the other. The functions that take a
 * line or a list leave the stored line alone.
 */
#include "app/command_line.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace app {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the arguments that follow the program name, from position i.
// `endsOutsideQuotes` tells whether the text left quoting closed.
std::vector<std::string> SplitArguments(std::string_view line, std::size_t i, bool* endsOutsideQuotes) {
  std::vector<std::string> args;
  const std::size_t n = line.size();
  // Zero means outside quotes. Blanks end an argument only then, so an unclosed quote takes the
  // rest of the line.
  int qcount = 0;
  while (i < n && IsBlank(line[i])) ++i;
  while (i < n) {
    std::string arg;
    std::size_t bcount = 0;
    qcount = 0;
    while (i < n) {
      const char c = line[i];
      if (IsBlank(c) && qcount == 0) break;
      if (c == '\\') {
        // Backslashes are copied as they come and counted; only a quote right after them makes
        // some of them escapes, to be cut off again below.
        arg.push_back(c);
        ++bcount;
        ++i;
        continue;
      }
      if (c == '"') {
        // Four backslashes and a quote: two are cut, two stay, and the quote toggles quoting.
        // Three and a quote: 3 / 2 + 1 = 2 are cut, one stays, and the quote is literal.
        if (bcount % 2 == 0) {
          arg.resize(arg.size() - bcount / 2);
          ++qcount;
        } else {
          arg.resize(arg.size() - bcount / 2 - 1);
          arg.push_back('"');
        }
        ++i;
        bcount = 0;
        // A run of quotes: every third one is literal, and a run that leaves
        // an even count closes the quoting.
        while (i < n && line[i] == '"') {
          if (++qcount == 3) {
            arg.push_back('"');
            qcount = 0;
          }
          ++i;
        }
        // In "a" the second quote raises the count from 1 to 2, which means closed again.
        if (qcount == 2) qcount = 0;
        continue;
      }
      arg.push_back(c);
      bcount = 0;
      ++i;
    }
    // Pushed even when empty, so a bare pair of quotes yields an empty argument.
    args.push_back(std::move(arg));
    while (i < n && IsBlank(line[i])) ++i;
  }
  if (endsOutsideQuotes) *endsOutsideQuotes = qcount == 0;
  return args;
}

bool NeedsNoQuoting(const std::string& s) {
  // Written bare, an empty element would vanish among the blanks when the line is split.
  if (s.empty()) return false;
  for (char c : s)
    if (IsBlank(c) || c == '"') return false;
  return true;
}

bool IsWindowsQuotedText(const std::string& s) {
  if (s.find('"') == std::string::npos) return false;
  bool closed = false;
  const auto parts = SplitArguments(s, 0, &closed);
  // A blank at either end would be skipped by the splitter and lost, though the count of parts is
  // still one. front() and back() are valid because the text holds at least a quote.
  return closed && parts.size() == 1 && !IsBlank(s.front()) && !IsBlank(s.back());
}

// Backslashes are held back until the next character shows whether they need doubling. One
// backslash before a quote becomes three and the quote; one at the end becomes two, so that the
// closing quote still closes.
void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
}

std::string& ProcessCommandLine() {
  static std::string line;
  return line;
}

}  // namespace

// A line that starts with a blank has a name of length 0, and an unclosed quote makes the whole
// line the name.
std::size_t ProgramNameLength(std::string_view line) {
  if (!line.empty() && line[0] == '"') {
    const std::size_t close = line.find('"', 1);
    return close == std::string_view::npos ? line.size() : close + 1;
  }
  std::size_t i = 0;
  while (i < line.size() && !IsBlank(line[i])) ++i;
  return i;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  const std::size_t nameLength = ProgramNameLength(line);
  std::string name;
  if (!line.empty() && line[0] == '"') {
    name = std::string(line.substr(1, nameLength - 1));
    // The closing quote is counted in nameLength, but is absent when the name was never closed.
    if (!name.empty() && name.back() == '"') name.pop_back();
  } else {
    name = std::string(line.substr(0, nameLength));
  }
  std::vector<std::string> elements{std::move(name)};
  auto rest = SplitArguments(line, nameLength, nullptr);
  elements.insert(elements.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return elements;
}

std::string BuildCommandLine(const std::vector<std::string>& elements) {
  std::string line;
  if (elements.empty()) return line;
  std::string name;
  for (char c : elements[0])
    if (c != '"') name.push_back(c);
  bool quoteName = name.empty();
  for (char c : name) quoteName = quoteName || IsBlank(c);
  line = quoteName ? "\"" + name + "\"" : name;
  for (std::size_t k = 1; k < elements.size(); ++k) {
    const std::string& e = elements[k];
    line.push_back(' ');
    if (NeedsNoQuoting(e) || IsWindowsQuotedText(e)) {
      line += e;
      continue;
    }
    std::size_t split = 0;
    const std::size_t eq = e.find('=');
    // For passthro=/S /v the "=" is at 8, so split is 9 and the result is passthro="/S /v", the
    // form PassthroughParametersOf searches for. With split 0 the whole element is quoted.
    if (eq != std::string::npos && eq > 0 && NeedsNoQuoting(e.substr(0, eq))) split = eq + 1;
    line.append(e, 0, split);
    AppendQuoted(line, std::string_view(e).substr(split));
  }
  return line;
}

std::string QuoteArgument(std::string_view text) {
  std::string quoted;
  AppendQuoted(quoted, text);
  return quoted;
}

std::string ProcessCommandLineOf(std::vector<std::string> elements, bool launcherCopy) {
  if (launcherCopy && !elements.empty()) elements.front().clear();
  return BuildCommandLine(elements);
}

void SetProcessArguments(int argc, const char* const* argv) {
  std::vector<std::string> elements;
  for (int k = 0; k < argc; ++k) elements.emplace_back(argv[k] ? argv[k] : "");
  const char* copyName = std::getenv(kCopyNameVariable);
  // Compared before unsetenv, because copyName points into the environment. Both the name and
  // "run=1" must match, otherwise the first element is kept.
  const bool launcherCopy = copyName && !elements.empty() && elements.front() == copyName && HasRunArgument(elements);
  if (copyName) ::unsetenv(kCopyNameVariable);
  ProcessCommandLine() = ProcessCommandLineOf(std::move(elements), launcherCopy);
}

const std::string& GetCommandLine() { return ProcessCommandLine(); }

std::string GetModulePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the returned length bounds the text.
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::vector<std::string> GetArguments() {
  // An empty command line names only the program, as the system's parser
  // answers for it.
  if (GetCommandLine().empty()) return {GetModulePath()};
  return SplitCommandLine(GetCommandLine());
}

// The first match wins, even with nothing after the "=". Without a match `value` is left
// untouched.
bool FindShortcutArgument(const std::vector<std::string>& arguments, std::string& value) {
  static constexpr std::string_view kPrefix = "shortcut=";
  for (const auto& a : arguments) {
    if (a.compare(0, kPrefix.size(), kPrefix) == 0) {
      value = a.substr(kPrefix.size());
      return true;
    }
  }
  return false;
}

bool GetShortcutArgument(std::string& value) { return FindShortcutArgument(GetArguments(), value); }

std::string StubFolderOf(const std::vector<std::string>& arguments, const std::string& modulePath) {
  std::string value;
  std::string path = modulePath;
  // A shortcut without a "/" names no folder and is passed over for modulePath; /home/u/setup
  // gives /home/u.
  if (FindShortcutArgument(arguments, value) && value.find('/') != std::string::npos) path = value;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // The root itself stays "/" rather than becoming an empty folder name.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string GetStubFolder() { return StubFolderOf(GetArguments(), GetModulePath()); }

// Searches the raw line because splitting would remove the quotes that mark the value's start and
// end.
std::string PassthroughParametersOf(std::string_view line) {
  static constexpr std::string_view kMarker = "passthro=\"";
  const std::size_t at = line.find(kMarker);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + kMarker.size();
  const std::size_t end = line.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(line.substr(start, end - start));
}

std::string GetPassthroughParameters() { return PassthroughParametersOf(GetCommandLine()); }

bool HasRunArgument(const std::vector<std::string>& arguments) {
  // Starts at 1, since element 0 is the program name. The whole element must match: "RUN=1" does,
  // "run=10" does not.
  for (std::size_t k = 1; k < arguments.size(); ++k)
    if (strcasecmp(arguments[k].c_str(), "run=1") == 0) return true;
  return false;
}

}  // namespace app
