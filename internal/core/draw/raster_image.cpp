/*
 * Converts rows between straight and premultiplied alpha, gathers whole pictures into one buffer
 * and picks a decoder from a file's first bytes. Decoded pictures keep straight colours, so their
 * straight rows are copied and their premultiplied rows computed on request. The decoder table is
 * shared by the whole process and guarded by its mutex, both when entries are added and when
 * decodeImage searches them.
 */
#include "internal/core/draw/raster_image.h"

#include <cstring>
#include <mutex>

namespace wexel {

void premultiplyRow(const uint8_t* in, uint8_t* out, int64_t width) noexcept {
  for (int64_t x = 0; x < width; ++x, in += 4, out += 4) {
    uint8_t a = in[3];
    if (a == 255) {
      std::memcpy(out, in, 4);
    } else {
      // Division truncates: 200 at alpha 128 becomes 25600 / 255 = 100.
      out[0] = uint8_t(unsigned(in[0]) * a / 255);
      out[1] = uint8_t(unsigned(in[1]) * a / 255);
      out[2] = uint8_t(unsigned(in[2]) * a / 255);
      out[3] = a;
    }
  }
}

void unpremultiplyRow(const uint8_t* in, uint8_t* out, int64_t width) noexcept {
  for (int64_t x = 0; x < width; ++x, in += 4, out += 4) {
    uint8_t a = in[3];
    if (a == 255) {
      std::memcpy(out, in, 4);
    } else if (a == 0) {
      // Alpha 0 would divide by zero below, and no colour can be recovered from it anyway.
      std::memset(out, 0, 4);
    } else {
      // The clamp handles a colour byte above its alpha: 200 at alpha 100 gives 510, stored as 255
      // instead of wrapping in the byte.
      for (int c = 0; c < 3; ++c) out[c] = uint8_t(std::min(255u, unsigned(in[c]) * 255 / a));
      out[3] = a;
    }
  }
}

void DecodedImage::ReadRowNRGBA(int64_t y, uint8_t* out) const {
  size_t w = size_t(Width());
  // Assumes the decoder has appended every row up to y; the buffer length is not checked.
  std::memcpy(out, pix_.data() + size_t(y - bounds_.MinY) * w * 4, w * 4);
}

void DecodedImage::ReadRowRGBA(int64_t y, uint8_t* out) const {
  int64_t w = Width();
  premultiplyRow(pix_.data() + size_t(y - bounds_.MinY) * size_t(w) * 4, out, w);
}

namespace {

template <bool kPremul>
std::vector<uint8_t> readAll(const RasterImage& img) {
  ImageRect b = img.Bounds();
  size_t w = size_t(b.MaxX - b.MinX);
  std::vector<uint8_t> out(w * 4 * size_t(b.MaxY - b.MinY));
  // y runs in picture coordinates, while the output offset counts from MinY so the first row lands
  // at 0.
  for (int64_t y = b.MinY; y < b.MaxY; ++y) {
    uint8_t* row = out.data() + size_t(y - b.MinY) * w * 4;
    if constexpr (kPremul) {
      img.ReadRowRGBA(y, row);
    } else {
      img.ReadRowNRGBA(y, row);
    }
  }
  return out;
}

bool isPng(const uint8_t* d, size_t n) { return n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0; }
bool isJpeg(const uint8_t* d, size_t n) { return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }
bool isGif(const uint8_t* d, size_t n) {
  return n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0);
}
bool isStrictBmp(const uint8_t* d, size_t n) {
  return n >= 10 && d[0] == 'B' && d[1] == 'M' && d[6] == 0 && d[7] == 0 && d[8] == 0 && d[9] == 0;
}

Result<std::unique_ptr<DecodedImage>> decodeStrictBmp(const uint8_t* d, size_t n) { return decodeBmp(d, n, true); }

struct DecoderTable {
  std::mutex mu;
  // Order matters because the first match wins; entries added later are tried after these four.
  std::vector<ImageDecoderEntry> entries{
      {"png", isPng, decodePng},
      {"jpeg", isJpeg, decodeJpeg},
      {"gif", isGif, decodeGif},
      {"bmp", isStrictBmp, decodeStrictBmp},
  };
};

DecoderTable& decoders() {
  static DecoderTable* t = new DecoderTable;  // immortal: read by any thread until exit
  return *t;
}

}  // namespace

std::vector<uint8_t> readAllNRGBA(const RasterImage& img) { return readAll<false>(img); }
std::vector<uint8_t> readAllRGBA(const RasterImage& img) { return readAll<true>(img); }

void addImageDecoder(const ImageDecoderEntry& e) {
  DecoderTable& t = decoders();
  std::lock_guard<std::mutex> lk(t.mu);
  t.entries.push_back(e);
}

Result<std::unique_ptr<DecodedImage>> decodeImage(const uint8_t* data, size_t size) {
  ImageDecoderFn fn = nullptr;
  {
    DecoderTable& t = decoders();
    std::lock_guard<std::mutex> lk(t.mu);
    for (const ImageDecoderEntry& e : t.entries) {
      if (e.matches(data, size)) {
        // Only the function pointer leaves the locked block, so decoding runs without the mutex
        // and other threads can search or add decoders meanwhile.
        fn = e.decode;
        break;
      }
    }
  }
  if (!fn) return Error("image: unknown format");
  return fn(data, size);
}

}  // namespace wexel
