// The read side every picture offers to encoders, the colour matrix, tiles
// and the desktop canvas: integer bounds, a colour-model name and rows of
// RGBA bytes. Decoded files, pixmaps and colour matrices implement it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/draw/geometry.h"
#include "internal/core/value/args.h"
#include "internal/core/value/error.h"

namespace wexel {

class RasterImage {
 public:
  virtual ~RasterImage() = default;
  virtual ImageRect Bounds() const = 0;
  // "RGBA" (8-bit premultiplied), "NRGBA" (8-bit straight alpha), "YCbCr",
  // "Gray", "CMYK" or "Paletted".
  virtual std::string ModelName() const = 0;
  // Row y (Bounds().MinY <= y < MaxY), width * 4 bytes, premultiplied.
  virtual void ReadRowRGBA(int64_t y, uint8_t* out) const = 0;
  // The same row with straight alpha. Exact for pictures that hold straight
  // colours; computed back (losing precision) for premultiplied ones.
  virtual void ReadRowNRGBA(int64_t y, uint8_t* out) const = 0;

  int64_t Width() const { return Bounds().MaxX - Bounds().MinX; }
  int64_t Height() const { return Bounds().MaxY - Bounds().MinY; }
};

// Decoders refuse pictures of more pixels than this (a quarter of a
// gigapixel), before they allocate anything for them.
inline constexpr int64_t kMaxDecodedPixels = int64_t(1) << 28;

// The bytes a decoder will hold for a picture of this many pixels, through
// the shared allocation check (a share of the machine's memory) before any
// of them is allocated: "<codec>: cannot allocate N bytes".
inline Status checkDecodedSize(std::string_view codec, int64_t pixels, uint64_t bytesPerPixel = 4) {
  return allocationStatus(codec, uint64_t(pixels), bytesPerPixel);
}

// A decoded picture: straight RGBA bytes in rows, with the model its file
// held. Decoders append rows as they read them, so a truncated file fails
// before a large buffer exists.
class DecodedImage final : public RasterImage {
 public:
  DecodedImage(ImageRect bounds, std::string model) : bounds_(bounds), model_(std::move(model)) {}
  ImageRect Bounds() const override { return bounds_; }
  std::string ModelName() const override { return model_; }
  void ReadRowRGBA(int64_t y, uint8_t* out) const override;
  void ReadRowNRGBA(int64_t y, uint8_t* out) const override;

  std::vector<uint8_t>& pixels() noexcept { return pix_; }
  const std::vector<uint8_t>& pixels() const noexcept { return pix_; }

 private:
  ImageRect bounds_;
  std::string model_;
  std::vector<uint8_t> pix_;  // straight RGBA, row by row
};

// Straight to premultiplied and back, one row of RGBA bytes.
void premultiplyRow(const uint8_t* in, uint8_t* out, int64_t width) noexcept;
void unpremultiplyRow(const uint8_t* in, uint8_t* out, int64_t width) noexcept;

// Decodes a picture, choosing the format by its first bytes: PNG, JPEG,
// GIF and BMP ("BM", four bytes, four zero bytes). Errors name the format.
Result<std::unique_ptr<DecodedImage>> decodeImage(const uint8_t* data, size_t size);

// Per-format decoders and encoders (image_png.cpp, ...). Encoders return
// the whole file in memory.
Result<std::unique_ptr<DecodedImage>> decodePng(const uint8_t* data, size_t size);
Result<std::unique_ptr<DecodedImage>> decodeJpeg(const uint8_t* data, size_t size);
Result<std::unique_ptr<DecodedImage>> decodeGif(const uint8_t* data, size_t size);
// strict: the four reserved header bytes must be zero.
Result<std::unique_ptr<DecodedImage>> decodeBmp(const uint8_t* data, size_t size, bool strict);
Result<std::vector<uint8_t>> encodePng(const RasterImage& img);
Result<std::vector<uint8_t>> encodeJpeg(const RasterImage& img, int64_t quality);
Result<std::vector<uint8_t>> encodeGif(const RasterImage& img);

// The extra decoders only the desktop program links (wexelgui/images/image_desktop.cpp):
// TIFF, any file starting "BM", ICO. Registering them widens decodeImage.
using ImageDecoderFn = Result<std::unique_ptr<DecodedImage>> (*)(const uint8_t* data, size_t size);
struct ImageDecoderEntry {
  const char* name;
  bool (*matches)(const uint8_t* data, size_t size);
  ImageDecoderFn decode;
};
void addImageDecoder(const ImageDecoderEntry& e);

// Bytes of the picture, to hand to encoders.
std::vector<uint8_t> readAllNRGBA(const RasterImage& img);
std::vector<uint8_t> readAllRGBA(const RasterImage& img);

}  // namespace wexel
