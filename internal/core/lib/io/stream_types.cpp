// The stream family as scripts see it. Interface types have no host class
// of their own: their members work on any receiver that implements the
// interface. Members that open files carry FileRead or FileWrite.
#include "internal/core/lib/io/stream_types.h"

#include "internal/core/engine/task.h"
#include "internal/core/collections/byte_list.h"
#include "internal/core/engine/numeric_ops.h"
#include "internal/core/value/string_block.h"
#include "internal/core/value/args.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/io/stream/line_buffer_writer.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

Object* objOf(const Value& v) { return v.isObject() ? v.asObject() : nullptr; }

TextWrite* textWriteOf(const Value& v) {
  Object* o = objOf(v);
  TextWrite* w = o && o->has(kCapTextWrite) ? o->asTextWrite() : nullptr;
  if (!w) raiseTypeMismatch("TextWrite", v);
  return w;
}

TextRead* textReadOf(const Value& v) {
  Object* o = objOf(v);
  TextRead* r = o && o->has(kCapTextRead) ? o->asTextRead() : nullptr;
  if (!r) raiseTypeMismatch("TextRead", v);
  return r;
}

ByteWrite* byteWriteRecv(const Value& v) {
  ByteWrite* w = byteWriteOf(objOf(v));
  if (!w) raiseTypeMismatch("ByteWrite", v);
  return w;
}

ByteRead* byteReadRecv(const Value& v) {
  ByteRead* r = byteReadOf(objOf(v));
  if (!r) raiseTypeMismatch("ByteRead", v);
  return r;
}

// Check-coerce of an interface type: null, or any value for which `has`
// holds; `expected` names what was wanted.
CheckCoerceFn interfaceCheck(const char* typeName, const char* expected, bool (*has)(Object*)) {
  std::string prefix = std::string(typeName) + ".checkCoerceType: expected " + expected;
  return [prefix, has](const Value& v) -> Value {
    if (v.isNull()) return v;
    if (Object* o = objOf(v); o && has(o)) return v;
    raiseLabelledMismatch("%s, got %T", prefix, v);
  };
}

bool hasTextWrite(Object* o) { return o->has(kCapTextWrite) && o->asTextWrite(); }
bool hasTextRead(Object* o) { return o->has(kCapTextRead) && o->asTextRead(); }
bool hasByteWrite(Object* o) { return byteWriteOf(o) != nullptr; }
bool hasByteRead(Object* o) { return byteReadOf(o) != nullptr; }
bool hasAnyStream(Object* o) { return hasTextRead(o) || hasTextWrite(o) || hasByteRead(o) || hasByteWrite(o); }

Type* newType(const char* name, CheckCoerceFn check, Type* parent) {
  Type* t = NewRegisteringType(name, nullZero, std::move(check));
  if (parent) t->SetParent(parent);
  return t;
}

Type* registered(Type* t) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  return t;
}

// ---------------------------------------------------------------- constructors
//
// A class constructor over a path comes as a pair: the plain form fails the
// run with the constructor's error, the `?` twin leaves the text and false.
// A writer's named pipe that nobody reads yet is waited for: a break ends it.

template <auto open>
void nativeOpen(RunFrame* f, const TypeObjPair&) {  // ( path -- stream )
  Value path = popString(f->ds());
  f->ds().Push(Value::object(mustStreamOpen(open(std::string(path.asString())))));
}

template <auto open>
void nativeOpenResult(RunFrame* f, const TypeObjPair&) {  // ( path -- stream true | text false )
  Value path = popString(f->ds());
  pushStreamOpenResult(f, open(std::string(path.asString())));
}

template <auto make>
void nativeFromBytes(RunFrame* f, const TypeObjPair&) {  // ( bytes -- stream true | text false )
  Ref<ByteList> l = popObject<ByteList>(f->ds());
  pushStreamOpenResult(f, make(std::move(l)));
}

Ref<LineBufferTextWriter> newLineBufferWriter(RunFrame* f, bool sync) {
  int64_t n = popInt(f->ds());
  return sync ? NewLineBufferTextWriterSync(n) : NewLineBufferTextWriter(n);
}

// ---------------------------------------------------------------- interface members
//
// A write, a flush or a close may wait for room in a pipe whose reader is
// slow or stalled: a break ends it (the stream then reports the break).

void nativeClose(RunFrame*, const TypeObjPair& p) {
  if (Object* o = objOf(p.Obj); o && o->has(kCapCloseable))
    if (Closeable* c = o->asCloseable()) c->Close();
}

void nativeFlush(RunFrame*, const TypeObjPair& p) {
  if (Object* o = objOf(p.Obj); o && o->has(kCapFlushable))
    if (Flushable* fl = o->asFlushable()) fl->Flush();
}

constexpr NativeMember kStreamReadWriteMethods[] = {{"close", nativeClose}, {"flush", nativeFlush}};

// ( rune -- ): the low 32 bits of the Int are the code point.
void nativeWriteRune(RunFrame* f, const TypeObjPair& p) {
  TextWrite* w = textWriteOf(p.Obj);
  int64_t rune = popInt(f->ds());
  w->WriteRune(Rune(int32_t(uint32_t(uint64_t(rune)))));
}

