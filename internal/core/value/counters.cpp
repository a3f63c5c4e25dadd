/*
 * Implements the counters and the two running averages, then exposes them to the script language
 * as registered types. The averages guard their fields with a mutex, and their combined getters
 * read everything under one lock so the numbers belong together. The script side is a set of small
 * adapters: each finds its receiver, pops arguments from the data stack, calls the host method and
 * pushes what it returns. registerCounterTypes builds one Type per class from these adapters, and
 * the class's languageType stays null until its registration is done.
 */
#include "internal/core/value/counters.h"

#include <cmath>

#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

std::string NaturalStringOf(const Counter* c) { return c ? c->NaturalString() : "Counter(nil)"; }
std::string NaturalStringOf(const AtomicInt* c) { return c ? c->NaturalString() : "AtomicInt(nil)"; }

Ref<AtomicInt> NewAtomicInt() { return makeRef<AtomicInt>(); }

// ---------------------------------------------------------------- Average

void Average::Add(double x) {
  std::lock_guard lk(mu_);
  // The count goes up before the division, so the first sample divides by 1 and not by 0.
  ++n_;
  double d = x - mean_;
  mean_ += d / double(n_);
  // One factor is the distance from the old mean, the other from the new one. Computing d after
  // the mean moved would break the sum of squares.
  m2_ += d * (x - mean_);
}

double Average::Mean() const {
  std::lock_guard lk(mu_);
  return mean_;
}

int64_t Average::N() const {
  std::lock_guard lk(mu_);
  return int64_t(n_);
}

// The caller must hold mu_. It takes no lock itself because std::mutex is not recursive, so
// calling Variance() from a method that already holds the mutex would not work.
double Average::varianceLocked() const noexcept { return n_ == 0 ? 0.0 : m2_ / double(n_); }

double Average::Variance() const {
  std::lock_guard lk(mu_);
  return varianceLocked();
}

// Variance() has released the mutex by the time the root is taken.
double Average::StandardDeviation() const { return std::sqrt(Variance()); }

// Both values come from one locked read; with Mean() and then N(), another thread's Add could fall
// between them.
std::pair<double, int64_t> Average::GetMeanAndN() const {
  std::lock_guard lk(mu_);
  return {mean_, int64_t(n_)};
}

std::tuple<double, double, int64_t> Average::GetMeanStdDevAndN() const {
  double mean, var;
  uint64_t n;
  {
    // The lock covers just the copying, so the three results describe the same samples while the
    // square root is computed outside it.
    std::lock_guard lk(mu_);
    mean = mean_;
    n = n_;
    var = varianceLocked();
  }
  return {mean, std::sqrt(var), int64_t(n)};
}

void Average::Reset() {
  std::lock_guard lk(mu_);
  mean_ = 0;
  m2_ = 0;
  n_ = 0;
}

// ---------------------------------------------------------------- MovingAverage

namespace {
// A span of 1 gives alpha 2 / 2 = 1, where the mean is simply the last sample. Without the clamp a
// span of -1 would divide by zero and a span of 0 would give alpha 2.
int64_t clampSpan(int64_t span) noexcept { return span < 1 ? 1 : span; }
}  // namespace

// The sum span + 1 is formed as an integer, wrapping at the top of the range
// (a span that large gives a negative alpha rather than undefined behaviour).
MovingAverage::MovingAverage(int64_t span) noexcept
    : Object(classIdOf<MovingAverage>(), kCapTyped),
      span_(clampSpan(span)),
      alpha_(2.0 / double(counters_detail::wrapAdd(span_, 1))) {}

double MovingAverage::Mean() const {
  std::lock_guard lk(mu_);
  return mean_;
}

int64_t MovingAverage::N() const {
  std::lock_guard lk(mu_);
  return int64_t(n_);
}

void MovingAverage::Add(double x) {
  std::lock_guard lk(mu_);
  // The first sample becomes the mean outright, so the average is not dragged towards the initial
  // 0. With span 3, alpha is 0.5, and samples 10 then 20 give 10 and then 15.
  if (n_ == 0) mean_ = x;
  else mean_ = x * alpha_ + (1 - alpha_) * mean_;
  ++n_;
}

