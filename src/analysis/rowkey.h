// Row keys and the hash index over them, shared by align and top-N.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/table.h"
#include "support/error.h"

namespace tessvar::analysis {

// Appends the row key of `row` (compact JSON array of the key cells).
support::Error AppendRowKey(std::string& out, const Value* row, const std::vector<size_t>& keyColumns);

// Two row keys are equal when their encodings are. These read the cells
// themselves, so that neither a hash nor a comparison builds the key text:
// a UTF-8 text equals only a text with the same bytes, a text that is not
// UTF-8 a text encoded alike (each stray byte written as \ufffd), a number
// literal any number written the same way, a list a list encoded alike.
//
// HashRowKey sets `out` to a hash that is equal for equal keys; it fails
// like AppendRowKey for a key that cannot be encoded. `scratch` holds the
// encoding of the rare cells hashed by their text (computed numbers, lists).
support::Error HashRowKey(const Value* row, const std::vector<size_t>& keyColumns, std::string& scratch, uint64_t& out);
bool SameRowKey(const Value* a, const std::vector<size_t>& aColumns, const Value* b,
                const std::vector<size_t>& bColumns, std::string& scratchA, std::string& scratchB);

// Distinct row keys of one table, numbered in order of insertion (entries),
// each remembered by the first row that holds it. Slots keep only a hash tag
// and an entry number; a candidate is confirmed by comparing the cells of
// its row, so the index costs about twelve bytes a key whatever their length.
class RowIndex {
 public:
  // Room for `capacity` keys before the slots grow.
  RowIndex(const Table& t, const std::vector<size_t>& keyColumns, size_t capacity);

  // Starts over on another table, keeping the memory already held.
  void Reset(const Table& t, const std::vector<size_t>& keyColumns, size_t capacity);

  size_t Size() const { return size_; }
  // The row that holds entry `e`.
  uint32_t RowOf(size_t e) const { return listed_ ? rows_[e] : static_cast<uint32_t>(e); }

  // Adds the key of row `row` (hash `h` from HashRowKey) unless an equal key
  // is present; returns the entry holding it, or -1 when it was added as
  // entry Size() - 1.
  int64_t Insert(uint32_t row, uint64_t h);
  // The entry whose key equals the key of `other` (a row of any table, its
  // key cells at `otherColumns`, hash `h`), or -1.
  int64_t Find(const Value* other, const std::vector<size_t>& otherColumns, uint64_t h) const;

  // Hints for batched lookups: fetch the slot of hash `h`, then the cells of
  // the first candidate found there, then the bytes its key cells point to.
  void PrefetchSlot(uint64_t h) const { __builtin_prefetch(&slots_[h & mask_]); }
  void PrefetchCandidate(uint64_t h) const;
  void PrefetchCandidateKey(uint64_t h) const;

 private:
  // The first slot of `h`'s chain whose tag matches, or whose slot is empty.
  size_t FirstCandidate(uint64_t h) const;
  void Grow();

  const Table* table_;
  const std::vector<size_t>* cols_;
  std::vector<uint64_t> slots_;  // tag << 32 | (entry + 1); 0 is empty
  // The row of each entry. While every entry is its own row number (every
  // key distinct so far, as align requires) nothing is listed, which saves
  // memory and a lookup per probe.
  std::vector<uint32_t> rows_;
  bool listed_ = false;
  size_t size_ = 0;
  size_t mask_ = 0;
  mutable std::string scratchA_, scratchB_;
};

}  // namespace tessvar::analysis
