#include <fmt/format.h>
#include <sys/stat.h>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <memory>

#include "analysis/internal.h"
#include "analysis/loaders.h"
#include "analysis/ops.h"
#include "analysis/records.h"
#include "analysis/rowkey.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::analysis {

namespace {

using support::Error;

}  // namespace

struct TopNRanker::State {
  // Sixteen bytes, since the heaps move them about: values are finite, so a
  // null is held as NaN. Nested, so that no field of State has a type of an
  // anonymous namespace.
  struct RankedRow {
    double value;
    uint32_t index;  // position in the input
    uint32_t slot;   // the kept copy of the row
    bool isNull() const { return std::isnan(value); }
  };

  // The call's options.
  std::vector<std::string> groupBy;
  std::string valueField;
  int64_t limit;
  SortOrder order = "";
  std::string rankField, shareField;

  bool begun = false;
  Error err;  // of the options
  // The first row that could not be ranked: its number among the rows
  // given (before `firstRow` is added), and why.
  struct RowFault {
    size_t row;
    Error cause;
    bool key;  // its key could not be encoded (else its value is no number)
  };
  std::optional<RowFault> rowFault;
  bool Failed() const { return err || rowFault; }
  // The error, the rows given counted from `firstRow`.
  Error Failure(size_t firstRow) const {
    if (err || !rowFault) return err;
    const size_t row = rowFault->row + firstRow + 1;
    if (rowFault->key) {
      return support::WrapPrefix(support::WrapPrefix(rowFault->cause, "编码对齐键失败"), fmt::format("第 {} 行", row));
    }
    return support::WrapPrefix(rowFault->cause, fmt::format("第 {} 行字段 {}", row, support::Quote(valueField)));
  }
  std::vector<std::string> columns;  // of the input
  size_t vc = 0;
  std::vector<size_t> groupCols;
  bool asc = false, withShare = false;

  // One pass keeps, for each partition (in order of first appearance), its
  // total in input order and its `limit` first rows in a heap whose top is
  // the last of them; rows outside every heap are never stored.
  struct Group {
    double sum = 0;
    std::vector<RankedRow> best;
    // With recordValues: the non-null values in input order, so that a
    // ranker of earlier rows can add them to its total one by one.
    std::vector<double> values;
  };
  bool recordValues = false;
  std::vector<Group> parts;
  // The key cells of each partition's first row, which the index compares.
  Table keys;
  std::shared_ptr<Store> keyStore = std::make_shared<Store>();
  std::vector<size_t> keyCols;
  std::unique_ptr<RowIndex> index;
  // Copies of the rows in the heaps: a row pushed out leaves its slot to the
  // row that replaces it, and its bytes behind until the store is rebuilt.
  Table kept;
  std::shared_ptr<Store> keptStore = std::make_shared<Store>();
  std::vector<size_t> slotBytes;
  size_t liveBytes = 0;
  std::string scratch;
  // Ranking a file read whole: a slot holds the offset of its record in
  // `whole` instead of a copy of its cells, and only the kept records are
  // parsed whole, at the end.
  bool byOffset = false;
  std::vector<size_t> slotOffsets;
  std::shared_ptr<const Input> whole;
  std::optional<NullSet> nulls;

  // Non-null values first; equal values keep input order; then by value.
  // The index decides every tie, so this is a strict total order.
  bool Before(const RankedRow& a, const RankedRow& b) const {
    const bool an = a.isNull(), bn = b.isNull();
    if (an || bn) return an == bn ? a.index < b.index : !an;
    if (a.value == b.value) return a.index < b.index;
    return asc ? a.value < b.value : a.value > b.value;
  }

  Error Begin(const Table& t);
  // False, the fault noted, when the row cannot be ranked.
  bool AddRow(const Value* row, size_t r, size_t offset = 0);
  // Puts a row (or, by offset, its record) into a partition's heap when it
  // ranks among its first.
  void Offer(Group& part, RankedRow rr, const Value* row, size_t offset);
  void Keep(const Value* row, uint32_t slot, size_t offset);
  size_t Slots() const { return byOffset ? slotOffsets.size() : kept.RowCount(); }
  void Rebuild();
};

