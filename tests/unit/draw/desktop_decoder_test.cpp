// The desktop program's extra decoders: TIFF over memory, loose BMP, ICO.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "wexelgui/images/image_desktop.h"

namespace wexel {
namespace {

std::vector<uint8_t> smallTiff(bool bigEndian, uint16_t compression = COMPRESSION_NONE) {
  // ctest runs each test in a process of its own, side by side: a name per
  // process keeps one test from reading the file another is writing.
  std::string path = ::testing::TempDir() + (bigEndian ? "t_be_" : "t_le_") + std::to_string(::getpid()) + ".tif";
  TIFF* t = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
  EXPECT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 3);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  uint8_t rows[2][9] = {{255, 0, 0, 0, 255, 0, 0, 0, 255}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
  for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(t, rows[y], y, 0);
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  std::remove(path.c_str());
  return bytes;
}

// Both byte orders, and the lossless codecs a small picture is written
// with: the bounds on what a codec's bytes expand to refuse none of them.
TEST(DesktopDecoders, TiffInBothByteOrders) {
  for (auto [be, compression] : {std::pair{false, COMPRESSION_NONE}, std::pair{true, COMPRESSION_NONE},
                                 std::pair{false, COMPRESSION_LZW}, std::pair{true, COMPRESSION_ADOBE_DEFLATE},
                                 std::pair{false, COMPRESSION_PACKBITS}}) {
    std::vector<uint8_t> f = smallTiff(be, uint16_t(compression));
    auto r = decodeTiff(f.data(), f.size());
    ASSERT_TRUE(r.ok()) << compression << ": " << r.error().message();
    EXPECT_EQ(r.value()->Width(), 3);
    const auto& px = r.value()->pixels();
    EXPECT_EQ((std::vector<uint8_t>(px.begin() + 4, px.begin() + 8)), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ((std::vector<uint8_t>(px.begin() + 12, px.begin() + 16)), (std::vector<uint8_t>{1, 2, 3, 255}));
  }
}

TEST(DesktopDecoders, DamagedTiffFailsCleanly) {
  std::vector<uint8_t> f = smallTiff(false);
  for (size_t n = 0; n < f.size(); n += 3) {
    std::vector<uint8_t> cut(f.begin(), f.begin() + long(n));
    (void)decodeTiff(cut.data(), cut.size());
  }
  // Strip offsets pointing past the end of the file.
  for (size_t i = 0; i + 4 < f.size(); ++i) {
    std::vector<uint8_t> g = f;
    g[i] = 0xFF, g[i + 1] = 0xFF, g[i + 2] = 0xFF, g[i + 3] = 0x7F;
    (void)decodeTiff(g.data(), g.size());
  }
}

// A little-endian TIFF of one 8-bit grey strip whose header declares
// width x height pixels while the file holds count bytes of them at off
// (0: right after the directory).
std::vector<uint8_t> declaredTiff(uint16_t compression, uint32_t off = 0, uint32_t count = 16, uint32_t w = 16384,
                                  uint32_t h = 16384, uint16_t bits = 8) {
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const Entry entries[] = {{256, 4, w}, {257, 4, h}, {258, 3, bits}, {259, 3, compression}, {262, 3, 1},
                           {273, 4, off}, {277, 3, 1}, {278, 4, h}, {279, 4, count}};
  const uint16_t n = uint16_t(std::size(entries));
  const uint32_t dataAt = 8 + 2 + n * 12 + 4;
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put = [&f](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  put(n, 2);
  for (const Entry& e : entries) {
    put(e.tag, 2), put(e.type, 2), put(1, 4);
    uint32_t v = e.tag == 273 && off == 0 ? dataAt : e.value;
    if (e.type == 3) put(v, 2), put(0, 2);
    else put(v, 4);
  }
  put(0, 4);
  f.resize(f.size() + count, 0);
  return f;
}

// A directory libtiff opens whose sides, 4294967295 by 4294901763, pass a
// signed 64-bit count when multiplied (no strip byte counts, so nothing
// else multiplies them first).
const std::vector<uint8_t> kTiffOfHugeSides = {
    0x49, 0x49, 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0xff, 0xfb, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x05, 0x00, 0x00, 0x00, 0x01, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0xff, 0xff, 0xfd, 0xfe,
    0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x86, 0x00, 0x00, 0x00, 0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x11, 0x01,
    0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x8c, 0x00, 0x00, 0x00, 0x15, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x03, 0x00, 0x16, 0x00, 0x00, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x03, 0x00, 0x00,
    0x02, 0x17, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00, 0x08, 0x5f, 0x74,
    0x79, 0x70, 0x65, 0x5f, 0x69, 0x6e, 0x00, 0x00, 0xff, 0x00, 0x00};

// A file of a few hundred bytes that declares a quarter of a gigapixel is
// refused before anything is allocated for the pixels, also when its codec
// is one libtiff does not read (138 bytes once took a 1 GiB raster before
// failing) or one whose bytes expand far (fax codes, JPEG, Zstandard: 600
// bytes of it once passed for the quarter gigapixel, its 8 bits a pixel
// not counted, and took a 1 GiB raster).
TEST(DesktopDecoders, TiffDeclaringMorePixelsThanItHoldsIsRefused) {
  const struct {
    std::vector<uint8_t> file;
    const char* want;
  } cases[] = {
      {declaredTiff(COMPRESSION_NONE), "tiff: invalid format: not enough image data"},
      {declaredTiff(COMPRESSION_PACKBITS), "tiff: invalid format: not enough image data"},
      {declaredTiff(COMPRESSION_ADOBE_DEFLATE), "tiff: invalid format: not enough image data"},
      {declaredTiff(60000), "tiff: unsupported compression 60000"},
      {declaredTiff(COMPRESSION_CCITTFAX4), "tiff: invalid format: not enough image data"},
      {declaredTiff(COMPRESSION_JPEG), "tiff: invalid format: not enough image data"},
      {declaredTiff(COMPRESSION_ZSTD, 0, 600), "tiff: invalid format: not enough image data"},
      {declaredTiff(COMPRESSION_NONE, 4000), "tiff: invalid format: image data past the end of the file"},
      {declaredTiff(COMPRESSION_NONE, 0, 1 << 16, 1u << 30, 1u << 30), "tiff: image too large"},
      {kTiffOfHugeSides, "tiff: image too large"},
  };
  // libtiff may replace a strip size it finds bogus by the size the header
  // implies, which then reaches past the end: either refusal will do.
  for (const auto& c : cases) {
    auto r = decodeTiff(c.file.data(), c.file.size());
    ASSERT_FALSE(r.ok());
    std::string got = r.error().message();
    if (got == "tiff: invalid format: image data past the end of the file") got = "tiff: invalid format: not enough image data";
    std::string want = c.want;
    if (want == "tiff: invalid format: image data past the end of the file") want = "tiff: invalid format: not enough image data";
    EXPECT_EQ(got, want);
  }
  // Every decoder asks the shared allocation check for its picture's bytes.
  EXPECT_EQ(checkDecodedSize("png", int64_t(1) << 40).error().message(), "png: cannot allocate 4398046511104 bytes");
  EXPECT_TRUE(checkDecodedSize("tiff", 16, 8).ok());
  // The same layout with the pixels all there decodes.
  std::vector<uint8_t> fits = declaredTiff(COMPRESSION_NONE, 0, 16, 4, 4);
  auto r = decodeTiff(fits.data(), fits.size());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value()->Width(), 4);
}

// The peak resident size of this process, in bytes, since the last reset.
long peakResidentBytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  }
  return -1;
}

// A quarter gigapixel of one bit a pixel in 600 bytes of Zstandard passes
// the data check (the codec could hold it), then fails in its first strip.
// The 1 GiB raster is taken as untouched pages: the failure costs neither
// clearing it nor the memory.
TEST(DesktopDecoders, TiffFailingInItsFirstStripTouchesNoPixelMemory) {
  std::vector<uint8_t> f = declaredTiff(COMPRESSION_ZSTD, 0, 600, 16384, 16384, 1);
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
  const long before = peakResidentBytes();
  auto r = decodeTiff(f.data(), f.size());
  ASSERT_FALSE(r.ok());
  if (before < 0) GTEST_SKIP() << "no peak resident size to read";
  EXPECT_LT(peakResidentBytes() - before, 512L << 20) << r.error().message();
}

// An ICO with one 2x2 32-bit DIB entry whose height counts the AND mask.
std::vector<uint8_t> smallIco(uint16_t count) {
  std::vector<uint8_t> dib(40 + 2 * 2 * 4 + 2 * 4, 0);
  uint32_t v;
  v = 40, std::memcpy(&dib[0], &v, 4);
  v = 2, std::memcpy(&dib[4], &v, 4);
  v = 4, std::memcpy(&dib[8], &v, 4);
  dib[12] = 1, dib[14] = 32;
  dib[40] = 30, dib[41] = 20, dib[42] = 10;  // bottom-left pixel, BGRX
  std::vector<uint8_t> f(6 + 16 * size_t(count), 0);
  f[2] = 1;
  std::memcpy(&f[4], &count, 2);
  f[6] = 2, f[7] = 2, f[12] = 32;
  uint32_t len = uint32_t(dib.size()), off = uint32_t(f.size());
  std::memcpy(&f[14], &len, 4);
  std::memcpy(&f[18], &off, 4);
  f.insert(f.end(), dib.begin(), dib.end());
  return f;
}

TEST(DesktopDecoders, IcoTakesItsLargestEntry) {
  std::vector<uint8_t> f = smallIco(1);
  auto r = decodeIco(f.data(), f.size());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value()->Height(), 2);
  const auto& px = r.value()->pixels();
  EXPECT_EQ((std::vector<uint8_t>(px.begin() + 8, px.begin() + 12)), (std::vector<uint8_t>{10, 20, 30, 255}));
  // 65535 entries promised, one present: refused without reading past the end.
  std::vector<uint8_t> many = smallIco(1);
  many[4] = 0xFF, many[5] = 0xFF;
  EXPECT_FALSE(decodeIco(many.data(), many.size()).ok());
}

TEST(DesktopDecoders, RegisteredDecodersWidenDecodeImage) {
  std::vector<uint8_t> t = smallTiff(true);
  EXPECT_FALSE(decodeImage(t.data(), t.size()).ok());
  registerDesktopImageDecoders();
  EXPECT_TRUE(decodeImage(t.data(), t.size()).ok());
  std::vector<uint8_t> ico = smallIco(1);
  EXPECT_TRUE(decodeImage(ico.data(), ico.size()).ok());
}

}  // namespace
}  // namespace wexel
