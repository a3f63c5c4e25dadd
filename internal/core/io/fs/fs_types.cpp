// The file-system language types: Dir, FileInfo, the class-only Path, and
// the class-only File. Members that query the file system carry
// FileSystemRead; those that read or write files FileRead or FileWrite.
#include "internal/core/io/fs/fs_types.h"

#include <errno.h>
#include <unistd.h>

#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/io/fs/fs.h"
#include "internal/core/io/fs/path_rules.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/io/stream/stream_types.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// Each right has a bit of its own, so a registration can join them with |: File.copy passes 0x1000
// | 0x2000 = 0x3000 because it both reads the source and writes the target.
constexpr uint32_t kFileRead = 0x1000;
constexpr uint32_t kFileWrite = 0x2000;
constexpr uint32_t kFileSystemRead = 0x4000;

// The host side of the File type. No script value of it is ever made; the
// type keeps a pointer check-coerce all the same.
class FileRecord final : public Object {
 public:
  static constexpr const char* kHostName = "File";
  FileRecord() : Object(classIdOf<FileRecord>(), kCapTyped) {}
};

// Takes the top of the data stack, so a member with several arguments pops them last to first. A
// value that is not a String raises after it has been popped. The text is copied into an owned
// std::string, since the popped Value ends with this call.
std::string popPath(RunFrame* f) {
  Value v = f->ds().Pop();
  if (!v.isString()) raiseTypeMismatch("String", v);
  return std::string(v.asString());
}

// The returned Ref holds its own reference, because v gives its one up on return and the list must
// stay alive while its bytes are written. The null test covers a value of another type as well as
// a missing object.
Ref<ByteList> popByteList(RunFrame* f) {
  Value v = f->ds().Pop();
  ByteList* l = v.objectAs<ByteList>();
  if (!l) raiseTypeMismatch("*ByteList", v);
  return Ref<ByteList>(l);
}

// A failed lstat is handed on as a result together with its error and is not raised here. The
// pointer passed for the error points into r, which lives until the push is done.
void pushInfoResult(RunFrame* f, const std::string& path) {
  auto r = fileInfoFromPath(path);
  if (r) pushStreamOpenResult(f, Value::object(r.value()), nullptr);
  else pushStreamOpenResult(f, Value(), &r.error());
}

FileInfo* infoOf(const Value& v) { return receiverAs<FileInfo>(TypeObjPair{v, nullptr}); }

// Called last, once the members are on the type. Handing t back lets the Dir and FileInfo
// functions set languageType in the same statement; until then WexelType of those records returns
// null.
Type* registered(Type* t) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  return t;
}