Error TopNRanker::State::Begin(const Table& t) {
  auto found = t.ColumnIndex(valueField);
  if (!found) return support::NewError(fmt::format("排序字段 {} 不存在", support::Quote(valueField)));
  vc = *found;
  for (const auto& g : groupBy) {
    auto c = t.ColumnIndex(g);
    if (!c) return support::NewError(fmt::format("分组字段 {} 不存在", support::Quote(g)));
    groupCols.push_back(*c);
  }
  if (limit < 1) return support::NewError("limit 必须大于 0");
  if (!order.known()) {
    return support::NewError(fmt::format("不支持的排序方式 {}，可选: desc, asc", support::Quote(order.text())));
  }
  if (rankField.empty()) rankField = "rank";
  if (t.HasColumn(rankField)) {
    return support::NewError(fmt::format("排名输出字段 {} 已存在；请使用新字段名", support::Quote(rankField)));
  }
  withShare = !support::TrimSpace(shareField).empty();
  if (withShare) {
    if (shareField == rankField) return support::NewError("排名字段和占比字段不能相同");
    if (t.HasColumn(shareField)) {
      return support::NewError(fmt::format("占比输出字段 {} 已存在；请使用新字段名", support::Quote(shareField)));
    }
  }
  asc = order.value() == Order::Asc;
  columns = t.Columns();
  kept = Table(columns);
  std::vector<std::string> keyNames;
  for (size_t i = 0; i < groupCols.size(); ++i) {
    keyNames.push_back(std::to_string(i));
    keyCols.push_back(i);
  }
  keys = Table(std::move(keyNames));
  index = std::make_unique<RowIndex>(keys, keyCols, size_t{1} << 12);
  return {};
}

void TopNRanker::State::Keep(const Value* row, uint32_t slot, size_t offset) {
  if (byOffset) {
    if (slot == slotOffsets.size()) {
      slotOffsets.push_back(offset);
    } else {
      slotOffsets[slot] = offset;
    }
    return;
  }
  if (slot == kept.RowCount()) {
    kept.AppendEmptyRow();
    slotBytes.push_back(0);
  }
  Value* dst = kept.MutableRow(slot);
  size_t bytes = 0;
  for (size_t i = 0; i < kept.Width(); ++i) {
    dst[i] = keptStore->Copy(row[i]);
    if (row[i].kind() == Kind::Text || row[i].kind() == Kind::Number) bytes += row[i].text().size() + 2;
  }
  liveBytes += bytes - slotBytes[slot];
  slotBytes[slot] = bytes;
  // Rebuilt once most of the store is rows pushed out: every row copied
  // costs at most a constant number of copies in all.
  if (keptStore->Footprint() > (size_t{4} << 20) && keptStore->Footprint() > 4 * liveBytes) Rebuild();
}

void TopNRanker::State::Rebuild() {
  auto fresh = std::make_shared<Store>();
  for (size_t r = 0; r < kept.RowCount(); ++r) {
    Value* row = kept.MutableRow(r);
    for (size_t i = 0; i < kept.Width(); ++i) row[i] = fresh->Copy(row[i]);
  }
  keptStore = std::move(fresh);
}

