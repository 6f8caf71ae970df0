// A single-pass reader of comma-separated records: quoted fields may hold
// commas, line breaks and doubled quotes; a carriage return before a line
// feed is dropped; empty lines are skipped; records may differ in width.
#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

#include "analysis/loaders.h"

namespace tessvar::analysis {

namespace {

constexpr std::array<bool, 256> kStop = [] {
  std::array<bool, 256> t{};
  t[','] = t['\n'] = t['"'] = true;
  return t;
}();

enum class Step { Record, NeedMore, End, Failed };

struct Field {
  bool scratch;
  size_t off;  // into the buffer (from its start) or into the scratch text
  size_t len;
};

class CsvReader {
 public:
  explicit CsvReader(Input& in) : in_(in) {}

  // Reads the next record into fields(); false at the end of the input or
  // on an error (then err() is set).
  bool Next() {
    for (;;) {
      Step s = Parse();
      if (s == Step::Record) return true;
      if (s == Step::End || s == Step::Failed) return false;
      if (in_.err()) {
        err_ = in_.err();
        return false;
      }
      // The record runs past the buffered bytes: read on and parse it again.
      if (!in_.More() && in_.err()) {
        err_ = in_.err();
        return false;
      }
    }
  }

  size_t size() const { return count_; }
  std::string_view field(size_t i) const {
    const Field& f = fields_[i];
    return f.scratch ? std::string_view(scratch_).substr(f.off, f.len) : std::string_view(in_.data() + f.off, f.len);
  }
  // Whether field i is the input's own bytes (it was not quoted).
  bool InPlace(size_t i) const { return !fields_[i].scratch; }
  const support::Error& err() const { return err_; }

 private:
  Step Fail(const char* at, const char* recordStart, size_t lineAtError, const char* what) {
    const char* lineStart = at;
    while (lineStart > recordStart && lineStart[-1] != '\n') --lineStart;
    err_ = support::NewError(fmt::format("parse error on line {}, column {}: {}", lineAtError,
                                         static_cast<size_t>(at - lineStart) + 1, what));
    return Step::Failed;
  }

  Step Parse() {
    const char* base = in_.data();
    const char* s = base + in_.pos;
    const char* e = base + in_.end;
    const bool eof = in_.eof();
    size_t lines = line_;
    count_ = 0;
    scratch_.clear();

    // Empty lines (a lone carriage return at the very end counts as one).
    for (;;) {
      if (s == e) {
        if (!eof) return Step::NeedMore;
        in_.pos = in_.end;
        line_ = lines;
        return Step::End;
      }
      if (*s == '\n') {
        ++s;
        ++lines;
        continue;
      }
      if (*s == '\r') {
        if (s + 1 == e) {
          if (!eof) return Step::NeedMore;
          ++s;
          continue;
        }
        if (s[1] == '\n') {
          s += 2;
          ++lines;
          continue;
        }
      }
      break;
    }

    const char* record = s;
    auto done = [&](const char* next) {
      in_.pos = static_cast<size_t>(next - base);
      line_ = lines;
      return Step::Record;
    };
    auto push = [&](const char* from, const char* to) {
      Add({false, static_cast<size_t>(from - base), static_cast<size_t>(to - from)});
    };

    for (;;) {
      if (s < e && *s == '"') {
        const char* open = s;
        size_t off = scratch_.size();
        ++s;
        for (;;) {
          const char* q = s;
          while (q < e && *q != '"' && *q != '\r' && *q != '\n') ++q;
          scratch_.append(s, q);
          s = q;
          if (s == e) {
            if (!eof) return Step::NeedMore;
            return Fail(open, record, lines + 1, "extraneous or missing \" in quoted-field");
          }
          if (*s == '\n') {
            scratch_.push_back('\n');
            ++s;
            ++lines;
            continue;
          }
          if (*s == '\r') {
            if (s + 1 == e && !eof) return Step::NeedMore;
            if (s + 1 < e && s[1] == '\n') {
              scratch_.push_back('\n');
              s += 2;
              ++lines;
              continue;
            }
            if (s + 1 == e) return Fail(open, record, lines + 1, "extraneous or missing \" in quoted-field");
            scratch_.push_back('\r');
            ++s;
            continue;
          }
          // A quote: doubled, or the end of the field.
          if (s + 1 == e) {
            if (!eof) return Step::NeedMore;
            Add({true, off, scratch_.size() - off});
            return done(e);
          }
          char n = s[1];
          if (n == '"') {
            scratch_.push_back('"');
            s += 2;
            continue;
          }
          Add({true, off, scratch_.size() - off});
          if (n == ',') {
            s += 2;
            break;
          }
          if (n == '\n') {
            ++lines;
            return done(s + 2);
          }
          if (n == '\r') {
            if (s + 2 == e) {
              if (!eof) return Step::NeedMore;
              return done(e);
            }
            if (s[2] == '\n') {
              ++lines;
              return done(s + 3);
            }
          }
          return Fail(s + 1, record, lines + 1, "extraneous or missing \" in quoted-field");
        }
        continue;
      }
      const char* q = s;
      while (q < e && !kStop[static_cast<unsigned char>(*q)]) ++q;
      if (q == e) {
        if (!eof) return Step::NeedMore;
        const char* fe = q;
        if (fe > s && fe[-1] == '\r') --fe;
        push(s, fe);
        return done(e);
      }
      if (*q == '"') return Fail(q, record, lines + 1, "bare \" in non-quoted-field");
      if (*q == ',') {
        push(s, q);
        s = q + 1;
        continue;
      }
      const char* fe = q;
      if (fe > s && fe[-1] == '\r') --fe;
      push(s, fe);
      ++lines;
      return done(q + 1);
    }
  }

