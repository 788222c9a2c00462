// What the X server shows on its screen at one moment, as a user sees it:
// windows, their shapes and whatever lies beneath. Kept as PNG files where
// a test or the demo names a folder, and read pixel by pixel where a test
// measures what a page drew.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <filesystem>
#include <string>

namespace testing_support {

class ScreenPicture {
 public:
  explicit ScreenPicture(Display* display) {
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, root, &attributes)) return;
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return;
    pixels_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, image->width, image->height);
    if (pixels_) {
      guchar* rows = gdk_pixbuf_get_pixels(pixels_);
      const int stride = gdk_pixbuf_get_rowstride(pixels_);
      for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
          // A 24-bit TrueColor screen, as the tests' Xvfb has.
          const unsigned long pixel = XGetPixel(image, x, y);
          guchar* p = rows + y * stride + x * 3;
          p[0] = static_cast<guchar>((pixel >> 16) & 0xFF);
          p[1] = static_cast<guchar>((pixel >> 8) & 0xFF);
          p[2] = static_cast<guchar>(pixel & 0xFF);
        }
      }
    }
    XDestroyImage(image);
  }
  ~ScreenPicture() {
    if (pixels_) g_object_unref(pixels_);
  }
  ScreenPicture(const ScreenPicture&) = delete;
  ScreenPicture& operator=(const ScreenPicture&) = delete;

  bool taken() const { return pixels_ != nullptr; }

  // Red, green and blue at x, y of the screen; {-1, -1, -1} outside it.
  std::array<int, 3> At(int x, int y) const {
    if (!pixels_ || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pixels_) || y >= gdk_pixbuf_get_height(pixels_))
      return {-1, -1, -1};
    const guchar* p = gdk_pixbuf_get_pixels(pixels_) + y * gdk_pixbuf_get_rowstride(pixels_) + x * 3;
    return {p[0], p[1], p[2]};
  }

  bool Save(const std::string& pngPath) const {
    return pixels_ && gdk_pixbuf_save(pixels_, pngPath.c_str(), "png", nullptr, nullptr);
  }

  // Written as `folder`/`name`.png when `folder` is not empty.
  bool SaveIn(const std::string& folder, const std::string& name) const {
    if (folder.empty()) return true;
    std::filesystem::create_directories(folder);
    return Save((std::filesystem::path(folder) / (name + ".png")).string());
  }

 private:
  GdkPixbuf* pixels_ = nullptr;
};

}  // namespace testing_support
