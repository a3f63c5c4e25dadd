// The language types of ranges: Range and RangeBy, each with read-only
// properties and a class method `new` that validates like the engine's
// `range` and `rangeby` words.
#include "internal/core/collections/collection_types.h"
#include "internal/core/collections/range.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

// In both `new` methods the constructor pops its operands before the result is pushed, so the net
// effect is ( beg end -- range ), or ( beg end by -- range ) for RangeBy. A refused range raises
// first and nothing is pushed.
void registerRangeTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();

  Type* r = NewRegisteringType("Range", nullZero, MakePointerTypeCheckCoerce<Range>("Range"));
  r->registerProperty("beg", "Int", [](const Value& v) { return Value::integer(receiverAs<Range>({v, nullptr})->beg); });
  r->registerProperty("end", "Int", [](const Value& v) { return Value::integer(receiverAs<Range>({v, nullptr})->end); });
  r->registerNativeClassMethod("new", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::object(NewRange(f->ds())));
  });
  reg->RegisterCurrentType(r);
  // WexelType() of each Range returns this pointer, so it stays null until the type is complete
  // and registered.
  Range::languageType = r;

  Type* rb = NewRegisteringType("RangeBy", nullZero, MakePointerTypeCheckCoerce<RangeBy>("RangeBy"));
  // Declared Any because a RangeBy may hold Int, Uint or Float operands; each comes back in its
  // own kind, unconverted.
  rb->registerProperty("beg", "Any", [](const Value& v) { return receiverAs<RangeBy>({v, nullptr})->beg; });
  rb->registerProperty("end", "Any", [](const Value& v) { return receiverAs<RangeBy>({v, nullptr})->end; });
  rb->registerProperty("by", "Any", [](const Value& v) { return receiverAs<RangeBy>({v, nullptr})->by; });
  rb->registerNativeClassMethod("new", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::object(NewRangeBy(f->ds())));
  });
  reg->RegisterCurrentType(rb);
  RangeBy::languageType = rb;
}

}  // namespace wexel