std::pair<double, int64_t> MovingAverage::GetMeanAndN() const {
  std::lock_guard lk(mu_);
  return {mean_, int64_t(n_)};
}

// Setting n_ back to 0 also makes the next Add seed the mean again.
void MovingAverage::Reset() {
  std::lock_guard lk(mu_);
  mean_ = 0;
  n_ = 0;
}

Ref<MovingAverage> NewMovingAverage(int64_t span) { return makeRef<MovingAverage>(span); }

// ---------------------------------------------------------------- language types

namespace {

void pushInt(RunFrame* f, int64_t n) { f->ds().Push(Value::integer(n)); }
void pushFloat(RunFrame* f, double x) { f->ds().Push(Value::floating(x)); }

// The shared JSON rendering: the receiver's own `_toString` (found by name,
// so an override up the chain is honoured), appended raw to the builder on
// top of the Z stack. May run script code.
void renderJsonByToString(RunFrame* f, const TypeObjPair& p) {
  // The method is expected to leave its text on the data stack, where popString collects it below.
  // The type must answer _toString, as the lookup result is used directly.
  Type::MethodByName(p.Typ, "_toString")->invokeCall(f, p);
  TextWrite* w = renderJsonTarget(f);
  Value text = popString(f->ds());
  w->WriteString(text.asString());
}

// Property getters receive a bare Value, while receiverAs wants a pair; this wraps the value with
// a null type so both paths share one receiver lookup.
template <class T>
T* recvOf(const Value& v) {
  return receiverAs<T>(TypeObjPair{v, nullptr});
}

// The host name serves both as the type's name and as the name given to its check-and-coerce
// function, so the two cannot differ.
template <class T>
Type* newCounterLikeType() {
  return NewRegisteringType(T::kHostName, nullZero, MakePointerTypeCheckCoerce<T>(T::kHostName));
}

void nativeCounterToString(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::string(receiverAs<Counter>(p)->NaturalString()));
}

Value counterValue(const Value& v) { return Value::integer(recvOf<Counter>(v)->Value()); }

void nativeCounterInc(RunFrame*, const TypeObjPair& p) { receiverAs<Counter>(p)->Inc(); }

void nativeCounterDec(RunFrame*, const TypeObjPair& p) { receiverAs<Counter>(p)->Dec(); }

// Stack effect ( n -- ): the plain counter's operations push no result, unlike those of AtomicInt.
void nativeCounterAdd(RunFrame* f, const TypeObjPair& p) {
  Counter* c = receiverAs<Counter>(p);
  c->Add(popInt(f->ds()));
}

void nativeCounterSub(RunFrame* f, const TypeObjPair& p) {
  Counter* c = receiverAs<Counter>(p);
  c->Sub(popInt(f->ds()));
}

void nativeCounterSet(RunFrame* f, const TypeObjPair& p) {
  Counter* c = receiverAs<Counter>(p);
  c->Set(popInt(f->ds()));
}

void nativeCounterZero(RunFrame*, const TypeObjPair& p) { receiverAs<Counter>(p)->Set(0); }

void nativeCounterNew(RunFrame* f, const TypeObjPair&) {
  f->ds().Push(Value::object(makeRef<Counter>()));
}

// The two entries belong together, since renderJsonByToString calls _toString by name.
constexpr NativeMember kCounterTextMethods[] = {
    {"_toString", nativeCounterToString},
    {"_renderJson", renderJsonByToString},
};

constexpr NativeMember kCounterMethods[] = {
    {"inc", nativeCounterInc},
    {"dec", nativeCounterDec},
    {"add", nativeCounterAdd},
    {"sub", nativeCounterSub},
    {"set", nativeCounterSet},
    {"zero", nativeCounterZero},
};

constexpr NativeMember kCounterClassMethods[] = {
    {"new", nativeCounterNew},
};

