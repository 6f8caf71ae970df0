// The CSV readers: the tokenizer, the record loop's policies and every
// road that reads CSV records (in order, in parts, in ranges on threads).
#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstring>
#include <functional>
#include <memory>

#include "analysis/loaders.h"
#include "analysis/records.h"
#include "support/workers.h"

namespace tessvar::analysis {

namespace {

constexpr std::array<bool, 256> kStop = [] {
  std::array<bool, 256> t{};
  t[','] = t['\n'] = t['"'] = true;
  return t;
}();

support::Error FaultCause(const ParseFault& fault, const support::Error& readError, size_t lineBase) {
  if (readError) return readError;
  return support::NewError(
      fmt::format("parse error on line {}, column {}: {}", lineBase + fault.line, fault.column, fault.what));
}

}  // namespace

bool CsvReader::Next() {
  if (failed_) return false;
  for (;;) {
    Step s = Parse();
    if (s == Step::Record) return true;
    if (s == Step::End) return false;
    if (s == Step::Failed) {
      failed_ = true;
      return false;
    }
    if (in_.err()) {
      readErr_ = in_.err();
      failed_ = true;
      return false;
    }
    // The record runs past the buffered bytes: read on and parse it again.
    if (!in_.More() && in_.err()) {
      readErr_ = in_.err();
      failed_ = true;
      return false;
    }
  }
}

support::Error CsvReader::FaultError(size_t lineBase) const { return FaultCause(fault_, readErr_, lineBase); }

CsvReader::Step CsvReader::Fail(const char* at, const char* recordStart, size_t lineAtError, const char* what) {
  const char* lineStart = at;
  while (lineStart > recordStart && lineStart[-1] != '\n') --lineStart;
  fault_ = {lineAtError, static_cast<size_t>(at - lineStart) + 1, what};
  return Step::Failed;
}

CsvReader::Step CsvReader::Parse() {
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
      start_ = in_.end;
      startLines_ = lines;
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
  start_ = static_cast<size_t>(s - base);
  startLines_ = lines;
  if (start_ >= stop_) {
    in_.pos = start_;
    line_ = lines;
    return Step::End;
  }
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

support::Error RecordsRead::Error(size_t rowBase, size_t lineBase, size_t width) const {
  const size_t record = rowBase + rows + 2;  // the header is line 1
  if (how == End::Width) {
    return support::NewError(fmt::format("CSV 第 {} 行有 {} 列，表头有 {} 列", record, fields, width));
  }
  assert(how == End::Fault);
  return support::WrapPrefix(FaultCause(fault, readError, lineBase), fmt::format("解析 CSV 第 {} 行失败", record));
}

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

std::optional<size_t> AfterQuotedField(const Input& whole, size_t at) {
  const char* d = whole.data();
  const size_t e = whole.end;
  size_t p = at;
  // The closing quote: the first one that is not doubled.
  for (;;) {
    const void* q = p < e ? std::memchr(d + p, '"', e - p) : nullptr;
    if (!q) return std::nullopt;
    p = static_cast<size_t>(static_cast<const char*>(q) - d) + 1;
    if (p < e && d[p] == '"') {
      ++p;
      continue;
    }
    break;
  }
  // The field ends its record, or a comma leads to the record's other fields.
  auto lineEnd = [&](size_t i) -> std::optional<size_t> {
    if (i == e) return e;
    if (d[i] == '\n') return i + 1;
    if (d[i] == '\r' && (i + 1 == e || d[i + 1] == '\n')) return i + 1 == e ? e : i + 2;
    return std::nullopt;
  };
  if (std::optional<size_t> end = lineEnd(p)) return end;
  if (d[p] != ',') return std::nullopt;
  if (std::optional<size_t> end = lineEnd(p + 1)) return end;
  Input rest(whole, p + 1, e);
  CsvReader reader(rest);
  if (!reader.Next()) return std::nullopt;
  return rest.pos;
}

namespace {

// Pieces of about half a megabyte of cells stay in the processor's cache
// while they are read and handed over.
constexpr size_t kChunkCells = size_t{1} << 16;

size_t ChunkRows(size_t width) { return std::max<size_t>(1, kChunkCells / std::max<size_t>(1, width)); }

// The checked column names of the header record just read.
support::Error HeaderColumns(const CsvReader& reader, std::vector<std::string>& columns) {
  columns.reserve(reader.size());
  for (size_t i = 0; i < reader.size(); ++i) columns.emplace_back(reader.field(i));
  return ValidateColumns(columns);
}

// Reads the header record: `none` for an input without one.
support::Error ReadHeader(CsvReader& reader, std::vector<std::string>& columns, bool& none) {
  none = false;
  if (!reader.Next()) {
    if (reader.failed()) return support::WrapPrefix(reader.FaultError(), "解析 CSV 失败");
    none = true;
    return {};
  }
  return HeaderColumns(reader, columns);
}

// Policy: counts the records, noting where a part begins every `partRows`.
struct CountParts {
  size_t partRows;
  std::vector<CSVPart> parts;  // rows counted from the reading's first
  bool Record(const CsvReader& reader, size_t row) {
    if (row % partRows == 0) parts.push_back({reader.start(), row});
    return true;
  }
};

// Policy: appends the records to a table as rows; with `each`, hands the
// table over whenever it holds a piece of rows and refills it in the same
// memory (the caller hands over the rest at the end).
class FillRows {
 public:
  FillRows(Table& table, Store& store, const NullSet& nulls, bool inPlace, const RowChunkFn* each, const Input& in)
      : table_(table),
        store_(store),
        nulls_(nulls),
        inPlace_(inPlace),
        each_(each),
        in_(in),
        chunkRows_(ChunkRows(table.Width())) {
    if (each_) table_.Reserve(chunkRows_);
  }

  bool Record(const CsvReader& reader, size_t row) {
    const size_t width = table_.Width();
    if (each_) {
      if (table_.RowCount() == chunkRows_) {
        (*each_)(table_, first_);
        first_ += chunkRows_;
        table_.ClearRows();
        store_.Reset();
      }
    } else if (row == kSample) {
      // Growing row storage by doubling touches and copies memory many
      // times over; once a sample of records shows their size, reserve for
      // the file. Each record takes at least one byte per field, which
      // bounds the guess.
      table_.Reserve(std::min(in_.Estimate(kSample + 2), in_.sizeHint() / width + 1));
    }
    Value* out = table_.AppendUnsetRows(1);
    for (size_t i = 0; i < width; ++i) out[i] = FieldCell(reader, i, nulls_, store_, inPlace_);
    return true;
  }
  void HandOverRest() {
    if (each_) (*each_)(table_, first_);
  }

 private:
  static constexpr size_t kSample = 1024;
  Table& table_;
  Store& store_;
  const NullSet& nulls_;
  bool inPlace_;
  const RowChunkFn* each_;
  const Input& in_;
  size_t chunkRows_;
  size_t first_ = 0;  // the number of the table's first row in the input
};

// Policy: writes the cells of the `rows` records of a part that was counted
// already into rows that were made for them.
struct FillCounted {
  size_t width, rows;
  const NullSet& nulls;
  Store& store;
  Value* out;
  bool Record(const CsvReader& reader, size_t row) {
    assert(row < rows);
    Value* cells = out + row * width;
    for (size_t i = 0; i < width; ++i) cells[i] = FieldCell(reader, i, nulls, store, true);
    return true;
  }
};

// Policy: the cells of the chosen columns of each record, with its offset.
struct ScanCells {
  const std::vector<size_t>& cols;
  const NullSet& nulls;
  const std::function<bool(const Value* row, size_t offset)>& each;
  std::vector<Value> row;
  // Quoted fields of the chosen columns, kept only while their record is
  // handed over.
  Store store;
  bool Record(const CsvReader& reader, size_t) {
    for (size_t c : cols) row[c] = FieldCell(reader, c, nulls, store, true);
    if (!each(row.data(), reader.start())) return false;
    if (store.Footprint() > (size_t{1} << 20)) store.Reset();
    return true;
  }
};

// Reads the records after the header (or, with `columns`, records with no
// header line) into `table`, handing it over in pieces with `each`.
support::Error ReadCSV(Input& in, const NullSet& nulls, Table& table, Store& store, bool inPlace,
                       const RowChunkFn* each, const std::vector<std::string>* columns = nullptr) {
  CsvReader reader(in);
  if (columns) {
    if (table.Columns() == *columns) {
      table.ClearRows();
    } else {
      table = Table(*columns);
    }
  } else {
    std::vector<std::string> names;
    bool none = false;
    if (support::Error err = ReadHeader(reader, names, none)) return err;
    if (none) {
      if (each) (*each)(table, 0);
      return {};
    }
    table = Table(std::move(names));
  }
  FillRows fill(table, store, nulls, inPlace, each, in);
  const RecordsRead read = ReadRecords(reader, table.Width(), fill);
  if (!read.sound()) return read.Error(0, 0, table.Width());
  fill.HandOverRest();
  return {};
}

}  // namespace

support::Result<Table> LoadCSV(Input& in, const NullSet& nulls) {
  Table table;
  auto store = std::make_shared<Store>();
  if (support::Error err = ReadCSV(in, nulls, table, *store, false, nullptr)) return err;
  table.KeepStore(std::move(store));
  return table;
}

support::Error CountCSV(Input& in, std::vector<std::string>& columns, size_t& rows, std::vector<CSVPart>* parts,
                        size_t threads, size_t partRows, size_t rangeBytes) {
  rows = 0;
  CsvReader reader(in);
  bool none = false;
  columns.clear();
  if (support::Error err = ReadHeader(reader, columns, none)) return err;
  if (none) return {};
  const size_t width = columns.size();
  const size_t body = in.pos;
  CountParts count{partRows ? partRows : ChunkRows(width), {}};
  if (parts && threads > 1 && in.eof() && !in.err() && in.end - in.pos >= rangeBytes) {
    RangesRead<CountParts> read = ReadInRanges<CountParts>(in, width, threads, reader.linesRead(), [&](size_t) {
      return CountParts{count.partRows, {}};
    });
    if (read.fault) return read.fault;
    for (size_t k = 0; k < read.ranges.size(); ++k) {
      for (const CSVPart& p : read.ranges[k].policy.parts)
        count.parts.push_back({p.offset, read.firstRows[k] + p.firstRow});
    }
    rows = read.rows;
  } else {
    const RecordsRead read = ReadRecords(reader, width, count);
    if (!read.sound()) return read.Error(0, 0, width);
    rows = read.rows;
  }
  if (parts) {
    *parts = std::move(count.parts);
    if (parts->empty()) parts->push_back({body, 0});
  }
  return {};
}

support::Error ReadCSVChunks(Input& in, const NullSet& nulls, const RowChunkFn& each) {
  Table table;
  Store store;
  return ReadCSV(in, nulls, table, store, false, &each);
}

support::Error ReadCSVPart(Input& in, const std::vector<std::string>& columns, const NullSet& nulls, Table& table,
                           Store& store, const RowChunkFn& each) {
  store.Reset();
  return ReadCSV(in, nulls, table, store, true, &each, &columns);
}

support::Result<Table> LoadCSVWhole(std::unique_ptr<Input> in, const NullSet& nulls, size_t threads, size_t partRows,
                                    size_t rangeBytes) {
  // A read error stays with the input, and the count reports it at the
  // record it cuts short, as reading on in order does.
  (void)in->ReadAll();
  std::vector<std::string> columns;
  size_t rows = 0;
  std::vector<CSVPart> parts;
  if (support::Error err = CountCSV(*in, columns, rows, &parts, threads, partRows, rangeBytes)) return err;
  Table table(std::move(columns));
  if (parts.empty()) return table;
  const size_t width = table.Width();
  Value* cells = table.AppendUnsetRows(rows);
  // Each thread writes whole parts, first touching their pages itself.
  const size_t workers = std::max<size_t>(1, std::min(threads, parts.size()));
  std::vector<std::shared_ptr<Store>> stores(workers);
  std::atomic<size_t> next{0};
  support::RunConcurrently(workers, [&](size_t k) {
    try {
      stores[k] = std::make_shared<Store>();
      for (size_t i = next++; i < parts.size(); i = next++) {
        const bool last = i + 1 == parts.size();
        Input part(*in, parts[i].offset, last ? in->end : parts[i + 1].offset);
        const size_t n = (last ? rows : parts[i + 1].firstRow) - parts[i].firstRow;
        CsvReader reader(part);
        FillCounted fill{width, n, nulls, *stores[k], cells + parts[i].firstRow * width};
        // The bytes are the ones counted: every record is there and sound.
        [[maybe_unused]] const RecordsRead read = ReadRecords(reader, width, fill);
        assert(read.sound() && read.rows == n);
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
  bool none = false;
  return !ReadHeader(reader, columns, none) && !none;
}

support::Error ReadCSVHeader(Input& in, std::vector<std::string>& columns, bool& none, size_t& lines) {
  CsvReader reader(in);
  support::Error err = ReadHeader(reader, columns, none);
  lines = reader.linesRead();
  return err;
}

bool ScanCSVRange(Input& view, size_t width, size_t stop, const std::vector<size_t>& cols, const NullSet& nulls,
                  const std::function<bool(const Value* row, size_t offset)>& each, size_t& rows) {
  CsvReader reader(view, stop);
  ScanCells scan{cols, nulls, each, std::vector<Value>(width), {}};
  const RecordsRead read = ReadRecords(reader, width, scan);
  rows = read.rows;
  return read.sound() && (stop == kNoStop || (read.lastEnd <= stop && read.end >= stop));
}

bool ReadCSVRecordAt(const Input& whole, size_t offset, size_t width, const NullSet& nulls, Store& store, Value* out) {
  Input view(whole, offset, whole.end);
  CsvReader reader(view);
  if (!reader.Next() || reader.size() != width) return false;
  for (size_t i = 0; i < width; ++i) out[i] = FieldCell(reader, i, nulls, store, true);
  return true;
}

}  // namespace tessvar::analysis
