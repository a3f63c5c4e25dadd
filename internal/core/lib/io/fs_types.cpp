// The file-system language types: Dir, FileInfo, the class-only Path, and
// the class-only File. Members that query the file system carry
// FileSystemRead; those that read or write files FileRead or FileWrite.
#include "internal/core/lib/io/fs_types.h"

#include <errno.h>
#include <unistd.h>

#include "internal/core/engine/task.h"
#include "internal/core/collections/typed_lists.h"
#include "internal/core/io/fs/fs.h"
#include "internal/core/io/fs/path_rules.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/lib/io/stream_types.h"
#include "internal/core/value/args.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/c_text.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

// The host side of the File type. No script value of it is ever made; the
// type keeps a pointer check-coerce all the same.
class FileRecord final : public Object {
 public:
  static constexpr const char* kHostName = "File";
  FileRecord() : Object(classIdOf<FileRecord>(), kCapTyped) {}
};

std::string popPath(RunFrame* f) { return popText(f->ds()); }

void pushInfoResult(RunFrame* f, const std::string& path) {
  auto r = fileInfoFromPath(path);
  pushStreamOpenResult(f, r);
}

Type* registered(Type* t) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  return t;
}

// ---------------------------------------------------------------- Dir

template <int64_t kBits>
Value iterFlag(const Value&) {
  return Value::integer(kBits);
}

void nativeDirNew(RunFrame* f, const TypeObjPair&) {  // ( path -- dir )
  f->ds().Push(Value::object(makeRef<Dir>(popPath(f))));
}

void nativeDirCwd(RunFrame* f, const TypeObjPair&) {  // ( -- dir )
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) {
      Error e("getwd: " + errnoError(errno).message(), errnoError(errno));
      raise(wrapErrorf(e, "Dir.cwd: %w", e));
    }
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  f->ds().Push(Value::object(makeRef<Dir>(std::move(cwd))));
}

void nativeDirSetCwd(RunFrame* f, const TypeObjPair&) {  // ( path -- result )
  std::string path = popPath(f);
  Status st = checkCText("chdir", path);
  if (st && ::chdir(path.c_str()) != 0) st = pathError("chdir", path, errno);
  pushStreamWriteResult(f, st);
}

void nativePathExists(RunFrame* f, const TypeObjPair&) {  // ( path -- bool )
  f->ds().Push(Value::boolean(FilePathExists(popPath(f))));
}

void nativePathInfo(RunFrame* f, const TypeObjPair&) { pushInfoResult(f, popPath(f)); }  // ( path -- info result )

void nativeDirMkdir(RunFrame* f, const TypeObjPair&) {  // ( path -- result )
  pushStreamWriteResult(f, dirMkdirAll(popPath(f)));
}

Value dirString(const Value& v) { return Value::string(receiverAs<Dir>(TypeObjPair{v, nullptr})->Path()); }

void nativeDirIter(RunFrame* f, const TypeObjPair& p) {  // ( flags -- iterator )
  int64_t flags = checkInt(f->ds().Peek());
  Dir* d = receiverAs<Dir>(p);
  f->ds().Drop();
  f->ds().Push(Value::object(FileSystemIter::New(d, flags)));
}

// The working directory is the whole process's: every task's relative paths
// and the `.env` that every task's Env.get reads resolve against it. So
// changing it needs every right it steers, and a task refused any file
// right or the environment cannot decide where another task's files land
// or what its environment says.
constexpr uint32_t kSetCwdBits = SR::FileRead | SR::FileWrite | SR::FileSystemRead | SR::Environment;

constexpr NativeMember kDirClassMethods[] = {
    {"new", nativeDirNew},
    {"cwd", nativeDirCwd, SR::FileSystemRead},
    {"setCwd", nativeDirSetCwd, kSetCwdBits},
    {"exists?", nativePathExists, SR::FileSystemRead},
    {"info", nativePathInfo, SR::FileSystemRead},
    {"mkdir", nativeDirMkdir, SR::FileWrite},
};

constexpr NativeMember kDirMethods[] = {{"iter", nativeDirIter, SR::FileSystemRead}};

void registerDirType() {
  Type* t = NewRegisteringType(Dir::kHostName, nullZero, MakePointerTypeCheckCoerce<Dir>(Dir::kHostName));
  t->registerClassProperty("IterDirs", "Int", iterFlag<kIterDirs>);
  t->registerClassProperty("IterFiles", "Int", iterFlag<kIterFiles>);
  t->registerClassProperty("IterDeep", "Int", iterFlag<kIterDeep>);
  t->registerClassProperty("IterAll", "Int", iterFlag<kIterAll>);
  t->registerNativeClassMethods(kDirClassMethods);
  t->registerProperty("string", "String", dirString);
  t->registerNativeMethods(kDirMethods);
  Dir::languageType = registered(t);
}

