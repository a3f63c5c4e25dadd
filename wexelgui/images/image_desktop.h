// Decoders only the desktop program links: TIFF (both byte orders), any
// file starting "BM", and ICO (its largest entry, PNG or DIB).
#pragma once

#include "internal/core/draw/raster_image.h"
#include "internal/core/io/shared_library.h"

namespace wexel {

// libtiff, opened by the first TIFF picture (tiff_calls.cpp).
extern SharedLibrary gLibtiff;

// Widens decodeImage with the three; call once at start-up.
void registerDesktopImageDecoders();

Result<std::unique_ptr<DecodedImage>> decodeTiff(const uint8_t* data, size_t size);
Result<std::unique_ptr<DecodedImage>> decodeIco(const uint8_t* data, size_t size);

}  // namespace wexel
