#include "htmlui/web_view_settings.h"

#include <webkit2/webkit2.h>

namespace htmlui {

base::GObjectPtr<WebKitWebContext> NewPageSetWebContext() {
  // Ephemeral data and the document-viewer cache model: every load fetches
  // its resources again, nothing is kept between loads or runs.
  auto data = base::GObjectPtr<WebKitWebsiteDataManager>::Adopt(webkit_website_data_manager_new_ephemeral());
  auto context = base::GObjectPtr<WebKitWebContext>::Adopt(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.Get(), nullptr)));
  webkit_web_context_set_cache_model(context.Get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The web processes run in WebKit's bubblewrap sandbox; it sees the page
  // folder (added when the first page names it) and little else. Its two
  // bwrap processes cost well under 1 MiB.
  webkit_web_context_set_sandbox_enabled(context.Get(), TRUE);
  return context;
}

void ApplyPageSetSettings(WebKitSettings* settings) {
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Software rendering: no GPU is needed (none under Xvfb), and the web
  // process keeps no compositor with its GL buffers and shaders, by far the
  // largest saving WebKit offers this window (about 70 MiB).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (const char* console = g_getenv("STUB_WEB_CONSOLE"); console && *console == '1')
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

}  // namespace htmlui
