#include "analysis/value.h"

#include <sys/mman.h>
#include <cstdlib>
#include <new>
#include <utility>

namespace tessvar::analysis {

Nested::Nested() = default;
Nested::Nested(const Nested&) = default;
Nested::Nested(Nested&&) noexcept = default;
Nested& Nested::operator=(const Nested&) = default;
Nested& Nested::operator=(Nested&&) noexcept = default;
Nested::~Nested() = default;

namespace {

// Blocks start small and double up to kBlockSize, so that small tables
// stay small and large ones make few allocations.
constexpr size_t kFirstBlock = size_t{1} << 12;
constexpr size_t kBlockSize = size_t{1} << 22;
// Shared by every empty text and empty number literal: a length of zero.
const char kEmptyBytes[1] = {0};

size_t VarintSize(size_t n) {
  size_t s = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++s;
  }
  return s;
}

constexpr size_t kHugePage = size_t{1} << 21;

}  // namespace

void* AllocateLarge(size_t bytes) {
  size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (!p) throw std::bad_alloc();
  ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only; fine when refused
  return p;
}

void FreeLarge(void* p, size_t) { std::free(p); }

Store::~Store() {
  for (const Block& b : blocks_) {
    if (b.size >= kLargeAllocation) {
      FreeLarge(b.p, b.size);
    } else {
      delete[] b.p;
    }
  }
}

std::string_view Value::StoredText() const {
  const auto* p = static_cast<const unsigned char*>(pointer());
  size_t len = 0;
  int shift = 0;
  for (;;) {
    unsigned char b = *p++;
    len |= static_cast<size_t>(b & 0x7F) << shift;
    if (b < 0x80) break;
    shift += 7;
  }
  return {reinterpret_cast<const char*>(p), len};
}

char* Store::Alloc(size_t n) {
  if (n > left_) {
    // Blocks freed by Reset are taken again first; one too small for this
    // value waits for the next Reset.
    while (reuse_ < blocks_.size() && n <= kBlockSize / 4) {
      const Block b = blocks_[reuse_++];
      if (b.size >= n) {
        cur_ = b.p;
        left_ = b.size;
        break;
      }
    }
  }
  if (n > left_) {
    auto block = [&](size_t size) {
      char* p = size >= kLargeAllocation ? static_cast<char*>(AllocateLarge(size)) : new char[size];
      blocks_.push_back({p, size});
      // In use, so in front of the blocks still free for reuse.
      std::swap(blocks_[reuse_], blocks_.back());
      ++reuse_;
      footprint_ += size;
      return p;
    };
    if (n > kBlockSize / 4) {
      // Large values get a block of their own so the current one keeps its room.
      return block(n);
    }
    size_t size = blocks_.empty() ? kFirstBlock : std::min(kBlockSize, nextBlock_);
    while (size < n) size *= 2;
    nextBlock_ = size * 2;
    cur_ = block(size);
    left_ = size;
  }
  char* p = cur_;
  cur_ += n;
  left_ -= n;
  return p;
}

void Store::Reset() {
  reuse_ = 0;
  cur_ = nullptr;
  left_ = 0;
  lists_.clear();
}

Value Store::Copy(Value v) {
  switch (v.kind()) {
    case Kind::Text: return Text(v.text());
    case Kind::Number: return Number(v.text());
    case Kind::Float: return Float(v.floatValue());
    case Kind::List: return List(v.list());
    default: return v;  // the payload is the value
  }
}

Value Store::Bytes(Kind k, std::string_view s) {
  if (s.empty()) return Value(k, reinterpret_cast<uintptr_t>(kEmptyBytes));
  size_t head = VarintSize(s.size());
  char* p = Alloc(head + s.size());
  auto* q = reinterpret_cast<unsigned char*>(p);
  size_t n = s.size();
  while (n >= 0x80) {
    *q++ = static_cast<unsigned char>(n | 0x80);
    n >>= 7;
  }
  *q++ = static_cast<unsigned char>(n);
  std::memcpy(q, s.data(), s.size());
  return Value(k, reinterpret_cast<uintptr_t>(p));
}

Value Store::Float(double d) {
  char* p = Alloc(sizeof d);
  std::memcpy(p, &d, sizeof d);
  return Value(Kind::Float, reinterpret_cast<uintptr_t>(p));
}

Value Store::List(Nested list) {
  lists_.push_back(std::move(list));
  return Value(Kind::List, reinterpret_cast<uintptr_t>(&lists_.back()));
}

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Text: return "string";
    case Kind::Number: return "number";
    case Kind::Bool: return "bool";
    case Kind::List: return "list";
    case Kind::Float: return "float64";
    case Kind::Int: return "int";
  }
  return "unknown";
}

}  // namespace tessvar::analysis
