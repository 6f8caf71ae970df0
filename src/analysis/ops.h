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
  // Asks the processor to start fetching the input rows of row r.
  void Prefetch(size_t r) const;
  // Whether any cell of either input is a floating number (only then can a
  // row hold one JSON cannot carry).
  bool InputsHoldFloats() const;

  // Matches the rows of the two inputs, which stay the caller's until Hold
  // takes them over; their keys in partitions of about `partitionRows` rows
  // (0: a default) on up to `threads` threads (0: ProcessorsToUse()).
  static support::Result<JoinedRows> Match(const Table& left, const Table& right, const AlignOptions& opts,
                                           size_t threads, size_t partitionRows);
  // Writes the Width() cells of row r gathered from the inputs matched.
  void FillFrom(const Table& left, const Table& right, size_t r, Value* out) const;
  // Keeps the inputs matched, which Fill then reads.
  void Hold(Table left, Table right);

 private:
  support::Error Plan(const Table& left, const Table& right, const AlignOptions& opts, size_t threads,
                      size_t partitionRows);

  Table left_, right_;
  std::vector<std::string> columns_;
  std::vector<size_t> leftKeys_, rightKeys_, leftRest_, rightRest_;
  std::vector<uint32_t> leftRow_, rightRow_;  // kNoRow where that side has none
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

  // Instead of Add: ranks the records of a CSV file held whole (`whole`,
  // of these columns, read with these null texts). A ranked row is kept as
  // the offset of its record, which Finish parses again, instead of a copy
  // of its cells. False when the options do not fit the columns (Finish
  // then reports why).
  bool RankRecordsOf(std::shared_ptr<const Input> whole, const std::vector<std::string>& columns,
                     const std::optional<std::vector<std::string>>& nullValues);
  // The columns the ranking reads of a row: the partition columns, then the
  // value column.
  std::vector<size_t> ReadColumns() const;
  // Ranks a record of that file: a row in which the ReadColumns cells are
  // set, its number among the rows given to this ranker, and its offset.
  void AddRecord(const Value* row, size_t r, size_t offset);

  // Whether a row or the options failed (the rest is ignored).
  bool Failed() const;
  // Keeps the values added to each partition's total, which a ranker needs
  // whose rows another will absorb.
  void RecordValues();
  // Takes in a ranker of the same options and the same way of adding that
  // was given the rows after this one's (numbered from `firstRow` on, its
  // own counted from 0) and kept its values: the result and the first error
  // are those of one ranker given all the rows in order.
  void Absorb(TopNRanker& later, size_t firstRow = 0);
  support::Result<Table> Finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Ranks a file's rows with rankers from `make` (called on several threads)
// as feeding one ranker the pieces of LoadFileChunks would, with the same
// result and errors. A CSV file of up to 256 MiB is read whole and ranked
// in one pass over its bytes, cut into ranges of at least `rangeBytes` bytes
// (0: any) on up to `threads` threads (0: ProcessorsToUse()), each range's
// rows keeping only the cells the ranking reads and the offsets of the
// records it keeps; the rankers are merged in order, and the records that
// end up in the result are parsed again from their offsets. A JSON file,
// a pipe and a larger file are read in pieces by one ranker.
support::Result<Table> TopNFile(const std::string& path, const std::string& format,
                                const std::optional<std::vector<std::string>>& nullValues,
                                const std::function<std::unique_ptr<TopNRanker>()>& make, size_t threads = 0,
                                size_t rangeBytes = size_t{1} << 20);

}  // namespace tessvar::analysis
