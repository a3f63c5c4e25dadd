// Host objects: the intrusive header every language-visible object carries,
// the smart reference that holds them, dense class ids, and the small
// interfaces the value model dispatches on without dynamic_cast.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace wexel {

class Type;
class Value;
class Object;
class Iterator;
class Iterable;
class ValueRef;
class NaturalStringer;
class Closeable;
class Flushable;
class TextRead;
class TextWrite;

// Capability bits: a quick "does it implement X" test that costs one load.
enum Cap : uint32_t {
  kCapTyped = 1u << 0,          // reports its own language type (WexelType)
  kCapIterable = 1u << 1,
  kCapIterator = 1u << 2,
  kCapValueRef = 1u << 3,
  kCapNaturalStringer = 1u << 4,
  kCapCloseable = 1u << 5,
  kCapFlushable = 1u << 6,
  kCapValueBox = 1u << 7,       // immutable value host type: value equality and hash
  kCapTextRead = 1u << 8,
  kCapTextWrite = 1u << 9,
};

// Dense ids for host classes. Ids are process-local (never shown to scripts),
// assigned on first use and never reused; slot 0 means "no class".
struct ClassInfo {
  const char* name = nullptr;   // host type name shown by %T
  bool valueBox = false;        // %T prints the bare name instead of "*Name"
};
uint32_t allocClassId(const char* name, bool valueBox);
const ClassInfo& classInfo(uint32_t id) noexcept;
uint32_t classCount() noexcept;

// classIdOf<T>() needs T::kHostName (and optionally T::kValueBox).
template <class T>
inline uint32_t classIdOf() {
  static const uint32_t id = [] {
    if constexpr (requires { T::kValueBox; })
      return allocClassId(T::kHostName, T::kValueBox);
    else
      return allocClassId(T::kHostName, false);
  }();
  return id;
}

// Base of every host object. Refcounted with an atomic count because values
// cross threads; immortal objects (types, metadata, words, contexts) are
// never counted: a Value made from one holds a plain pointer.
class Object {
 public:
  Object(uint32_t classId, uint32_t caps) noexcept : classId_(classId), caps_(caps) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  uint32_t classId() const noexcept { return classId_; }
  uint32_t caps() const noexcept { return caps_; }
  bool has(Cap c) const noexcept { return (caps_ & c) != 0; }
  bool immortal() const noexcept { return immortal_; }
  // Marks the object as living for the whole process. Call before the object
  // is shared; values made afterwards skip the count.
  void makeImmortal() noexcept { immortal_ = true; }
  const char* hostTypeName() const noexcept { return classInfo(classId_).name; }

  void retain() const noexcept {
    if (!immortal_) rc_.fetch_add(1, std::memory_order_relaxed);
  }
  void release() const noexcept {
    if (!immortal_ && rc_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int64_t refCount() const noexcept { return rc_.load(std::memory_order_relaxed); }
  // True when the caller's count is the only one: no other holder can see
  // the object any more (and whatever the last one did with it is visible
  // here), so its owner may rebuild it in place instead of making another.
  bool soleReference() const noexcept { return !immortal_ && rc_.load(std::memory_order_acquire) == 1; }
  // Takes a count only while one is still held, for a holder that must not
  // keep the object alive (it reaches it through a link the destructor
  // cuts). False once the count has reached zero: the object is going.
  bool tryRetain() const noexcept {
    if (immortal_) return true;
    int64_t n = rc_.load(std::memory_order_relaxed);
    while (n > 0) {
      if (rc_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return true;
    }
    return false;
  }

  // Interface accessors. Each is overridden by the classes that set the
  // matching capability bit; the defaults say "not implemented".
  virtual Type* WexelType() const { return langType_; }  // kCapTyped
  virtual Iterable* asIterable() noexcept { return nullptr; }
  virtual Iterator* asIterator() noexcept { return nullptr; }
  virtual ValueRef* asValueRef() noexcept { return nullptr; }
  virtual NaturalStringer* asNaturalStringer() noexcept { return nullptr; }
  virtual Closeable* asCloseable() noexcept { return nullptr; }
  virtual Flushable* asFlushable() noexcept { return nullptr; }
  virtual TextRead* asTextRead() noexcept { return nullptr; }
  virtual TextWrite* asTextWrite() noexcept { return nullptr; }

  // Value boxes (kCapValueBox) compare and hash by content. Called only with
  // another object of the same class id.
  virtual bool boxEquals(const Object& other) const noexcept { return this == &other; }
  virtual size_t boxHash() const noexcept { return std::hash<const void*>{}(this); }

  // Per-instance language type (for kCapTyped objects that keep it here).
  Type* langType() const noexcept { return langType_; }
  void setLangType(Type* t) noexcept { langType_ = t; }

 protected:
  void addCaps(uint32_t c) noexcept { caps_ |= c; }

 private:
  mutable std::atomic<int64_t> rc_{0};
  uint32_t classId_;
  uint32_t caps_;
  bool immortal_ = false;
  Type* langType_ = nullptr;
};

// Intrusive strong reference.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  explicit Ref(T* p) noexcept : p_(p) {
    if (p_) p_->retain();
  }
  Ref(const Ref& o) noexcept : p_(o.p_) {
    if (p_) p_->retain();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& o) noexcept : p_(o.get()) {
    if (p_) p_->retain();
  }
  ~Ref() {
    if (p_) p_->release();
  }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool operator==(const Ref& o) const noexcept { return p_ == o.p_; }
  // Gives up ownership without releasing.
  T* detach() noexcept { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

template <class T, class... A>
Ref<T> makeRef(A&&... a) {
  return Ref<T>(new T(std::forward<A>(a)...));
}

// An object that lives for the whole process: made once, never freed.
template <class T, class... A>
T* makeImmortal(A&&... a) {
  T* p = new T(std::forward<A>(a)...);
  p->makeImmortal();
  return p;
}

}  // namespace wexel
