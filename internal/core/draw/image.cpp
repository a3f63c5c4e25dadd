#include "internal/core/draw/image.h"

#include <array>
#include <mutex>

#include "internal/core/engine/task.h"
#include "internal/core/engine/throw.h"
#include "internal/core/io/fs/fs.h"
#include "internal/core/io/stream/streams.h"
#include "internal/core/value/args.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

// A picture encoded whole, then written as File.writeBytes writes: a named
// pipe is waited for until it has a reader, so a save is never reported
// done with its bytes left in a pipe nobody reads. A failure names the file
// ("open <path>: ...", "encode <path>: png: ...").
Status saveEncoded(const std::string& path, const Result<std::vector<uint8_t>>& encoded) {
  if (!encoded) return wrapErrorf(encoded.error(), "encode %s: %w", path, encoded.error());
  return writeWholeFile(path, encoded.value());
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

// "<Type>.<member>", naming the member as the script called it on its
// receiver (Pixmap.savePngToFile, Mat2c.saveGifToStream).
std::string memberName(const TypeObjPair& p, std::string_view member) {
  std::string who = p.Typ ? p.Typ->Name() : std::string(Image::kHostName);
  who += '.';
  who += member;
  return who;
}

void check(const Status& st, const std::string& who) {
  if (!st) raise(wrapErrorf(st.error(), "%s: %w", who, st.error()));
}

// The whole encoding goes to the writer in one call, or nothing does.
void toStream(const Result<std::vector<uint8_t>>& encoded, const Value& writer, const std::string& who) {
  if (!encoded) check(encoded.error(), who);
  writer.objectAs<ByteWriter>()->WriteBytes(encoded.value());
}

Value popWriterValue(Stack<Value>& ds) { return Value::object(popObject<ByteWriter>(ds)); }

// A named pipe as the file or under the writer waits for its reader and for
// room: a break ends the wait.
void nativeSavePngToFile(RunFrame* f, const TypeObjPair& p) {
  std::string path = popText(f->ds());
  check(savePngToFile(*pictureOf(p), path), memberName(p, "savePngToFile"));
}

void nativeSaveJpegToFile(RunFrame* f, const TypeObjPair& p) {
  int64_t q = popInt(f->ds());
  std::string path = popText(f->ds());
  check(saveJpegToFile(*pictureOf(p), path, q), memberName(p, "saveJpegToFile"));
}

void nativeSaveGifToFile(RunFrame* f, const TypeObjPair& p) {
  std::string path = popText(f->ds());
  check(saveGifToFile(*pictureOf(p), path), memberName(p, "saveGifToFile"));
}

void nativeSavePngToStream(RunFrame* f, const TypeObjPair& p) {
  Value w = popWriterValue(f->ds());
  toStream(encodePng(*pictureOf(p)), w, memberName(p, "savePngToStream"));
}

void nativeSaveJpegToStream(RunFrame* f, const TypeObjPair& p) {
  int64_t q = popInt(f->ds());
  Value w = popWriterValue(f->ds());
  toStream(encodeJpeg(*pictureOf(p), q), w, memberName(p, "saveJpegToStream"));
}

void nativeSaveGifToStream(RunFrame* f, const TypeObjPair& p) {
  Value w = popWriterValue(f->ds());
  toStream(encodeGif(*pictureOf(p)), w, memberName(p, "saveGifToStream"));
}

void nativeNewFromFile(RunFrame* f, const TypeObjPair&) {
  std::string path = popText(f->ds());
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
  Result<std::string> data = readWholeFile(path, who, pathError);
  if (!data) {
    // The allocation check's refusal already names the member.
    if (data.error().isRefusal()) return data.error();
    return wrapErrorf(data.error(), "%s: %w", who, data.error());
  }
  const std::string& bytes = data.value();
  Result<std::unique_ptr<DecodedImage>> pic = decodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!pic) return wrapErrorf(pic.error(), "%s: decode %s: %w", who, path, pic.error());
  return makeRef<Image>(std::shared_ptr<const RasterImage>(std::move(pic).value()));
}

Status savePngToFile(const RasterImage& pic, const std::string& path) { return saveEncoded(path, encodePng(pic)); }
Status saveJpegToFile(const RasterImage& pic, const std::string& path, int64_t quality) {
  return saveEncoded(path, encodeJpeg(pic, quality));
}
Status saveGifToFile(const RasterImage& pic, const std::string& path) { return saveEncoded(path, encodeGif(pic)); }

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