bool TopNRanker::State::AddRow(const Value* row, size_t r, size_t offset) {
  uint64_t h = 0;
  if (Error err = HashRowKey(row, groupCols, scratch, h)) {
    rowFault = RowFault{r, std::move(err), true};
    return false;
  }
  int64_t g = index->Find(row, groupCols, h);
  if (g < 0) {
    Value* key = keys.AppendEmptyRow();
    for (size_t i = 0; i < groupCols.size(); ++i) key[i] = keyStore->Copy(row[groupCols[i]]);
    (void)index->Insert(static_cast<uint32_t>(keys.RowCount() - 1), h);  // a new key: added
    g = static_cast<int64_t>(parts.size());
    parts.emplace_back();
  }
  auto num = NumericValue(row[vc]);
  if (!num) {
    rowFault = RowFault{r, num.error(), false};
    return false;
  }
  Group& part = parts[static_cast<size_t>(g)];
  if (!num->isNull) {
    part.sum += num->value;
    if (recordValues) part.values.push_back(num->value);
  }
  Offer(part, RankedRow{num->isNull ? std::nan("") : num->value, static_cast<uint32_t>(r), 0}, row, offset);
  return true;
}

void TopNRanker::State::Offer(Group& part, RankedRow rr, const Value* row, size_t offset) {
  auto before = [this](const RankedRow& a, const RankedRow& b) { return Before(a, b); };
  if (part.best.size() < static_cast<uint64_t>(limit)) {
    rr.slot = static_cast<uint32_t>(Slots());
    Keep(row, rr.slot, offset);
    part.best.push_back(rr);
    std::push_heap(part.best.begin(), part.best.end(), before);
  } else if (before(rr, part.best.front())) {
    std::pop_heap(part.best.begin(), part.best.end(), before);
    rr.slot = part.best.back().slot;
    Keep(row, rr.slot, offset);
    part.best.back() = rr;
    std::push_heap(part.best.begin(), part.best.end(), before);
  }
}

TopNRanker::TopNRanker(std::vector<std::string> groupBy, std::string valueField, int64_t limit, SortOrder order,
                       std::string rankField, std::string shareField)
    : s_(std::make_unique<State>()) {
  s_->groupBy = std::move(groupBy);
  s_->valueField = std::move(valueField);
  s_->limit = limit;
  s_->order = std::move(order);
  s_->rankField = std::move(rankField);
  s_->shareField = std::move(shareField);
}

TopNRanker::~TopNRanker() = default;

void TopNRanker::Add(const Table& chunk, size_t firstRow) {
  State& s = *s_;
  if (s.Failed()) return;
  if (!s.begun) {
    s.begun = true;
    if ((s.err = s.Begin(chunk))) return;
  }
  for (size_t r = 0; r < chunk.RowCount(); ++r) {
    if (!s.AddRow(chunk.Row(r), firstRow + r)) return;
  }
}

void TopNRanker::RecordValues() { s_->recordValues = true; }

bool TopNRanker::RankRecordsOf(std::shared_ptr<const Input> whole, const std::vector<std::string>& columns,
                               const std::optional<std::vector<std::string>>& nullValues) {
  State& s = *s_;
  assert(!s.begun);
  s.begun = true;
  if ((s.err = s.Begin(Table(columns)))) return false;
  s.byOffset = true;
  s.whole = std::move(whole);
  s.nulls.emplace(nullValues);
  return true;
}

std::vector<size_t> TopNRanker::ReadColumns() const {
  std::vector<size_t> cols = s_->groupCols;
  cols.push_back(s_->vc);
  return cols;
}

void TopNRanker::AddRecord(const Value* row, size_t r, size_t offset) {
  State& s = *s_;
  assert(s.byOffset);
  if (!s.Failed()) (void)s.AddRow(row, r, offset);
}

bool TopNRanker::Failed() const { return s_->Failed(); }

