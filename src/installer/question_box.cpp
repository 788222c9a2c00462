#include "installer/question_box.h"

#include <gtk/gtk.h>

#include "installer/html_external.h"
#include "log/file_logger.h"
#include "scriptable/handler_contract.h"

namespace installer {

using namespace com;

void NameForScreenReaders(GtkWidget* dialog, const std::string& caption) {
  // GTK names a message box after its kind ("Question", "Alert") in English
  // whatever the page's language; a reader should say its caption.
  atk_object_set_name(gtk_widget_get_accessible(dialog), caption.c_str());
}

namespace {

// Plain labels: an underscore in the page's text stays an underscore.
GtkWidget* AddButton(GtkDialog* dialog, const std::string& label, gint response) {
  GtkWidget* button = gtk_button_new_with_label(label.c_str());
  gtk_widget_set_can_default(button, TRUE);
  gtk_widget_show(button);
  gtk_dialog_add_action_widget(dialog, button, response);
  return button;
}

}  // namespace

bool AskQuestion(GtkWindow* owner, const std::string& caption, const std::string& text, const std::string& yesLabel,
                 const std::string& noLabel) {
  GtkWidget* dialog =
      gtk_message_dialog_new(owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  NameForScreenReaders(dialog, caption);
  // The safe answer on the left and first for Tab, as GNOME's boxes order them.
  GtkWidget* no = AddButton(GTK_DIALOG(dialog), noLabel, GTK_RESPONSE_NO);
  AddButton(GTK_DIALOG(dialog), yesLabel, GTK_RESPONSE_YES);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  gtk_widget_grab_focus(no);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_YES;
}

HRESULT HtmlExternal::HandleAskQuestion(WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (HRESULT hr = scriptable::CheckHandlerCall(flags, params, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                                {VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR});
      FAILED(hr))
    return hr;
  // As for retryMessageBox: a question whose answer nobody takes is not asked.
  if (!result) return S_OK;
  const std::string text = scriptable::ScriptString(params, 0);
  const std::string caption = scriptable::ScriptString(params, 1);
  log->Debug("QKAskQuestion: %s %s", text.c_str(), caption.c_str());
  const bool yes =
      AskQuestion(hostWindow, caption, text, scriptable::ScriptString(params, 2), scriptable::ScriptString(params, 3));
  log->Debug("QKAskQuestion: answered %s", yes ? "yes" : "no");
  VariantInit(result);
  result->vt = VT_BOOL;
  result->boolVal = yes ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace installer
