// GIF through giflib: the first frame of a file, keeping its offset on the
// logical screen; writing one frame with an exact palette when the picture
// has at most 256 colours, else a quantised one.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "internal/core/draw/raster_image.h"

namespace wexel {

namespace {

struct GifMemReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// Copies what is left when less than n remains and returns that smaller count, which giflib takes
// as a failed read. pos never passes size, so the subtraction cannot wrap, and a negative n counts
// as 0.
int gifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<GifMemReader*>(gif->UserData);
  size_t k = std::min(size_t(std::max(n, 0)), r->size - r->pos);
  std::memcpy(out, r->data + r->pos, k);
  r->pos += k;
  return int(k);
}

int gifWrite(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// GifErrorString returns null for a code it does not know, 0 included; the message then ends after
// `what`.
Error gifError(const char* what, int code) {
  const char* s = GifErrorString(code);
  return Error(std::string("gif: ") + what + (s ? std::string(": ") + s : std::string()));
}

// Closes the decoder on every return path of decodeGif. It is declared after the reader, so it
// runs while the reader still exists.
struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int e = 0;
    if (gif) DGifCloseFile(gif, &e);
  }
};

}  // namespace

// Walks the records until the first image, remembering the transparent index from any graphics
// control block on the way, and returns as soon as that image is decoded; later frames are not
// read.
Result<std::unique_ptr<DecodedImage>> decodeGif(const uint8_t* data, size_t size) {
  GifMemReader reader{data, size, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&reader, gifRead, &err);
  if (!gif) return gifError("cannot read header", err);
  GifCloser closer{gif};
  // -1 matches no pixel index, so without a transparent colour nothing is cleared.
  int transparent = -1;
  for (;;) {
    GifRecordType rec;
    if (DGifGetRecordType(gif, &rec) == GIF_ERROR) return gifError("bad record", gif->Error);
    if (rec == TERMINATE_RECORD_TYPE) return Error("gif: no image in file");
    if (rec == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return gifError("bad extension", gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks have to be consumed before the next record can be read; ext turns
      // null after the last one.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return gifError("bad extension", gif->Error);
      }
      continue;
    }
    if (rec != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return gifError("bad image descriptor", gif->Error);
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0) return Error("gif: invalid format: zero size");
    if (int64_t(d.Width) * d.Height > kMaxDecodedPixels) return Error("gif: image too large");
    if (Status st = checkDecodedSize("gif", int64_t(d.Width) * d.Height); !st) return st.error();
    // LZW expands at most about 4096 times.
    if (int64_t(d.Width) * d.Height > int64_t(size) * 4096 + 65536) return Error("gif: invalid format: not enough image data");
    // A frame's own colour table takes precedence over the one shared by the whole file.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount <= 0) return Error("gif: no color table");
    int64_t left = d.Left, top = d.Top;
    auto img = std::make_unique<DecodedImage>(ImageRect{left, top, left + d.Width, top + d.Height}, "Paletted");
    std::vector<uint8_t> indexes(size_t(d.Width) * size_t(d.Height));
    // Interlaced frames deliver rows in four passes.
    static constexpr int kOffset[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    int passes = d.Interlace ? 4 : 1;
    // Each row is written straight to its final place. For an interlaced height of 10 the passes
    // fill rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
    for (int p = 0; p < passes; ++p) {
      int start = d.Interlace ? kOffset[p] : 0, step = d.Interlace ? kStep[p] : 1;
      for (int y = start; y < d.Height; y += step) {
        if (DGifGetLine(gif, indexes.data() + size_t(y) * size_t(d.Width), d.Width) == GIF_ERROR) {
          return gifError("bad image data", gif->Error);
        }
      }
    }
    std::vector<uint8_t>& pix = img->pixels();
    pix.resize(indexes.size() * 4);
    for (size_t i = 0; i < indexes.size(); ++i) {
      int k = indexes[i];
      uint8_t* o = pix.data() + i * 4;
      // Tested before the range check, so a transparent index beyond the colour table is still
      // accepted.
      if (k == transparent) {
        std::memset(o, 0, 4);
        continue;
      }
      if (k >= map->ColorCount) return Error("gif: invalid pixel value");
      o[0] = map->Colors[k].Red, o[1] = map->Colors[k].Green, o[2] = map->Colors[k].Blue, o[3] = 255;
    }
    return img;
  }
}

Result<std::vector<uint8_t>> encodeGif(const RasterImage& img) {
  int64_t w = img.Width(), h = img.Height();
  if (w <= 0 || h <= 0) return Error("gif: image is empty");
  if (w > 65535 || h > 65535) return Error("gif: image is too large");
  std::vector<uint8_t> pix = readAllNRGBA(img);
  size_t n = size_t(w) * size_t(h);
  std::vector<GifByteType> out(n);
  // Alpha below half is transparent; the rest is drawn opaque.
  bool anyTransparent = false;
  // Maps each opaque colour, as 0xRRGGBB, to its palette index. Collection stops at 257 entries,
  // already more than either limit below, which bounds the map for pictures with many colours.
  std::map<uint32_t, int> exact;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = pix.data() + i * 4;
    if (p[3] < 128) {
      anyTransparent = true;
      continue;
    }
    uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    if (exact.size() <= 256) exact.emplace(key, 0);
  }
  // One of the 256 slots is held back when a transparent entry has to be added.
  int room = anyTransparent ? 255 : 256;
  std::vector<GifColorType> colors;
  if (int(exact.size()) <= room) {
    for (auto& [key, idx] : exact) {
      idx = int(colors.size());
      colors.push_back(GifColorType{GifByteType(key >> 16), GifByteType(key >> 8), GifByteType(key)});
    }
    // Every key looked up here is present, because nothing was skipped while the map stayed within
    // `room`. Transparent pixels keep index 0 until they are overwritten below.
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = pix.data() + i * 4;
      if (p[3] >= 128) out[i] = GifByteType(exact[uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]]);
    }
  } else {
    // The quantiser wants the channels as separate planes. `count` goes in as the limit and comes
    // back as the number of colours used.
    std::vector<GifByteType> r(n), g(n), b(n);
    for (size_t i = 0; i < n; ++i) r[i] = pix[i * 4], g[i] = pix[i * 4 + 1], b[i] = pix[i * 4 + 2];
    int count = room;
    colors.resize(256);
    if (GifQuantizeBuffer(unsigned(w), unsigned(h), &count, r.data(), g.data(), b.data(), out.data(), colors.data()) ==
        GIF_ERROR) {
      return Error("gif: cannot quantize colours");
    }
    colors.resize(size_t(std::min(count, room)));
  }
  int transparentIndex = -1;
  if (anyTransparent) {
    // The palette holds at most 255 colours at this point, so the new index fits in a byte.
    transparentIndex = int(colors.size());
    colors.push_back(GifColorType{0, 0, 0});
    for (size_t i = 0; i < n; ++i) {
      if (pix[i * 4 + 3] < 128) out[i] = GifByteType(transparentIndex);
    }
  }
  // GIF colour tables have a power-of-two size from 2 to 256: 5 colours are padded with black to
  // 8, and a fully transparent picture's single entry to 2.
  int mapSize = 2;
  while (mapSize < int(colors.size())) mapSize *= 2;
  colors.resize(size_t(mapSize), GifColorType{0, 0, 0});

  std::vector<uint8_t> file;
  int err = 0;
  GifFileType* gif = EGifOpen(&file, gifWrite, &err);
  if (!gif) return gifError("cannot start encoder", err);
  ColorMapObject* map = GifMakeMapObject(mapSize, colors.data());
  bool ok = map != nullptr;
  if (ok) {
    // Must come before the screen descriptor, which writes the version; the graphics control
    // extension belongs to the newer GIF version.
    EGifSetGifVersion(gif, true);
    ok = EGifPutScreenDesc(gif, int(w), int(h), 8, 0, map) != GIF_ERROR;
  }
  if (ok && transparentIndex >= 0) {
    // The extension applies to the image that follows it, so it is written before the image
    // descriptor.
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = transparentIndex;
    GifByteType ext[4];
    size_t len = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) != GIF_ERROR;
  }
  if (ok) ok = EGifPutImageDesc(gif, 0, 0, int(w), int(h), false, nullptr) != GIF_ERROR;
  for (int64_t y = 0; ok && y < h; ++y) ok = EGifPutLine(gif, out.data() + size_t(y) * size_t(w), int(w)) != GIF_ERROR;
  // Read before EGifCloseFile, which frees gif. A closing error is reported only if encoding
  // succeeded, so the first failure wins.
  int code = gif->Error;
  if (map) GifFreeMapObject(map);
  int closeErr = 0;
  if (EGifCloseFile(gif, &closeErr) == GIF_ERROR && ok) return gifError("cannot finish file", closeErr);
  if (!ok) return gifError("encoding failed", code);
  return file;
}

}  // namespace wexel
