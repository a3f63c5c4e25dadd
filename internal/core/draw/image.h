// Image: a picture decoded from a file, and the save members every picture
// type shares (Image itself, and Pixmap and Mat2c through the Image mixin).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/core/draw/raster_image.h"
#include "internal/core/value/object.h"
#include "internal/core/value/value.h"

namespace wexel {

class Type;

class Image final : public Object {
 public:
  static constexpr const char* kHostName = "Image";
  static inline Type* languageType = nullptr;
  // A decoded file, or a handle sharing another picture's pixels (the
  // `image` of a Pixmap).
  explicit Image(std::shared_ptr<const RasterImage> pic)
      : Object(classIdOf<Image>(), kCapTyped), pic_(std::move(pic)) {}
  Type* WexelType() const override { return languageType; }
  const RasterImage& picture() const noexcept { return *pic_; }
  const std::shared_ptr<const RasterImage>& pictureShared() const noexcept { return pic_; }

 private:
  std::shared_ptr<const RasterImage> pic_;
};

// Reads the whole file (through the allocation check, a break ending the
// read; a device that never ends is refused, as any file past the limit),
// then decodes it. Every error starts with `who`, the member the script
// called, and names the file: "<who>: open <path>: <platform text>",
// "<who>: decode <path>: image: unknown format", "<who>: cannot allocate
// N bytes".
Result<Ref<Image>> newImageFromFile(const std::string& path, std::string_view who);

// Savers. The file ones encode in memory first, then write the file as
// writeWholeFile does (opened for writing only, created 0666 less the umask
// or cut to length 0; a named pipe waited for until it has a reader), so a
// picture the encoder refuses leaves an existing file alone; write and
// close errors are errors. Errors name the file ("open <path>: ...",
// "encode <path>: png: ..."); the members put their own name before them.
Status savePngToFile(const RasterImage& pic, const std::string& path);
Status saveJpegToFile(const RasterImage& pic, const std::string& path, int64_t quality);
Status saveGifToFile(const RasterImage& pic, const std::string& path);

// Picture classes other than Image (Pixmap, Mat2c) register how to reach
// their pixels, so the shared save members accept them as receivers.
using PictureOfFn = std::shared_ptr<const RasterImage> (*)(Object*);
void registerPictureClass(uint32_t classId, PictureOfFn fn);
// The pixels of any picture value (Image, Pixmap, Mat2c), or null.
std::shared_ptr<const RasterImage> pictureOfValue(const Value& v);

// The seven shared members (modelName and the six savers) on t.
void registerImageCodecMembers(Type* t);
void registerImageType();

}  // namespace wexel
