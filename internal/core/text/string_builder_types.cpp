// The `StringBuilder` language type: scripts make builders and fill them.
// Operands are checked before they leave the stack, so a refused operand
// leaves both the stack and the builder as they were.
#include "internal/core/value/run_frame.h"
#include "internal/core/text/string_builder.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

Value popStringOperand(RunFrame* f) {
  const Value& v = f->ds().Peek();
  if (!v.isString()) raiseTypeMismatch("String", v);
  Value s = v;
  f->ds().Drop();
  return s;
}

int64_t popIntOperand(RunFrame* f) {
  const Value& v = f->ds().Peek();
  if (!v.isInt()) raiseTypeMismatch("Int", v);
  int64_t n = v.asInt();
  f->ds().Drop();
  return n;
}

StringBuilder* recvOf(const Value& v) { return receiverAs<StringBuilder>(TypeObjPair{v, nullptr}); }

// A method that takes one String operand.
template <void (StringBuilder::*Write)(std::string_view)>
void registerStringWriter(Type* t, const char* name) {
  t->registerNativeMethod(name, [](RunFrame* f, const TypeObjPair& p) {
    StringBuilder* sb = receiverAs<StringBuilder>(p);
    Value s = popStringOperand(f);
    // The text, the operand, a newline and at most one indent.
    checkAllocation("StringBuilder", uint64_t(sb->Pretty() ? sb->NestingLevel() : 0), sb->IndentString().size(),
                    uint64_t(sb->View().size()) + s.asString().size() + 1);
    (sb->*Write)(s.asString());
  });
}

// A method without operands.
template <void (StringBuilder::*Op)()>
void registerPlainMethod(Type* t, const char* name) {
  t->registerNativeMethod(name, [](RunFrame*, const TypeObjPair& p) { (receiverAs<StringBuilder>(p)->*Op)(); });
}

void registerStringBuilderMembers(Type* t) {
  // The low 32 bits of the Int, read as a signed value, are the code point.
  t->registerNativeMethod("writeRune", [](RunFrame* f, const TypeObjPair& p) {
    StringBuilder* sb = receiverAs<StringBuilder>(p);
    sb->WriteRune(Rune(int32_t(uint32_t(uint64_t(popIntOperand(f))))));
  });
  registerStringWriter<&StringBuilder::WriteLine>(t, "writeLine");
  registerStringWriter<&StringBuilder::WriteString>(t, "writeString");
  registerStringWriter<&StringBuilder::WriteStringPretty>(t, "writeStringPretty");
  registerPlainMethod<&StringBuilder::WriteSpacePretty>(t, "writeSpacePretty");
  registerPlainMethod<&StringBuilder::WriteWhitespacePretty>(t, "writeWhitespacePretty");
  registerPlainMethod<&StringBuilder::Nest>(t, "nest");
  registerPlainMethod<&StringBuilder::Unnest>(t, "unnest");
  t->registerNativeMethod("toString", [](RunFrame* f, const TypeObjPair& p) {
    f->ds().Push(Value::string(receiverAs<StringBuilder>(p)->View()));
  });
  t->registerProperty("pretty", "Bool", [](const Value& v) { return Value::boolean(recvOf(v)->Pretty()); });
  t->registerProperty("indentString", "String",
                      [](const Value& v) { return Value::string(recvOf(v)->IndentString()); });
  t->registerNativeClassMethod("new", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::object(NewStringBuilder()));
  });
  t->registerNativeClassMethod("newWithPretty", [](RunFrame* f, const TypeObjPair&) {
    Value indent = popStringOperand(f);
    f->ds().Push(Value::object(NewStringBuilderWithPretty(std::string(indent.asString()))));
  });
}

}  // namespace

void CreateRegisterStringBuilderType() {
  Type* t = NewRegisteringType(StringBuilder::kHostName, nullZero,
                               MakePointerTypeCheckCoerce<StringBuilder>(StringBuilder::kHostName));
  registerStringBuilderMembers(t);
  GetTypeRegistrar()->RegisterCurrentType(t);
  StringBuilder::languageType = t;
}

}  // namespace wexel
