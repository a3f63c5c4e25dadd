// The language types of ranges: Range and RangeBy, each with read-only
// properties and a class method `new` that validates like the engine's
// `range` and `rangeby` words.
#include "internal/core/lib/collections/collection_types.h"
#include "internal/core/collections/range.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// The getter receives a bare Value, so it is wrapped in a pair with a null second half to reach
// receiverAs. Range holds its ends as plain integers, hence the conversion back to a Value.
Value rangeBeg(const Value& v) { return Value::integer(receiverAs<Range>({v, nullptr})->beg); }
Value rangeEnd(const Value& v) { return Value::integer(receiverAs<Range>({v, nullptr})->end); }

void nativeRangeNew(RunFrame* f, const TypeObjPair&) {  // ( beg end -- range )
  // NewRange works on the stack itself and returns before Push runs, so the result lands where the
  // operands were. If it raises, nothing is pushed.
  f->ds().Push(Value::object(NewRange(f->ds())));
}

constexpr NativeMember kRangeClassMethods[] = {{"new", nativeRangeNew}};

// Unlike Range, RangeBy holds its three parts as Values, so they are handed out as stored,
// whatever their kind.
Value rangeByBeg(const Value& v) { return receiverAs<RangeBy>({v, nullptr})->beg; }
Value rangeByEnd(const Value& v) { return receiverAs<RangeBy>({v, nullptr})->end; }
Value rangeByBy(const Value& v) { return receiverAs<RangeBy>({v, nullptr})->by; }

void nativeRangeByNew(RunFrame* f, const TypeObjPair&) {  // ( beg end by -- rangeBy )
  f->ds().Push(Value::object(NewRangeBy(f->ds())));
}

constexpr NativeMember kRangeByClassMethods[] = {{"new", nativeRangeByNew}};

}  // namespace

void registerRangeTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();

  // Members are added while the type is still being built; registration and the languageType
  // assignment come only after that.
  Type* r = NewRegisteringType("Range", nullZero, MakePointerTypeCheckCoerce<Range>("Range"));
  r->registerProperty("beg", "Int", rangeBeg);
  r->registerProperty("end", "Int", rangeEnd);
  r->registerNativeClassMethods(kRangeClassMethods);
  reg->RegisterCurrentType(r);
  Range::languageType = r;

  Type* rb = NewRegisteringType("RangeBy", nullZero, MakePointerTypeCheckCoerce<RangeBy>("RangeBy"));
  // "Any" matches the getters, which return stored Values of no fixed kind.
  rb->registerProperty("beg", "Any", rangeByBeg);
  rb->registerProperty("end", "Any", rangeByEnd);
  rb->registerProperty("by", "Any", rangeByBy);
  rb->registerNativeClassMethods(kRangeByClassMethods);
  reg->RegisterCurrentType(rb);
  RangeBy::languageType = rb;
}

}  // namespace wexel
