// The one row source of a result, and the results built on it.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "analysis/internal.h"
#include "analysis/ops.h"

namespace tessvar::analysis {

namespace {

// About a megabyte of document a run: a part's text stays small, and there
// are enough runs to keep every thread busy.
constexpr size_t kRunRows = 4096;
// The rows of a join gathered at a time: their cells stay in the
// processor's cache until they are written.
constexpr size_t kGatherRows = 64;

const std::shared_ptr<const std::vector<std::string>>& NoColumns() {
  static const auto none = std::make_shared<const std::vector<std::string>>();
  return none;
}

support::Error CheckCells(const Value* cells, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (cells[i].kind() == Kind::Float && !std::isfinite(cells[i].floatValue())) {
      return UnsupportedFloat(cells[i].floatValue());
    }
  }
  return {};
}

}  // namespace

RowSource::RowSource() : columns_(NoColumns()), runRows_(kRunRows) {}

RowSource::RowSource(Table table)
    : rows_(table.RowCount()), runRows_(kRunRows), table_(std::make_shared<const Table>(std::move(table))) {
  columns_ = std::shared_ptr<const std::vector<std::string>>(table_, &table_->Columns());
}

RowSource::RowSource(std::shared_ptr<const JoinedRows> rows)
    : rows_(rows->RowCount()), runRows_(kRunRows), joined_(std::move(rows)) {
  columns_ = std::shared_ptr<const std::vector<std::string>>(joined_, &joined_->Columns());
}

RowSource::RowSource(std::shared_ptr<const FileRows> rows) : rows_(rows->RowCount()), runRows_(kRunRows) {
  if (const Table* held = rows->Held()) {
    // A JSON file's rows are a table of their own.
    table_ = std::shared_ptr<const Table>(rows, held);
    columns_ = std::shared_ptr<const std::vector<std::string>>(rows, &held->Columns());
  } else {
    columns_ = std::shared_ptr<const std::vector<std::string>>(rows, &rows->Columns());
    file_ = std::move(rows);
  }
}

RowSource RowSource::WithRunRows(size_t runRows) const {
  RowSource out = *this;
  out.runRows_ = runRows ? runRows : kRunRows;
  return out;
}

size_t RowSource::Parts() const {
  if (file_) return file_->Parts();
  return std::max<size_t>(1, (rows_ + runRows_ - 1) / runRows_);
}

support::Error RowSource::EachOfPart(size_t i, Memory& memory, const RowPieceFn& each) const {
  assert(i < Parts());
  const size_t w = Width();
  if (file_) {
    const size_t base = file_->PartFirstRow(i);
    support::Error failed;
    support::Error read = file_->EachOfPart(i, memory.table, memory.store, [&](const Table& chunk, size_t first) {
      if (!failed && chunk.RowCount()) failed = each(chunk.Row(0), chunk.RowCount(), base + first);
    });
    // The file is parsed again from bytes that were checked when it was
    // read first, so the reading fails only as that one did.
    return failed ? failed : read;
  }
  const size_t from = i * runRows_, to = std::min(rows_, from + runRows_);
  if (table_) return from < to ? each(table_->Row(from), to - from, from) : support::Error();
  memory.cells.resize(kGatherRows * w);
  for (size_t at = from; at < to; at += kGatherRows) {
    const size_t n = std::min(kGatherRows, to - at);
    for (size_t k = 0; k < n; ++k) {
      // The input rows of the next piece are fetched while this one is
      // gathered (encoding the 1M x 1M inner join of bench/analyze on two
      // processors: 0.54 s with this, 0.67 s without).
      if (at + k + kGatherRows < to) joined_->Prefetch(at + k + kGatherRows);
      joined_->Fill(at + k, memory.cells.data() + k * w);
    }
    if (support::Error err = each(memory.cells.data(), n, at)) return err;
  }
  return {};
}

support::Error RowSource::CheckEncodable() const {
  // Rows read from a CSV file hold texts and nulls only.
  if (file_) return {};
  if (table_) return CheckCells(table_->RowCount() ? table_->Row(0) : nullptr, table_->RowCount() * Width());
  if (!joined_->InputsHoldFloats()) return {};
  std::vector<Value> row(Width());
  for (size_t r = 0; r < rows_; ++r) {
    joined_->Fill(r, row.data());
    if (support::Error err = CheckCells(row.data(), row.size())) return err;
  }
  return {};
}

namespace {

Result NewResult(std::string operation, RowSource rows, support::Json metadata) {
  Result r;
  r.SchemaVersion = "analysis/v1";
  r.Operation = std::move(operation);
  r.Columns = rows.Columns();
  r.RowCount = rows.RowCount();
  r.Rows = std::move(rows);
  r.Metadata = metadata.is_object() ? std::move(metadata) : support::Json::object();
  return r;
}

}  // namespace

Result NewResult(std::string operation, Table table, support::Json metadata) {
  return NewResult(std::move(operation), RowSource(std::move(table)), std::move(metadata));
}

Result NewResult(std::string operation, std::shared_ptr<FileRows> rows, support::Json metadata) {
  return NewResult(std::move(operation), RowSource(std::shared_ptr<const FileRows>(std::move(rows))),
                   std::move(metadata));
}

Result NewResult(std::string operation, JoinedRows rows, support::Json metadata) {
  return NewResult(std::move(operation), RowSource(std::make_shared<const JoinedRows>(std::move(rows))),
                   std::move(metadata));
}

}  // namespace tessvar::analysis
