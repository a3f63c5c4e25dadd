#include "internal/core/draw/image.h"

#include <array>
#include <mutex>

#include "internal/core/engine/task.h"
#include "internal/core/engine/throw.h"
#include "internal/core/io/fs/fs.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/io/stream/streams.h"
#include "internal/core/value/args.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

// A failed open says only the platform's reason ("No such file or
// directory"); a failed read names the file.
Error pictureFileError(std::string_view op, std::string_view path, int e) {
  return op == "open" ? errnoError(e) : pathError(op, path, e);
}

Status writeWholeFile(const std::string& path, const Result<std::vector<uint8_t>>& encoded) {
  if (!encoded) return encoded.error();
  Result<std::shared_ptr<OsFile>> f = OsFile::open(path, PathAccess::ReadWriteTruncate);
  if (!f) return f.error();
  std::span<const uint8_t> rest(encoded.value());
  while (!rest.empty()) {
    IoResult r = f.value()->Write(rest);
    if (!r.ok()) {
      (void)f.value()->Close();
      return r.err;
    }
    if (r.n == 0) break;
    rest = rest.subspan(r.n);
  }
  return f.value()->Close();
}

struct PictureClass {
  uint32_t classId;
  PictureOfFn fn;
};

struct PictureClasses {
  std::mutex mu;
  std::vector<PictureClass> rows;
};

PictureClasses& pictureClasses() {
  static PictureClasses* p = new PictureClasses;  // immortal
  return *p;
}

// The receiver's picture, or the type-mismatch fault naming the member's
// own type. Shared, so it outlives an encoder that runs script-free but long.
std::shared_ptr<const RasterImage> pictureOf(const TypeObjPair& p) {
  if (auto pic = pictureOfValue(p.Obj)) return pic;
  raiseTypeMismatch(p.Typ ? "*" + p.Typ->Name() : std::string("*Image"), p.Obj);
}

}  // namespace

std::shared_ptr<const RasterImage> pictureOfValue(const Value& v) {
  if (auto* img = v.objectAs<Image>()) return img->pictureShared();
  if (!v.isObject()) return nullptr;
  Object* o = v.asObject();
  PictureClasses& pc = pictureClasses();
  std::lock_guard<std::mutex> lk(pc.mu);
  for (const PictureClass& row : pc.rows) {
    if (row.classId == o->classId()) return row.fn(o);
  }
  return nullptr;
}

namespace {

void check(const Status& st) {
  if (!st) raise(st.error());
}

// The whole encoding goes to the writer in one call, or nothing does.
void toStream(const Result<std::vector<uint8_t>>& encoded, const Value& writer) {
  if (!encoded) raise(encoded.error());
  writer.objectAs<ByteWriter>()->WriteBytes(encoded.value());
}

Value popWriterValue(Stack<Value>& ds) { return Value::object(popObject<ByteWriter>(ds)); }

// A named pipe as the file or under the writer waits for its reader and for
// room: a break ends the wait.
void nativeSavePngToFile(RunFrame* f, const TypeObjPair& p) {
  std::string path = popText(f->ds());
  BreakScope scope(breakProbeOf(f));
  check(savePngToFile(*pictureOf(p), path));
}

void nativeSaveJpegToFile(RunFrame* f, const TypeObjPair& p) {
  int64_t q = popInt(f->ds());
  std::string path = popText(f->ds());
  BreakScope scope(breakProbeOf(f));
  check(saveJpegToFile(*pictureOf(p), path, q));
}

void nativeSaveGifToFile(RunFrame* f, const TypeObjPair& p) {
  std::string path = popText(f->ds());
  BreakScope scope(breakProbeOf(f));
  check(saveGifToFile(*pictureOf(p), path));
}

void nativeSavePngToStream(RunFrame* f, const TypeObjPair& p) {
  Value w = popWriterValue(f->ds());
  BreakScope scope(breakProbeOf(f));
  toStream(encodePng(*pictureOf(p)), w);
}

void nativeSaveJpegToStream(RunFrame* f, const TypeObjPair& p) {
  int64_t q = popInt(f->ds());
  Value w = popWriterValue(f->ds());
  BreakScope scope(breakProbeOf(f));
  toStream(encodeJpeg(*pictureOf(p), q), w);
}

void nativeSaveGifToStream(RunFrame* f, const TypeObjPair& p) {
  Value w = popWriterValue(f->ds());
  BreakScope scope(breakProbeOf(f));
  toStream(encodeGif(*pictureOf(p)), w);
}

void nativeNewFromFile(RunFrame* f, const TypeObjPair&) {
  std::string path = popText(f->ds());
  BreakScope scope(breakProbeOf(f));  // a pipe or a device read whole: a break ends it
  Result<Ref<Image>> img = newImageFromFile(path, "Image.newFromFile");
  if (!img) {
    Throw(img.error().message(), f);
    return;
  }
  f->ds().Push(Value::object(img.value()));
}

constexpr NativeMember kCodecMethods[] = {
    {"savePngToFile", nativeSavePngToFile, SR::FileWrite},
    {"saveJpegToFile", nativeSaveJpegToFile, SR::FileWrite},
    {"saveGifToFile", nativeSaveGifToFile, SR::FileWrite},
    {"savePngToStream", nativeSavePngToStream},
    {"saveJpegToStream", nativeSaveJpegToStream},
    {"saveGifToStream", nativeSaveGifToStream},
};

}  // namespace

Result<Ref<Image>> newImageFromFile(const std::string& path, std::string_view who) {
  Result<std::string> data = readWholeFile(path, who, pictureFileError);
  if (!data) return data.error();
  const std::string& bytes = data.value();
  Result<std::unique_ptr<DecodedImage>> pic = decodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!pic) return pic.error();
  return makeRef<Image>(std::shared_ptr<const RasterImage>(std::move(pic).value()));
}

Status savePngToFile(const RasterImage& pic, const std::string& path) { return writeWholeFile(path, encodePng(pic)); }
Status saveJpegToFile(const RasterImage& pic, const std::string& path, int64_t quality) {
  return writeWholeFile(path, encodeJpeg(pic, quality));
}
Status saveGifToFile(const RasterImage& pic, const std::string& path) { return writeWholeFile(path, encodeGif(pic)); }

void registerPictureClass(uint32_t classId, PictureOfFn fn) {
  PictureClasses& pc = pictureClasses();
  std::lock_guard<std::mutex> lk(pc.mu);
  pc.rows.push_back({classId, fn});
}

namespace {

Value imageCodecModelName(const Value& v) { return Value::string(pictureOf(TypeObjPair{v, nullptr})->ModelName()); }

}  // namespace

void registerImageCodecMembers(Type* t) {
  t->registerProperty("modelName", "String", imageCodecModelName);
  t->registerNativeMethods(kCodecMethods);
}

void registerImageType() {
  Type* t = NewRegisteringType(Image::kHostName, nullZero, MakePointerTypeCheckCoerce<Image>(Image::kHostName));
  registerImageCodecMembers(t);
  t->registerNativeClassMethod("newFromFile", nativeNewFromFile, SR::FileRead);
  GetTypeRegistrar()->RegisterCurrentType(t);
  Image::languageType = t;
}

}  // namespace wexel