void TopNRanker::Absorb(TopNRanker& later, size_t firstRow) {
  State& s = *s_;
  State& o = *later.s_;
  if (s.Failed() || !o.begun) return;
  if (!s.begun) {
    s.begun = true;
    if ((s.err = s.Begin(Table(o.columns)))) return;
  }
  assert(s.byOffset == o.byOffset);
  // Partitions in order of first appearance: this ranker's, then the later
  // one's new ones in its order. A total goes on in input order, and the
  // first rows of the union are the first of both heaps' rows.
  for (size_t g = 0; g < o.parts.size(); ++g) {
    State::Group& from = o.parts[g];
    const Value* key = o.keys.Row(o.index->RowOf(g));
    uint64_t h = 0;
    (void)HashRowKey(key, o.keyCols, s.scratch, h);  // hashed before, so encodable
    int64_t at = s.index->Find(key, o.keyCols, h);
    if (at < 0) {
      Value* copy = s.keys.AppendEmptyRow();
      for (size_t i = 0; i < s.keyCols.size(); ++i) copy[i] = s.keyStore->Copy(key[i]);
      (void)s.index->Insert(static_cast<uint32_t>(s.keys.RowCount() - 1), h);
      at = static_cast<int64_t>(s.parts.size());
      s.parts.emplace_back();
    }
    State::Group& part = s.parts[static_cast<size_t>(at)];
    assert(o.recordValues);
    for (double v : from.values) part.sum += v;
    if (s.recordValues) part.values.insert(part.values.end(), from.values.begin(), from.values.end());
    for (State::RankedRow rr : from.best) {
      rr.index += static_cast<uint32_t>(firstRow);
      if (o.byOffset) {
        s.Offer(part, rr, nullptr, o.slotOffsets[rr.slot]);
      } else {
        s.Offer(part, rr, o.kept.Row(rr.slot), 0);
      }
    }
  }
  // The later rows' first fault is the first one of all.
  if (o.Failed()) s.err = o.Failure(firstRow);
}

support::Result<Table> TopNRanker::Finish() {
  State& s = *s_;
  if (!s.begun) Add(Table(), 0);
  if (s.Failed()) return s.Failure(0);
  std::vector<std::string> columns = AppendColumn(s.columns, s.rankField);
  if (s.withShare) columns = AppendColumn(columns, s.shareField);
  for (size_t g = 0; g < s.parts.size(); ++g) {
    // Values are finite, so a total that stops being finite stays so.
    if (!std::isfinite(s.parts[g].sum)) {
      std::string key;
      (void)AppendRowKey(key, s.keys.Row(s.index->RowOf(g)), s.keyCols);  // hashed above, so encodable
      return support::NewError(fmt::format("分组 {} 的数值合计不是有限数值", key));
    }
  }
  Table out(std::move(columns));
  out.KeepStore(s.keptStore);
  auto store = std::make_shared<Store>();
  // The kept records parsed again: unquoted fields point into the input.
  auto records = std::make_shared<Store>();
  if (s.byOffset) records->Hold(s.whole);
  const size_t w = s.kept.Width();
  auto before = [&s](const State::RankedRow& a, const State::RankedRow& b) { return s.Before(a, b); };
  for (State::Group& part : s.parts) {
    std::sort_heap(part.best.begin(), part.best.end(), before);
    const double sum = part.sum;
    for (size_t k = 0; k < part.best.size(); ++k) {
      const State::RankedRow& rr = part.best[k];
      Value* row = out.AppendEmptyRow();
      if (s.byOffset) {
        // The record was read soundly when it was ranked.
        [[maybe_unused]] const bool sound =
            ReadCSVRecordAt(*s.whole, s.slotOffsets[rr.slot], w, *s.nulls, *records, row);
        assert(sound);
      } else {
        const Value* in = s.kept.Row(rr.slot);
        std::copy(in, in + w, row);
      }
      row[w] = Value::Int(static_cast<int64_t>(k + 1));
      if (s.withShare && !rr.isNull() && sum != 0) row[w + 1] = store->Float(rr.value / sum);
    }
  }
  out.KeepStore(std::move(store));
  out.KeepStore(std::move(records));
  return out;
}

