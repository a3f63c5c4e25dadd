// The stream family as scripts see it. Interface types have no host class
// of their own: their members work on any receiver that implements the
// interface. Members that open files carry FileRead or FileWrite.
#include "internal/core/io/stream/stream_types.h"

#include "internal/core/collections/byte_list.h"
#include "internal/core/engine/numeric_ops.h"
#include "internal/core/value/args.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/io/stream/line_buffer_writer.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/text/string_builder.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

constexpr uint32_t kFileRead = 0x1000;
constexpr uint32_t kFileWrite = 0x2000;

// The check comes after the pop, so a wrong value is already off the stack when the mismatch is
// raised. Callers hold the returned Value in a local while they use the text that asString() gives
// from it.
Value popString(RunFrame* f) {
  Value v = f->ds().Pop();
  if (!v.isString()) raiseTypeMismatch("String", v);
  return v;
}

// The Ref is taken while v still holds the list, so the list stays alive once its stack slot is
// gone.
Ref<ByteList> popByteList(RunFrame* f) {
  Value v = f->ds().Pop();
  ByteList* l = v.objectAs<ByteList>();
  if (!l) raiseTypeMismatch("*ByteList", v);
  return Ref<ByteList>(l);
}

Object* objOf(const Value& v) { return v.isObject() ? v.asObject() : nullptr; }

// Two tests have to pass: the capability bit, and asTextWrite itself, whose result may still be
// null. The result is a borrowed pointer, good only while the receiver's object lives.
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

// Bytes go by class where text goes by capability: byteWriteOf accepts a ByteWriter and nothing
// else, so another kind of object raises here.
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
  // Built once, when the type is made, and captured by value, so a failed check only adds the type
  // of the value it refused. For TextRead it reads "TextRead.checkCoerceType: expected TextRead".
  std::string prefix = std::string(typeName) + ".checkCoerceType: expected " + expected;
  return [prefix, has](const Value& v) -> Value {
    if (v.isNull()) return v;
    if (Object* o = objOf(v); o && has(o)) return v;
    raisef("%s, got %T", prefix, v);
  };
}

bool hasTextWrite(Object* o) { return o->has(kCapTextWrite) && o->asTextWrite(); }
bool hasTextRead(Object* o) { return o->has(kCapTextRead) && o->asTextRead(); }
bool hasByteWrite(Object* o) { return byteWriteOf(o) != nullptr; }
bool hasByteRead(Object* o) { return byteReadOf(o) != nullptr; }
bool hasAnyStream(Object* o) { return hasTextRead(o) || hasTextWrite(o) || hasByteRead(o) || hasByteWrite(o); }

// A parent must already have been made, which is why registerStreamTypes goes from StreamReadWrite
// to the interface types and then to the wrappers.
Type* newType(const char* name, CheckCoerceFn check, Type* parent) {
  Type* t = NewRegisteringType(name, nullZero, std::move(check));
  if (parent) t->SetParent(parent);
  return t;
}

Type* registered(Type* t) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  return t;
}

// A class constructor over a path: the plain form fails the run with the
// constructor's error, the `?` twin leaves the text and false.
template <class W>
void registerOpenPair(Type* t, const char* name, Result<Ref<W>> (*open)(const std::string&), uint32_t bits) {
  t->registerNativeClassMethod(name, [open](RunFrame* f, const TypeObjPair&) {
    Value path = popString(f);
    f->ds().Push(Value::object(mustStreamOpen(open(std::string(path.asString())))));
  }, bits);
  // The twin softens only the errors that open returns: a path that is not a String still raises
  // in popString. It carries the same bits as the plain form.
  t->registerNativeClassMethod(std::string(name) + "?", [open](RunFrame* f, const TypeObjPair&) {
    Value path = popString(f);
    auto r = open(std::string(path.asString()));
    if (r) pushStreamOpenResult(f, Value::object(r.value()), nullptr);
    else pushStreamOpenResult(f, Value(), &r.error());
  }, bits);
}

template <class W>
void registerFromBytes(Type* t, Result<Ref<W>> (*make)(Ref<ByteList>)) {
  // There is no separate twin for this name: it already leaves ( stream true ) or ( text false ).
  // No bits are passed, since it works on a list in memory and opens no file.
  t->registerNativeClassMethod("newFromBytes", [make](RunFrame* f, const TypeObjPair&) {
    Ref<ByteList> l = popByteList(f);
    auto r = make(std::move(l));
    if (r) pushStreamOpenResult(f, Value::object(r.value()), nullptr);
    else pushStreamOpenResult(f, Value(), &r.error());
  });
}

