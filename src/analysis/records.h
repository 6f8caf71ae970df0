// The one CSV record loop of the package: a tokenizer over a byte range,
// read by one loop that hands each sound record to a policy (count, fill
// rows, scan the cells a ranking reads), and the same loop over ranges of an
// input read whole on several threads, whose boundaries are checked and
// repaired so that no record is read twice and every fault is reported with
// the row and line numbers of reading in order.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/input.h"
#include "analysis/internal.h"
#include "support/workers.h"

namespace tessvar::analysis {

inline constexpr size_t kNoStop = std::string::npos;

// Where a record could not be tokenized: its line (counted from 1 at the
// reader's first byte) and column.
struct ParseFault {
  size_t line = 0;
  size_t column = 0;
  const char* what = "";
};

// Comma-separated records: quoted fields may hold commas, line breaks and
// doubled quotes; a carriage return before a line feed is dropped; empty
// lines are skipped; records may differ in width.
class CsvReader {
 public:
  // Reads from in.pos on; records that start at or after `stop` are left
  // unread (in.pos and start() are then the first such record's start).
  explicit CsvReader(Input& in, size_t stop = kNoStop) : in_(in), stop_(stop), start_(in.pos) {}

  // Reads the next record into the fields; false at the end of the input,
  // at `stop`, or on a fault (then failed()).
  bool Next();

  size_t size() const { return count_; }
  std::string_view field(size_t i) const {
    const Field& f = fields_[i];
    return f.scratch ? std::string_view(scratch_).substr(f.off, f.len) : std::string_view(in_.data() + f.off, f.len);
  }
  // Whether field i is the input's own bytes (it was not quoted).
  bool InPlace(size_t i) const { return !fields_[i].scratch; }
  // The start of the record last read or refused, after any empty lines;
  // once Next returned false without a fault, where the reading ended (the
  // input's end, or the first record at or after stop).
  size_t start() const { return start_; }
  // Line feeds between the reader's first byte and start().
  size_t linesBefore() const { return startLines_; }
  // The input position after the record last read, and the line feeds
  // before it.
  size_t pos() const { return in_.pos; }
  size_t linesRead() const { return line_; }

  bool failed() const { return failed_; }
  // The fault as the error of reading in order, its line counted after
  // `lineBase` line feeds that came before the reader's first byte.
  support::Error FaultError(size_t lineBase = 0) const;
  // The fault as the parts of that error (a read error has none).
  const ParseFault& fault() const { return fault_; }
  const support::Error& readError() const { return readErr_; }

 private:
  enum class Step { Record, NeedMore, End, Failed };
  struct Field {
    bool scratch;
    size_t off;  // into the buffer (from its start) or into the scratch text
    size_t len;
  };

  Step Parse();
  Step Fail(const char* at, const char* recordStart, size_t lineAtError, const char* what);
  // Fields of the current record: the first count_ of fields_, which only
  // grows, so that adding one is a store in the common case.
  void Add(const Field& f) {
    if (__builtin_expect(count_ == fields_.size(), 0)) Grow();
    fields_[count_++] = f;
  }
  [[gnu::noinline]] void Grow() { fields_.resize(fields_.size() * 2 + 16); }

  Input& in_;
  size_t stop_;
  size_t line_ = 0;  // line feeds consumed before in_.pos
  size_t start_;
  size_t startLines_ = 0;
  std::vector<Field> fields_;
  size_t count_ = 0;
  std::string scratch_;
  bool failed_ = false;
  ParseFault fault_;
  support::Error readErr_;
};

// The cell of field i of the record just read: null for a null text, an
// unquoted field of an input read whole (inPlace) pointing into its bytes,
// any other text copied into `store`.
inline Value FieldCell(const CsvReader& reader, size_t i, const NullSet& nulls, Store& store, bool inPlace) {
  std::string_view f = reader.field(i);
  if (nulls.IsNull(f)) return Value();
  if (inPlace && reader.InPlace(i) && !f.empty() && f.size() <= Value::kMaxInPlace) {
    return Value::TextInPlace(f.data(), f.size());
  }
  return store.Text(f);
}

// How one reading of records ended.
struct RecordsRead {
  enum class End { Input, Fault, Width, Policy };
  End how = End::Input;
  size_t rows = 0;  // sound records handed to the policy
  // The first record's start and the line feeds before it, counted from the
  // reader's first byte.
  size_t first = 0, firstLines = 0;
  // Where the reading ended (see CsvReader::start) and the line feeds
  // before it; after the last record read, where that record ended.
  size_t end = 0, endLines = 0, lastEnd = 0;
  // With Width: the fields of the record of another width.
  size_t fields = 0;
  // With Fault: the fault, its line counted from the reader's first byte.
  ParseFault fault;
  support::Error readError;

