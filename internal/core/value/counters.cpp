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
  ++n_;
  double d = x - mean_;
  mean_ += d / double(n_);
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

double Average::varianceLocked() const noexcept { return n_ == 0 ? 0.0 : m2_ / double(n_); }

double Average::Variance() const {
  std::lock_guard lk(mu_);
  return varianceLocked();
}

double Average::StandardDeviation() const { return std::sqrt(Variance()); }

std::pair<double, int64_t> Average::GetMeanAndN() const {
  std::lock_guard lk(mu_);
  return {mean_, int64_t(n_)};
}

std::tuple<double, double, int64_t> Average::GetMeanStdDevAndN() const {
  double mean, var;
  uint64_t n;
  {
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
  if (n_ == 0) mean_ = x;
  else mean_ = x * alpha_ + (1 - alpha_) * mean_;
  ++n_;
}

std::pair<double, int64_t> MovingAverage::GetMeanAndN() const {
  std::lock_guard lk(mu_);
  return {mean_, int64_t(n_)};
}

void MovingAverage::Reset() {
  std::lock_guard lk(mu_);
  mean_ = 0;
  n_ = 0;
}

Ref<MovingAverage> NewMovingAverage(int64_t span) { return makeRef<MovingAverage>(span); }

// ---------------------------------------------------------------- language types

namespace {

double popNumericOperand(RunFrame* f) {
  double x = checkCoerceNumericToFloat(f->ds().Peek());
  f->ds().Drop();
  return x;
}

void pushInt(RunFrame* f, int64_t n) { f->ds().Push(Value::integer(n)); }
void pushFloat(RunFrame* f, double x) { f->ds().Push(Value::floating(x)); }

// The shared JSON rendering: the receiver's own `_toString` (found by name,
// so an override up the chain is honoured), appended raw to the builder on
// top of the Z stack. May run script code.
void renderJsonByToString(RunFrame* f, const TypeObjPair& p) {
  Type::MethodByName(p.Typ, "_toString")->invokeCall(f, p);
  TextWrite* w = renderJsonTarget(f);
  Value text = popString(f->ds());
  w->WriteString(text.asString());
}

template <class T>
T* recvOf(const Value& v) {
  return receiverAs<T>(TypeObjPair{v, nullptr});
}

template <class T>
Type* newCounterLikeType() {
  return NewRegisteringType(T::kHostName, nullZero, MakePointerTypeCheckCoerce<T>(T::kHostName));
}

void registerCounter(TypeRegistrar* reg) {
  Type* t = newCounterLikeType<Counter>();
  t->registerNativeMethod("_toString", [](RunFrame* f, const TypeObjPair& p) {
    f->ds().Push(Value::string(receiverAs<Counter>(p)->NaturalString()));
  });
  t->registerNativeMethod("_renderJson", renderJsonByToString);
  t->registerProperty("value", "Int", [](const Value& v) { return Value::integer(recvOf<Counter>(v)->Value()); });
  t->registerNativeMethod("inc", [](RunFrame*, const TypeObjPair& p) { receiverAs<Counter>(p)->Inc(); });
  t->registerNativeMethod("dec", [](RunFrame*, const TypeObjPair& p) { receiverAs<Counter>(p)->Dec(); });
  t->registerNativeMethod("add", [](RunFrame* f, const TypeObjPair& p) {
    Counter* c = receiverAs<Counter>(p);
    c->Add(popInt(f->ds()));
  });
  t->registerNativeMethod("sub", [](RunFrame* f, const TypeObjPair& p) {
    Counter* c = receiverAs<Counter>(p);
    c->Sub(popInt(f->ds()));
  });
  t->registerNativeMethod("set", [](RunFrame* f, const TypeObjPair& p) {
    Counter* c = receiverAs<Counter>(p);
    c->Set(popInt(f->ds()));
  });
  t->registerNativeMethod("zero", [](RunFrame*, const TypeObjPair& p) { receiverAs<Counter>(p)->Set(0); });
  t->registerNativeClassMethod("new", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::object(makeRef<Counter>()));
  });
  reg->RegisterCurrentType(t);
  Counter::languageType = t;
}

