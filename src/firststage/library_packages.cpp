#include "firststage/library_packages.h"

namespace firststage {
namespace {

struct Row {
  std::string_view soname;
  LibraryPackages packages;
};

// The libraries of the window and the page, and those under them that a
// system without a desktop may lack. Debian's names are the ones apt takes
// on Debian 12 and 13 and on Ubuntu alike: the "t64" packages of the newer
// releases provide the older names.
constexpr Row kRows[] = {
    {"libwebkit2gtk-4.1.so.0", {"libwebkit2gtk-4.1-0", "webkit2gtk4.1", "webkit2gtk-4.1"}},
    {"libjavascriptcoregtk-4.1.so.0", {"libjavascriptcoregtk-4.1-0", "javascriptcoregtk4.1", "webkit2gtk-4.1"}},
    {"libsoup-3.0.so.0", {"libsoup-3.0-0", "libsoup3", "libsoup3"}},
    {"libgtk-3.so.0", {"libgtk-3-0", "gtk3", "gtk3"}},
    {"libgdk-3.so.0", {"libgtk-3-0", "gtk3", "gtk3"}},
    {"libgdk_pixbuf-2.0.so.0", {"libgdk-pixbuf-2.0-0", "gdk-pixbuf2", "gdk-pixbuf2"}},
    {"libpango-1.0.so.0", {"libpango-1.0-0", "pango", "pango"}},
    {"libpangocairo-1.0.so.0", {"libpango-1.0-0", "pango", "pango"}},
    {"libcairo.so.2", {"libcairo2", "cairo", "cairo"}},
    {"libcairo-gobject.so.2", {"libcairo-gobject2", "cairo-gobject", "cairo"}},
    {"libatk-1.0.so.0", {"libatk1.0-0", "atk", "at-spi2-core"}},
    {"libharfbuzz.so.0", {"libharfbuzz0b", "harfbuzz", "harfbuzz"}},
    {"libX11.so.6", {"libx11-6", "libX11", "libx11"}},
    {"libXext.so.6", {"libxext6", "libXext", "libxext"}},
    {"libxcb.so.1", {"libxcb1", "libxcb", "libxcb"}},
    {"libxcb-res.so.0", {"libxcb-res0", "libxcb", "libxcb"}},
    {"libglib-2.0.so.0", {"libglib2.0-0", "glib2", "glib2"}},
    {"libgobject-2.0.so.0", {"libglib2.0-0", "glib2", "glib2"}},
    {"libgio-2.0.so.0", {"libglib2.0-0", "glib2", "glib2"}},
    {"libcurl.so.4", {"libcurl4", "libcurl", "curl"}},
    {"libcrypto.so.3", {"libssl3", "openssl-libs", "openssl"}},
};

}  // namespace

std::optional<LibraryPackages> PackagesFor(std::string_view soname) {
  for (const Row& row : kRows)
    if (row.soname == soname) return row.packages;
  return std::nullopt;
}

}  // namespace firststage
