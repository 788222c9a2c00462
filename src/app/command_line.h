// The program's command line. Linux hands a process an argument array; the
// contracts of this program read one command line split by the Windows
// rules. The process's arguments are rebuilt into such a line once at start,
// so that splitting it gives the same elements back, and every reader below
// works on that line or its split.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// Windows command-line splitting: the program name up to the next blank or,
// when quoted, up to the next quote with no escapes; then arguments separated
// by blanks and tabs, where 2n backslashes before a quote give n backslashes
// and a quote that toggles quoting, 2n+1 give n and a literal quote, other
// backslashes are literal, and inside quotes a doubled quote gives a literal
// quote and ends the quoting. Always at least one element.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Bytes of `line` taken by the program name as SplitCommandLine sees it,
// its quotes included; never more than the line's length.
std::size_t ProgramNameLength(std::string_view line);

// One command line for the elements, such that SplitCommandLine gives them
// back. An element that needs quoting gets its opening quote after its first
// "=" when the name before it is plain (passthro="/S /v", as a user would
// type it). An element that already holds quotes and splits alone into one
// element is taken as the Windows text it was typed as, so its quotes act as
// quotes (a shell that keeps them in 'passthro="/S /v"' still passes /S /v).
// Element 0 is quoted when it is empty or holds blanks; quote characters in
// it cannot be written and are dropped.
std::string BuildCommandLine(const std::vector<std::string>& elements);

// The text in quotes, as BuildCommandLine writes an element that needs them:
// backslashes before a quote and at the end doubled, quotes escaped, so that
// SplitCommandLine gives back exactly the text, whatever it holds.
std::string QuoteArgument(std::string_view text);

// The environment variable through which the launcher tells its copy the
// name it gave the copy as argv[0]; the copy takes it out of its
// environment at start, so that nothing the copy starts inherits it.
inline constexpr char kCopyNameVariable[] = "STUB_PRIVATE_COPY_NAME";

// The command line of a process started with these arguments:
// BuildCommandLine's, except that in the launcher's copy (`launcherCopy`)
// the first element only names the process in process lists: the
// launcher's line for the copy has no program name, so the copy's line
// starts with an empty one.
std::string ProcessCommandLineOf(std::vector<std::string> elements, bool launcherCopy);

// Records the process's own arguments (ProcessCommandLineOf, where the
// launcher's copy is the process whose argv[0] is what kCopyNameVariable
// says and whose arguments hold "run=1"); main calls it once, first, before
// any thread exists, since it changes the environment.
void SetProcessArguments(int argc, const char* const* argv);
// The rebuilt command line of this process.
const std::string& GetCommandLine();

std::vector<std::string> GetArguments();
// The rest of the first element (index 0 included) that begins with
// "shortcut=", case-sensitive.
bool GetShortcutArgument(std::string& value);
// The folder of the user's executable: the shortcut value up to its last
// "/", else the running executable's folder.
std::string GetStubFolder();
// The text after "passthro=" and a quote in the raw line, up to the next
// quote; empty when either is missing.
std::string GetPassthroughParameters();

// The same readers over given input, for tests and for the relaunch.
bool FindShortcutArgument(const std::vector<std::string>& arguments, std::string& value);
std::string StubFolderOf(const std::vector<std::string>& arguments, const std::string& modulePath);
std::string PassthroughParametersOf(std::string_view line);
// True when an element at index 1 or later equals "run=1", ignoring case.
bool HasRunArgument(const std::vector<std::string>& arguments);

// The running executable's path (/proc/self/exe).
std::string GetModulePath();

}  // namespace app
