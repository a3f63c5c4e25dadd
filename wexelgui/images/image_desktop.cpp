#include "wexelgui/images/image_desktop.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

// ---------------------------------------------------------------- TIFF

struct TiffMem {
  const uint8_t* data;
  size_t size;
  size_t pos;
  std::string err;
};

tmsize_t tiffRead(thandle_t h, void* out, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  if (n <= 0 || m->pos >= m->size) return 0;
  size_t k = std::min(size_t(n), m->size - m->pos);
  std::memcpy(out, m->data + m->pos, k);
  m->pos += k;
  return tmsize_t(k);
}

tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  uint64_t to = base + off;
  if (to > m->size) return toff_t(-1);
  m->pos = size_t(to);
  return to;
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffMem*>(h)->size; }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<TiffMem*>(user);
  if (m->err.empty()) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->err = std::string("tiff: ") + (module ? std::string(module) + ": " : std::string()) + buf;
  }
  return 1;
}

int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool isTiff(const uint8_t* d, size_t n) {
  return n >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                    (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
}

bool isLooseBmp(const uint8_t* d, size_t n) { return n >= 2 && d[0] == 'B' && d[1] == 'M'; }
bool isIco(const uint8_t* d, size_t n) { return n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0; }

Result<std::unique_ptr<DecodedImage>> decodeLooseBmp(const uint8_t* d, size_t n) { return decodeBmp(d, n, false); }

// The most bytes one byte of a codec's data expands to, for the codecs
// libtiff reads here; 0 for one it does not (its strips would only fail once
// the picture's memory is taken).
uint64_t tiffExpansion(uint16_t compression) {
  if (!TIFFIsCODECConfigured(compression)) return 0;
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    // PackBits repeats a byte at most 128 times, Deflate about 1032, LZW
    // about 1365.
    case COMPRESSION_PACKBITS:
    case COMPRESSION_LZW:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_PIXARLOG: return 1400;
    // An 8x8 block in a fraction of a bit (arithmetic coding).
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: return 4096;
    // A blank row of up to 8192 pixels in one bit; LZMA's longest repeats.
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZMA: return 8192;
    // Zstandard repeats a byte over a whole 128 KiB block in four bytes;
    // the rarer codecs get the same bound.
    default: return 65536;
  }
}

// The picture's codec must be one libtiff reads, its strips (or tiles) must
// lie inside the file, and they must hold data enough for the pixels the
// header declares, at their bits per sample and samples per pixel: an
// uncompressed picture its whole size, a compressed one at least what its
// codec could expand to, counting no byte of the file twice. Checked before
// the decoder allocates for those pixels.
Status checkTiffData(TIFF* tif, size_t fileSize, uint32_t w, uint32_t h) {
  uint16_t compression = COMPRESSION_NONE, bits = 1, samples = 1;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  const uint64_t expansion = tiffExpansion(compression);
  if (expansion == 0) return Error(format("tiff: unsupported compression %d", compression));
  uint32_t n = TIFFNumberOfStrips(tif);
  if (n == 0) return Error("tiff: invalid format: no image data");
  uint64_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t off = TIFFGetStrileOffset(tif, i), count = TIFFGetStrileByteCount(tif, i);
    if (off > fileSize || count > fileSize - off) return Error("tiff: invalid format: image data past the end of the file");
    total += count;
  }
  total = std::min<uint64_t>(total, fileSize);  // strips may share their bytes
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const unsigned __int128 pixelBits = (unsigned __int128)(uint64_t(w) * h) * bits * samples;
  const bool enough = compression == COMPRESSION_NONE
                          ? (unsigned __int128)total * 8 >= pixelBits
                          : total > 0 && pixelBits <= (unsigned __int128)total * 8 * expansion + 65536;
  if (!enough) return Error("tiff: invalid format: not enough image data");
  return {};
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

