// The web-process module travels inside this executable, so that the program
// stays one file; the host writes it into the page folder before the web
// context starts a web process that loads it.
#pragma once

#include <string>
#include <string_view>

namespace htmlui {

// The module file's bytes.
std::string_view WebExtensionModuleBytes();

// Makes "<pageFolder>/.stub-webext" (mode 0700; an existing folder is used
// when it is a real folder of ours, never a link) and writes the module into
// it. Gives that folder, or an empty string on failure. UI thread.
std::string WriteWebExtensionModule(const std::string& pageFolder);

}  // namespace htmlui