void registerDirType() {
  Type* t = NewRegisteringType(Dir::kHostName, nullZero, MakePointerTypeCheckCoerce<Dir>(Dir::kHostName));
  // The deep bit combines with the kinds: IterAll is 1 | 2 | 4 = 7, directories and files at any
  // depth. The pairs must all deduce to the same type, or the braced list would not compile.
  for (auto [name, bit] : {std::pair{"IterDirs", kIterDirs}, std::pair{"IterFiles", kIterFiles},
                           std::pair{"IterDeep", kIterDeep}, std::pair{"IterAll", kIterAll}}) {
    // A copy made per turn and captured by value, so each getter keeps its own number after the
    // loop has ended.
    int64_t b = bit;
    t->registerClassProperty(name, "Int", [b](const Value&) { return Value::integer(b); });
  }
  t->registerNativeClassMethod("new", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::object(makeRef<Dir>(popPath(f))));
  });
  t->registerNativeClassMethod("cwd", [](RunFrame* f, const TypeObjPair&) {
    std::string cwd(4096, '\0');
    // ERANGE means the buffer is too short for the path, so it doubles, 4096 to 8192 and on, and
    // the call is repeated. Any other errno, such as ENOENT for a removed working directory, is
    // raised.
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) {
        Error e("getwd: " + errnoError(errno).message(), errnoError(errno));
        raise(wrapErrorf(e, "Dir.cwd: %w", e));
      }
      cwd.resize(cwd.size() * 2);
    }
    // getcwd ends the path with a NUL inside the larger buffer. Cutting there makes the length
    // that of the path: "/tmp" leaves 4 bytes, not 4096.
    cwd.resize(cwd.find('\0'));
    f->ds().Push(Value::object(makeRef<Dir>(std::move(cwd))));
  }, kFileSystemRead);
  t->registerNativeClassMethod("setCwd", [](RunFrame* f, const TypeObjPair&) {
    std::string path = popPath(f);
    // A default Status is success, and a failed chdir replaces it. The working directory belongs
    // to the whole process, so a Dir holding a relative path means another place after this call.
    Status st;
    if (::chdir(path.c_str()) != 0) st = pathError("chdir", path, errno);
    pushStreamWriteResult(f, st);
  }, kFileSystemRead);
  t->registerNativeClassMethod("exists?", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::boolean(FilePathExists(popPath(f))));
  }, kFileSystemRead);
  t->registerNativeClassMethod("info", [](RunFrame* f, const TypeObjPair&) { pushInfoResult(f, popPath(f)); },
                                  kFileSystemRead);
  t->registerNativeClassMethod("mkdir", [](RunFrame* f, const TypeObjPair&) {
    pushStreamWriteResult(f, dirMkdirAll(popPath(f)));
  }, kFileWrite);
  t->registerProperty("string", "String", [](const Value& v) {
    return Value::string(receiverAs<Dir>(TypeObjPair{v, nullptr})->Path());
  });
  t->registerNativeMethod("iter", [](RunFrame* f, const TypeObjPair& p) {
    // The flags are read out before the Drop, because v may refer to the stack's own slot. The
    // argument is gone by the time New runs, and New may raise for a null Dir or a path that is
    // not a directory.
    const Value& v = f->ds().Peek();
    if (!v.isInt()) raiseTypeMismatch("Int", v);
    int64_t flags = v.asInt();
    Dir* d = receiverAs<Dir>(p);
    f->ds().Drop();
    f->ds().Push(Value::object(FileSystemIter::New(d, flags)));
  }, kFileSystemRead);
  Dir::languageType = registered(t);
}

void registerFileInfoType() {
  Type* t =
      NewRegisteringType(FileInfo::kHostName, nullZero, MakePointerTypeCheckCoerce<FileInfo>(FileInfo::kHostName));
  t->registerProperty("path", "String", [](const Value& v) { return Value::string(infoOf(v)->Path); });
  t->registerProperty("name", "String", [](const Value& v) { return Value::string(infoOf(v)->Name); });
  t->registerProperty("size", "Int", [](const Value& v) { return Value::integer(infoOf(v)->Size); });
  // The two halves of the size as unsigned 32-bit numbers; size is sizeHigh * 2^32 + sizeLow. For
  // 5368709120 bytes (5 GiB) sizeHigh is 1 and sizeLow is 1073741824. The cast to uint64_t makes
  // the shift fill with zeros.
  t->registerProperty("sizeHigh", "Uint",
                      [](const Value& v) { return Value::uinteger(uint64_t(infoOf(v)->Size) >> 32); });
  t->registerProperty("sizeLow", "Uint",
                      [](const Value& v) { return Value::uinteger(uint64_t(infoOf(v)->Size) & 0xFFFFFFFFu); });
  t->registerProperty("modTime", "DateTime", [](const Value& v) { return infoOf(v)->ModTime; });
  t->registerProperty("isDir", "Bool", [](const Value& v) { return Value::boolean(infoOf(v)->IsDir); });
  t->registerProperty("isSymlink", "Bool", [](const Value& v) { return Value::boolean(infoOf(v)->IsSymlink); });
  FileInfo::languageType = registered(t);
}

