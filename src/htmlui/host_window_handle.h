// The host window as the script object and the site know it.
#pragma once

typedef struct _GtkWindow GtkWindow;

namespace htmlui {

using HWND = GtkWindow*;

}  // namespace htmlui
