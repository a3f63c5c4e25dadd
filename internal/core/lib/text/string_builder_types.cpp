// The `StringBuilder` language type: scripts make builders and fill them.
// Operands are checked before they leave the stack, so a refused operand
// leaves both the stack and the builder as they were.
#include "internal/core/value/run_frame.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

StringBuilder* recvOf(const Value& v) { return receiverAs<StringBuilder>(TypeObjPair{v, nullptr}); }

// ( s -- ): a method that writes one String operand.
template <void (StringBuilder::*Write)(std::string_view)>
void nativeStringWriter(RunFrame* f, const TypeObjPair& p) {
  StringBuilder* sb = receiverAs<StringBuilder>(p);
  Value s = popString(f->ds());
  // The text, the operand, a newline and at most one indent.
  checkAllocation("StringBuilder", uint64_t(sb->Pretty() ? sb->NestingLevel() : 0), sb->IndentString().size(),
                  uint64_t(sb->View().size()) + s.asString().size() + 1);
  (sb->*Write)(s.asString());
}

// ( -- ): a method without operands.
template <void (StringBuilder::*Op)()>
void nativePlain(RunFrame*, const TypeObjPair& p) {
  (receiverAs<StringBuilder>(p)->*Op)();
}

// ( -- ): a method without operands that writes one byte.
template <void (StringBuilder::*Write)()>
void nativeByteWriter(RunFrame*, const TypeObjPair& p) {
  StringBuilder* sb = receiverAs<StringBuilder>(p);
  checkAllocation("StringBuilder", sb->View().size(), 1, 1);
  (sb->*Write)();
}

// ( rune -- ): the low 32 bits of the Int, read as a signed value, are the
// code point.
void nativeWriteRune(RunFrame* f, const TypeObjPair& p) {
  StringBuilder* sb = receiverAs<StringBuilder>(p);
  checkAllocation("StringBuilder", sb->View().size(), 1, 4);  // the longest UTF-8 sequence
  sb->WriteRune(Rune(int32_t(uint32_t(uint64_t(popInt(f->ds()))))));
}

void nativeToString(RunFrame* f, const TypeObjPair& p) {  // ( -- s )
  f->ds().Push(Value::string(receiverAs<StringBuilder>(p)->View()));
}

Value builderPretty(const Value& v) { return Value::boolean(recvOf(v)->Pretty()); }
Value builderIndentString(const Value& v) { return Value::string(recvOf(v)->IndentString()); }

void nativeNew(RunFrame* f, const TypeObjPair&) {  // ( -- builder )
  f->ds().Push(Value::object(NewStringBuilder()));
}

void nativeNewWithPretty(RunFrame* f, const TypeObjPair&) {  // ( indent -- builder )
  Value indent = popString(f->ds());
  f->ds().Push(Value::object(NewStringBuilderWithPretty(std::string(indent.asString()))));
}

constexpr NativeMember kStringBuilderMethods[] = {
    {"writeRune", nativeWriteRune},
    {"writeLine", nativeStringWriter<&StringBuilder::WriteLine>},
    {"writeString", nativeStringWriter<&StringBuilder::WriteString>},
    {"writeStringPretty", nativeStringWriter<&StringBuilder::WriteStringPretty>},
    {"writeSpacePretty", nativeByteWriter<&StringBuilder::WriteSpacePretty>},
    {"writeWhitespacePretty", nativeByteWriter<&StringBuilder::WriteWhitespacePretty>},
    {"nest", nativePlain<&StringBuilder::Nest>},
    {"unnest", nativePlain<&StringBuilder::Unnest>},
    {"toString", nativeToString},
};

constexpr NativeMember kStringBuilderClassMethods[] = {
    {"new", nativeNew},
    {"newWithPretty", nativeNewWithPretty},
};

void registerStringBuilderMembers(Type* t) {
  t->registerNativeMethods(kStringBuilderMethods);
  t->registerProperty("pretty", "Bool", builderPretty);
  t->registerProperty("indentString", "String", builderIndentString);
  t->registerNativeClassMethods(kStringBuilderClassMethods);
}

}  // namespace

void createRegisterStringBuilderType() {
  Type* t = NewRegisteringType(StringBuilder::kHostName, nullZero,
                               MakePointerTypeCheckCoerce<StringBuilder>(StringBuilder::kHostName));
  registerStringBuilderMembers(t);
  GetTypeRegistrar()->RegisterCurrentType(t);
  StringBuilder::languageType = t;
}

}  // namespace wexel