// ---------------------------------------------------------------- FileInfo

// The receiver without a counted copy of it; anything else fails as
// receiverAs reports it.
FileInfo* infoOf(const Value& v) {
  if (FileInfo* fi = v.objectAs<FileInfo>()) return fi;
  return receiverAs<FileInfo>(TypeObjPair{v, nullptr});
}

Value infoPath(const Value& v) { return infoOf(v)->Path; }
Value infoName(const Value& v) { return infoOf(v)->Name; }
Value infoSize(const Value& v) { return Value::integer(infoOf(v)->Size); }
Value infoSizeHigh(const Value& v) { return Value::uinteger(uint64_t(infoOf(v)->Size) >> 32); }
Value infoSizeLow(const Value& v) { return Value::uinteger(uint64_t(infoOf(v)->Size) & 0xFFFFFFFFu); }
Value infoModTime(const Value& v) { return infoOf(v)->ModTime(); }
Value infoIsDir(const Value& v) { return Value::boolean(infoOf(v)->IsDir); }
Value infoIsSymlink(const Value& v) { return Value::boolean(infoOf(v)->IsSymlink); }

void registerFileInfoType() {
  Type* t =
      NewRegisteringType(FileInfo::kHostName, nullZero, MakePointerTypeCheckCoerce<FileInfo>(FileInfo::kHostName));
  t->registerProperty("path", "String", infoPath);
  t->registerProperty("name", "String", infoName);
  t->registerProperty("size", "Int", infoSize);
  t->registerProperty("sizeHigh", "Uint", infoSizeHigh);
  t->registerProperty("sizeLow", "Uint", infoSizeLow);
  t->registerProperty("modTime", "DateTime", infoModTime);
  t->registerProperty("isDir", "Bool", infoIsDir);
  t->registerProperty("isSymlink", "Bool", infoIsSymlink);
  FileInfo::languageType = registered(t);
}

// ---------------------------------------------------------------- Path

Value pathRefusal(const Value& v) { raiseClassOnlyRefusal("Path", v); }

// A class method ( path -- string ) that maps one path to a string.
template <std::string (*fn)(const std::string&)>
void nativePathString(RunFrame* f, const TypeObjPair&) {
  std::string p = popPath(f);
  f->ds().Push(Value::string(fn(p)));
}

std::string cleanOf(const std::string& p) { return pathClean(p); }
std::string basenameOf(const std::string& p) { return pathBaseExt(p).first; }
std::string dirnameOf(const std::string& p) { return pathDir(p); }
std::string extnameOf(const std::string& p) {
  std::string ext = pathBaseExt(p).second;
  return ext.empty() ? ext : "." + ext;
}

void nativePathJoin(RunFrame* f, const TypeObjPair&) {  // ( first second -- path )
  std::string second = popPath(f);
  std::string first = popPath(f);
  f->ds().Push(Value::string(pathJoin(first, second)));
}

void nativePathSplit(RunFrame* f, const TypeObjPair&) {  // ( path -- parts )
  f->ds().Push(Value::object(NewStringListFromSlice(pathSplit(popPath(f)))));
}

void nativePathAbs(RunFrame* f, const TypeObjPair&) {  // ( path -- path )
  auto r = pathAbs(popPath(f));
  if (!r) raise(wrapErrorf(r.error(), "Path.abs: %w", r.error()));
  f->ds().Push(Value::string(r.value()));
}

constexpr NativeMember kPathClassMethods[] = {
    {"join", nativePathJoin},
    {"split", nativePathSplit},
    {"clean", nativePathString<cleanOf>},
    {"abs", nativePathAbs, SR::FileSystemRead},
    {"basename", nativePathString<basenameOf>},
    {"dirname", nativePathString<dirnameOf>},
    {"extname", nativePathString<extnameOf>},
};

void registerPathType() {
  Type* t = NewRegisteringType("Path", nullZero, pathRefusal);
  t->registerNativeClassMethods(kPathClassMethods);
  registered(t);
}

// ---------------------------------------------------------------- File

