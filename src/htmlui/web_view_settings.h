// The choices WebKit leaves to its embedder, made for the page set: two
// local pages that show a panel, some text and a progress bar and reach the
// program through window.external. This folder's README ("Web view
// settings") holds what each choice, and each one tried and left out, does
// to the memory of the whole program, as bench/memory.sh measures it.
//
// UI thread only.
#pragma once

#include "base/glib_ptr.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;

namespace htmlui {

// A web context of the page set's own: ephemeral website data, the
// document-viewer cache model, the web processes sandboxed.
base::GObjectPtr<WebKitWebContext> NewPageSetWebContext();

// The settings of a web view that shows the page set.
void ApplyPageSetSettings(WebKitSettings* settings);

}  // namespace htmlui
