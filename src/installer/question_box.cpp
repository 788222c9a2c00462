// The question box and its script method, the page's askQuestion(text,
// caption, yesLabel, noLabel), which answers true for yes.
#include "installer/question_box.h"

#include <gtk/gtk.h>

#include "installer/html_external.h"
#include "log/file_logger.h"
#include "scriptable/handler_contract.h"

namespace installer {

using namespace com;
using scriptable::CheckHandlerCall;
using scriptable::ScriptString;

bool AskQuestion(GtkWindow* owner, const std::string& text, const std::string& caption, const std::string& yesLabel,
                 const std::string& noLabel) {
  // The text is the page's: never a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  // The labels are the page's too, shown as they are: no mnemonic is read
  // into an underscore of theirs.
  GtkWidget* yes = gtk_dialog_add_button(GTK_DIALOG(dialog), yesLabel.c_str(), GTK_RESPONSE_YES);
  GtkWidget* no = gtk_dialog_add_button(GTK_DIALOG(dialog), noLabel.c_str(), GTK_RESPONSE_NO);
  gtk_button_set_use_underline(GTK_BUTTON(yes), FALSE);
  gtk_button_set_use_underline(GTK_BUTTON(no), FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_YES;
}

HRESULT HtmlExternal::HandleAskQuestion(WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR}); FAILED(hr))
    return hr;
  const std::string text = ScriptString(params, 0);
  const std::string caption = ScriptString(params, 1);
  log->Debug("QKAskQuestion: %s %s", text.c_str(), caption.c_str());
  const bool yes = AskQuestion(hostWindow, text, caption, ScriptString(params, 2), ScriptString(params, 3));
  log->Debug("QKAskQuestion: answered %s", yes ? "yes" : "no");
  if (result) {
    VariantInit(result);
    result->vt = VT_BOOL;
    result->boolVal = yes ? VARIANT_TRUE : VARIANT_FALSE;
  }
  return S_OK;
}

}  // namespace installer