  bool sound() const { return how == End::Input; }
  // The error of reading in order: the range's first row is row `rowBase`
  // of the file (counted from 0, the header not counted), and `lineBase`
  // line feeds come before the reader's first byte.
  support::Error Error(size_t rowBase, size_t lineBase, size_t width) const;
};

// The record loop: reads records from `reader` and hands each sound one of
// `width` fields to policy.Record(reader, row) (row counted from 0), until
// the input or the stop ends, a fault, a record of another width, or the
// policy returning false.
template <class Policy>
RecordsRead ReadRecords(CsvReader& reader, size_t width, Policy& policy) {
  RecordsRead out;
  out.lastEnd = reader.pos();
  for (;;) {
    const bool got = reader.Next();
    if (out.rows == 0) {
      out.first = reader.start();
      out.firstLines = reader.linesBefore();
    }
    if (!got) {
      if (reader.failed()) {
        out.how = RecordsRead::End::Fault;
        out.fault = reader.fault();
        out.readError = reader.readError();
      }
      break;
    }
    if (reader.size() != width) {
      out.how = RecordsRead::End::Width;
      out.fields = reader.size();
      break;
    }
    if (!policy.Record(reader, out.rows)) {
      out.how = RecordsRead::End::Policy;
      break;
    }
    ++out.rows;
    out.lastEnd = reader.pos();
  }
  out.end = reader.start();
  out.endLines = reader.linesBefore();
  return out;
}

// Where the records from in.pos on are cut into up to `ranges` ranges of
// about equal bytes: in.pos, then the first line start after each share.
// A line start may lie inside a quoted field.
std::vector<size_t> RangeStarts(const Input& in, size_t ranges);

// Where the records after `at` begin when `at` lies inside a quoted field:
// past the field's closing quote and the rest of its record; nullopt when
// the bytes from `at` on cannot be the rest of such a record.
std::optional<size_t> AfterQuotedField(const Input& whole, size_t at);

// One range's reading and its policy.
template <class Policy>
struct ReadRange {
  Policy policy;
  RecordsRead read;
};

// Reads the records of an input read whole, from in.pos on (`lineBase` line
// feeds before it, a record start), in `ranges` ranges on threads, each
// range by a policy of its own from make(k) for range k. A range starting at a cut reads
// from it as from a record start, and when that meets a fault, also from
// past a quoted field the cut may lie in; in order, each range's reading is
// the one that starts where the range before it ended, or else (a cut no
// reading guessed right) the range is read from there on this thread.
// Returns the chosen readings in order, or the first fault of reading in
// order as its error (row numbers counted from the ranges' rows). `make` is
// called on the threads, and more than once for a range.
template <class Policy>
struct RangesRead {
  std::vector<ReadRange<Policy>> ranges;
  std::vector<size_t> firstRows;  // the number of each range's first row
  size_t rows = 0;
  support::Error fault;
};

template <class Policy, class Make>
RangesRead<Policy> ReadInRanges(const Input& in, size_t width, size_t ranges, size_t lineBase, const Make& make) {
  const std::vector<size_t> starts = RangeStarts(in, std::max<size_t>(1, ranges));
  const size_t n = starts.size();
  auto stopOf = [&](size_t k) { return k + 1 < n ? starts[k + 1] : kNoStop; };
  auto readFrom = [&](size_t k, size_t from, size_t stop) {
    ReadRange<Policy> r{make(k), {}};
    Input view(in, from, in.end);
    CsvReader reader(view, stop);
    r.read = ReadRecords(reader, width, r.policy);
    return r;
  };
  // Per range: the reading from its cut, and from past a quoted field.
  std::vector<std::optional<ReadRange<Policy>>> fromCut(n), pastQuote(n);
  support::RunConcurrently(n, [&](size_t k) {
    fromCut[k].emplace(readFrom(k, starts[k], stopOf(k)));
    if (k == 0 || fromCut[k]->read.sound()) return;
    if (std::optional<size_t> after = AfterQuotedField(in, starts[k]))
      pastQuote[k].emplace(readFrom(k, *after, stopOf(k)));
  });
  RangesRead<Policy> out;
  size_t lines = lineBase;  // line feeds before `at`
  size_t at = in.pos;       // where the range before ended: a record start
  for (size_t k = 0; k < n; ++k) {
    std::optional<ReadRange<Policy>>* chosen = nullptr;
    if (k == 0 || fromCut[k]->read.first == at) {
      chosen = &fromCut[k];
    } else if (pastQuote[k] && pastQuote[k]->read.first == at) {
      chosen = &pastQuote[k];
    } else {
      // A cut no reading guessed right (a quoted field that reads as
      // records): this range is read from where the last one ended.
      fromCut[k].emplace(readFrom(k, at, stopOf(k)));
      chosen = &fromCut[k];
      assert((*chosen)->read.first == at && (*chosen)->read.firstLines == 0);
    }
    ReadRange<Policy>& r = **chosen;
    // Line feeds before the reading's first byte.
    const size_t base = k == 0 ? lineBase : lines - r.read.firstLines;
    if (!r.read.sound()) {
      out.fault = r.read.Error(out.rows, base, width);
      return out;
    }
    out.firstRows.push_back(out.rows);
    out.rows += r.read.rows;
    lines = base + r.read.endLines;
    at = r.read.end;
    out.ranges.push_back(std::move(r));
  }
  return out;
}

}  // namespace tessvar::analysis