  Input& in_;
  size_t line_ = 0;  // line feeds consumed before the current record
  // Fields of the current record: the first count_ of fields_, which only
  // grows, so that adding one is a store in the common case.
  void Add(const Field& f) {
    if (__builtin_expect(count_ == fields_.size(), 0)) Grow();
    fields_[count_++] = f;
  }
  [[gnu::noinline]] void Grow() { fields_.resize(fields_.size() * 2 + 16); }
  std::vector<Field> fields_;
  size_t count_ = 0;
  std::string scratch_;
  support::Error err_;
};

}  // namespace

namespace {

// Pieces of about half a megabyte of cells stay in the processor's cache
// while they are read and handed over.
constexpr size_t kChunkCells = size_t{1} << 16;

// What one reading of the records does besides building `table`.
struct Pass {
  // Hand the table over whenever it holds a piece of rows, then refill it
  // in the same memory, and once more with the rows left at the end.
  const RowChunkFn* each = nullptr;
  // Only check and count the records.
  size_t* count = nullptr;
  // With count: where the records start, and where each following piece of
  // rows begins (see CountCSV).
  std::vector<CSVPart>* parts = nullptr;
  // Records without a header line, of these columns.
  const std::vector<std::string>* columns = nullptr;
  // A store to fill (after forgetting what it held) instead of a new one,
  // with a table of the same columns whose memory is reused as well.
  Store* store = nullptr;
  // The input is read whole and outlives the rows: unquoted fields point
  // into its bytes instead of being copied.
  bool inPlace = false;
  // With count: rows per part (0: a piece's rows).
  size_t partRows = 0;
};

// The cell of field i of the record just read.
Value FieldCell(const CsvReader& reader, size_t i, const NullSet& nulls, Store& store, bool inPlace) {
  std::string_view f = reader.field(i);
  if (nulls.IsNull(f)) return Value();
  if (inPlace && reader.InPlace(i) && !f.empty() && f.size() <= Value::kMaxInPlace) {
    return Value::TextInPlace(f.data(), f.size());
  }
  return store.Text(f);
}

// The checked column names of the header record just read.
support::Error HeaderColumns(const CsvReader& reader, std::vector<std::string>& columns) {
  columns.reserve(reader.size());
  for (size_t i = 0; i < reader.size(); ++i) columns.emplace_back(reader.field(i));
  return ValidateColumns(columns);
}

size_t ChunkRows(size_t width) { return std::max<size_t>(1, kChunkCells / std::max<size_t>(1, width)); }

// Reads the header and the records into `table`; with no pass options every
// row stays.
support::Error ReadCSV(Input& in, const NullSet& nulls, Table& table, const Pass& pass = {}) {
  const RowChunkFn* each = pass.each;
  size_t* count = pass.count;
  CsvReader reader(in);
  if (pass.columns) {
    if (table.Columns() == *pass.columns) {
      TableAccess::Cells(table).clear();
      TableAccess::SetRowCount(table, 0);
    } else {
      table = Table(*pass.columns);
    }
  } else {
    if (!reader.Next()) {
      if (reader.err()) return support::WrapPrefix(reader.err(), "解析 CSV 失败");
      if (each) (*each)(table, 0);
      return {};
    }
    std::vector<std::string> columns;
    if (support::Error err = HeaderColumns(reader, columns)) return err;
    table = Table(std::move(columns));
  }

  std::shared_ptr<Store> owned = pass.store ? nullptr : std::make_shared<Store>();
  Store* store = pass.store ? pass.store : owned.get();
  if (pass.store) store->Reset();
  const size_t width = table.Width();
  const size_t chunkRows = ChunkRows(width);
  const size_t partRows = pass.partRows ? pass.partRows : chunkRows;
  if (pass.parts) pass.parts->push_back({in.pos, 0});
  if (each) table.Reserve(chunkRows);
  size_t first = 0;  // the number of the table's first row in the file
  // Growing row storage by doubling touches and copies memory many times
  // over; once a sample of records shows their size, reserve for the file.
  constexpr size_t kSample = 1024;
  for (size_t record = 2;; ++record) {
    // Each record takes at least one byte per field, which bounds the guess.
    if (!each && !count && record == kSample + 2) {
      table.Reserve(std::min(in.Estimate(kSample + 1), in.sizeHint() / width + 1));
    }
    if (!reader.Next()) {
      if (reader.err()) {
        return support::WrapPrefix(reader.err(), fmt::format("解析 CSV 第 {} 行失败", record));
      }
      break;
    }
    if (reader.size() != width) {
      return support::NewError(fmt::format("CSV 第 {} 行有 {} 列，表头有 {} 列", record, reader.size(), width));
    }
    if (count) {
      if (++*count % partRows == 0 && pass.parts) pass.parts->push_back({in.pos, *count});
      continue;
    }
    if (each && table.RowCount() == chunkRows) {
      (*each)(table, first);
      first += chunkRows;
      TableAccess::Cells(table).clear();
      TableAccess::SetRowCount(table, 0);
      store->Reset();
    }
    Value* row = TableAccess::AppendUnsetRows(table, 1);
    for (size_t i = 0; i < width; ++i) row[i] = FieldCell(reader, i, nulls, *store, pass.inPlace);
  }
  if (owned) table.KeepStore(std::move(owned));
  if (each) (*each)(table, first);
  return {};
}

}  // namespace

support::Result<Table> LoadCSV(Input& in, const NullSet& nulls) {
  Table table;
  if (support::Error err = ReadCSV(in, nulls, table)) return err;
  return table;
}

namespace {

// Below this many bytes of records, counting them on one thread is quick.
constexpr size_t kParallelCountBytes = size_t{1} << 20;

// The records of a view counted while they start before `stop` (all of them
// when stop is npos), with a part noted every `chunkRows` of them.
struct RangeCount {
  size_t rows = 0;
  std::vector<size_t> parts;
  bool ok = false;  // every record was sound and the last one ended at stop
};

void CountRange(Input& in, size_t width, size_t stop, size_t chunkRows, RangeCount& out) {
  CsvReader reader(in);
  out.parts.push_back(in.pos);
  while (stop == std::string::npos || in.pos < stop) {
    if (!reader.Next()) {
      out.ok = !reader.err() && stop == std::string::npos;
      return;
    }
    if (reader.size() != width) return;
    if (++out.rows % chunkRows == 0) out.parts.push_back(in.pos);
  }
  out.ok = in.pos == stop;
}

}  // namespace

std::vector<size_t> RangeStarts(const Input& in, size_t ranges) {
  const size_t body = in.pos;
  const char* data = in.data();
  std::vector<size_t> starts{body};
  for (size_t k = 1; k < ranges; ++k) {
    size_t cut = body + (in.end - body) / ranges * k;
    const void* nl = cut < in.end ? std::memchr(data + cut, '\n', in.end - cut) : nullptr;
    if (!nl) break;
    size_t at = static_cast<size_t>(static_cast<const char*>(nl) - data) + 1;
    if (at > starts.back() && at < in.end) starts.push_back(at);
  }
  return starts;
}

namespace {

// Counts the records after the header on several threads, each from the
// first line start after its share of the bytes. A line start may lie inside
// a quoted field, but the first range begins at a record, and a range whose
// records end exactly where the next one begins hands it a record start as
// well; any other outcome, or any fault, returns false, and the caller counts
// again on one thread for the errors and their line numbers.
bool CountInRanges(const Input& in, size_t width, size_t threads, size_t chunkRows, size_t& rows,
                   std::vector<CSVPart>& parts) {
  const std::vector<size_t> starts = RangeStarts(in, threads);
  std::vector<RangeCount> counts(starts.size());
  auto count = [&](size_t k) {
    Input view(in, starts[k], in.end);
    CountRange(view, width, k + 1 < starts.size() ? starts[k + 1] : std::string::npos, chunkRows, counts[k]);
  };
  RunTogether(starts.size(), count);

  rows = 0;
  for (const RangeCount& c : counts) {
    if (!c.ok) return false;
    for (size_t j = 0; j < c.parts.size(); ++j) {
      // A range whose rows fill its last part exactly ends at the next start.
      if (j > 0 && j + 1 == c.parts.size() && &c != &counts.back() && c.rows % chunkRows == 0) break;
      parts.push_back({c.parts[j], rows + j * chunkRows});
    }
    rows += c.rows;
  }
  return true;
}

}  // namespace

support::Error CountCSV(Input& in, std::vector<std::string>& columns, size_t& rows, std::vector<CSVPart>* parts,
                        size_t threads, size_t partRows) {
  const size_t start = in.pos;
  if (parts && threads > 1 && in.eof() && in.end - in.pos >= kParallelCountBytes) {
    CsvReader reader(in);
    if (reader.Next()) {
      std::vector<std::string> names;
      if (!HeaderColumns(reader, names) &&
          CountInRanges(in, names.size(), threads, partRows ? partRows : ChunkRows(names.size()), rows, *parts)) {
        columns = std::move(names);
        return {};
      }
    }
    parts->clear();
    in.pos = start;
  }
  Table table;
  rows = 0;
  Pass pass;
  pass.count = &rows;
  pass.parts = parts;
  pass.partRows = partRows;
  support::Error err = ReadCSV(in, NullSet(std::nullopt), table, pass);
  columns = table.Columns();
  return err;
}

support::Error ReadCSVChunks(Input& in, const NullSet& nulls, const RowChunkFn& each) {
  Table table;
  Pass pass;
  pass.each = &each;
  return ReadCSV(in, nulls, table, pass);
}

support::Error ReadCSVPart(Input& in, const std::vector<std::string>& columns, const NullSet& nulls, Table& table,
                           Store& store, const RowChunkFn& each) {
  Pass pass;
  pass.each = &each;
  pass.columns = &columns;
  pass.store = &store;
  pass.inPlace = true;
  return ReadCSV(in, nulls, table, pass);
}

namespace {

// Writes the cells of the `rows` records of a part the count accepted.
void FillPart(Input& part, size_t width, size_t rows, const NullSet& nulls, Store& store, Value* out) {
  CsvReader reader(part);
  for (size_t r = 0; r < rows; ++r, out += width) {
    // The bytes are the ones counted, so every record is there and sound;
    // the guard only keeps a broken promise from reading beyond the part.
    const bool sound = reader.Next() && reader.size() == width;
    for (size_t i = 0; i < width; ++i) out[i] = sound ? FieldCell(reader, i, nulls, store, true) : Value();
  }
}

}  // namespace

support::Result<Table> LoadCSVWhole(std::unique_ptr<Input> in, const NullSet& nulls, size_t threads, size_t partRows) {
  // A read error stays with the input, and the count reports it at the
  // record it cuts short, as reading on in order does.
  (void)in->ReadAll();
  std::vector<std::string> columns;
  size_t rows = 0;
  std::vector<CSVPart> parts;
  if (support::Error err = CountCSV(*in, columns, rows, &parts, threads, partRows)) return err;
  Table table(std::move(columns));
  if (parts.empty()) return table;
  const size_t width = table.Width();
  Value* cells = TableAccess::AppendUnsetRows(table, rows);
  // Each thread writes whole parts, first touching their pages itself.
  const size_t workers = std::max<size_t>(1, std::min(threads, parts.size()));
  std::vector<std::shared_ptr<Store>> stores(workers);
  std::atomic<size_t> next{0};
  RunTogether(workers, [&](size_t k) {
    try {
      stores[k] = std::make_shared<Store>();
      for (size_t i = next++; i < parts.size(); i = next++) {
        const bool last = i + 1 == parts.size();
        Input part(*in, parts[i].offset, last ? in->end : parts[i + 1].offset);
        const size_t n = (last ? rows : parts[i + 1].firstRow) - parts[i].firstRow;
        FillPart(part, width, n, nulls, *stores[k], cells + parts[i].firstRow * width);
      }
    } catch (...) {
      next = parts.size();  // the other threads stop at their next part
      throw;
    }
  });
  // The in-place texts point into the input's bytes.
  stores[0]->Hold(std::shared_ptr<const Input>(std::move(in)));
  for (auto& s : stores) table.KeepStore(std::move(s));
  return table;
}

bool ReadCSVHeader(Input& in, std::vector<std::string>& columns) {
  CsvReader reader(in);
  return reader.Next() && !HeaderColumns(reader, columns);
}

bool ScanCSVRange(Input& view, size_t width, size_t stop, const std::vector<size_t>& cols, const NullSet& nulls,
                  const std::function<bool(const Value* row, size_t offset)>& each, size_t& rows) {
  CsvReader reader(view);
  std::vector<Value> row(width);
  // Quoted fields of the chosen columns, kept only while their record is
  // handed over.
  Store store;
  rows = 0;
  while (stop == std::string::npos || view.pos < stop) {
    const size_t offset = view.pos;
    if (!reader.Next()) return !reader.err() && stop == std::string::npos;
    if (reader.size() != width) return false;
    for (size_t c : cols) row[c] = FieldCell(reader, c, nulls, store, true);
    if (!each(row.data(), offset)) return false;
    ++rows;
    if (store.Footprint() > (size_t{1} << 20)) store.Reset();
  }
  return view.pos == stop;
}

bool ReadCSVRecordAt(const Input& whole, size_t offset, size_t width, const NullSet& nulls, Store& store, Value* out) {
  Input view(whole, offset, whole.end);
  CsvReader reader(view);
  if (!reader.Next() || reader.size() != width) return false;
  for (size_t i = 0; i < width; ++i) out[i] = FieldCell(reader, i, nulls, store, true);
  return true;
}

}  // namespace tessvar::analysis
