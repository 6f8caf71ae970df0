// Analysis tables, the analysis/v1 result record and the input loader.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/value.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::analysis {

// The option vocabularies: each enum's words, in the order of its values.
enum class Join { Full, Inner, Left, Right };
enum class Arithmetic { Add, Subtract, Multiply, Divide };
enum class OnZeroDivisor { Null, Error };
enum class OnNull { Propagate, Zero };
enum class Order { Desc, Asc };

template <class E>
struct Vocabulary;
template <>
struct Vocabulary<Join> {
  static constexpr std::string_view kWords[] = {"full", "inner", "left", "right"};
};
template <>
struct Vocabulary<Arithmetic> {
  static constexpr std::string_view kWords[] = {"add", "subtract", "multiply", "divide"};
  static constexpr bool kNoDefault = true;  // an empty operator is refused
};
template <>
struct Vocabulary<OnZeroDivisor> {
  static constexpr std::string_view kWords[] = {"null", "error"};
};
template <>
struct Vocabulary<OnNull> {
  static constexpr std::string_view kWords[] = {"propagate", "zero"};
};
template <>
struct Vocabulary<Order> {
  static constexpr std::string_view kWords[] = {"desc", "asc"};
};

// An option of a vocabulary, parsed from its text where the command reads
// it (the word exactly; an empty text is the first word unless the
// vocabulary has no default): one of the enum's values, or a text outside
// the vocabulary, which the operation refuses naming it as it was given.
template <class E>
class Choice {
 public:
  Choice(std::string_view text) : text_(text) {  // NOLINT: parsed from the command's text
    if (text.empty()) {
      if constexpr (!requires { Vocabulary<E>::kNoDefault; }) value_ = E{};
      return;
    }
    for (size_t i = 0; i < std::size(Vocabulary<E>::kWords); ++i) {
      if (Vocabulary<E>::kWords[i] == text) value_ = static_cast<E>(i);
    }
  }
  Choice(const char* text) : Choice(std::string_view(text)) {}         // NOLINT
  Choice(const std::string& text) : Choice(std::string_view(text)) {}  // NOLINT

  bool known() const { return value_.has_value(); }
  // The value of a known option.
  E value() const {
    assert(known());
    return *value_;
  }
  // The text as given.
  const std::string& text() const { return text_; }
  bool operator==(std::string_view other) const { return text_ == other; }

 private:
  std::string text_;
  std::optional<E> value_;
};

using JoinType = Choice<Join>;
using Operation = Choice<Arithmetic>;
using ZeroDivisorPolicy = Choice<OnZeroDivisor>;
using NullPolicy = Choice<OnNull>;
using SortOrder = Choice<Order>;

// A table: column names in order (no duplicates) and rows stored row-major,
// each row holding exactly one cell per column (a missing value is null).
class Table {
 public:
  Table() = default;
  explicit Table(std::vector<std::string> columns) : columns_(std::move(columns)) {}
  // A table of `rows` rows whose cells are `cells`, row-major.
  Table(std::vector<std::string> columns, CellVector cells, size_t rows)
      : columns_(std::move(columns)), cells_(std::move(cells)), rows_(rows) {}

  const std::vector<std::string>& Columns() const { return columns_; }
  size_t Width() const { return columns_.size(); }
  size_t RowCount() const { return rows_; }

  // The cells of row r, Width() of them.
  const Value* Row(size_t r) const { return cells_.data() + r * columns_.size(); }
  Value At(size_t r, size_t c) const { return cells_[r * columns_.size() + c]; }
  // The position of a column, compared exactly.
  std::optional<size_t> ColumnIndex(std::string_view name) const;
  bool HasColumn(std::string_view name) const { return ColumnIndex(name).has_value(); }

  // Building. AppendRow takes Width() cells.
  void Reserve(size_t rows) { cells_.reserve(rows * columns_.size()); }
  void AppendRow(const Value* cells) {
    cells_.insert(cells_.end(), cells, cells + columns_.size());
    ++rows_;
  }
  // A new row of Width() nulls, returned for filling.
  Value* AppendEmptyRow() {
    cells_.resize(cells_.size() + columns_.size());
    ++rows_;
    return cells_.data() + (rows_ - 1) * columns_.size();
  }
  // Room for `rows` more rows, left unwritten: the caller writes every cell
  // before anything reads them. Returns the first new row's cells.
  Value* AppendUnsetRows(size_t rows) {
    const size_t at = cells_.size();
    const size_t n = rows * Width();
    // Grown by doubling, so that rows appended one by one stay cheap.
    if (cells_.capacity() - at < n) cells_.reserve(std::max(at + n, 2 * cells_.capacity()));
    for (size_t i = 0; i < n; ++i) cells_.emplace_back(UnsetCell{});
    rows_ += rows;
    return cells_.data() + at;
  }
  // The cells of row r, for rewriting them.
  Value* MutableRow(size_t r) { return cells_.data() + r * columns_.size(); }
  // Drops every row, keeping the memory for the next ones.
  void ClearRows() {
    cells_.clear();
    rows_ = 0;
  }

  // Stores the cells point into; tables that reuse another table's cells
  // share its stores.
  void KeepStore(std::shared_ptr<const Store> s);
  void KeepStoresOf(const Table& other);
  const std::vector<std::shared_ptr<const Store>>& Stores() const { return stores_; }

 private:
  std::vector<std::string> columns_;
  CellVector cells_;
  size_t rows_ = 0;
  std::vector<std::shared_ptr<const Store>> stores_;
};

class JoinedRows;  // ops.h
class FileRows;
class Input;