// Members are attached before the type is handed to the registrar, and languageType is published
// last.
void registerCounter(TypeRegistrar* reg) {
  Type* t = newCounterLikeType<Counter>();
  t->registerNativeMethods(kCounterTextMethods);
  t->registerProperty("value", "Int", counterValue);
  t->registerNativeMethods(kCounterMethods);
  t->registerNativeClassMethods(kCounterClassMethods);
  reg->RegisterCurrentType(t);
  Counter::languageType = t;
}

void nativeAtomicIntToString(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::string(receiverAs<AtomicInt>(p)->NaturalString()));
}

Value atomicIntValue(const Value& v) { return Value::integer(recvOf<AtomicInt>(v)->Value()); }

// Pushes what the atomic operation itself returned. Reading Value() afterwards could show another
// thread's change instead.
void nativeAtomicIntInc(RunFrame* f, const TypeObjPair& p) { pushInt(f, receiverAs<AtomicInt>(p)->Inc()); }

void nativeAtomicIntDec(RunFrame* f, const TypeObjPair& p) { pushInt(f, receiverAs<AtomicInt>(p)->Dec()); }

// Stack effect ( n -- result ): the argument is popped before the sum is pushed, so the result
// takes its place.
void nativeAtomicIntAdd(RunFrame* f, const TypeObjPair& p) {
  AtomicInt* c = receiverAs<AtomicInt>(p);
  pushInt(f, c->Add(popInt(f->ds())));
}

void nativeAtomicIntSub(RunFrame* f, const TypeObjPair& p) {
  AtomicInt* c = receiverAs<AtomicInt>(p);
  pushInt(f, c->Sub(popInt(f->ds())));
}

// Stack effect ( n -- ): a set leaves nothing behind, as the caller already knows the value.
void nativeAtomicIntSet(RunFrame* f, const TypeObjPair& p) {
  AtomicInt* c = receiverAs<AtomicInt>(p);
  c->Set(popInt(f->ds()));
}

void nativeAtomicIntZero(RunFrame*, const TypeObjPair& p) { receiverAs<AtomicInt>(p)->Set(0); }

void nativeAtomicIntNew(RunFrame* f, const TypeObjPair&) {
  f->ds().Push(Value::object(NewAtomicInt()));
}

constexpr NativeMember kAtomicIntTextMethods[] = {
    {"_toString", nativeAtomicIntToString},
    {"_renderJson", renderJsonByToString},
};

constexpr NativeMember kAtomicIntMethods[] = {
    {"inc", nativeAtomicIntInc},
    {"dec", nativeAtomicIntDec},
    {"add", nativeAtomicIntAdd},
    {"sub", nativeAtomicIntSub},
    {"set", nativeAtomicIntSet},
    {"zero", nativeAtomicIntZero},
};

constexpr NativeMember kAtomicIntClassMethods[] = {
    {"new", nativeAtomicIntNew},
};

void registerAtomicInt(TypeRegistrar* reg) {
  Type* t = newCounterLikeType<AtomicInt>();
  t->registerNativeMethods(kAtomicIntTextMethods);
  t->registerProperty("value", "Int", atomicIntValue);
  t->registerNativeMethods(kAtomicIntMethods);
  t->registerNativeClassMethods(kAtomicIntClassMethods);
  reg->RegisterCurrentType(t);
  AtomicInt::languageType = t;
}

// ---- members shared by Average and MovingAverage (A is the host class)

template <class A>
Value averageMean(const Value& v) {
  return Value::floating(recvOf<A>(v)->Mean());
}

template <class A>
Value averageN(const Value& v) {
  return Value::integer(recvOf<A>(v)->N());
}

template <class A>
void nativeAverageAdd(RunFrame* f, const TypeObjPair& p) {  // ( x -- )
  A* a = receiverAs<A>(p);
  a->Add(popNumeric(f->ds()));
}

template <class A>
void nativeAverageReset(RunFrame*, const TypeObjPair& p) {
  receiverAs<A>(p)->Reset();
}