// The type's check-coerce: it refuses every value, null included, so nothing can be held as a
// Path. raisef does not come back, which is why no Value is returned.
Value pathRefusal(const Value& v) { raisef("Path.checkCoerceType: Path is a class-only type (got %T)", v); }

// Registers a class method that takes one String and returns one. It passes no rights, so fn
// should work on the text alone and not ask the file system. fn is copied into the closure, which
// outlives this call.
template <class Fn>
void pathStringOp(Type* t, const char* name, Fn fn) {
  t->registerNativeClassMethod(name, [fn](RunFrame* f, const TypeObjPair&) {
    std::string p = popPath(f);
    f->ds().Push(Value::string(fn(p)));
  });
}

void registerPathType() {
  Type* t = NewRegisteringType("Path", nullZero, pathRefusal);
  t->registerNativeClassMethod("join", [](RunFrame* f, const TypeObjPair&) {
    // The second argument lies on top of the stack and is popped first; swapping these two lines
    // would join the parts in reverse.
    std::string second = popPath(f);
    std::string first = popPath(f);
    f->ds().Push(Value::string(pathJoin(first, second)));
  });
  t->registerNativeClassMethod("split", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::object(NewStringListFromSlice(pathSplit(popPath(f)))));
  });
  pathStringOp(t, "clean", [](const std::string& p) { return pathClean(p); });
  t->registerNativeClassMethod("abs", [](RunFrame* f, const TypeObjPair&) {
    auto r = pathAbs(popPath(f));
    if (!r) raise(wrapErrorf(r.error(), "Path.abs: %w", r.error()));
    f->ds().Push(Value::string(r.value()));
  }, kFileSystemRead);
  pathStringOp(t, "basename", [](const std::string& p) { return pathBaseExt(p).first; });
  pathStringOp(t, "dirname", [](const std::string& p) { return pathDir(p); });
  // The dot is put back only before a non-empty extension, so "txt" becomes ".txt" and a name
  // without an extension gives "" and not a lone dot.
  pathStringOp(t, "extname", [](const std::string& p) {
    std::string ext = pathBaseExt(p).second;
    return ext.empty() ? ext : "." + ext;
  });
  registered(t);
}

