// The value cell: 16 bytes holding null, Bool, Int, Uint, Float, String,
// DateTime or an object reference.
//
// Layout: bytes 0..13 hold the payload (a scalar, a pointer, or up to 14 bytes
// of an inline string), byte 14 is the aux byte, byte 15 the kind. The aux
// byte's top bit says "the payload is a counted pointer"; that is the only
// test a copy makes, so copying a scalar, a short string or an immortal
// object never touches a reference count.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/core/value/object.h"

namespace wexel {

enum class Kind : uint8_t { Null = 0, Bool, Int, Uint, Float, String, DateTime, Object };

const char* kindName(Kind k) noexcept;

// Heap block of a long string: counted, immutable bytes.
struct StrRep {
  std::atomic<int64_t> rc;
  size_t len;
  char data[1];  // len bytes follow (plus a terminating NUL for C callers)

  static StrRep* make(std::string_view s);
  // A block for n bytes, their terminating NUL written, the bytes not.
  static StrRep* allocate(size_t n);
  void retain() noexcept { rc.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept;
};

struct Zone;  // time-zone description; immortal, owned by the date layer
class StringBlock;  // a text whose block becomes a String's (string_block.h)

// An instant with its zone (immutable, counted). Seconds count from
// 0001-01-01T00:00:00Z. `zone` null means UTC. `hasMono` marks values that
// carry a monotonic clock reading (made by `now`).
struct DateTimeRec {
  std::atomic<int64_t> rc{0};
  int64_t sec = 0;
  int32_t nsec = 0;
  bool hasMono = false;
  int64_t mono = 0;  // monotonic reading in nanoseconds, valid when hasMono
  const Zone* zone = nullptr;

  void retain() noexcept { rc.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (rc.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

class Value {
 public:
  static constexpr size_t kInlineMax = 14;

  Value() noexcept { setRaw(Kind::Null, 0); }
  Value(std::nullptr_t) noexcept : Value() {}
  // Factories: constructors from int/bool would make every literal ambiguous.
  static Value null() noexcept { return Value(); }
  static Value boolean(bool b) noexcept { return scalar(Kind::Bool, uint64_t(b)); }
  static Value integer(int64_t i) noexcept { return scalar(Kind::Int, uint64_t(i)); }
  static Value uinteger(uint64_t u) noexcept { return scalar(Kind::Uint, u); }
  static Value floating(double f) noexcept {
    uint64_t bits;
    std::memcpy(&bits, &f, 8);
    return scalar(Kind::Float, bits);
  }
  static Value string(std::string_view s);
  // A string of n bytes that fill(char* out) writes in place: a long text
  // is built in its own block, never held twice.
  template <class Fill>
  static Value stringFilled(size_t n, Fill&& fill) {
    if (n <= kInlineMax) {
      char buf[kInlineMax];
      fill(buf);
      return string(std::string_view(buf, n));
    }
    StrRep* r = StrRep::allocate(n);
    fill(r->data);
    return adoptString(r);
  }
  static Value dateTime(DateTimeRec* d) noexcept;  // takes a new reference
  // Object reference (null pointer gives the null value).
  static Value object(Object* o) noexcept;
  template <class T>
  static Value object(const Ref<T>& r) noexcept {
    return object(static_cast<Object*>(r.get()));
  }

  Value(const Value& o) noexcept {
    std::memcpy(raw_, o.raw_, 16);
    if (counted()) retainPtr();
  }
  Value(Value&& o) noexcept {
    std::memcpy(raw_, o.raw_, 16);
    o.setRaw(Kind::Null, 0);
  }
  // Both assignments take the source's bytes before releasing the old
  // content: releasing may free the object that holds the source.
  Value& operator=(const Value& o) noexcept {
    unsigned char src[16];
    std::memcpy(src, o.raw_, 16);
    if (o.counted()) o.retainPtr();
    if (counted()) releasePtr();
    std::memcpy(raw_, src, 16);
    return *this;
  }
  [[gnu::always_inline]] Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      unsigned char src[16];
      std::memcpy(src, o.raw_, 16);
      o.setRaw(Kind::Null, 0);
      if (counted()) releasePtr();
      std::memcpy(raw_, src, 16);
    }
    return *this;
  }
  ~Value() {
    if (counted()) releasePtr();
  }
  void swap(Value& o) noexcept {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, raw_, 8);
    std::memcpy(&a1, raw_ + 8, 8);
    std::memcpy(&b0, o.raw_, 8);
    std::memcpy(&b1, o.raw_ + 8, 8);
    asInGprs(a0, a1, b0, b1);
    std::memcpy(raw_, &b0, 8);
    std::memcpy(raw_ + 8, &b1, 8);
    std::memcpy(o.raw_, &a0, 8);
    std::memcpy(o.raw_ + 8, &a1, 8);
  }