// The mean is pushed first, so n ends on top of the stack.
template <class A>
void nativeAverageGetMeanAndN(RunFrame* f, const TypeObjPair& p) {  // ( -- mean n )
  auto [mean, n] = receiverAs<A>(p)->GetMeanAndN();
  pushFloat(f, mean);
  pushInt(f, n);
}

// ---- Average

Value averageStdDev(const Value& v) { return Value::floating(recvOf<Average>(v)->StandardDeviation()); }
Value averageVariance(const Value& v) { return Value::floating(recvOf<Average>(v)->Variance()); }

// Scripts that need matching figures should use this: the mean, stdDev and n properties each lock
// separately, and an add may land between two reads.
void nativeAverageGetMeanStdDevAndN(RunFrame* f, const TypeObjPair& p) {  // ( -- mean sd n )
  auto [mean, sd, n] = receiverAs<Average>(p)->GetMeanStdDevAndN();
  pushFloat(f, mean);
  pushFloat(f, sd);
  pushInt(f, n);
}

void nativeAverageNew(RunFrame* f, const TypeObjPair&) {  // ( -- average )
  f->ds().Push(Value::object(makeRef<Average>()));
}

constexpr NativeMember kAverageMethods[] = {
    {"add", nativeAverageAdd<Average>},
    {"reset", nativeAverageReset<Average>},
    {"getMeanAndN", nativeAverageGetMeanAndN<Average>},
    {"getMeanStdDevAndN", nativeAverageGetMeanStdDevAndN},
};

constexpr NativeMember kAverageClassMethods[] = {
    {"new", nativeAverageNew},
};

void registerAverage(TypeRegistrar* reg) {
  Type* t = newCounterLikeType<Average>();
  t->registerProperty("mean", "Float", averageMean<Average>);
  t->registerProperty("stdDev", "Float", averageStdDev);
  t->registerProperty("variance", "Float", averageVariance);
  t->registerProperty("n", "Int", averageN<Average>);
  t->registerNativeMethods(kAverageMethods);
  t->registerNativeClassMethods(kAverageClassMethods);
  reg->RegisterCurrentType(t);
  Average::languageType = t;
}

// ---- MovingAverage

Value movingAverageSpan(const Value& v) { return Value::integer(recvOf<MovingAverage>(v)->Span()); }

// Any integer is accepted, because the constructor clamps it: a span of 0 makes an average whose
// span property reads 1.
void nativeMovingAverageNewWithSpan(RunFrame* f, const TypeObjPair&) {  // ( span -- average )
  int64_t span = popInt(f->ds());
  f->ds().Push(Value::object(NewMovingAverage(span)));
}

// There is no standard deviation entry here, as MovingAverage keeps no sum of squares.
constexpr NativeMember kMovingAverageMethods[] = {
    {"add", nativeAverageAdd<MovingAverage>},
    {"reset", nativeAverageReset<MovingAverage>},
    {"getMeanAndN", nativeAverageGetMeanAndN<MovingAverage>},
};

// There is no plain "new", since the span is fixed at construction and has to be given.
constexpr NativeMember kMovingAverageClassMethods[] = {
    {"newWithSpan", nativeMovingAverageNewWithSpan},
};

void registerMovingAverage(TypeRegistrar* reg) {
  Type* t = newCounterLikeType<MovingAverage>();
  t->registerProperty("mean", "Float", averageMean<MovingAverage>);
  t->registerProperty("n", "Int", averageN<MovingAverage>);
  // The span is const after construction, so this getter needs no lock, unlike mean and n.
  t->registerProperty("span", "Int", movingAverageSpan);
  t->registerNativeMethods(kMovingAverageMethods);
  t->registerNativeClassMethods(kMovingAverageClassMethods);
  reg->RegisterCurrentType(t);
  MovingAverage::languageType = t;
}

}  // namespace

void registerCounterTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  registerCounter(reg);
  registerAtomicInt(reg);
  registerAverage(reg);
  registerMovingAverage(reg);
}

}  // namespace wexel
