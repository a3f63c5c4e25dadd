// BMP (device-independent bitmap) decoding by hand: every size read from
// the file is checked against the file before it is used, and nothing is
// allocated beyond what the file can fill.
#include <bit>
#include <cstring>
#include <string>

#include "internal/core/draw/raster_image.h"

namespace wexel {

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift: a byte promoted to int and shifted by 24 could reach the
// sign bit. At least four bytes must be readable at p.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// One channel of a bit-field pixel, scaled to 8 bits.
struct Field {
  uint32_t mask = 0;
  int shift = 0, bits = 0;
  // Returns false for an empty mask or one with gaps. 0x7C00 gives shift 10 and 5 bits, and 0x7C00
  // >> 10 is 31 as required; 0x0A00 gives shift 9 and 2 bits, but 0x0A00 >> 9 is 5, not 3. A full
  // 32-bit mask is handled apart because 1u << 32 is undefined.
  bool set(uint32_t m) {
    mask = m;
    if (!m) return false;
    shift = std::countr_zero(m);
    bits = std::popcount(m);
    return (m >> shift) == ((bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1));  // contiguous
  }
  // Fields of 8 bits or more keep their top 8 bits; narrower ones are stretched so that the
  // largest value becomes 255: with 5 bits, 31 gives 255 and 16 gives 131. Needs a successful
  // set() first, since a field of 0 bits would divide by zero.
  uint8_t get(uint32_t px) const {
    uint32_t v = (px & mask) >> shift;
    if (bits >= 8) return uint8_t(v >> (bits - 8));
    uint32_t max = (1u << bits) - 1;
    return uint8_t(v * 255 / max);
  }
};

Error bad(const std::string& why) { return Error("bmp: " + why); }

}  // namespace

Result<std::unique_ptr<DecodedImage>> decodeBmp(const uint8_t* d, size_t n, bool strict) {
  // 18 bytes cover the 14-byte file header and the header length read at offset 14.
  if (n < 18 || d[0] != 'B' || d[1] != 'M') return bad("invalid format");
  if (strict && le32(d + 6) != 0) return bad("invalid format");
  uint32_t offset = le32(d + 10);
  uint32_t hdr = le32(d + 14);
  if (hdr != 12 && hdr != 40 && hdr != 52 && hdr != 56 && hdr != 108 && hdr != 124) return bad("unsupported header");
  if (size_t(14) + hdr > n) return bad("unexpected end of data");
  const uint8_t* h = d + 14;
  int64_t width, height;
  unsigned bpp, compression = 0, colorsUsed = 0;
  if (hdr == 12) {
    width = le16(h + 4);
    height = le16(h + 6);
    bpp = le16(h + 10);
  } else {
    width = int32_t(le32(h + 4));
    int32_t hh = int32_t(le32(h + 8));
    if (hh == INT32_MIN) return bad("invalid height");
    height = hh;
    bpp = le16(h + 14);
    compression = le32(h + 16);
    colorsUsed = le32(h + 32);
  }
  // A negative height means the rows are stored top first; the sign is kept here because the size
  // checks need the positive value.
  bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) return bad("invalid dimensions");
  if (width * height > kMaxDecodedPixels) return bad("image too large");
  if (Status st = checkDecodedSize("bmp", width * height); !st) return st.error();
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return bad("unsupported bit depth");

  // Palette (indexed depths) or bit fields (16 and 32 bits).
  std::vector<uint8_t> palette;  // straight RGB triples
  Field fr, fg, fb, fa;
  bool alpha = false;
  size_t afterHeader = 14 + size_t(hdr);
  if (bpp <= 8) {
    if (compression != 0) return bad("unsupported compression");
    uint32_t maxColors = 1u << bpp;
    // A count of 0 stands for the full table, 16 entries at 4 bits. A shorter table is accepted,
    // and a pixel that points past it is refused in the row loop.
    uint32_t count = colorsUsed ? colorsUsed : maxColors;
    if (count > maxColors) return bad("palette too large");
    size_t entry = hdr == 12 ? 3 : 4;
    if (afterHeader + size_t(count) * entry > n) return bad("unexpected end of data");
    palette.resize(size_t(count) * 3);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = d + afterHeader + i * entry;
      palette[i * 3] = e[2], palette[i * 3 + 1] = e[1], palette[i * 3 + 2] = e[0];
    }
  } else if (compression == 3 || compression == 6) {
    if (bpp != 16 && bpp != 32) return bad("bit fields need 16 or 32 bits");
    // Masks follow a 40-byte header, or sit inside the longer ones.
    size_t at = 14 + 40;
    size_t need = compression == 6 ? 16 : 12;
    if (at + need > n) return bad("unexpected end of data");
    bool ok = fr.set(le32(d + at)) && fg.set(le32(d + at + 4)) && fb.set(le32(d + at + 8));
    if (!ok) return bad("invalid bit fields");
    // With compression 3, a header shorter than 56 bytes has no alpha mask to read. An alpha mask
    // of 0 leaves the picture opaque.
    if (compression == 6 || hdr >= 56) {
      if (at + 16 > n) return bad("unexpected end of data");
      uint32_t am = le32(d + at + 12);
      if (am) {
        if (!fa.set(am)) return bad("invalid bit fields");
        alpha = true;
      }
    }
  } else if (compression == 0) {
    if (bpp == 16) {
      fr.set(0x7C00), fg.set(0x03E0), fb.set(0x001F);
    }
  } else {
    return bad("unsupported compression");
  }

  // Rows are padded to four bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 is 3, so the
  // stride is 12.
  uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
  // The offset is tested first so that n - offset cannot wrap. Past this check every row lies
  // inside the file, which is why the loop below reads without further bounds checks.
  if (offset > n || stride * uint64_t(height) > n - offset) return bad("unexpected end of data");

  auto img = std::make_unique<DecodedImage>(ImageRect{0, 0, width, height}, alpha ? "NRGBA" : "RGBA");
  std::vector<uint8_t>& pix = img->pixels();
  pix.resize(size_t(width) * size_t(height) * 4);
  size_t colors = palette.size() / 3;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* src = d + offset + size_t(stride) * size_t(y);
    // Bottom-up files are flipped here: with height 3, file row 0 lands in output row 2.
    int64_t outY = topDown ? y : height - 1 - y;
    uint8_t* o = pix.data() + size_t(outY) * size_t(width) * 4;
    for (int64_t x = 0; x < width; ++x, o += 4) {
      if (bpp <= 8) {
        // Pixels are packed from the high bits down: at 4 bits, x = 1 gives bit 4 and a shift of
        // 0, the low half of the first byte.
        unsigned bit = unsigned(x) * bpp;
        unsigned k = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        if (k >= colors) return bad("invalid palette index");
        std::memcpy(o, &palette[k * 3], 3);
        o[3] = 255;
      } else if (bpp == 24) {
        const uint8_t* p = src + x * 3;
        o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255;
      } else {
        uint32_t px = bpp == 16 ? le16(src + x * 2) : le32(src + x * 4);
        if (bpp == 32 && compression == 0) {
          o[0] = uint8_t(px >> 16), o[1] = uint8_t(px >> 8), o[2] = uint8_t(px), o[3] = 255;
        } else {
          o[0] = fr.get(px), o[1] = fg.get(px), o[2] = fb.get(px), o[3] = alpha ? fa.get(px) : 255;
        }
      }
    }
  }
  return img;
}

}  // namespace wexel
