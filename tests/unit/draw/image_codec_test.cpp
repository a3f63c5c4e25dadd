// Round trips through every encoder, and a hostile corpus made from small
// valid files: each damaged file must fail cleanly (no crash, hang or large
// allocation under the sanitizers).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/core/draw/raster_image.h"

namespace wexel {
namespace {

// A w x h straight-RGBA picture with a gradient, an opaque red corner and
// (optionally) a transparent pixel.
std::unique_ptr<DecodedImage> sample(int64_t w, int64_t h, bool withAlpha) {
  auto img = std::make_unique<DecodedImage>(ImageRect{0, 0, w, h}, withAlpha ? "NRGBA" : "RGBA");
  auto& p = img->pixels();
  p.resize(size_t(w * h * 4));
  for (int64_t i = 0; i < w * h; ++i) {
    p[size_t(i * 4)] = uint8_t(i * 7), p[size_t(i * 4 + 1)] = uint8_t(i * 3), p[size_t(i * 4 + 2)] = 200;
    p[size_t(i * 4 + 3)] = 255;
  }
  p[0] = 255, p[1] = 0, p[2] = 0;
  if (withAlpha) p[7] = 0;
  return img;
}

std::vector<uint8_t> decodedBytes(const Result<std::unique_ptr<DecodedImage>>& r) {
  return r.value()->pixels();
}

TEST(ImageCodec, PngRoundTripIsExactAndNamesTheModel) {
  for (bool alpha : {false, true}) {
    auto img = sample(5, 3, alpha);
    auto png = encodePng(*img);
    ASSERT_TRUE(png.ok()) << png.error().message();
    auto back = decodeImage(png.value().data(), png.value().size());
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value()->ModelName(), alpha ? "NRGBA" : "RGBA");
    EXPECT_EQ(back.value()->Width(), 5);
    if (alpha) {
      // A transparent pixel comes back transparent; the rest is exact.
      std::vector<uint8_t> want = img->pixels(), got = decodedBytes(back);
      EXPECT_EQ(got[7], 0);
      want[4] = want[5] = want[6] = 0, got[4] = got[5] = got[6] = 0;
      EXPECT_EQ(got, want);
    } else {
      EXPECT_EQ(decodedBytes(back), img->pixels());
    }
  }
}

TEST(ImageCodec, GifKeepsExactPaletteAndTransparency) {
  auto img = sample(4, 4, true);
  auto gif = encodeGif(*img);
  ASSERT_TRUE(gif.ok()) << gif.error().message();
  auto back = decodeImage(gif.value().data(), gif.value().size());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back.value()->ModelName(), "Paletted");
  const auto& px = back.value()->pixels();
  EXPECT_EQ((std::vector<uint8_t>(px.begin(), px.begin() + 8)), (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 0, 0}));
}

TEST(ImageCodec, GifQuantisesManyColours) {
  auto img = sample(64, 64, false);
  auto& p = img->pixels();
  for (size_t i = 0; i < p.size(); i += 4) p[i + 2] = uint8_t(i / 4 % 251);
  auto gif = encodeGif(*img);
  ASSERT_TRUE(gif.ok()) << gif.error().message();
  EXPECT_TRUE(decodeImage(gif.value().data(), gif.value().size()).ok());
}

TEST(ImageCodec, JpegDecodesAsYCbCrAndClampsQuality) {
  auto img = sample(16, 16, false);
  for (int64_t q : {-5, 50, 1000}) {
    auto jpg = encodeJpeg(*img, q);
    ASSERT_TRUE(jpg.ok()) << jpg.error().message();
    auto back = decodeImage(jpg.value().data(), jpg.value().size());
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value()->ModelName(), "YCbCr");
  }
}

TEST(ImageCodec, EmptyPicturesAndUnknownFormatsAreRefused) {
  DecodedImage empty(ImageRect{0, 0, 0, 5}, "RGBA");
  EXPECT_FALSE(encodePng(empty).ok());
  EXPECT_FALSE(encodeJpeg(empty, 90).ok());
  EXPECT_FALSE(encodeGif(empty).ok());
  const uint8_t junk[] = "II*\0not a tiff";
  auto r = decodeImage(junk, sizeof junk);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "image: unknown format");
}

