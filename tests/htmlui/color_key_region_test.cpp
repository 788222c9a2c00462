/*
 * Checks which parts of a cairo image FindColorKeyRegion reports as having the key colour. Small
 * images are built pixel by pixel from a table, and the region found is compared with one made
 * from the expected rectangles. A second test passes a null surface and a recording surface, which
 * hold no pixels to read, and expects an empty region for both.
 */
#include "htmlui/color_key_region.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace htmlui {
namespace {

// The page's background colour: red 48, green 101, blue 155.
constexpr std::uint32_t kKey = 0x9B6530;
constexpr std::uint32_t K = 0xff30659b;  // the key as the page renders it
constexpr std::uint32_t R = 0xff9b6530;  // the same bytes read the other way round
constexpr std::uint32_t W = 0xffffffff;

using SurfacePtr = base::GOwned<cairo_surface_t, base::FreeWith<cairo_surface_destroy>>;

// The pixel count must be a multiple of width, since the division drops a part row: 8 pixels at
// width 4 give 2 rows.
SurfacePtr Image(cairo_format_t format, int width, const std::vector<std::uint32_t>& pixels, double scale = 1) {
  const int height = static_cast<int>(pixels.size()) / width;
  SurfacePtr image(cairo_image_surface_create(format, width, height));
  // Cairo requires a flush before its pixel memory is touched directly and a mark-dirty call
  // afterwards, or it may work from stale contents.
  cairo_surface_flush(image.Get());
  unsigned char* data = cairo_image_surface_get_data(image.Get());
  // The stride counts bytes, so it is added to the byte pointer before the cast to 32-bit pixels.
  const int stride = cairo_image_surface_get_stride(image.Get());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = pixels[y * width + x];
  cairo_surface_mark_dirty(image.Get());
  // The scale leaves the stored pixels alone and changes only the units: 4 pixels across at scale
  // 2 measure 2 units.
  cairo_surface_set_device_scale(image.Get(), scale, scale);
  return image;
}

// Gives text such as "{0,0 1x1}{2,0 1x1}" for failure messages, and an empty string for an empty
// region.
std::string Describe(cairo_region_t* region) {
  std::ostringstream out;
  for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    out << "{" << r.x << "," << r.y << " " << r.width << "x" << r.height << "}";
  }
  return out.str();
}

struct RegionCase {
  const char* name;
  cairo_format_t format;
  double scale;
  // Counted in device pixels, unlike the expected rectangles, which are in units after the scale
  // is applied.
  int width;
  std::vector<std::uint32_t> pixels;
  // Blue is the high colour byte here and red the low one, so 0x9B6530 has to match the pixel
  // 0x30659b and not 0x9b6530.
  std::uint32_t colorRef;
  std::vector<cairo_rectangle_int_t> expected;
};

TEST(FindColorKeyRegion, FindsExactlyThePixelsOfTheKeyColour) {
  const RegionCase cases[] = {
      {"red is the low byte of the key", CAIRO_FORMAT_ARGB32, 1, 3, {K, R, K}, kKey, {{0, 0, 1, 1}, {2, 0, 1, 1}}},
      {"runs of a row and rows of a block",
       CAIRO_FORMAT_ARGB32,
       1,
       4,
       {K, K, W, K,  //
        K, K, W, W},
       kKey,
       {{0, 0, 2, 2}, {3, 0, 1, 1}}},
      {"one bit off is not the key", CAIRO_FORMAT_ARGB32, 1, 2, {0xff30659a, K}, kKey, {{1, 0, 1, 1}}},
      // A black key must not take the page's see-through pixels with it.
      {"transparent pixels are never the key", CAIRO_FORMAT_ARGB32, 1, 2, {0x00000000, 0xff000000}, 0, {{1, 0, 1, 1}}},
      {"the top byte of the key is ignored", CAIRO_FORMAT_ARGB32, 1, 2, {K, W}, 0xff000000 | kKey, {{0, 0, 1, 1}}},
      {"an image without alpha", CAIRO_FORMAT_RGB24, 1, 2, {0x0030659b, W}, kKey, {{0, 0, 1, 1}}},
      // Two by two device pixels for each pixel of the window: the left block
      // is all key, the right one has a pixel of the page's drawing.
      {"scale 2 keys whole blocks only",
       CAIRO_FORMAT_ARGB32,
       2,
       4,
       {K, K, K, K,  //
        K, K, K, W},
       kKey,
       {{0, 0, 1, 1}}},
      {"scale 2 without alpha",
       CAIRO_FORMAT_RGB24,
       2,
       2,
       {0x0030659b, 0x0030659b, 0x0030659b, 0x0030659b},
       kKey,
       {{0, 0, 1, 1}}},
      {"no key pixels", CAIRO_FORMAT_ARGB32, 1, 2, {W, R}, kKey, {}},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SurfacePtr image = Image(c.format, c.width, c.pixels, c.scale);
    const RegionPtr found = FindColorKeyRegion(image.Get(), c.colorRef);
    const RegionPtr expected(
        c.expected.empty() ? cairo_region_create()
                           : cairo_region_create_rectangles(c.expected.data(), static_cast<int>(c.expected.size())));
    // Regions compare by the area they cover, so the order and split of the expected rectangles do
    // not matter.
    EXPECT_TRUE(cairo_region_equal(found.Get(), expected.Get()))
        << "found " << Describe(found.Get()) << ", expected " << Describe(expected.Get());
  }
}

TEST(FindColorKeyRegion, ShowsNothingToKeyOutWithoutPixels) {
  EXPECT_TRUE(cairo_region_is_empty(FindColorKeyRegion(nullptr, kKey).Get()));
  // A page recorded as drawing operations, not rendered.
  SurfacePtr recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
  cairo_t* cr = cairo_create(recording.Get());
  // Paints exactly the key's colour, so an empty result cannot come from a colour mismatch.
  cairo_set_source_rgb(cr, 48 / 255.0, 101 / 255.0, 155 / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  EXPECT_TRUE(cairo_region_is_empty(FindColorKeyRegion(recording.Get(), kKey).Get()));
}

}  // namespace
}  // namespace htmlui
