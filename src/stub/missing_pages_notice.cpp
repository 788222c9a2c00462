/*
 * Turns a language number into a fixed title and message, then reports the missing pages on
 * standard error, in the log and, if a display opens, in a modal GTK box. The number gives a code
 * and the code selects a table row, with English as the fallback.
 */
#include "stub/missing_pages_notice.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "env/language_table.h"
#include "htmlui/host_window.h"
#include "log/file_logger.h"

namespace stub {
namespace {

struct Translation {
  // Compared exactly with the result of env::LanguageCode, so both must spell a code alike.
  std::string_view code;
  MissingPagesText text;
};

// English first: the text of every language the table does not name.
constexpr Translation kTranslations[] = {
    {"en", {"Damaged installer", "This installer is damaged: its pages are missing. Please download it again."}},
    {"de",
     {"Beschädigtes Installationsprogramm",
      "Dieses Installationsprogramm ist beschädigt: Seine Seiten fehlen. Bitte laden Sie es erneut herunter."}},
    {"jp",
     {"破損したインストーラー",
      "このインストーラーは破損しています。ページがありません。もう一度ダウンロードしてください。"}},
};

}  // namespace

// The returned views point at string literals and stay valid for the whole run.
MissingPagesText MissingPagesTextFor(std::int32_t userLanguage) {
  // A number outside 0 to kLanguageCount - 1 never reaches env::LanguageCode.
  if (userLanguage < 0 || userLanguage >= env::kLanguageCount) return kTranslations[0].text;
  const std::string code = env::LanguageCode(userLanguage);
  for (const Translation& translation : kTranslations)
    if (translation.code == code) return translation.text;
  return kTranslations[0].text;
}

void TellPagesMissing(std::int32_t userLanguage, logging::FileLogger& log) {
  const MissingPagesText text = MissingPagesTextFor(userLanguage);
  const std::string message(text.message);
  // Comes before the display check, so the early return below cannot lose the message.
  std::fprintf(stderr, "stub: %s\n", message.c_str());
  // The same start-up as the host window's: a box on the display the
  // window would have used, with the program's window class.
  if (!htmlui::RegisterHostWindowClass()) {
    log.Error("The page set is missing; no display to say so on, said on standard error.");
    return;
  }
  log.Error("The page set is missing; the user is told so in a message box.");
  // Passing the text through "%s" keeps a percent sign in a translation from being read as a
  // format.
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(text.title).c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace stub
