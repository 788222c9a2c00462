// The question box: a modal GTK dialog over the host window that asks the
// page's question with two buttons named by the page, and the script
// method askQuestion(text, caption, yesLabel, noLabel) that shows it
// (HtmlExternal::HandleAskQuestion, defined beside it). The product's table
// has no box with an answer of its own (the installer's retryMessageBox
// names its buttons itself), so this is the page set's way to ask.
//
// Keyboard and screen reader: the box is an alert with the caption as its
// title and the question as its text; the no button is the default and
// has the focus, so Return on a box read aloud changes nothing; Escape and
// the window manager's close answer no.
//
// UI thread only.
#pragma once

#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace installer {

// Runs the box until it is answered, in a nested loop of the default main
// context (script calls, marshalled worker calls and the page's callbacks
// are served meanwhile). True only for the yes button. The texts are shown
// as written: never as a format or with mnemonics.
bool AskQuestion(GtkWindow* owner, const std::string& caption, const std::string& text, const std::string& yesLabel,
                 const std::string& noLabel);

// Makes the box's caption its name in the accessibility tree, which GTK
// gives the kind of box otherwise. For every message box of the object.
void NameForScreenReaders(GtkWidget* dialog, const std::string& caption);

}  // namespace installer