// Peeks before it drops, so a wrong value is still on the stack when the mismatch is raised,
// unlike in popString. v refers to the stack slot, so n has to be read before Drop.
Ref<LineBufferTextWriter> newLineBufferWriter(RunFrame* f, bool sync) {
  const Value& v = f->ds().Peek();
  if (!v.isInt()) raiseTypeMismatch("Int", v);
  int64_t n = v.asInt();
  f->ds().Drop();
  return sync ? NewLineBufferTextWriterSync(n) : NewLineBufferTextWriter(n);
}

}  // namespace

// The flag goes on last so that a script can branch on it before it touches what lies below. With
// err set, v is ignored and may be empty.
void pushStreamOpenResult(RunFrame* f, const Value& v, const Error* err) {
  if (err) {
    f->ds().Push(Value::string(err->message()));
    f->ds().Push(Value::boolean(false));
    return;
  }
  f->ds().Push(v);
  f->ds().Push(Value::boolean(true));
}

// The depth differs by outcome, one value on success and two on failure, so a script must test the
// flag before it looks for a text.
void pushStreamWriteResult(RunFrame* f, const Status& st) {
  if (!st) f->ds().Push(Value::string(st.error().message()));
  f->ds().Push(Value::boolean(st.ok()));
}

void registerStreamTypes() {
  Type* rw = newType("StreamReadWrite",
                     interfaceCheck("StreamReadWrite", "TextRead, TextWrite, ByteRead, or ByteWrite", hasAnyStream),
                     nullptr);
  // A receiver that can't be closed is passed over in silence, so a script may call close without
  // knowing which kind of stream it holds.
  rw->registerNativeMethod("close", [](RunFrame*, const TypeObjPair& p) {
    if (Object* o = objOf(p.Obj); o && o->has(kCapCloseable))
      if (Closeable* c = o->asCloseable()) c->Close();
  });
  // A TextReader has no flushable capability, so flush on one does nothing.
  rw->registerNativeMethod("flush", [](RunFrame*, const TypeObjPair& p) {
    if (Object* o = objOf(p.Obj); o && o->has(kCapFlushable))
      if (Flushable* fl = o->asFlushable()) fl->Flush();
  });
  registered(rw);

  Type* tw = newType("TextWrite", interfaceCheck("TextWrite", "TextWrite", hasTextWrite), rw);
  // The low 32 bits of the Int are the code point.
  tw->registerNativeMethod("writeRune", [](RunFrame* f, const TypeObjPair& p) {
    // The receiver is checked before the Int is popped; writeLine and writeString pop first, so
    // there a wrong argument is reported ahead of a wrong receiver.
    TextWrite* w = textWriteOf(p.Obj);
    Value v = f->ds().Pop();
    if (!v.isInt()) raiseTypeMismatch("Int", v);
    // Unsigned steps make the cut to 32 bits explicit: 4294967361, which is 2^32 + 65, becomes 65
    // and writes 'A', while -1 stays -1.
    w->WriteRune(Rune(int32_t(uint32_t(uint64_t(v.asInt())))));
  });
  tw->registerNativeMethod("writeLine", [](RunFrame* f, const TypeObjPair& p) {
    Value s = popString(f);
    textWriteOf(p.Obj)->WriteLine(s.asString());
  });
  tw->registerNativeMethod("writeString", [](RunFrame* f, const TypeObjPair& p) {
    Value s = popString(f);
    textWriteOf(p.Obj)->WriteString(s.asString());
  });
  registered(tw);

  Type* bw = newType("ByteWrite", interfaceCheck("ByteWrite", "ByteWrite", hasByteWrite), rw);
  bw->registerNativeMethod("writeNextByte", [](RunFrame* f, const TypeObjPair& p) {
    ByteWrite* w = byteWriteRecv(p.Obj);
    // The cast keeps the low 8 bits of what popIntegral returns, so 321 would be written as 65.
    w->WriteNextByte(uint8_t(popIntegral(f->ds(), "writeNextByte")));
  });
  bw->registerNativeMethod("writeBytes", [](RunFrame* f, const TypeObjPair& p) {
    Ref<ByteList> l = popByteList(f);
    ByteWrite* w = byteWriteRecv(p.Obj);
    // Copied first: the list may be the writer's own destination.
    std::vector<uint8_t> bytes(l->Bytes().begin(), l->Bytes().end());
    w->WriteBytes(bytes);
  });
  registered(bw);

  Type* tr = newType("TextRead", interfaceCheck("TextRead", "TextRead", hasTextRead), rw);
  tr->registerNativeMethod("getNextRune", [](RunFrame* f, const TypeObjPair& p) {
    // The host pair says true at the end and the script flag says the opposite: ( rune true )
    // while there is input, a lone false once it is over.
    auto [r, end] = textReadOf(p.Obj)->GetNextRune();
    if (!end) f->ds().Push(Value::integer(r));
    f->ds().Push(Value::boolean(!end));
  });
  registered(tr);

  Type* br = newType("ByteRead", interfaceCheck("ByteRead", "ByteRead", hasByteRead), rw);
  br->registerNativeMethod("getNextByte", [](RunFrame* f, const TypeObjPair& p) {
    auto [b, end] = byteReadRecv(p.Obj)->GetNextByte();
    if (!end) f->ds().Push(Value::integer(b));
    f->ds().Push(Value::boolean(!end));
  });
  br->registerNativeMethod("readBytes", [](RunFrame* f, const TypeObjPair& p) {
    // The script gets a list and no end flag. A count of zero or less gives an empty list, since
    // ByteReader::ReadBytes returns before it asks its provider.
    int64_t n = popIntegral(f->ds(), "readBytes");
    std::vector<uint8_t> bs = byteReadRecv(p.Obj)->ReadBytes(n);
    f->ds().Push(Value::object(NewByteListFromBytes(std::move(bs))));
  });
  registered(br);

  Type* textReader = newType(TextReader::kHostName, MakePointerTypeCheckCoerce<TextReader>(TextReader::kHostName), tr);
  textReader->registerNativeMethod("readLine", [](RunFrame* f, const TypeObjPair& p) {
    // A blank line gives an empty string and true, so it can't be mistaken for the end, which
    // leaves false alone.
    auto [line, end] = receiverAs<TextReader>(p)->ReadLine();
    if (!end) f->ds().Push(Value::string(line));
    f->ds().Push(Value::boolean(!end));
  });
  registerOpenPair<TextReader>(textReader, "newFromFile", NewFileTextReader, kFileRead);
  // There is no failure to report, yet true is pushed so that the result has the same shape as a
  // successful newFromBytes.
  textReader->registerNativeClassMethod("newFromString", [](RunFrame* f, const TypeObjPair&) {
    Value s = popString(f);
    f->ds().Push(Value::object(NewTextReaderFromString(std::string(s.asString()))));
    f->ds().Push(Value::boolean(true));
  });
  TextReader::languageType = registered(textReader);

  Type* textWriter = newType(TextWriter::kHostName, MakePointerTypeCheckCoerce<TextWriter>(TextWriter::kHostName), tw);
  registerOpenPair<TextWriter>(textWriter, "newFromFileAppendOrCreate", NewFileTextWriterAppendOrCreate, kFileWrite);
  registerOpenPair<TextWriter>(textWriter, "newFromFileTruncateOrCreate", NewFileTextWriterTruncateOrCreate,
                               kFileWrite);
  TextWriter::languageType = registered(textWriter);

  Type* byteReader = newType(ByteReader::kHostName, MakePointerTypeCheckCoerce<ByteReader>(ByteReader::kHostName), br);
  registerOpenPair<ByteReader>(byteReader, "newFromFile", NewFileByteReader, kFileRead);
  registerFromBytes<ByteReader>(byteReader, NewByteReaderFromBytes);
  ByteReader::languageType = registered(byteReader);

  Type* byteWriter = newType(ByteWriter::kHostName, MakePointerTypeCheckCoerce<ByteWriter>(ByteWriter::kHostName), bw);
  registerOpenPair<ByteWriter>(byteWriter, "newFromFileAppendOrCreate", NewFileByteWriterAppendOrCreate, kFileWrite);
  registerOpenPair<ByteWriter>(byteWriter, "newFromFileTruncateOrCreate", NewFileByteWriterTruncateOrCreate,
                               kFileWrite);
  registerFromBytes<ByteWriter>(byteWriter, NewByteWriterFromBytes);
  ByteWriter::languageType = registered(byteWriter);

  Type* lbw = newType(LineBufferTextWriter::kHostName,
                      MakePointerTypeCheckCoerce<LineBufferTextWriter>(LineBufferTextWriter::kHostName), tw);
  lbw->registerNativeClassMethod("new", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::object(newLineBufferWriter(f, false)));
  });
  lbw->registerNativeClassMethod("newSync", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::object(newLineBufferWriter(f, true)));
  });
  lbw->registerNativeMethod("toString", [](RunFrame* f, const TypeObjPair& p) {
    f->ds().Push(Value::string(receiverAs<LineBufferTextWriter>(p)->ToString()));
  });
  LineBufferTextWriter::languageType = registered(lbw);

  // StringBuilder::languageType is used on the next line, so the type has to be created first. Its
  // parent is StreamReadWrite and not TextWrite, which puts it beside the interface types rather
  // than below them.
  CreateRegisterStringBuilderType();
  StringBuilder::languageType->SetParent(rw);
}

}  // namespace wexel
