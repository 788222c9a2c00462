// A message in a window of the system's own, for a program that links no
// window library: the first of zenity, kdialog and xmessage found on PATH,
// started with an argument vector (no shell; the text is never where an
// option could be read from it) and waited for until the person closes it.
//
// Main thread.
#pragma once

#include <string>
#include <vector>

namespace firststage {

// The program that shows it and its arguments (element 0 the program's
// path); `textFile` holds `text` already, for the tools that read it from a
// file.
struct WindowCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// The command for the tool named `tool` ("zenity", "kdialog" or
// "xmessage") at `path`.
WindowCommand MessageWindowCommand(const std::string& tool, const std::string& path, const std::string& title,
                                   const std::string& text, const std::string& textFile);

// `text` with &, < and > written as entities: zenity reads --text as Pango
// markup, where they would start or break a tag.
std::string EscapeMarkup(const std::string& text);

// Shows the message when DISPLAY or WAYLAND_DISPLAY is set and one of the
// tools is on PATH, writing the text into `scratchFolder` (a private
// folder, with its trailing "/") for the tool that reads a file. The tool's
// name when a window was shown and closed, else empty.
std::string ShowMessageWindow(const std::string& title, const std::string& text, const std::string& scratchFolder);

}  // namespace firststage
