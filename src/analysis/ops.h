// The table operations: align, calculate and top-N.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/table.h"
#include "support/error.h"

namespace tessvar::analysis {

struct AlignOptions {
  std::vector<std::string> keys;
  JoinType join;            // empty: "full"
  std::string leftPrefix;   // empty: "left"
  std::string rightPrefix;  // empty: "right"
};

// Joins two tables on explicit keys, one row to at most one row.
support::Result<Table> Align(const Table& left, const Table& right, const AlignOptions& opts);

// The rows of a join as pairs of row numbers into its two inputs, which it
// holds: a row's cells are gathered from the inputs when it is read, so the
// joined table is never built (its cells would take more memory than both
// inputs' cells).
class JoinedRows {
 public:
  static constexpr uint32_t kNoRow = UINT32_MAX;

  const std::vector<std::string>& Columns() const { return columns_; }
  size_t Width() const { return columns_.size(); }
  size_t RowCount() const { return leftRow_.size(); }
  // Writes the Width() cells of row r to `out`.
  void Fill(size_t r, Value* out) const;
  // Asks the processor to start fetching the input cells of row r.
  void Prefetch(size_t r) const;
  // Whether any cell of either input is a floating number (only then can a
  // row hold one JSON cannot carry).
  bool InputsHoldFloats() const;

 private:
  friend support::Result<JoinedRows> AlignRows(Table left, Table right, const AlignOptions& opts, size_t threads,
                                               size_t partitionRows);
  friend support::Result<Table> Align(const Table& left, const Table& right, const AlignOptions& opts);
  // Matches the rows of the two inputs, which stay the caller's.
  support::Error Plan(const Table& left, const Table& right, const AlignOptions& opts);
  void FillFrom(const Table& left, const Table& right, size_t r, Value* out) const;

  Table left_, right_;
  std::vector<std::string> columns_;
  std::vector<size_t> leftKeys_, rightKeys_, leftRest_, rightRest_;
  std::vector<uint32_t> leftRow_, rightRow_;  // kNoRow where that side has none
  size_t threads_ = 0, partitionRows_ = 0;    // how Plan spreads its work
};

// Align, keeping the inputs and the matched row numbers instead of building
// the joined table; the same rows in the same order, with the same errors.
// The keys are matched in partitions of about `partitionRows` rows (0: a
// default sized for the processor's cache) on up to `threads` threads (0:
// ProcessorsToUse()).
support::Result<JoinedRows> AlignRows(Table left, Table right, const AlignOptions& opts, size_t threads = 0,
                                      size_t partitionRows = 0);

// The result of a join read from its inputs.
Result NewResult(std::string operation, JoinedRows rows, support::Json metadata);

// The text trimmed and lower-cased; Align checks the value.
JoinType ParseJoinType(std::string_view text);

// The row key: the compact JSON of the row's values in the key columns.
support::Result<std::string> RowKey(const Table& t, size_t row, const std::vector<size_t>& keyColumns);

// Applies one arithmetic operator to two columns of every row, appending the
// result as a new column.
support::Result<Table> Calculate(const Table& t, const Operation& op, const std::string& leftField,
                                 const std::string& rightField, const std::string& outputField,
                                 ZeroDivisorPolicy zeroDivisor, NullPolicy nullPolicy);

// A cell read as a number: null (isNull), a finite double, or an error.
struct Numeric {
  bool isNull = false;
  double value = 0;
};
support::Result<Numeric> NumericValue(Value v);

// Reads a floating-point literal: decimal or hexadecimal with a binary
// exponent, single underscores between digits, inf/infinity/nan. False when
// the text is not one literal or its magnitude is beyond a double.
bool ParseFloatLiteral(std::string_view s, double& out);

// Ranks the rows of each partition by one numeric column, keeps the first
// `limit` of each, and can add each row's share of its partition's total.
support::Result<Table> TopN(const Table& t, const std::vector<std::string>& groupBy, const std::string& valueField,
                            int64_t limit, SortOrder order, std::string rankField, const std::string& shareField);

struct TopNRanges;  // the one-pass road of TopNFile

// TopN over rows handed over piece by piece (as LoadFileChunks does): Add
// each piece in order, then Finish for the same table and the same error as
// TopN over all rows at once. Only the rows ranked among the first of their
// partition so far are kept (copied), so the pieces may be reused.
class TopNRanker {
 public:
  TopNRanker(std::vector<std::string> groupBy, std::string valueField, int64_t limit, SortOrder order,
             std::string rankField, std::string shareField);
  ~TopNRanker();
  TopNRanker(const TopNRanker&) = delete;
  TopNRanker& operator=(const TopNRanker&) = delete;

  // The rows of `chunk` are rows firstRow, firstRow + 1, ... of the input;
  // every piece has the columns of the first. After an error the rest is
  // ignored.
  void Add(const Table& chunk, size_t firstRow);
  // Keeps the values added to each partition's total, which a ranker needs
  // whose rows another will absorb.
  void RecordValues();
  // How many rows the ranker holds copies of (slots of pushed-out rows are
  // reused).
  size_t KeptRows() const;
  // Takes in a ranker of the same options that was given the rows after
  // this one's (and kept its values): the result and the first error are
  // those of one ranker given all the rows in order.
  void Absorb(TopNRanker& later);
  support::Result<Table> Finish();

 private:
  friend struct TopNRanges;
  struct State;
  std::unique_ptr<State> s_;
};

// Ranks a file's rows with a ranker from `make` as feeding it the pieces of
// LoadFileChunks would, with the same result and errors. On more than one
// thread (`threads`, 0: ProcessorsToUse()), a file of up to 256 MiB is read
// whole and runs of its parts are ranked on threads by rankers of their own,
// then merged (or, when the heaps turn out to take in most rows, by one
// ranker in turn). A CSV file whose records after the header hold at least
// `rangeBytes` bytes is first ranked in one pass over its bytes, cut into
// ranges at line starts, each range's rows keeping only the cells the
// ranking reads and the offsets of the records it keeps; the records that
// end up in the result are parsed again from their offsets. Any fault found
// on that road (or a cut inside a quoted field) ranks the file again on the
// road above, which reports it.
support::Result<Table> TopNFile(const std::string& path, const std::string& format,
                                const std::optional<std::vector<std::string>>& nullValues,
                                const std::function<std::unique_ptr<TopNRanker>()>& make, size_t threads = 0,
                                size_t rangeBytes = size_t{1} << 20);

}  // namespace tessvar::analysis
