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

// The hash of a row key.
uint64_t HashKey(std::string_view key);

// Rows of one table indexed by their row keys. Only hashes and row numbers
// are kept; a candidate is confirmed by encoding its key again, so the index
// costs eight bytes a slot whatever the keys' length.
class RowIndex {
 public:
  RowIndex(const Table& t, const std::vector<size_t>& keyColumns);

  // Adds row `row` under `key` unless the key is present; returns the row
  // already holding it, or -1 when it was added.
  int64_t Insert(std::string_view key, uint32_t row);
  // The row holding the key, or -1.
  int64_t Find(std::string_view key) const;

 private:
  size_t Probe(std::string_view key, uint64_t h, bool& found) const;

  const Table& table_;
  const std::vector<size_t>& cols_;
  std::vector<uint64_t> slots_;  // tag << 32 | (row + 1); 0 is empty
  size_t mask_ = 0;
  mutable std::string scratch_;
};

// Keys of up to `capacity` entries, each with a number (a row or a group),
// kept in one byte buffer and found through open addressing.
class KeyIndex {
 public:
  explicit KeyIndex(size_t capacity);

  // Adds the key with `id` unless it is present; returns the id already
  // holding the key, or -1 when it was added.
  int64_t Insert(std::string_view key, uint32_t id);
  // The id holding the key, or -1.
  int64_t Find(std::string_view key) const;
  // The key of the i-th inserted entry.
  std::string_view KeyAt(size_t i) const {
    return std::string_view(bytes_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
  }

 private:
  size_t Probe(std::string_view key, uint64_t h, bool& found) const;
  void Grow();

  std::string bytes_;
  std::vector<uint64_t> offsets_{0};
  std::vector<uint32_t> ids_;    // per inserted entry
  std::vector<uint32_t> slots_;  // entry + 1; 0 is empty
  std::vector<uint32_t> tags_;   // upper hash bits per slot
  size_t mask_ = 0;
};

}  // namespace tessvar::analysis
