// JPEG through libjpeg(-turbo). Its errors arrive through error_exit, which
// longjmps back into the small function that set the jump; those functions
// own no C++ object with a destructor.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "internal/core/draw/raster_image.h"

namespace wexel {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char msg[JMSG_LENGTH_MAX + 8];
};

void jpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::snprintf(err->msg, sizeof err->msg, "jpeg: %s", text);
  longjmp(err->jump, 1);
}

// Corrupt-data warnings (a truncated file among them, which libjpeg would
// fill with grey) fail the decode; trace messages are dropped.
void jpegWarningIsError(j_common_ptr cinfo, int level) {
  if (level < 0) jpegErrorExit(cinfo);
}

struct JpegHeader {
  JDIMENSION width, height;
  J_COLOR_SPACE space;
  int components;
};

bool jpegStart(jpeg_decompress_struct* c, JpegError* err, const uint8_t* data, size_t size, JpegHeader* h) {
  if (setjmp(err->jump)) return false;
  jpeg_mem_src(c, data, static_cast<unsigned long>(size));
  jpeg_read_header(c, TRUE);
  h->width = c->image_width;
  h->height = c->image_height;
  h->space = c->jpeg_color_space;
  h->components = c->num_components;
  return true;
}

bool jpegBegin(jpeg_decompress_struct* c, JpegError* err, J_COLOR_SPACE out) {
  if (setjmp(err->jump)) return false;
  c->out_color_space = out;
  jpeg_start_decompress(c);
  return true;
}

bool jpegReadLine(jpeg_decompress_struct* c, JpegError* err, uint8_t* row) {
  if (setjmp(err->jump)) return false;
  JSAMPROW r = row;
  return jpeg_read_scanlines(c, &r, 1) == 1;
}

bool jpegWriteAll(jpeg_compress_struct* c, JpegError* err, uint8_t* rgb, JDIMENSION w, JDIMENSION h, int quality) {
  if (setjmp(err->jump)) return false;
  c->image_width = w;
  c->image_height = h;
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, quality, TRUE);
  jpeg_start_compress(c, TRUE);
  while (c->next_scanline < h) {
    JSAMPROW r = rgb + size_t(c->next_scanline) * w * 3;
    jpeg_write_scanlines(c, &r, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

}  // namespace

Result<std::unique_ptr<DecodedImage>> decodeJpeg(const uint8_t* data, size_t size) {
  jpeg_decompress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegWarningIsError;
  jpeg_create_decompress(&c);
  struct Cleanup {
    jpeg_decompress_struct* c;
    ~Cleanup() { jpeg_destroy_decompress(c); }
  } cleanup{&c};

  JpegHeader h{};
  if (!jpegStart(&c, &err, data, size, &h)) return Error(err.msg);
  if (h.width == 0 || h.height == 0) return Error("jpeg: invalid format: zero size");
  if (int64_t(h.width) * int64_t(h.height) > kMaxDecodedPixels) return Error("jpeg: image too large");
  if (Status st = checkDecodedSize("jpeg", int64_t(h.width) * int64_t(h.height)); !st) return st.error();
  // Even a flat picture costs a few bits per 16x16 block: a header that
  // promises far more pixels than the data can hold is refused before the
  // decoder allocates its buffers.
  if (int64_t(h.width) * int64_t(h.height) > int64_t(size) * 4096 + (int64_t(1) << 20)) {
    return Error("jpeg: invalid format: not enough image data");
  }
  const char* model = "YCbCr";
  J_COLOR_SPACE out = JCS_RGB;
  int comps = 3;
  if (h.space == JCS_GRAYSCALE) {
    model = "Gray";
    out = JCS_GRAYSCALE;
    comps = 1;
  } else if (h.space == JCS_CMYK || h.space == JCS_YCCK) {
    model = "CMYK";
    out = JCS_CMYK;
    comps = 4;
  } else if (h.space == JCS_RGB) {
    model = "RGBA";
  }
  if (!jpegBegin(&c, &err, out)) return Error(err.msg);
  auto img = std::make_unique<DecodedImage>(ImageRect{0, 0, int64_t(h.width), int64_t(h.height)}, model);
  std::vector<uint8_t>& pix = img->pixels();
  std::vector<uint8_t> line(size_t(h.width) * size_t(comps));
  // Rows are appended as they decode, so a truncated file stops early.
  for (JDIMENSION y = 0; y < h.height; ++y) {
    if (!jpegReadLine(&c, &err, line.data())) return Error(err.msg[0] ? err.msg : "jpeg: unexpected end of data");
    size_t base = pix.size();
    pix.resize(base + size_t(h.width) * 4);
    uint8_t* o = pix.data() + base;
    for (JDIMENSION x = 0; x < h.width; ++x, o += 4) {
      const uint8_t* s = line.data() + size_t(x) * size_t(comps);
      if (comps == 1) {
        o[0] = o[1] = o[2] = s[0];
      } else if (comps == 3) {
        o[0] = s[0], o[1] = s[1], o[2] = s[2];
      } else {
        // Adobe files store CMYK inverted: the byte is already 255 - ink.
        unsigned k = s[3];
        o[0] = uint8_t(s[0] * k / 255), o[1] = uint8_t(s[1] * k / 255), o[2] = uint8_t(s[2] * k / 255);
      }
      o[3] = 255;
    }
  }
  return img;
}

Result<std::vector<uint8_t>> encodeJpeg(const RasterImage& img, int64_t quality) {
  int64_t w = img.Width(), h = img.Height();
  if (w <= 0 || h <= 0) return Error("jpeg: image is empty");
  if (w > 65500 || h > 65500) return Error("jpeg: image is too large");
  int q = int(std::clamp<int64_t>(quality, 1, 100));
  // JPEG has no alpha: premultiplied channels are the picture over black.
  std::vector<uint8_t> rgba = readAllRGBA(img);
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (size_t i = 0, o = 0; i < rgba.size(); i += 4) {
    rgb[o++] = rgba[i];
    rgb[o++] = rgba[i + 1];
    rgb[o++] = rgba[i + 2];
  }
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &buf, &len);
  struct Cleanup {
    jpeg_compress_struct* c;
    unsigned char** buf;
    ~Cleanup() {
      jpeg_destroy_compress(c);
      std::free(*buf);
    }
  } cleanup{&c, &buf};
  if (!jpegWriteAll(&c, &err, rgb.data(), JDIMENSION(w), JDIMENSION(h), q)) return Error(err.msg);
  return std::vector<uint8_t>(buf, buf + len);
}

}  // namespace wexel