void nativeWriteLine(RunFrame* f, const TypeObjPair& p) {  // ( s -- )
  Value s = popString(f->ds());
  textWriteOf(p.Obj)->WriteLine(s.asString());
}

void nativeWriteString(RunFrame* f, const TypeObjPair& p) {  // ( s -- )
  Value s = popString(f->ds());
  textWriteOf(p.Obj)->WriteString(s.asString());
}

constexpr NativeMember kTextWriteMethods[] = {
    {"writeRune", nativeWriteRune},
    {"writeLine", nativeWriteLine},
    {"writeString", nativeWriteString},
};

void nativeWriteNextByte(RunFrame* f, const TypeObjPair& p) {  // ( byte -- )
  ByteWrite* w = byteWriteRecv(p.Obj);
  const uint8_t b = uint8_t(popIntegral(f->ds(), "writeNextByte"));
  w->WriteNextByte(b);
}

void nativeWriteBytes(RunFrame* f, const TypeObjPair& p) {  // ( bytes -- )
  Ref<ByteList> l = popObject<ByteList>(f->ds());
  ByteWrite* w = byteWriteRecv(p.Obj);
  // Copied first: the list may be the writer's own destination.
  std::vector<uint8_t> bytes(l->Bytes().begin(), l->Bytes().end());
  w->WriteBytes(bytes);
}

constexpr NativeMember kByteWriteMethods[] = {
    {"writeNextByte", nativeWriteNextByte},
    {"writeBytes", nativeWriteBytes},
};

// A read of a pipe or a terminal waits for input: a break ends it.
void nativeGetNextRune(RunFrame* f, const TypeObjPair& p) {  // ( -- rune true | false )
  auto [r, end] = textReadOf(p.Obj)->GetNextRune();
  if (!end) f->ds().Push(Value::integer(r));
  f->ds().Push(Value::boolean(!end));
}

constexpr NativeMember kTextReadMethods[] = {{"getNextRune", nativeGetNextRune}};

void nativeGetNextByte(RunFrame* f, const TypeObjPair& p) {  // ( -- byte true | false )
  auto [b, end] = byteReadRecv(p.Obj)->GetNextByte();
  if (!end) f->ds().Push(Value::integer(b));
  f->ds().Push(Value::boolean(!end));
}

void nativeReadBytes(RunFrame* f, const TypeObjPair& p) {  // ( n -- bytes )
  int64_t n = popIntegral(f->ds(), "readBytes");
  std::vector<uint8_t> bs = byteReadRecv(p.Obj)->ReadBytes(n);
  f->ds().Push(Value::object(NewByteListFromBytes(std::move(bs))));
}

constexpr NativeMember kByteReadMethods[] = {
    {"getNextByte", nativeGetNextByte},
    {"readBytes", nativeReadBytes},
};

// ---------------------------------------------------------------- host stream types

void nativeReadLine(RunFrame* f, const TypeObjPair& p) {  // ( -- line true | false )
  // One line block per thread. A line the String holds apart (longer than
  // a value holds inline) takes the block along, so the line is never
  // copied and never held twice; a short line is copied into its value
  // and the room kept for the next. A large room a refused or broken line
  // left is given back on every way out, so a thread never keeps gigabytes.
  thread_local StringBlock line;
  struct Trim {
    ~Trim() {
      if (line.capacity() > (size_t(1) << 20)) line.release();
    }
  } trim;
  const bool end = receiverAs<TextReader>(p)->ReadLineInto(line);
  if (!end) f->ds().Push(line.take());
  f->ds().Push(Value::boolean(!end));
}

void nativeTextReaderFromString(RunFrame* f, const TypeObjPair&) {  // ( s -- reader true )
  Value s = popString(f->ds());
  f->ds().Push(Value::object(NewTextReaderFromString(std::string(s.asString()))));
  f->ds().Push(Value::boolean(true));
}

constexpr NativeMember kTextReaderMethods[] = {{"readLine", nativeReadLine}};
constexpr NativeMember kTextReaderClassMethods[] = {
    {"newFromFile", nativeOpen<NewFileTextReader>, SR::FileRead},
    {"newFromFile?", nativeOpenResult<NewFileTextReader>, SR::FileRead},
    {"newFromString", nativeTextReaderFromString},
};

constexpr NativeMember kTextWriterClassMethods[] = {
    {"newFromFileAppendOrCreate", nativeOpen<NewFileTextWriterAppendOrCreate>, SR::FileWrite},
    {"newFromFileAppendOrCreate?", nativeOpenResult<NewFileTextWriterAppendOrCreate>, SR::FileWrite},
    {"newFromFileTruncateOrCreate", nativeOpen<NewFileTextWriterTruncateOrCreate>, SR::FileWrite},
    {"newFromFileTruncateOrCreate?", nativeOpenResult<NewFileTextWriterTruncateOrCreate>, SR::FileWrite},
};

