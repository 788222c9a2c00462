// What a desktop's applications menu finds under a desktop file id, looked
// up through GIO as the menu looks (the list of every application, then the
// id itself) in a process of its own: GIO reads the XDG folders once, at its
// first use, and keeps what it found, so only a fresh process sees the
// folders of its environment as they are now.
//
//   desktop_app_info_probe ID [--launch]
//
// Prints "key=value" lines: listed (whether the list of every application
// holds ID), and when the id is found its file, name, icon (the themed
// icon's first name, or "not themed: <GIcon text>"), commandline,
// categories and should-show. --launch then starts it as the menu would.
// Exit 0 when ID is found (and launched), 1 when not, 2 on misuse.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

namespace {

const char* Text(const char* value) { return value ? value : ""; }

void Print(const char* key, const char* value) { std::printf("%s=%s\n", key, Text(value)); }

}  // namespace

int main(int argc, char** argv) {
  const bool launch = argc == 3 && std::strcmp(argv[2], "--launch") == 0;
  if (argc != 2 && !launch) {
    std::fprintf(stderr, "usage: %s ID [--launch]\n", argv[0]);
    return 2;
  }
  const char* id = argv[1];

  bool listed = false;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item != nullptr; item = item->next)
    listed = listed || g_strcmp0(g_app_info_get_id(G_APP_INFO(item->data)), id) == 0;
  g_list_free_full(all, g_object_unref);
  Print("listed", listed ? "yes" : "no");

  GDesktopAppInfo* info = g_desktop_app_info_new(id);
  if (info == nullptr) return 1;
  GAppInfo* app = G_APP_INFO(info);
  Print("file", g_desktop_app_info_get_filename(info));
  Print("name", g_app_info_get_name(app));
  GIcon* icon = g_app_info_get_icon(app);
  if (icon != nullptr && G_IS_THEMED_ICON(icon)) {
    Print("icon", g_themed_icon_get_names(G_THEMED_ICON(icon))[0]);
  } else {
    gchar* described = icon ? g_icon_to_string(icon) : nullptr;
    std::printf("icon=not themed: %s\n", Text(described));
    g_free(described);
  }
  Print("commandline", g_app_info_get_commandline(app));
  Print("categories", g_desktop_app_info_get_categories(info));
  Print("should-show", g_app_info_should_show(app) ? "yes" : "no");

  bool launched = true;
  if (launch) {
    GError* error = nullptr;
    launched = g_app_info_launch(app, nullptr, nullptr, &error);
    if (!launched) Print("launch-error", error ? error->message : "");
    g_clear_error(&error);
  }
  g_object_unref(info);
  std::fflush(stdout);
  return launched ? 0 : 1;
}
