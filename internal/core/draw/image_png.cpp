// PNG through libpng's classic interface. libpng reports errors by
// longjmp, so each setjmp lives in a small C-style function that owns no
// C++ object with a destructor; everything it fills is plain data owned by
// the caller.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "internal/core/draw/raster_image.h"

namespace wexel {

namespace {

struct PngMemReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

struct PngErrorSink {
  char msg[256];
};

void pngError(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
  std::snprintf(sink->msg, sizeof sink->msg, "png: %s", msg);
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngMemReader*>(png_get_io_ptr(png));
  if (n > r->size - r->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

struct PngHeader {
  png_uint_32 width, height;
  int bitDepth, colorType;
  bool hasTrns;
};

// Reads the header and sets the transformations to 8-bit RGBA.
bool pngStart(png_structp png, png_infop info, PngHeader* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Refuse giant pictures and runaway ancillary chunks before anything is
  // allocated for them.
  png_set_user_limits(png, 1u << 20, 1u << 20);
  png_set_chunk_cache_max(png, 128);
  png_set_chunk_malloc_max(png, 8u << 20);
  png_read_info(png, info);
  png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colorType, nullptr, nullptr, nullptr);
  h->hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (h->bitDepth == 16) png_set_strip_16(png);
  if (h->colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (h->colorType == PNG_COLOR_TYPE_GRAY && h->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (h->hasTrns) png_set_tRNS_to_alpha(png);
  if (h->colorType == PNG_COLOR_TYPE_GRAY || h->colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(h->colorType & PNG_COLOR_MASK_ALPHA) && !h->hasTrns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

// Reads all rows into rows[], then the end of the file (interlaced files need every pass over the
// whole picture, so the buffer is filled in place).
bool pngReadRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  // A file cut after its pixel data still lacks its end: refuse it too.
  png_read_end(png, nullptr);
  return true;
}

struct PngMemWriter {
  std::vector<uint8_t>* out;
};

void pngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* w = static_cast<PngMemWriter*>(png_get_io_ptr(png));
  w->out->insert(w->out->end(), data, data + n);
}

void pngFlush(png_structp) {}

bool pngWriteAll(png_structp png, png_infop info, png_uint_32 w, png_uint_32 h, bool rgb, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, w, h, 8, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

std::string modelOf(const PngHeader& h) {
  switch (h.colorType) {
    case PNG_COLOR_TYPE_PALETTE:
      return "Paletted";
    case PNG_COLOR_TYPE_GRAY:
      return h.hasTrns ? "NRGBA" : "Gray";
    case PNG_COLOR_TYPE_RGB:
      return h.hasTrns ? "NRGBA" : "RGBA";
    default:
      return "NRGBA";
  }
}

}  // namespace

Result<std::unique_ptr<DecodedImage>> decodePng(const uint8_t* data, size_t size) {
  PngErrorSink sink{"png: invalid format"};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, pngError, pngWarning);
  if (!png) return Error("png: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Error("png: out of memory");
  }
  PngMemReader reader{data, size, 0};
  png_set_read_fn(png, &reader, pngRead);
  struct Cleanup {
    png_structp* png;
    png_infop* info;
    ~Cleanup() { png_destroy_read_struct(png, info, nullptr); }
  } cleanup{&png, &info};

  PngHeader h{};
  if (!pngStart(png, info, &h)) return Error(sink.msg);
  if (h.width == 0 || h.height == 0) return Error("png: invalid format: zero size");
  if (int64_t(h.width) * int64_t(h.height) > kMaxDecodedPixels) return Error("png: image too large");
  if (Status st = checkDecodedSize("png", int64_t(h.width) * int64_t(h.height)); !st) return st.error();
  if (png_get_rowbytes(png, info) != size_t(h.width) * 4) return Error("png: unsupported layout");
  // Deflate expands at most about 1032 times, and a 1-bit picture holds
  // eight pixels a byte: refuse headers that promise far more pixels than
  // the file can hold before allocating for them.
  if (int64_t(h.width) * int64_t(h.height) > int64_t(size) * 8256 + 65536) {
    return Error("png: invalid format: not enough pixel data");
  }
  auto img = std::make_unique<DecodedImage>(ImageRect{0, 0, int64_t(h.width), int64_t(h.height)}, modelOf(h));
  std::vector<uint8_t>& pix = img->pixels();
  pix.resize(size_t(h.width) * 4 * h.height);
  std::vector<png_bytep> rows(h.height);
  for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = pix.data() + size_t(y) * h.width * 4;
  if (!pngReadRows(png, rows.data())) return Error(sink.msg);
  return img;
}

Result<std::vector<uint8_t>> encodePng(const RasterImage& img) {
  int64_t w = img.Width(), h = img.Height();
  if (w <= 0 || h <= 0) return Error("png: invalid format: image is empty");
  if (w > 0x7fffffff || h > 0x7fffffff) return Error("png: invalid format: image is too large");
  std::vector<uint8_t> pix = readAllNRGBA(img);
  bool opaque = true;
  for (size_t i = 3; i < pix.size() && opaque; i += 4) opaque = pix[i] == 255;
  size_t stride = size_t(w) * 4;
  if (opaque) {  // pack to RGB in place
    size_t o = 0;
    for (size_t i = 0; i < pix.size(); i += 4) {
      pix[o++] = pix[i];
      pix[o++] = pix[i + 1];
      pix[o++] = pix[i + 2];
    }
    stride = size_t(w) * 3;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int64_t y = 0; y < h; ++y) rows[size_t(y)] = pix.data() + size_t(y) * stride;

  PngErrorSink sink{"png: encoding failed"};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, pngError, pngWarning);
  if (!png) return Error("png: out of memory");
  png_infop info = png_create_info_struct(png);
  struct Cleanup {
    png_structp* png;
    png_infop* info;
    ~Cleanup() { png_destroy_write_struct(png, info); }
  } cleanup{&png, &info};
  if (!info) return Error("png: out of memory");
  std::vector<uint8_t> out;
  PngMemWriter writer{&out};
  png_set_write_fn(png, &writer, pngWrite, pngFlush);
  if (!pngWriteAll(png, info, png_uint_32(w), png_uint_32(h), opaque, rows.data())) return Error(sink.msg);
  return out;
}

}  // namespace wexel
