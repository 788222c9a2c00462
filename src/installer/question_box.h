// A question with two answers that the page words itself: a modal box over
// the host window with the page's text, caption and button labels.
//
// UI thread only.
#pragma once

#include <string>

typedef struct _GtkWindow GtkWindow;

namespace installer {

// Shows the question over `owner` (over nothing without one) in a nested
// loop of the default main context, so that script calls, marshalled
// worker calls and the page's callbacks are served while it is up. True
// for the yes button (the default, so Enter takes it); false for the no
// button and for a box closed otherwise (Escape, the window manager),
// which leaves things as they are as no does.
bool AskQuestion(GtkWindow* owner, const std::string& text, const std::string& caption, const std::string& yesLabel,
                 const std::string& noLabel);

}  // namespace installer
