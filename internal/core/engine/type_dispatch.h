// Member dispatch: a language-level member access turned into a call of the
// right accessor of the right `Type`.
//
// Every path has three steps: locate the receiver on the context stack
// (copied, never popped), build its `TypeObjPair`, and run one of thirteen
// dispatch kinds. Member names, indexes, keys and values are popped from the
// data stack and results pushed there; the receiver stays where it was.
// Only `@`, `!` and `^` pop their operand from the context stack, because
// there the reference is the operand.
//
// Everything here runs on the thread of the task that owns the stacks,
// raises its failures, and may run script code (accessors and methods).
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/core/value/run_fwd.h"
#include "internal/core/value/stack.h"
#include "internal/core/value/type_obj_pair.h"

namespace wexel {

struct RunFrame;
template <class K>
class Map;
using AnyMap = Map<Value>;
class PropertyMetadata;
class MethodMetadata;

namespace DispatchKind {
constexpr int64_t GetByOrdinal = 0, SetByOrdinal = 1, GetByKey = 2, SetByKey = 3, HasByKey = 4,
                  GetByMultiIndex = 5, SetByMultiIndex = 6, GetProperty = 7, SetProperty = 8, CallMethod = 9,
                  GetClassProperty = 10, SetClassProperty = 11, CallClassMethod = 12;
}

// Where the receiver lies on the context stack.
enum class ReceiverLayout : int {
  Top = 0,           // the top of the context stack
  BelowOperands = 1,  // on the data stack N below the top; on another stack its top
  StackBottom = 2,   // data stack only: the first value from the bottom that is no member reference
};

// Which members a by-name lookup considers, in order. A path's `.name`
// looks at the class properties of a type value first (and its class
// methods when the path takes a reference or invokes), then the instance
// properties and methods of the receiver's type; each dispatch kind looks at
// its own table alone.
enum class MemberMode : uint8_t {
  PathValue,      // .name read, stored through a reference or walked on
  PathCallable,   // .name~ and .name^
  Property,       // kinds 7 and 8
  Method,         // kind 9 (and the "cannot store method" test of kind 8)
  ClassProperty,  // kinds 10 and 11
  ClassMethod,    // kind 12 (and the test of kind 11)
};

// A member found by name: a property or a method (at most one is set).
struct MemberHit {
  PropertyMetadata* pm = nullptr;
  MethodMetadata* mm = nullptr;
  explicit operator bool() const noexcept { return pm || mm; }
};

// The member rule. `type` is the receiver's type; `typeValue` the receiver
// itself when it is a type value (else null), whose class members the path
// modes and the class modes consult. A property hook on the way may run
// host code.
MemberHit lookupMember(const Type* type, const Type* typeValue, std::string_view name, MemberMode mode);

// The receiver's pair. Raises "pairFromCS: empty context stack", "pairFromCS:
// need receiver below %d operand(s)", "pairFromCS: stack-bottom layout
// requires DS context stack", "pairFromCS: no receiver on context stack" and
// NewTypeObjPair's failures.
TypeObjPair pairFromCS(RunFrame* frame, Stack<Value>* cs, ReceiverLayout layout, int64_t n);

// The host operations of a type. `Invoke` runs kind 0 to 12 on the pair
// (kinds 7 to 12 pop the member name first); `InvokeNamed` runs kinds 7 to
// 12 with the caller's name; `InvokeByKind` reads (code 2) or writes (code 3,
// value popped) the item at a host ordinal.
void TypeInvoke(RunFrame* frame, Stack<Value>* cs, const TypeObjPair& pair, int64_t kind);
void TypeInvokeNamed(RunFrame* frame, Stack<Value>* cs, const TypeObjPair& pair, int64_t kind,
                     std::string_view name);
void TypeInvokeByKind(RunFrame* frame, const TypeObjPair& pair, int64_t code, int64_t index);

// The bodies of the dispatch words, with the running frame and the selected
// stack as context stack.
void runFetch(RunFrame* frame, Stack<Value>* cs);                                // @
void runStore(RunFrame* frame, Stack<Value>* cs);                                // !
void runTypeMemberDispatchOpcode(RunFrame* frame, Stack<Value>* cs, int64_t sub);  // typeMemberDispatch
void runNativeInvokeOpcode(RunFrame* frame, Stack<Value>* cs, int64_t sub);        // nativeInvoke
// Kinds 0 to 6 with the receiver N below the operands (data-stack context).
void runCollectionOp(RunFrame* frame, Stack<Value>* cs, int64_t kind, int64_t n);
// A plain Map (one that NewAnyMap made for the Map type itself), or null.
AnyMap* plainMapOf(const Value& v) noexcept;
// What `@{}`, `!{}` and `?{}` do to a plain Map once it is found, with their
// operands on the data stack; false (nothing done) for any other kind.
bool runMapKeyKind(Stack<Value>& ds, AnyMap* m, int64_t kind);
void runMethodInvoke(RunFrame* frame, Stack<Value>* cs);  // ^
void runAtMulti(RunFrame* frame, Stack<Value>* cs);       // @[]
void runBangMulti(RunFrame* frame, Stack<Value>* cs);     // ![]


}  // namespace wexel