Result<std::unique_ptr<DecodedImage>> decodeTiff(const uint8_t* data, size_t size) {
  if (!gLibtiff.load()) return Error(gLibtiff.failure());
  TiffMem mem{data, size, 0, {}};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffError, &mem);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffWarning, &mem);
  // No single allocation beyond the largest picture we accept.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kMaxDecodedPixels) * 4);
  TIFF* tif = TIFFClientOpenExt("memory", "rm", &mem, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                tiffUnmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) return Error(mem.err.empty() ? "tiff: invalid format" : mem.err);
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};
  uint32_t w = 0, h = 0;
  uint16_t extra = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  bool alpha = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes) == 1 && extra > 0;
  if (w == 0 || h == 0) return Error("tiff: invalid format: zero size");
  if (uint64_t(w) * h > uint64_t(kMaxDecodedPixels)) return Error("tiff: image too large");
  // libtiff's raster and the picture: two words a pixel.
  if (Status st = checkDecodedSize("tiff", int64_t(w) * h, 8); !st) return st.error();
  if (Status st = checkTiffData(tif, size, w, h); !st) return st.error();
  char emsg[1024] = "";
  if (!TIFFRGBAImageOK(tif, emsg)) return Error(std::string("tiff: ") + emsg);
  // Zeroed by calloc, which takes a large raster as fresh pages and touches
  // none of them: a file that declares a huge picture and then fails in its
  // first strip costs neither the time nor the memory of clearing it.
  const size_t count = size_t(w) * h;
  std::unique_ptr<uint32_t[], decltype(&std::free)> raster(static_cast<uint32_t*>(std::calloc(count, 4)), &std::free);
  if (!raster) return Error(format("tiff: cannot allocate %d bytes", int64_t(count) * 4));
  if (!TIFFReadRGBAImageOriented(tif, w, h, raster.get(), ORIENTATION_TOPLEFT, 1)) {
    return Error(mem.err.empty() ? "tiff: cannot read image" : mem.err);
  }
  auto img = std::make_unique<DecodedImage>(ImageRect{0, 0, int64_t(w), int64_t(h)}, alpha ? "NRGBA" : "RGBA");
  std::vector<uint8_t>& pix = img->pixels();
  pix.resize(count * 4);
  for (size_t i = 0; i < count; ++i) {
    uint32_t p = raster[i];
    uint8_t rgba[4] = {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p)), uint8_t(TIFFGetA(p))};
    std::memcpy(&pix[i * 4], rgba, 4);
  }
  // libtiff hands associated alpha back premultiplied; the picture holds
  // straight colours.
  if (alpha && extraTypes && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA) unpremultiplyRow(pix.data(), pix.data(), int64_t(count));
  return img;
}

// ---------------------------------------------------------------- ICO

Result<std::unique_ptr<DecodedImage>> decodeIco(const uint8_t* d, size_t n) {
  if (n < 6 || !isIco(d, n)) return Error("ico: invalid format");
  size_t count = le16(d + 4);
  if (count == 0) return Error("ico: no images");
  if (6 + count * 16 > n) return Error("ico: unexpected end of data");
  // The largest entry by area, then by colour depth.
  size_t best = 0;
  uint64_t bestKey = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = d + 6 + i * 16;
    uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    uint64_t key = (w * h) << 16 | le16(e + 6);
    if (key > bestKey) bestKey = key, best = i;
  }
  const uint8_t* e = d + 6 + best * 16;
  uint32_t len = le32(e + 8), off = le32(e + 12);
  if (off > n || len > n - off) return Error("ico: unexpected end of data");
  const uint8_t* img = d + off;
  if (len >= 8 && std::memcmp(img, "\x89PNG\r\n\x1a\n", 8) == 0) return decodePng(img, len);
  // A DIB without its file header, its height doubled to cover the AND
  // mask: give it a header and the picture's own height, then decode it as
  // a bitmap file.
  if (len < 40) return Error("ico: invalid bitmap entry");
  uint32_t hdr = le32(img);
  if (hdr < 40 || hdr > len) return Error("ico: invalid bitmap entry");
  uint16_t bpp = le16(img + 14);
  uint32_t colors = le32(img + 32);
  if (bpp <= 8 && colors == 0) colors = 1u << bpp;
  if (bpp > 8) colors = 0;
  if (colors > 256) return Error("ico: invalid bitmap entry");
  std::vector<uint8_t> file(14 + len);
  file[0] = 'B', file[1] = 'M';
  uint32_t size = uint32_t(file.size()), pixOff = 14 + hdr + colors * 4;
  std::memcpy(&file[2], &size, 4);
  std::memcpy(&file[10], &pixOff, 4);
  std::memcpy(&file[14], img, len);
  int32_t h = int32_t(le32(img + 8));
  if (h == INT32_MIN) return Error("ico: invalid bitmap entry");
  int32_t half = h / 2;
  std::memcpy(&file[14 + 8], &half, 4);
  return decodeBmp(file.data(), file.size(), false);
}

void registerDesktopImageDecoders() {
  addImageDecoder({"tiff", isTiff, decodeTiff});
  addImageDecoder({"bmp", isLooseBmp, decodeLooseBmp});
  addImageDecoder({"ico", isIco, decodeIco});
}

}  // namespace wexel