// One piece of rows handed over by a RowSource: `rows` rows of Width()
// cells each, row-major, numbered from `first`; valid during the call only.
// An error it returns stops the reading and is returned.
using RowPieceFn = std::function<support::Error(const Value* cells, size_t rows, size_t first)>;

// The rows of a result, whichever way they are held: a table, the rows of a
// join gathered from its inputs, or the rows of a CSV file parsed again. All
// three are read as parts that several threads may read at the same time
// (a table's and a join's rows in runs, a file's parts as its count cut
// them), each handed over in pieces; one part holds them all when they are
// few. Copies share what they hold.
class RowSource {
 public:
  RowSource();  // no columns, no rows
  explicit RowSource(Table table);
  explicit RowSource(std::shared_ptr<const JoinedRows> rows);
  explicit RowSource(std::shared_ptr<const FileRows> rows);

  const std::vector<std::string>& Columns() const { return *columns_; }
  size_t Width() const { return columns_->size(); }
  size_t RowCount() const { return rows_; }
  // The same rows with a table's or a join's runs of `runRows` rows (0: the
  // default); a file's parts stay as they are.
  RowSource WithRunRows(size_t runRows) const;

  size_t Parts() const;
  // The memory one reader reads its parts in, reused from part to part.
  struct Memory {
    Table table;
    Store store;
    std::vector<Value> cells;
  };
  // Hands the rows of part i over in order; fails as `each` does, or as
  // reading the file did when it was read first.
  support::Error EachOfPart(size_t i, Memory& memory, const RowPieceFn& each) const;

  // Fails when a cell holds a floating number JSON cannot carry.
  support::Error CheckEncodable() const;

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  size_t rows_ = 0;
  size_t runRows_;
  std::shared_ptr<const Table> table_;
  std::shared_ptr<const JoinedRows> joined_;
  std::shared_ptr<const FileRows> file_;
};

// Result of every analyze command.
struct Result {
  std::string SchemaVersion;  // "analysis/v1"
  std::string Operation;      // "normalize", "align", "calculate", "topn"
  std::vector<std::string> Columns;
  size_t RowCount = 0;
  RowSource Rows;
  // The options of the call; written only when it has members.
  support::Json Metadata = support::Json::object();
};

Result NewResult(std::string operation, Table table, support::Json metadata);
Result NewResult(std::string operation, std::shared_ptr<FileRows> rows, support::Json metadata);

// Trims each name in place; refuses an empty name ("第 %d 个表头为空") and a
// repeated one ("表头 %q 重复").
support::Error ValidateColumns(std::vector<std::string>& names);

// Loads a CSV or JSON file. `format` is "auto", "csv" or "json" (any case,
// blanks around allowed; empty means auto). `nullValues` replaces the default
// null texts ("", "null", "none", "<nil>") when given.
support::Result<Table> LoadFile(const std::string& path, const std::string& format,
                                const std::optional<std::vector<std::string>>& nullValues);

// Receives the rows of a file piece by piece: `chunk` holds the rows from
// number `firstRow` (counted from 0) on, and it and its cells are valid only
// during the call.
using RowChunkFn = std::function<void(const Table& chunk, size_t firstRow)>;

// Reads a file as LoadFile does, with the same errors, but hands its rows to
// `each` in order instead of keeping them: a CSV file in pieces that reuse
// one piece's memory, a JSON file as one table. `each` is called at least
// once (with no rows for an empty input), and the reading goes on to the end
// of the file whatever it does, so that a fault of the file is reported
// before anything the caller found in its rows.
support::Error LoadFileChunks(const std::string& path, const std::string& format,
                              const std::optional<std::vector<std::string>>& nullValues, const RowChunkFn& each);

// The rows of a file that is read once and checked, for a caller that needs
// them twice but never all at once: a CSV file is held as its bytes and
// parsed again on each pass (about half the memory of its table), a JSON
// file as its table.
class FileRows {
 public:
  // The rows of a JSON file, as its table.
  explicit FileRows(Table table);
  // The `rows` rows of a CSV file held whole in `csv` (checked, its position
  // after the header), as parts that begin at an offset with a row number.
  FileRows(std::vector<std::string> columns, size_t rows, std::unique_ptr<Input> csv,
           std::vector<std::pair<size_t, size_t>> parts, std::optional<std::vector<std::string>> nullValues);
  ~FileRows();
  const std::vector<std::string>& Columns() const { return columns_; }
  size_t RowCount() const { return rows_; }
  // The table of a JSON file; nullptr for a CSV file, whose cells hold
  // texts and nulls only.
  const Table* Held() const { return csv_ ? nullptr : &table_; }

  // The rows as parts that several threads may read at the same time, each
  // part handed over as one piece: part i holds the rows from PartFirstRow(i)
  // on. There are no parts when the file has no header.
  size_t Parts() const { return csv_ ? parts_.size() : 1; }
  size_t PartFirstRow(size_t i) const { return csv_ ? parts_[i].second : 0; }
  // Reads part i into `table` with cells in `store`, which keep their
  // memory from part to part.
  support::Error EachOfPart(size_t i, Table& table, Store& store, const RowChunkFn& each) const;

 private:
  std::vector<std::string> columns_;
  size_t rows_ = 0;
  Table table_;
  std::unique_ptr<Input> csv_;
  // Where each part's records begin, and the number of its first row.
  std::vector<std::pair<size_t, size_t>> parts_;
  std::optional<std::vector<std::string>> nullValues_;
};

// Reads a file as LoadFile does, with the same errors.
support::Result<std::shared_ptr<FileRows>> ReadFileRows(const std::string& path, const std::string& format,
                                                        const std::optional<std::vector<std::string>>& nullValues);

}  // namespace tessvar::analysis