// A 3x2 24-bit bottom-up BMP with a 40-byte header.
std::vector<uint8_t> smallBmp() {
  std::vector<uint8_t> f(54 + 2 * 12, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  f[0] = 'B', f[1] = 'M';
  put32(2, uint32_t(f.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, 3);
  put32(22, 2);
  f[26] = 1, f[28] = 24;
  f[54] = 10, f[55] = 20, f[56] = 30;  // bottom row, first pixel (BGR)
  return f;
}

TEST(ImageCodec, BmpReadsBottomUpRowsAndHonoursTheStrictHeader) {
  auto bmp = smallBmp();
  auto r = decodeImage(bmp.data(), bmp.size());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value()->ModelName(), "RGBA");
  const auto& px = r.value()->pixels();
  EXPECT_EQ((std::vector<uint8_t>(px.begin() + 12, px.begin() + 16)), (std::vector<uint8_t>{30, 20, 10, 255}));
  bmp[6] = 1;  // a reserved byte set: not a BMP to the terminal program
  EXPECT_FALSE(decodeImage(bmp.data(), bmp.size()).ok());
  EXPECT_TRUE(decodeBmp(bmp.data(), bmp.size(), false).ok());
}

void expectRefused(const std::vector<uint8_t>& f, const std::string& what) {
  auto r = decodeImage(f.data(), f.size());
  EXPECT_FALSE(r.ok()) << what;
}

TEST(ImageCodec, HostileCorpusFailsCleanly) {
  auto img = sample(7, 5, true);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> valid = {
      {"png", encodePng(*img).value()},
      {"gif", encodeGif(*img).value()},
      {"jpeg", encodeJpeg(*img, 80).value()},
      {"bmp", smallBmp()},
  };
  for (auto& [name, file] : valid) {
    ASSERT_TRUE(decodeImage(file.data(), file.size()).ok()) << name;
    // Every truncation.
    for (size_t n = 0; n < file.size(); ++n) {
      std::vector<uint8_t> cut(file.begin(), file.begin() + long(n));
      auto r = decodeImage(cut.data(), cut.size());
      // A GIF decodes once its first frame is read; only the trailer may go.
      if (name != "gif" || n + 1 < file.size()) {
        EXPECT_FALSE(r.ok()) << name << " cut at " << n;
      }
    }
    // Bit flips everywhere: any outcome but a crash is fine.
    for (size_t i = 0; i < file.size(); ++i) {
      for (int bit : {0, 7}) {
        std::vector<uint8_t> f = file;
        f[i] ^= uint8_t(1 << bit);
        (void)decodeImage(f.data(), f.size());
      }
    }
  }
  auto put32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  auto put16 = [](std::vector<uint8_t>& f, size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
  struct Edit {
    const char* what;
    void (*edit)(std::vector<uint8_t>&);
  };
  std::vector<uint8_t> bmp = smallBmp();
  auto mutate = [&](const char* what, auto fn) {
    std::vector<uint8_t> f = bmp;
    fn(f);
    expectRefused(f, what);
  };
  mutate("bmp zero width", [&](auto& f) { put32(f, 18, 0); });
  mutate("bmp huge", [&](auto& f) { put32(f, 18, 100000), put32(f, 22, 100000); });
  mutate("bmp INT32_MIN height", [&](auto& f) { put32(f, 22, 0x80000000u); });
  mutate("bmp bpp 0", [&](auto& f) { put16(f, 28, 0); });
  mutate("bmp bpp 64", [&](auto& f) { put16(f, 28, 64); });
  mutate("bmp pixels past the end", [&](auto& f) { put32(f, 10, 1000); });
  mutate("bmp oversized palette", [&](auto& f) { put16(f, 28, 8), put32(f, 46, 100000); });
  mutate("bmp zero bit fields", [&](auto& f) { put16(f, 28, 32), put32(f, 30, 3); });
  // PNG: a width of 100000 x 100000 in the header (CRC fixed by libpng's
  // own check failing first is fine too), and a corrupted CRC.
  std::vector<uint8_t> png = valid[0].second;
  {
    std::vector<uint8_t> f = png;
    f[16] = 0, f[17] = 1, f[18] = 0x86, f[19] = 0xA0, f[20] = 0, f[21] = 1, f[22] = 0x86, f[23] = 0xA0;
    expectRefused(f, "png huge");
    f = png;
    f[29] ^= 0xFF;  // IHDR CRC
    expectRefused(f, "png bad crc");
  }
  // GIF: an LZW minimum code size over 12.
  std::vector<uint8_t> gif = valid[1].second;
  for (size_t i = 0; i + 10 < gif.size(); ++i) {
    if (gif[i] == 0x2C) {  // image descriptor; code size follows it (and any local table)
      std::vector<uint8_t> f = gif;
      f[i + 10] = 13;
      expectRefused(f, "gif code size 13");
      break;
    }
  }
}

}  // namespace
}  // namespace wexel