  Kind kind() const noexcept { return Kind(raw_[15]); }
  bool isNull() const noexcept { return kind() == Kind::Null; }
  bool isBool() const noexcept { return kind() == Kind::Bool; }
  bool isInt() const noexcept { return kind() == Kind::Int; }
  bool isUint() const noexcept { return kind() == Kind::Uint; }
  bool isFloat() const noexcept { return kind() == Kind::Float; }
  bool isString() const noexcept { return kind() == Kind::String; }
  bool isDateTime() const noexcept { return kind() == Kind::DateTime; }
  bool isObject() const noexcept { return kind() == Kind::Object; }

  // Unchecked accessors: the caller has tested the kind.
  bool asBool() const noexcept { return bits() != 0; }
  int64_t asInt() const noexcept { return int64_t(bits()); }
  uint64_t asUint() const noexcept { return bits(); }
  double asFloat() const noexcept {
    uint64_t b = bits();
    double f;
    std::memcpy(&f, &b, 8);
    return f;
  }
  std::string_view asString() const noexcept {
    if (raw_[14] & kCounted) {
      const StrRep* r = ptr<StrRep>();
      return {r->data, r->len};
    }
    return {reinterpret_cast<const char*>(raw_), size_t(raw_[14])};
  }
  const DateTimeRec* asDateTime() const noexcept { return ptr<DateTimeRec>(); }
  Object* asObject() const noexcept { return ptr<Object>(); }
  // The object if this holds one of class T (exact class id), else null.
  template <class T>
  T* objectAs() const noexcept {
    if (!isObject()) return nullptr;
    Object* o = asObject();
    return o->classId() == classIdOf<T>() ? static_cast<T*>(o) : nullptr;
  }

  // Raw 64-bit payload (scalars and pointers); used by hashing and tests.
  uint64_t bits() const noexcept {
    uint64_t b;
    std::memcpy(&b, raw_, 8);
    return b;
  }
  bool counted() const noexcept { return (raw_[14] & kCounted) != 0; }

  // Interpreter fast paths for cells known to hold no counted pointer (the
  // free slots of a stack): they overwrite without releasing.
  void overwriteScalar(Kind k, uint64_t bits) noexcept { setRaw(k, bits); }
  [[gnu::always_inline]] void overwriteCopy(const Value& o) noexcept {
    copyBits(o);
    if (counted()) retainPtr();
  }
  // An uncounted copy of an object cell, an alias: it holds no count of its
  // own, so it is valid only while another cell keeps the object, and a
  // copy of it is an alias too. The inner interpreter lends a method's
  // receiver to the O stack this way for bodies that cannot disturb the
  // lending cell, and has the alias take its own count (ownAlias) before
  // anything else could see it.
  [[gnu::always_inline]] void overwriteAlias(const Value& o) noexcept {
    copyBits(o);
    raw_[14] = 0;
  }
  // An alias takes a count of its own; any other cell is left as it is.
  void ownAlias() noexcept;
  // Releases the content and leaves null.
  void clear() noexcept {
    if (counted()) releasePtr();
    setRaw(Kind::Null, 0);
  }

 private:
  friend class StringBlock;
  static Value adoptString(StrRep* r) noexcept;
  static constexpr uint8_t kCounted = 0x80;

  // Keeps the halves of a cell in general registers. Cells are mostly
  // written as two 8-byte stores (setRaw); a 16-byte load of a cell just
  // written so cannot be forwarded from those stores and stalls, and the
  // compiler would otherwise merge the interpreter's swaps and copies into
  // such loads.
  static void asInGprs(uint64_t& a, uint64_t& b) noexcept {
#if defined(__GNUC__)
    asm("" : "+r"(a), "+r"(b));
#else
    (void)a, (void)b;
#endif
  }
  static void asInGprs(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d) noexcept {
    asInGprs(a, b);
    asInGprs(c, d);
  }

  // The cell's 16 bytes, through general registers.
  [[gnu::always_inline]] void copyBits(const Value& o) noexcept {
    uint64_t lo, hi;
    std::memcpy(&lo, o.raw_, 8);
    std::memcpy(&hi, o.raw_ + 8, 8);
    asInGprs(lo, hi);
    std::memcpy(raw_, &lo, 8);
    std::memcpy(raw_ + 8, &hi, 8);
  }
  static Value scalar(Kind k, uint64_t bits) noexcept {
    Value v;
    v.setRaw(k, bits);
    return v;
  }
  void setRaw(Kind k, uint64_t bits) noexcept {
    // Two 8-byte stores: the payload, then aux (0) and kind in the top byte.
    const uint64_t hi = uint64_t(k) << 56;
    std::memcpy(raw_, &bits, 8);
    std::memcpy(raw_ + 8, &hi, 8);
  }
  void setPtr(Kind k, const void* p, bool counted) noexcept {
    setRaw(k, reinterpret_cast<uintptr_t>(p));
    raw_[14] = counted ? kCounted : 0;
  }
  template <class T>
  T* ptr() const noexcept {
    return reinterpret_cast<T*>(uintptr_t(bits()));
  }
  void retainPtr() const noexcept;
  void releasePtr() noexcept;

  alignas(8) unsigned char raw_[16];
};

static_assert(sizeof(Value) == 16, "the value cell must stay 16 bytes");
static_assert(std::endian::native == std::endian::little, "the cell layout assumes a little-endian host");

}  // namespace wexel
