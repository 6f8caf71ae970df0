// Cell values of analysis tables.
//
// A cell is one machine word: the kind in the top four bits and, below them,
// either an immediate payload (booleans, integers) or a pointer into a Store
// that owns the bytes (texts, number literals, floating numbers, lists). A
// short text may instead point straight at bytes it does not own (a field of
// a file read whole) with its length beside the pointer. Cells are
// immutable, so any number of rows may share one; a table keeps the stores
// its cells point into alive, and a store keeps the bytes it was given to
// hold.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessvar::analysis {

enum class Kind : uint8_t {
  Null = 0,
  Text = 1,
  Number = 2,  // a JSON number kept as its literal text
  Bool = 3,
  List = 4,   // a JSON array (elements as Nested values)
  Float = 5,  // produced by calculation and shares
  Int = 6,    // produced for ranks
};

// The tree of a JSON array held in a cell: elements are Nested values, and
// nested objects are maps with their keys in ascending byte order (a repeated
// key keeps its last value).
struct Nested {
  enum class Kind : uint8_t { Null, Text, Number, Bool, List, Map };

  // Declared here and defined where Nested is complete: the members below
  // hold Nested values, and a compiler may not instantiate their copy and
  // move operations while the type is still being defined.
  Nested();
  Nested(const Nested&);
  Nested(Nested&&) noexcept;
  Nested& operator=(const Nested&);
  Nested& operator=(Nested&&) noexcept;
  ~Nested();

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // Text or Number literal
  std::vector<Nested> items;
  std::vector<std::pair<std::string, Nested>> members;  // sorted, unique keys
};

class Value {
 public:
  constexpr Value() = default;  // null

  Kind kind() const { return static_cast<Kind>(bits_ >> kShift); }
  bool isNull() const { return bits_ == 0; }

  // Text and number literal.
  std::string_view text() const {
    const size_t len = static_cast<size_t>(bits_ >> kPointerBits) & kMaxInPlace;
    if (len != 0) return {static_cast<const char*>(pointer()), len};
    return StoredText();
  }
  bool boolValue() const { return (bits_ & kPayload) != 0; }
  int64_t intValue() const {
    // Sign-extend the 60-bit payload.
    return static_cast<int64_t>(bits_ << (64 - kShift)) >> (64 - kShift);
  }
  double floatValue() const {
    double d;
    std::memcpy(&d, pointer(), sizeof d);
    return d;
  }
  const Nested& list() const { return *static_cast<const Nested*>(pointer()); }
  // Asks the processor to start fetching the bytes behind the cell, if any;
  // for loops that are about to read cells scattered over a store.
  void Prefetch() const {
    const Kind k = kind();
    if (k == Kind::Text || k == Kind::Number || k == Kind::Float) __builtin_prefetch(pointer());
  }

  static Value Bool(bool b) { return Value(Kind::Bool, b ? 1 : 0); }
  // A text of 1 .. kMaxInPlace bytes that stay where they are: whoever holds
  // the cell keeps them alive (see Store::Hold).
  static constexpr size_t kMaxInPlace = (size_t{1} << 12) - 1;
  static Value TextInPlace(const char* p, size_t len) {
    return Value(Kind::Text, static_cast<uint64_t>(len) << kPointerBits | reinterpret_cast<uintptr_t>(p));
  }
  // Integers within ±2^59.
  static Value Int(int64_t v) { return Value(Kind::Int, static_cast<uint64_t>(v) & kPayload); }

  uint64_t bits() const { return bits_; }
  friend bool operator==(Value a, Value b) { return a.bits_ == b.bits_; }

 private:
  friend class Store;
  static constexpr int kShift = 60;
  static constexpr uint64_t kPayload = (uint64_t{1} << kShift) - 1;
  // User-space addresses fit in 48 bits; an in-place text's length sits in
  // the twelve bits above them (zero for bytes in a store).
  static constexpr int kPointerBits = 48;
  static_assert(kPointerBits + 12 == kShift);

  Value(Kind k, uint64_t payload) : bits_((static_cast<uint64_t>(k) << kShift) | payload) {}
  const void* pointer() const {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(bits_ & ((uint64_t{1} << kPointerBits) - 1)));
  }
  std::string_view StoredText() const;

  uint64_t bits_ = 0;
};

static_assert(sizeof(Value) == 8);

// Bump allocator for the bytes behind cells. Not thread safe; once filled it
// is only read, and it is shared read-only between tables.
class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Value Text(std::string_view s) { return Bytes(Kind::Text, s); }
  Value Number(std::string_view literal) { return Bytes(Kind::Number, literal); }
  Value Float(double d);
  Value List(Nested list);

  // A copy of `v` whose bytes this store holds.
  Value Copy(Value v);

  // Forgets every value while keeping the memory: later values reuse the
  // blocks already held, so a store refilled again and again touches no new
  // memory. Every value taken from the store before is invalid after it.
  void Reset();

  // Bytes held, for the benchmarks.
  size_t Footprint() const { return footprint_; }

  // Keeps `owner` alive as long as the store: the bytes in-place texts
  // among the store's values point into.
  void Hold(std::shared_ptr<const void> owner) { held_.push_back(std::move(owner)); }

 private:
  Value Bytes(Kind k, std::string_view s);
  char* Alloc(size_t n);

  struct Block {
    char* p;
    size_t size;
  };
  std::vector<Block> blocks_;

 public:
  ~Store();

 private:
  char* cur_ = nullptr;
  size_t left_ = 0;
  size_t footprint_ = 0;
  size_t nextBlock_ = 0;
  size_t reuse_ = 0;  // blocks_[reuse_..] are free again after a Reset
  std::deque<Nested> lists_;
  std::vector<std::shared_ptr<const void>> held_;
};

// Large arrays on transparent huge pages where the system offers them: the
// tables of a big input are touched once, page by page, and small pages
// make that cost one fault per 4 KiB.
void* AllocateLarge(size_t bytes);
void FreeLarge(void* p, size_t bytes);
inline constexpr size_t kLargeAllocation = size_t{1} << 22;

struct UnsetCell {};

template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) {}  // NOLINT
  T* allocate(size_t n) {
    if (n * sizeof(T) < kLargeAllocation) return std::allocator<T>().allocate(n);
    return static_cast<T*>(AllocateLarge(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kLargeAllocation) return std::allocator<T>().deallocate(p, n);
    FreeLarge(p, n * sizeof(T));
  }
  // Elements made without a value are left as their type leaves them: a
  // byte buffer grown for reading is not cleared first.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  // Elements made from UnsetCell are not written at all: room for cells
  // that are written right after (by other threads, so that each first
  // touches its own pages).
  template <class U>
  void construct(U*, UnsetCell) noexcept {}
  friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};

using CellVector = std::vector<Value, LargeAllocator<Value>>;

// Kind names as messages print them ("类型 %T 不是数值").
std::string_view KindName(Kind k);

}  // namespace tessvar::analysis