// stem + "." + ext, one leading dot of ext dropped; nothing left: stem.
std::string makeName(const std::string& stem, std::string_view ext) {
  if (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
  if (ext.empty()) return stem;
  return stem + "." + std::string(ext);
}

void nativeFileDelete(RunFrame* f, const TypeObjPair&) {  // ( path -- result )
  pushStreamWriteResult(f, fileDelete(popPath(f)));
}

void nativeFileMove(RunFrame* f, const TypeObjPair&) {  // ( src dst -- result )
  std::string dst = popPath(f);
  std::string src = popPath(f);
  pushStreamWriteResult(f, fileMove(src, dst));
}

// A copy of gigabytes ends on a break, and what it wrote is removed.
void nativeFileCopy(RunFrame* f, const TypeObjPair&) {  // ( src dir -- result )
  std::string dir = popPath(f);
  std::string src = popPath(f);
  pushStreamWriteResult(f, fileCopyToDir(src, dir));
}

void nativeFileGetBaseExt(RunFrame* f, const TypeObjPair&) {  // ( path -- stem ext )
  auto [stem, ext] = pathBaseExt(popPath(f));
  f->ds().Push(Value::string(stem));
  f->ds().Push(Value::string(ext));
}

void nativeFileMakeName(RunFrame* f, const TypeObjPair&) {  // ( stem ext -- name )
  std::string ext = popPath(f);
  std::string stem = popPath(f);
  f->ds().Push(Value::string(makeName(stem, ext)));
}

// A pipe or a terminal read whole waits for its writer: a break ends it.
void nativeFileReadBytes(RunFrame* f, const TypeObjPair&) {  // ( path -- bytes )
  std::string path = popPath(f);
  f->ds().Push(Value::object(mustStreamOpen(FileReadBytes(path))));
}

void nativeFileReadBytesResult(RunFrame* f, const TypeObjPair&) {  // ( path -- bytes result )
  std::string path = popPath(f);
  auto r = FileReadBytes(path);
  pushStreamOpenResult(f, r);
}

// A named pipe waits for its reader, and for room while the reader is
// slow: a break ends either wait.
void nativeFileWriteBytes(RunFrame* f, const TypeObjPair&) {  // ( path bytes -- )
  Ref<ByteList> l = popObject<ByteList>(f->ds());
  std::string path = popPath(f);
  if (Status st = FileWriteBytes(path, l->Bytes()); !st) raise(st.error());
}

void nativeFileWriteBytesResult(RunFrame* f, const TypeObjPair&) {  // ( path bytes -- result )
  Ref<ByteList> l = popObject<ByteList>(f->ds());
  std::string path = popPath(f);
  pushStreamWriteResult(f, FileWriteBytes(path, l->Bytes()));
}

void nativeFileReadText(RunFrame* f, const TypeObjPair&) {  // ( path -- text )
  std::string path = popPath(f);
  f->ds().Push(mustStreamOpen(FileReadText(path)));
}

void nativeFileReadTextResult(RunFrame* f, const TypeObjPair&) {  // ( path -- text result )
  std::string path = popPath(f);
  auto r = FileReadText(path);
  pushStreamOpenResult(f, r);
}

std::span<const uint8_t> textBytes(const Value& s) {
  std::string_view v = s.asString();
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size());
}

void nativeFileWriteText(RunFrame* f, const TypeObjPair&) {  // ( path text -- )
  Value text = popString(f->ds());
  std::string path = popPath(f);
  if (Status st = FileWriteBytes(path, textBytes(text), "File.writeText"); !st) raise(st.error());
}

void nativeFileWriteTextResult(RunFrame* f, const TypeObjPair&) {  // ( path text -- result )
  Value text = popString(f->ds());
  std::string path = popPath(f);
  pushStreamWriteResult(f, FileWriteBytes(path, textBytes(text), "File.writeText"));
}

constexpr NativeMember kFileClassMethods[] = {
    {"exists?", nativePathExists, SR::FileSystemRead},
    {"fileExists?", nativePathExists, SR::FileSystemRead},
    {"info", nativePathInfo, SR::FileSystemRead},
    {"delete", nativeFileDelete, SR::FileWrite},
    {"move", nativeFileMove, SR::FileWrite},
    {"copy", nativeFileCopy, SR::FileRead | SR::FileWrite},
    {"getBaseExt", nativeFileGetBaseExt},
    {"makeName", nativeFileMakeName},
    {"readBytes", nativeFileReadBytes, SR::FileRead},
    {"readBytes?", nativeFileReadBytesResult, SR::FileRead},
    {"writeBytes", nativeFileWriteBytes, SR::FileWrite},
    {"writeBytes?", nativeFileWriteBytesResult, SR::FileWrite},
    {"readText", nativeFileReadText, SR::FileRead},
    {"readText?", nativeFileReadTextResult, SR::FileRead},
    {"writeText", nativeFileWriteText, SR::FileWrite},
    {"writeText?", nativeFileWriteTextResult, SR::FileWrite},
};

void registerFileType() {
  Type* t = NewRegisteringType("File", nullZero, MakePointerTypeCheckCoerce<FileRecord>("File"));
  t->registerNativeClassMethods(kFileClassMethods);
  registered(t);
}

}  // namespace

void registerFileSystemTypes() {
  registerFileType();
  registerDirType();
  registerFileInfoType();
  registerPathType();
}

}  // namespace wexel