void registerAtomicInt(TypeRegistrar* reg) {
  Type* t = newCounterLikeType<AtomicInt>();
  t->registerNativeMethod("_toString", [](RunFrame* f, const TypeObjPair& p) {
    f->ds().Push(Value::string(receiverAs<AtomicInt>(p)->NaturalString()));
  });
  t->registerNativeMethod("_renderJson", renderJsonByToString);
  t->registerProperty("value", "Int", [](const Value& v) { return Value::integer(recvOf<AtomicInt>(v)->Value()); });
  t->registerNativeMethod("inc", [](RunFrame* f, const TypeObjPair& p) { pushInt(f, receiverAs<AtomicInt>(p)->Inc()); });
  t->registerNativeMethod("dec", [](RunFrame* f, const TypeObjPair& p) { pushInt(f, receiverAs<AtomicInt>(p)->Dec()); });
  t->registerNativeMethod("add", [](RunFrame* f, const TypeObjPair& p) {
    AtomicInt* c = receiverAs<AtomicInt>(p);
    pushInt(f, c->Add(popInt(f->ds())));
  });
  t->registerNativeMethod("sub", [](RunFrame* f, const TypeObjPair& p) {
    AtomicInt* c = receiverAs<AtomicInt>(p);
    pushInt(f, c->Sub(popInt(f->ds())));
  });
  t->registerNativeMethod("set", [](RunFrame* f, const TypeObjPair& p) {
    AtomicInt* c = receiverAs<AtomicInt>(p);
    c->Set(popInt(f->ds()));
  });
  t->registerNativeMethod("zero", [](RunFrame*, const TypeObjPair& p) { receiverAs<AtomicInt>(p)->Set(0); });
  t->registerNativeClassMethod("new", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::object(NewAtomicInt()));
  });
  reg->RegisterCurrentType(t);
  AtomicInt::languageType = t;
}

void registerAverage(TypeRegistrar* reg) {
  Type* t = newCounterLikeType<Average>();
  t->registerProperty("mean", "Float", [](const Value& v) { return Value::floating(recvOf<Average>(v)->Mean()); });
  t->registerProperty("stdDev", "Float",
                      [](const Value& v) { return Value::floating(recvOf<Average>(v)->StandardDeviation()); });
  t->registerProperty("variance", "Float",
                      [](const Value& v) { return Value::floating(recvOf<Average>(v)->Variance()); });
  t->registerProperty("n", "Int", [](const Value& v) { return Value::integer(recvOf<Average>(v)->N()); });
  t->registerNativeMethod("add", [](RunFrame* f, const TypeObjPair& p) {
    Average* a = receiverAs<Average>(p);
    a->Add(popNumericOperand(f));
  });
  t->registerNativeMethod("reset", [](RunFrame*, const TypeObjPair& p) { receiverAs<Average>(p)->Reset(); });
  t->registerNativeMethod("getMeanAndN", [](RunFrame* f, const TypeObjPair& p) {
    auto [mean, n] = receiverAs<Average>(p)->GetMeanAndN();
    pushFloat(f, mean);
    pushInt(f, n);
  });
  t->registerNativeMethod("getMeanStdDevAndN", [](RunFrame* f, const TypeObjPair& p) {
    auto [mean, sd, n] = receiverAs<Average>(p)->GetMeanStdDevAndN();
    pushFloat(f, mean);
    pushFloat(f, sd);
    pushInt(f, n);
  });
  t->registerNativeClassMethod("new", [](RunFrame* f, const TypeObjPair&) {
    f->ds().Push(Value::object(makeRef<Average>()));
  });
  reg->RegisterCurrentType(t);
  Average::languageType = t;
}

void registerMovingAverage(TypeRegistrar* reg) {
  Type* t = newCounterLikeType<MovingAverage>();
  t->registerProperty("mean", "Float",
                      [](const Value& v) { return Value::floating(recvOf<MovingAverage>(v)->Mean()); });
  t->registerProperty("n", "Int", [](const Value& v) { return Value::integer(recvOf<MovingAverage>(v)->N()); });
  t->registerProperty("span", "Int",
                      [](const Value& v) { return Value::integer(recvOf<MovingAverage>(v)->Span()); });
  t->registerNativeMethod("add", [](RunFrame* f, const TypeObjPair& p) {
    MovingAverage* a = receiverAs<MovingAverage>(p);
    a->Add(popNumericOperand(f));
  });
  t->registerNativeMethod("reset", [](RunFrame*, const TypeObjPair& p) { receiverAs<MovingAverage>(p)->Reset(); });
  t->registerNativeMethod("getMeanAndN", [](RunFrame* f, const TypeObjPair& p) {
    auto [mean, n] = receiverAs<MovingAverage>(p)->GetMeanAndN();
    pushFloat(f, mean);
    pushInt(f, n);
  });
  t->registerNativeClassMethod("newWithSpan", [](RunFrame* f, const TypeObjPair&) {
    int64_t span = popInt(f->ds());
    f->ds().Push(Value::object(NewMovingAverage(span)));
  });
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