constexpr NativeMember kByteReaderClassMethods[] = {
    {"newFromFile", nativeOpen<NewFileByteReader>, SR::FileRead},
    {"newFromFile?", nativeOpenResult<NewFileByteReader>, SR::FileRead},
    {"newFromBytes", nativeFromBytes<NewByteReaderFromBytes>},
};

constexpr NativeMember kByteWriterClassMethods[] = {
    {"newFromFileAppendOrCreate", nativeOpen<NewFileByteWriterAppendOrCreate>, SR::FileWrite},
    {"newFromFileAppendOrCreate?", nativeOpenResult<NewFileByteWriterAppendOrCreate>, SR::FileWrite},
    {"newFromFileTruncateOrCreate", nativeOpen<NewFileByteWriterTruncateOrCreate>, SR::FileWrite},
    {"newFromFileTruncateOrCreate?", nativeOpenResult<NewFileByteWriterTruncateOrCreate>, SR::FileWrite},
    {"newFromBytes", nativeFromBytes<NewByteWriterFromBytes>},
};

void nativeLineBufferNew(RunFrame* f, const TypeObjPair&) {  // ( n -- writer )
  f->ds().Push(Value::object(newLineBufferWriter(f, false)));
}

void nativeLineBufferNewSync(RunFrame* f, const TypeObjPair&) {  // ( n -- writer )
  f->ds().Push(Value::object(newLineBufferWriter(f, true)));
}

void nativeLineBufferToString(RunFrame* f, const TypeObjPair& p) {  // ( -- s )
  f->ds().Push(Value::string(receiverAs<LineBufferTextWriter>(p)->ToString()));
}

constexpr NativeMember kLineBufferClassMethods[] = {
    {"new", nativeLineBufferNew},
    {"newSync", nativeLineBufferNewSync},
};
constexpr NativeMember kLineBufferMethods[] = {{"toString", nativeLineBufferToString}};

}  // namespace

void pushStreamOpenResult(RunFrame* f, const Value& v, const Error* err) {
  if (err) {
    f->ds().Push(Value::string(err->message()));
    f->ds().Push(Value::boolean(false));
    return;
  }
  f->ds().Push(v);
  f->ds().Push(Value::boolean(true));
}

void pushStreamWriteResult(RunFrame* f, const Status& st) {
  if (!st) f->ds().Push(Value::string(st.error().message()));
  f->ds().Push(Value::boolean(st.ok()));
}

void registerStreamTypes() {
  Type* rw = newType("StreamReadWrite",
                     interfaceCheck("StreamReadWrite", "TextRead, TextWrite, ByteRead, or ByteWrite", hasAnyStream),
                     nullptr);
  rw->registerNativeMethods(kStreamReadWriteMethods);
  registered(rw);

  Type* tw = newType("TextWrite", interfaceCheck("TextWrite", "TextWrite", hasTextWrite), rw);
  tw->registerNativeMethods(kTextWriteMethods);
  registered(tw);

  Type* bw = newType("ByteWrite", interfaceCheck("ByteWrite", "ByteWrite", hasByteWrite), rw);
  bw->registerNativeMethods(kByteWriteMethods);
  registered(bw);

  Type* tr = newType("TextRead", interfaceCheck("TextRead", "TextRead", hasTextRead), rw);
  tr->registerNativeMethods(kTextReadMethods);
  registered(tr);

  Type* br = newType("ByteRead", interfaceCheck("ByteRead", "ByteRead", hasByteRead), rw);
  br->registerNativeMethods(kByteReadMethods);
  registered(br);

  Type* textReader = newType(TextReader::kHostName, MakePointerTypeCheckCoerce<TextReader>(TextReader::kHostName), tr);
  textReader->registerNativeMethods(kTextReaderMethods);
  textReader->registerNativeClassMethods(kTextReaderClassMethods);
  TextReader::languageType = registered(textReader);

  Type* textWriter = newType(TextWriter::kHostName, MakePointerTypeCheckCoerce<TextWriter>(TextWriter::kHostName), tw);
  textWriter->registerNativeClassMethods(kTextWriterClassMethods);
  TextWriter::languageType = registered(textWriter);

  Type* byteReader = newType(ByteReader::kHostName, MakePointerTypeCheckCoerce<ByteReader>(ByteReader::kHostName), br);
  byteReader->registerNativeClassMethods(kByteReaderClassMethods);
  ByteReader::languageType = registered(byteReader);

  Type* byteWriter = newType(ByteWriter::kHostName, MakePointerTypeCheckCoerce<ByteWriter>(ByteWriter::kHostName), bw);
  byteWriter->registerNativeClassMethods(kByteWriterClassMethods);
  ByteWriter::languageType = registered(byteWriter);

  Type* lbw = newType(LineBufferTextWriter::kHostName,
                      MakePointerTypeCheckCoerce<LineBufferTextWriter>(LineBufferTextWriter::kHostName), tw);
  lbw->registerNativeClassMethods(kLineBufferClassMethods);
  lbw->registerNativeMethods(kLineBufferMethods);
  LineBufferTextWriter::languageType = registered(lbw);

  createRegisterStringBuilderType();
  StringBuilder::languageType->SetParent(rw);
}

}  // namespace wexel
