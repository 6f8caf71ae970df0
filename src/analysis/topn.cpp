#include <fmt/format.h>
#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

#include "analysis/internal.h"
#include "analysis/loaders.h"
#include "analysis/ops.h"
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
  std::string order, rankField, shareField;

  bool begun = false;
  Error err;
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
  // Added to the input positions of the rows when another ranker absorbs
  // this one's (its rows counted from the start of its own range).
  uint32_t indexShift = 0;

  // Non-null values first; equal values keep input order; then by value.
  // The index decides every tie, so this is a strict total order.
  bool Before(const RankedRow& a, const RankedRow& b) const {
    const bool an = a.isNull(), bn = b.isNull();
    if (an || bn) return an == bn ? a.index < b.index : !an;
    if (a.value == b.value) return a.index < b.index;
    return asc ? a.value < b.value : a.value > b.value;
  }

  Error Begin(const Table& t);
  Error AddRow(const Value* row, size_t r, size_t offset = 0);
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
  if (order.empty()) order = "desc";
  if (order != "desc" && order != "asc") {
    return support::NewError(fmt::format("不支持的排序方式 {}，可选: desc, asc", support::Quote(order)));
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
  asc = order == "asc";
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
  Value* dst = TableAccess::Cells(kept).data() + size_t{slot} * kept.Width();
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
  CellVector& cells = TableAccess::Cells(kept);
  for (Value& v : cells) v = fresh->Copy(v);
  keptStore = std::move(fresh);
}

Error TopNRanker::State::AddRow(const Value* row, size_t r, size_t offset) {
  uint64_t h = 0;
  if (Error err = HashRowKey(row, groupCols, scratch, h)) {
    Error enc = support::WrapPrefix(err, "编码对齐键失败");
    return support::WrapPrefix(enc, fmt::format("第 {} 行", r + 1));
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
    return support::WrapPrefix(num.error(), fmt::format("第 {} 行字段 {}", r + 1, support::Quote(valueField)));
  }
  Group& part = parts[static_cast<size_t>(g)];
  if (!num->isNull) {
    part.sum += num->value;
    if (recordValues) part.values.push_back(num->value);
  }
  Offer(part, RankedRow{num->isNull ? std::nan("") : num->value, static_cast<uint32_t>(r), 0}, row, offset);
  return {};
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
  if (s.err) return;
  if (!s.begun) {
    s.begun = true;
    if ((s.err = s.Begin(chunk))) return;
  }
  for (size_t r = 0; r < chunk.RowCount(); ++r) {
    if ((s.err = s.AddRow(chunk.Row(r), firstRow + r))) return;
  }
}

void TopNRanker::RecordValues() { s_->recordValues = true; }

size_t TopNRanker::KeptRows() const { return s_->Slots(); }

void TopNRanker::Absorb(TopNRanker& later) {
  State& s = *s_;
  State& o = *later.s_;
  if (s.err || !o.begun) return;
  if (!s.begun) {
    s.begun = true;
    if ((s.err = s.Begin(Table(o.columns)))) return;
  }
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
    for (double v : from.values) part.sum += v;
    if (s.recordValues) part.values.insert(part.values.end(), from.values.begin(), from.values.end());
    for (State::RankedRow rr : from.best) {
      rr.index += o.indexShift;
      if (o.byOffset) {
        s.Offer(part, rr, nullptr, o.slotOffsets[rr.slot]);
      } else {
        s.Offer(part, rr, o.kept.Row(rr.slot), 0);
      }
    }
  }
  // The later rows' first fault is the first one of all.
  if (o.err) s.err = o.err;
}

