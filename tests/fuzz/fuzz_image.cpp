// Every image decoder on any bytes: each either gives a picture or an
// error, with no crash, hang or allocation beyond the picture limit.
#include <cstddef>
#include <cstdint>

#include "wexelgui/images/image_desktop.h"
#include "internal/core/draw/raster_image.h"

using namespace wexel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each decoder directly, so a damaged signature still reaches its parser.
  (void)decodePng(data, size);
  (void)decodeJpeg(data, size);
  (void)decodeGif(data, size);
  (void)decodeBmp(data, size, true);
  (void)decodeBmp(data, size, false);
  (void)decodeTiff(data, size);
  (void)decodeIco(data, size);
  if (auto img = decodeImage(data, size); img.ok()) {
    // A decoded picture must survive being read back and encoded again.
    const RasterImage& pic = *img.value();
    if (pic.Width() * pic.Height() <= 4096) (void)encodePng(pic), (void)encodeGif(pic);
  }
  return 0;
}
