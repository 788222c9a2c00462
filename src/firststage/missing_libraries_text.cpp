/*
 * Builds the notice in one pass over the missing libraries: each adds a line to the message and,
 * when its packages are known, one name to each distribution's list. After the pass the lists
 * become install commands. The phrases follow the user's language; package names and commands do
 * not.
 */
#include "firststage/missing_libraries_text.h"

#include "env/language_table.h"
#include "firststage/library_packages.h"

namespace firststage {
namespace {

// `code` is compared with what env::LanguageCode answers, so a new row must spell it the same way.
struct Words {
  std::string_view code;
  std::string_view title;
  std::string_view before;   // above the list
  std::string_view unknown;  // beside a library the table does not know
  std::string_view together; // above the commands that install them all
  std::string_view after;    // below the list
};

// English first: the words of every language the table does not name.
constexpr Words kWords[] = {
    {"en", "Libraries missing",
     "This installer needs libraries that are not installed on this computer:",
     "its package is not known here: install the package of your system that contains this file",
     "To install them all at once:", "Install them, then start the installer again."},
    {"de", "Fehlende Bibliotheken",
     "Dieses Installationsprogramm benötigt Bibliotheken, die auf diesem Computer nicht installiert sind:",
     "das Paket ist hier nicht bekannt: Installieren Sie das Paket Ihres Systems, das diese Datei enthält",
     "Alle auf einmal installieren:", "Installieren Sie sie und starten Sie das Installationsprogramm danach erneut."},
    {"jp", "必要なライブラリがありません",
     "このインストーラーに必要な次のライブラリが、このコンピューターにインストールされていません:",
     "パッケージ名は不明です。このファイルを含むシステムのパッケージをインストールしてください",
     "まとめてインストールするには:", "これらをインストールしてから、もう一度インストーラーを起動してください。"},
};

const Words& WordsFor(std::int32_t userLanguage) {
  // The range is checked before the lookup, so that a value such as -1 reads English and never
  // reaches the language table.
  if (userLanguage < 0 || userLanguage >= env::kLanguageCount) return kWords[0];
  const std::string code = env::LanguageCode(userLanguage);
  for (const Words& words : kWords)
    if (words.code == code) return words;
  return kWords[0];
}

// Adds `name` to the space-separated `names` unless it is there already:
// libraries of one package (GTK's two) name it once.
void AddOnce(std::string& names, std::string_view name) {
  // The spaces around both sides make whole names match: with " cairo-gobject" in the list,
  // "cairo" is still added. Each name brings its own leading space, which is why the commands
  // below append the list directly after "install" or "-S".
  if ((" " + names + " ").find(" " + std::string(name) + " ") == std::string::npos) names += " " + std::string(name);
}

}  // namespace

MissingLibrariesText MissingLibrariesTextFor(const std::vector<MissingLibrary>& missing, std::int32_t userLanguage) {
  const Words& words = WordsFor(userLanguage);
  std::string message(words.before);
  message += "\n\n";
  std::string debian, fedora, arch;
  for (const MissingLibrary& library : missing) {
    message += "  " + library.soname + ": ";
    if (const std::optional<LibraryPackages> packages = PackagesFor(library.soname)) {
      message += "Debian/Ubuntu " + std::string(packages->debian) + ", Fedora " + std::string(packages->fedora) +
                 ", Arch " + std::string(packages->arch) + "\n";
      AddOnce(debian, packages->debian);
      AddOnce(fedora, packages->fedora);
      AddOnce(arch, packages->arch);
    } else {
      message += std::string(words.unknown) + "\n";
    }
  }
  // The three lists are filled together, so one empty list means that no library was known, and
  // the commands are left out. Unknown libraries never appear in them.
  if (!debian.empty()) {
    message += "\n" + std::string(words.together) + "\n";
    message += "  Debian/Ubuntu: sudo apt install" + debian + "\n";
    message += "  Fedora: sudo dnf install" + fedora + "\n";
    message += "  Arch: sudo pacman -S" + arch + "\n";
  }
  message += "\n";
  message += words.after;
  return {std::string(words.title), std::move(message)};
}

}  // namespace firststage