support::Result<Table> TopNRanker::Finish() {
  State& s = *s_;
  if (!s.begun) Add(Table(), 0);
  if (s.err) return s.err;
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
        // The record was read soundly before; the check only keeps a broken
        // promise from reading past it.
        if (!ReadCSVRecordAt(*s.whole, s.slotOffsets[rr.slot], w, *s.nulls, *records, row)) {
          std::fill(row, row + w, Value());
        }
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

struct TopNRanges {
  // The one-pass road of TopNFile; nothing when it does not apply or met
  // a fault, which the ordinary road then reports as it always has.
  static std::optional<support::Result<Table>> Rank(const std::string& path, const std::string& format,
                                                    const std::optional<std::vector<std::string>>& nullValues,
                                                    const std::function<std::unique_ptr<TopNRanker>()>& make,
                                                    size_t threads, size_t rangeBytes);
};

std::optional<support::Result<Table>> TopNRanges::Rank(const std::string& path, const std::string& format,
                                                       const std::optional<std::vector<std::string>>& nullValues,
                                                       const std::function<std::unique_ptr<TopNRanker>()>& make,
                                                       size_t threads, size_t rangeBytes) {
  std::shared_ptr<Input> in = ReadCSVFileWhole(path, format);
  if (!in) return std::nullopt;
  std::vector<std::string> columns;
  if (!ReadCSVHeader(*in, columns)) return std::nullopt;
  if (in->end - in->pos < rangeBytes) return std::nullopt;
  // A cut inside a quoted field sends the file on the ordinary road.
  const std::vector<size_t> starts = RangeStarts(*in, threads);
  const size_t runs = starts.size();
  const Table header(columns);
  std::vector<std::unique_ptr<TopNRanker>> rankers(runs);
  for (size_t k = 0; k < runs; ++k) {
    rankers[k] = make();
    if (k > 0) rankers[k]->RecordValues();
    TopNRanker::State& s = *rankers[k]->s_;
    s.begun = true;
    if ((s.err = s.Begin(header))) return std::nullopt;
    s.byOffset = true;
    s.whole = in;
    s.nulls.emplace(nullValues);
  }
  const TopNRanker::State& first = *rankers[0]->s_;
  std::vector<size_t> cols = first.groupCols;
  cols.push_back(first.vc);
  std::vector<size_t> rows(runs);
  std::vector<char> sound(runs);
  RunTogether(runs, [&](size_t k) {
    TopNRanker::State& s = *rankers[k]->s_;
    Input view(*in, starts[k], in->end);
    size_t r = 0;
    auto add = [&](const Value* row, size_t offset) { return !(s.err = s.AddRow(row, r++, offset)); };
    sound[k] = ScanCSVRange(view, columns.size(), k + 1 < runs ? starts[k + 1] : std::string::npos, cols, *s.nulls, add,
                            rows[k]);
  });
  for (size_t k = 0; k < runs; ++k) {
    if (!sound[k] || rankers[k]->s_->err) return std::nullopt;
  }
  size_t before = rows[0];
  for (size_t k = 1; k < runs; ++k) {
    rankers[k]->s_->indexShift = static_cast<uint32_t>(before);
    before += rows[k];
    rankers[0]->Absorb(*rankers[k]);
    rankers[k].reset();
  }
  return rankers[0]->Finish();
}

support::Result<Table> TopNFile(const std::string& path, const std::string& format,
                                const std::optional<std::vector<std::string>>& nullValues,
                                const std::function<std::unique_ptr<TopNRanker>()>& make, size_t threads,
                                size_t rangeBytes) {
  if (threads == 0) threads = ProcessorsToUse();
  std::unique_ptr<TopNRanker> ranker = make();
  // Up to this size a file is held while its parts are ranked; a larger one
  // (or one of unknown size) is read in pieces in bounded memory.
  constexpr off_t kHeldBytes = off_t{256} << 20;
  struct stat st {};
  if (threads < 2 || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kHeldBytes) {
    // Only the rows ranked first so far are kept while the input is read.
    if (Error err = LoadFileChunks(path, format, nullValues,
                                   [&](const Table& chunk, size_t first) { ranker->Add(chunk, first); })) {
      return err;
    }
    return ranker->Finish();
  }
  // A file too small to hold rangeBytes of records is not read for nothing.
  if (static_cast<uint64_t>(st.st_size) >= rangeBytes) {
    if (auto ranked = TopNRanges::Rank(path, format, nullValues, make, threads, rangeBytes)) return std::move(*ranked);
  }
  // The file is read and checked whole, then runs of its parts are ranked
  // on threads of their own and merged in order.
  auto read = ReadFileRows(path, format, nullValues);
  if (!read.ok()) return read.error();
  const FileRows& rows = **read;
  const size_t parts = rows.Parts();
  const size_t runs = std::max<size_t>(1, std::min(threads, parts));
  std::vector<std::unique_ptr<TopNRanker>> rankers(runs);
  rankers[0] = std::move(ranker);
  for (size_t k = 1; k < runs; ++k) {
    rankers[k] = make();
    rankers[k]->RecordValues();
  }
  // When the heaps take in most rows (a limit near the partitions' sizes,
  // or partitions of a row or two), every run would keep a copy of most of
  // its rows and merging would copy them again: once a run's second or a
  // later part adds more than half its rows to the kept ones, the runs stop
  // and one ranker takes all the rows.
  std::vector<Error> failed(runs);
  std::atomic<bool> crowded{false};
  RunTogether(runs, [&](size_t k) {
    FileRows::PartMemory memory;
    const size_t begin = parts * k / runs, end = parts * (k + 1) / runs;
    for (size_t p = begin; p < end && !failed[k] && !crowded; ++p) {
      const size_t keptBefore = rankers[k]->KeptRows();
      size_t added = 0;
      failed[k] = rows.EachOfPart(p, memory, [&](const Table& chunk, size_t first) {
        rankers[k]->Add(chunk, rows.PartFirstRow(p) + first);
        added += chunk.RowCount();
      });
      if (p > begin && (rankers[k]->KeptRows() - keptBefore) * 2 > added) crowded = true;
    }
  });
  for (const Error& err : failed) {
    if (err) return err;
  }
  if (crowded) {
    rankers.clear();
    ranker = make();
    if (Error err = rows.Each([&](const Table& chunk, size_t first) { ranker->Add(chunk, first); })) return err;
    return ranker->Finish();
  }
  for (size_t k = 1; k < runs; ++k) {
    rankers[0]->Absorb(*rankers[k]);
    rankers[k].reset();
  }
  return rankers[0]->Finish();
}

support::Result<Table> TopN(const Table& t, const std::vector<std::string>& groupBy, const std::string& valueField,
                            int64_t limit, SortOrder order, std::string rankField, const std::string& shareField) {
  TopNRanker ranker(groupBy, valueField, limit, std::move(order), std::move(rankField), shareField);
  ranker.Add(t, 0);
  return ranker.Finish();
}

}  // namespace tessvar::analysis