namespace {

// Policy of the record loop: ranks each record of a file held whole by the
// cells of the columns the ranking reads.
struct RankRecords {
  std::unique_ptr<TopNRanker> ranker;
  const std::vector<size_t>* cols;
  const NullSet* nulls;
  std::vector<Value> row;
  // Quoted fields of those columns, kept only while their record is ranked.
  std::unique_ptr<Store> store = std::make_unique<Store>();
  bool Record(const CsvReader& reader, size_t r) {
    // After a fault of its own the ranker takes no more rows, but the file
    // is read on: a fault of the file comes first.
    if (ranker->Failed()) return true;
    for (size_t c : *cols) row[c] = FieldCell(reader, c, *nulls, *store, true);
    ranker->AddRecord(row.data(), r, reader.start());
    if (store->Footprint() > (size_t{1} << 20)) store->Reset();
    return true;
  }
};

// Policy of the record loop: only checks the records.
struct CheckRecords {
  bool Record(const CsvReader&, size_t) { return true; }
};

}  // namespace

support::Result<Table> TopNFile(const std::string& path, const std::string& format,
                                const std::optional<std::vector<std::string>>& nullValues,
                                const std::function<std::unique_ptr<TopNRanker>()>& make, size_t threads,
                                size_t rangeBytes) {
  if (threads == 0) threads = ProcessorsToUse();
  // Up to this size a CSV file is held while it is ranked; a larger one (or
  // one of unknown size, or a JSON file) is read in pieces.
  constexpr off_t kHeldBytes = off_t{256} << 20;
  struct stat st {};
  std::shared_ptr<Input> whole;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kHeldBytes) {
    whole = ReadCSVFileWhole(path, format);
  }
  if (!whole) {
    // Only the rows ranked first so far are kept while the input is read.
    std::unique_ptr<TopNRanker> ranker = make();
    if (Error err = LoadFileChunks(path, format, nullValues,
                                   [&](const Table& chunk, size_t first) { ranker->Add(chunk, first); })) {
      return err;
    }
    return ranker->Finish();
  }

  std::vector<std::string> columns;
  bool none = false;
  size_t lines = 0;
  if (Error err = ReadCSVHeader(*whole, columns, none, lines)) return err;
  std::unique_ptr<TopNRanker> first = make();
  if (none) return first->Finish();
  const size_t width = columns.size();
  const size_t body = whole->end - whole->pos;
  const size_t ranges = rangeBytes == 0 ? threads : std::clamp<size_t>(body / rangeBytes, 1, threads);
  if (!first->RankRecordsOf(whole, columns, nullValues)) {
    // Options that do not fit the columns: a fault of the file comes first.
    RangesRead<CheckRecords> check =
        ReadInRanges<CheckRecords>(*whole, width, ranges, lines, [](size_t) { return CheckRecords{}; });
    if (check.fault) return check.fault;
    return first->Finish();
  }
  // The file's ranges are ranked on threads, each range's rows counted from
  // its first, and merged in order.
  const std::vector<size_t> cols = first->ReadColumns();
  const NullSet nulls(nullValues);
  RangesRead<RankRecords> read = ReadInRanges<RankRecords>(*whole, width, ranges, lines, [&](size_t k) {
    RankRecords policy{make(), &cols, &nulls, std::vector<Value>(width)};
    [[maybe_unused]] const bool fits = policy.ranker->RankRecordsOf(whole, columns, nullValues);
    assert(fits);  // the same options as the first ranker's
    if (k > 0) policy.ranker->RecordValues();
    return policy;
  });
  if (read.fault) return read.fault;
  TopNRanker& merged = *read.ranges[0].policy.ranker;
  for (size_t k = 1; k < read.ranges.size(); ++k) {
    merged.Absorb(*read.ranges[k].policy.ranker, read.firstRows[k]);
    read.ranges[k].policy.ranker.reset();
  }
  return merged.Finish();
}

support::Result<Table> TopN(const Table& t, const std::vector<std::string>& groupBy, const std::string& valueField,
                            int64_t limit, SortOrder order, std::string rankField, const std::string& shareField) {
  TopNRanker ranker(groupBy, valueField, limit, std::move(order), std::move(rankField), shareField);
  ranker.Add(t, 0);
  return ranker.Finish();
}

}  // namespace tessvar::analysis
