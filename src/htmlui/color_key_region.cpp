#include "htmlui/color_key_region.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace htmlui {
namespace {

using SurfacePtr = base::GOwned<cairo_surface_t, base::FreeWith<cairo_surface_destroy>>;

// The pixels as premultiplied ARGB32 words; a copy only when the image is
// in another format.
SurfacePtr AsArgbImage(cairo_surface_t* image) {
  cairo_surface_flush(image);
  if (cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32) return SurfacePtr(cairo_surface_reference(image));
  SurfacePtr copy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(image),
                                             cairo_image_surface_get_height(image)));
  // Pixel for pixel: the same scale on both sides.
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(image, &sx, &sy);
  cairo_surface_set_device_scale(copy.Get(), sx, sy);
  cairo_t* cr = cairo_create(copy.Get());
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(copy.Get());
  return copy;
}

}  // namespace

RegionPtr FindColorKeyRegion(cairo_surface_t* surface, std::uint32_t colorRef) {
  RegionPtr region(cairo_region_create());
  // Anything but pixels in memory shows nothing to key out.
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
    return region;
  const SurfacePtr image = AsArgbImage(surface);
  if (cairo_surface_status(image.Get()) != CAIRO_STATUS_SUCCESS) return region;
  const int width = cairo_image_surface_get_width(image.Get()), height = cairo_image_surface_get_height(image.Get());
  const std::uint32_t key = 0xff000000u | (colorRef & 0xffu) << 16 | (colorRef & 0xff00u) | (colorRef >> 16 & 0xffu);

  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(surface, &sx, &sy);
  const int scale = std::max(1, static_cast<int>(std::lround(std::max(sx, sy))));
  const unsigned char* data = cairo_image_surface_get_data(image.Get());
  const int stride = cairo_image_surface_get_stride(image.Get());
  auto isKey = [&](int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride)[x] == key;
  };
  auto blockIsKey = [&](int x, int y) {
    for (int dy = 0; dy < scale; ++dy)
      for (int dx = 0; dx < scale; ++dx)
        if (!isKey(x * scale + dx, y * scale + dy)) return false;
    return true;
  };

  // Runs of each row, made into one region at once: adding them one by one
  // would merge the whole region again for every run.
  std::vector<cairo_rectangle_int_t> runs;
  const int columns = width / scale, rows = height / scale;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns;) {
      if (!blockIsKey(x, y)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < columns && blockIsKey(x, y)) ++x;
      runs.push_back({start, y, x - start, 1});
    }
  }
  if (!runs.empty()) region.Reset(cairo_region_create_rectangles(runs.data(), static_cast<int>(runs.size())));
  return region;
}

}  // namespace htmlui
