// Where a rendered page shows exactly one colour: the part of the window a
// colour key makes see-through.
#pragma once

#include <cairo.h>

#include <cstdint>

#include "base/glib_ptr.h"

namespace htmlui {

using RegionPtr = base::GOwned<cairo_region_t, base::FreeWith<cairo_region_destroy>>;

// The pixels of `image` that are exactly the colour `colorRef` names
// (0x00BBGGRR: red in the low byte, the top byte ignored) and fully opaque,
// as a region in the image's own units: with a device scale of n, an n-by-n
// block of pixels belongs only when every pixel of it is the colour, so that
// nothing the page draws is ever cut away.
RegionPtr FindColorKeyRegion(cairo_surface_t* image, std::uint32_t colorRef);

}  // namespace htmlui