// stem + "." + ext, one leading dot of ext dropped; nothing left: stem.
std::string makeName(const std::string& stem, std::string_view ext) {
  // This accepts both forms, "txt" as getBaseExt gives it and ".txt" as extname does: either makes
  // "a.txt" from "a". Only one dot goes, so "..txt" gives "a..txt", and "." gives plain "a".
  if (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
  if (ext.empty()) return stem;
  return stem + "." + std::string(ext);
}

void registerFileType() {
  Type* t = NewRegisteringType("File", nullZero, MakePointerTypeCheckCoerce<FileRecord>("File"));
  // One closure serves both names. A missing entry gives false, but a failure such as a denied
  // lookup raises out of FilePathExists, so a script cannot take it for absence.
  auto exists = [](RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::boolean(FilePathExists(popPath(f)))); };
  t->registerNativeClassMethod("exists?", exists, kFileSystemRead);
  t->registerNativeClassMethod("fileExists?", exists, kFileSystemRead);
  t->registerNativeClassMethod("info", [](RunFrame* f, const TypeObjPair&) { pushInfoResult(f, popPath(f)); },
                                  kFileSystemRead);
  t->registerNativeClassMethod("delete", [](RunFrame* f, const TypeObjPair&) {
    pushStreamWriteResult(f, fileDelete(popPath(f)));
  }, kFileWrite);
  t->registerNativeClassMethod("move", [](RunFrame* f, const TypeObjPair&) {
    // The destination is on top, so it is popped before the source. fileMove may also raise from
    // its existence test, in which case no result is pushed.
    std::string dst = popPath(f);
    std::string src = popPath(f);
    pushStreamWriteResult(f, fileMove(src, dst));
  }, kFileWrite);
  t->registerNativeClassMethod("copy", [](RunFrame* f, const TypeObjPair&) {
    std::string dir = popPath(f);
    std::string src = popPath(f);
    pushStreamWriteResult(f, fileCopyToDir(src, dir));
  }, kFileRead | kFileWrite);
  t->registerNativeClassMethod("getBaseExt", [](RunFrame* f, const TypeObjPair&) {
    auto [stem, ext] = pathBaseExt(popPath(f));
    // Two values are left, the extension on top of the stem. makeName pops in that same order, so
    // the pair can be fed straight back to it.
    f->ds().Push(Value::string(stem));
    f->ds().Push(Value::string(ext));
  });
  t->registerNativeClassMethod("makeName", [](RunFrame* f, const TypeObjPair&) {
    std::string ext = popPath(f);
    std::string stem = popPath(f);
    f->ds().Push(Value::string(makeName(stem, ext)));
  });
  t->registerNativeClassMethod("readBytes", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::object(mustStreamOpen(FileReadBytes(popPath(f)))));
  }, kFileRead);
  // The members ending in "?" do the same work as their namesakes, but hand a failed Result to the
  // script as a value where the plain ones raise it. A wrong argument type still raises in both.
  t->registerNativeClassMethod("readBytes?", [](RunFrame* f, const TypeObjPair&) {
    auto r = FileReadBytes(popPath(f));
    if (r) pushStreamOpenResult(f, Value::object(r.value()), nullptr);
    else pushStreamOpenResult(f, Value(), &r.error());
  }, kFileRead);
  t->registerNativeClassMethod("writeBytes", [](RunFrame* f, const TypeObjPair&) {
    Ref<ByteList> l = popByteList(f);
    std::string path = popPath(f);
    if (Status st = FileWriteBytes(path, l->Bytes()); !st) raise(st.error());
  }, kFileWrite);
  t->registerNativeClassMethod("writeBytes?", [](RunFrame* f, const TypeObjPair&) {
    Ref<ByteList> l = popByteList(f);
    std::string path = popPath(f);
    pushStreamWriteResult(f, FileWriteBytes(path, l->Bytes()));
  }, kFileWrite);
  t->registerNativeClassMethod("readText", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::string(mustStreamOpen(FileReadText(popPath(f)))));
  }, kFileRead);
  t->registerNativeClassMethod("readText?", [](RunFrame* f, const TypeObjPair&) {
    auto r = FileReadText(popPath(f));
    if (r) pushStreamOpenResult(f, Value::string(r.value()), nullptr);
    else pushStreamOpenResult(f, Value(), &r.error());
  }, kFileRead);
  // The span views the String's own bytes without copying them. It takes the Value by reference
  // and is valid only while that Value lives, so the callers keep text in a local until the write
  // has returned.
  auto textBytes = [](const Value& s) {
    std::string_view v = s.asString();
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size());
  };
  t->registerNativeClassMethod("writeText", [textBytes](RunFrame* f, const TypeObjPair&) {
    Value text = f->ds().Pop();
    if (!text.isString()) raiseTypeMismatch("String", text);
    std::string path = popPath(f);
    if (Status st = FileWriteBytes(path, textBytes(text)); !st) raise(st.error());
  }, kFileWrite);
  t->registerNativeClassMethod("writeText?", [textBytes](RunFrame* f, const TypeObjPair&) {
    Value text = f->ds().Pop();
    if (!text.isString()) raiseTypeMismatch("String", text);
    std::string path = popPath(f);
    pushStreamWriteResult(f, FileWriteBytes(path, textBytes(text)));
  }, kFileWrite);
  registered(t);
}

}  // namespace

// Has to run before scripts use these types, and before WexelType is asked of a Dir or FileInfo,
// as languageType is null until then.
void registerFileSystemTypes() {
  registerFileType();
  registerDirType();
  registerFileInfoType();
  registerPathType();
}

}  // namespace wexel
