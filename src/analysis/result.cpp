#include "analysis/result.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "analysis/internal.h"
#include "analysis/ops.h"
#include "support/json.h"

namespace tessvar::analysis {

namespace {

// Whether every floating number of the table is one JSON can carry.
support::Error CheckCells(const Table& t) {
  const size_t n = t.RowCount() * t.Width();
  const Value* cells = t.RowCount() ? t.Row(0) : nullptr;
  for (size_t i = 0; i < n; ++i) {
    if (cells[i].kind() == Kind::Float && !std::isfinite(cells[i].floatValue())) {
      return UnsupportedFloat(cells[i].floatValue());
    }
  }
  return {};
}

}  // namespace

support::Error CheckEncodable(const Result& r) {
  if (r.Pieces) {
    // Rows read from a CSV file hold texts and nulls only.
    const Table* held = r.Pieces->Held();
    return held ? CheckCells(*held) : support::Error();
  }
  if (r.Joined) {
    const JoinedRows& j = *r.Joined;
    if (!j.InputsHoldFloats()) return {};
    std::vector<Value> row(j.Width());
    for (size_t i = 0; i < j.RowCount(); ++i) {
      j.Fill(i, row.data());
      for (Value v : row) {
        if (v.kind() == Kind::Float && !std::isfinite(v.floatValue())) return UnsupportedFloat(v.floatValue());
      }
    }
    return {};
  }
  return CheckCells(r.Rows);
}

namespace {

// The document's bytes on their way to the sink: one buffer written through
// a raw pointer and handed over whenever about a chunk is filled. Rows are
// many small pieces (a member name, a short value), so each piece costs one
// room check and one copy. Without a sink the buffer only collects.
class DocBuffer {
 public:
  DocBuffer(const ChunkSink* sink, size_t chunkSize)
      : sink_(sink), chunk_(std::max<size_t>(chunkSize, 1)), buf_(sink ? chunk_ + kSlack : 0) {}

  // Makes room for `n` more bytes: hands over what is written once a chunk
  // is full, and grows the buffer for a piece larger than it.
  support::Error Room(size_t n) {
    if (n <= buf_.size() - used_) return {};
    if (!sink_) {
      buf_.resize(std::max(buf_.size() * 2, used_ + n + kSlack));
      return {};
    }
    if (support::Error err = Flush()) return err;
    if (n > buf_.size()) buf_.resize(n);
    return {};
  }
  char* At() { return buf_.data() + used_; }
  void Advance(size_t n) { used_ += n; }

  support::Error Append(std::string_view s) {
    if (support::Error err = Room(s.size())) return err;
    std::memcpy(At(), s.data(), s.size());
    used_ += s.size();
    return {};
  }
  // Hands the buffer over once it holds a chunk (or always, with force).
  support::Error Flush(bool force = true) {
    if (!sink_ || used_ == 0 || (!force && used_ < chunk_)) return {};
    support::Error err = (*sink_)(std::string_view(buf_.data(), used_));
    used_ = 0;
    return err;
  }
  // What a collecting buffer holds; Clear empties it keeping its memory.
  std::string_view Bytes() const { return {buf_.data(), used_}; }
  void Clear() { used_ = 0; }
  // Hands `bytes` over in pieces of about a chunk, after what is buffered.
  support::Error Pass(std::string_view bytes) {
    if (support::Error err = Flush()) return err;
    for (size_t at = 0; at < bytes.size(); at += chunk_) {
      if (support::Error err = (*sink_)(bytes.substr(at, chunk_))) return err;
    }
    return {};
  }

 private:
  static constexpr size_t kSlack = 64 * 1024;
  const ChunkSink* sink_;
  size_t chunk_;
  std::vector<char> buf_;
  size_t used_ = 0;
};

// Encodes the parts of a document's rows (a file's parts, runs of a join's
// rows) on `workers` threads while the calling thread hands each finished
// part to `out` in order. A part waits for a free
// slot, so at most a few parts' text is held at once; a failing sink or part
// stops the workers.
// What a worker keeps from part to part.
struct PartState {
  std::string text;
  FileRows::PartMemory memory;
};
using PartWriter = std::function<support::Error(DocBuffer&, PartState&, size_t part)>;
support::Error EncodeParts(size_t parts, size_t workers, DocBuffer& out, const PartWriter& writePart) {
  struct Slot {
    DocBuffer buf{nullptr, 0};
    size_t part = 0;
    bool ready = false;
    support::Error err;
  };
  const size_t slotCount = workers + 2;
  std::vector<Slot> slots(slotCount);
  std::mutex mu;
  std::condition_variable cv;
  size_t next = 0;     // the next part a worker takes
  size_t written = 0;  // parts handed over
  bool stop = false;
  std::exception_ptr thrown;

  auto work = [&] {
    PartState state;
    for (;;) {
      size_t part;
      {
        std::unique_lock<std::mutex> lock(mu);
        // Part p reuses the slot of part p - slotCount, free once written.
        cv.wait(lock, [&] { return stop || next >= parts || next < written + slotCount; });
        if (stop || next >= parts) return;
        part = next++;
      }
      Slot& slot = slots[part % slotCount];
      support::Error err;
      try {
        slot.buf.Clear();
        err = writePart(slot.buf, state, part);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mu);
        if (!thrown) thrown = std::current_exception();
        stop = true;
        cv.notify_all();
        return;
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        slot.err = std::move(err);
        slot.part = part;
        slot.ready = true;
      }
      cv.notify_all();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  support::Error err;
  try {
    for (size_t i = 0; i < workers; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads do the same work; with none, the failure is the caller's.
    if (threads.empty()) throw;
  }
  try {
    for (size_t part = 0; part < parts && !err; ++part) {
      Slot& slot = slots[part % slotCount];
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return stop || (slot.ready && slot.part == part); });
        if (stop) break;
      }
      err = slot.err ? slot.err : out.Pass(slot.buf.Bytes());
      {
        std::lock_guard<std::mutex> lock(mu);
        slot.ready = false;
        ++written;
        if (err) stop = true;
      }
      cv.notify_all();
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(mu);
    if (!thrown) thrown = std::current_exception();
    stop = true;
  }
  cv.notify_all();
  for (std::thread& t : threads) t.join();
  if (thrown) std::rethrow_exception(thrown);
  return err;
}

// Writes `name` (already quoted, with its separator) and the cell's value.
support::Error AppendMember(DocBuffer& out, std::string_view name, Value v, std::string& scratch) {
  std::string_view plain;
  bool quoted = false;
  switch (v.kind()) {
    case Kind::Null: plain = "null"; break;
    case Kind::Bool: plain = v.boolValue() ? "true" : "false"; break;
    case Kind::Number: plain = v.text(); break;
    case Kind::Text:
      plain = v.text();
      quoted = IsPlainJsonText(plain);
      if (!quoted) {
        scratch.clear();
        AppendJsonString(scratch, plain);
        plain = scratch;
      }
      break;
    default:
      scratch.clear();
      if (support::Error err = AppendValueJsonIndent(scratch, v, 3)) return err;
      plain = scratch;
      break;
  }
  const size_t n = name.size() + plain.size() + (quoted ? 2 : 0);
  if (support::Error err = out.Room(n)) return err;
  char* p = out.At();
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  if (quoted) *p++ = '"';
  std::memcpy(p, plain.data(), plain.size());
  p += plain.size();
  if (quoted) *p++ = '"';
  out.Advance(n);
  return {};
}

}  // namespace

support::Error EncodeResult(const Result& r, const ChunkSink& sink, size_t chunkSize, size_t threads,
                            size_t joinPartRows) {
  DocBuffer buf(&sink, chunkSize);
  std::string out;
  out.append("{\n  \"schemaVersion\": ");
  AppendJsonString(out, r.SchemaVersion);
  out.append(",\n  \"operation\": ");
  AppendJsonString(out, r.Operation);
  out.append(",\n  \"columns\": ");
  if (r.Columns.empty()) {
    out.append("[]");
  } else {
    out.push_back('[');
    for (size_t i = 0; i < r.Columns.size(); ++i) {
      out.append(i ? ",\n    " : "\n    ");
      AppendJsonString(out, r.Columns[i]);
    }
    out.append("\n  ]");
  }
  fmt::format_to(std::back_inserter(out), ",\n  \"rowCount\": {},\n  \"rows\": ", r.RowCount);

  // Rows come from the result's table, from a file read again piece by
  // piece, or are gathered from a join's inputs into a small ring a few rows
  // ahead of the one being written.
  const Table& t = r.Rows;
  const JoinedRows* joined = r.Joined.get();
  FileRows* pieces = r.Pieces.get();
  const size_t rows = joined ? joined->RowCount() : pieces ? pieces->RowCount() : t.RowCount();
  const std::vector<std::string>& columns = joined ? joined->Columns() : pieces ? pieces->Columns() : t.Columns();
  if (rows == 0) {
    out.append("[]");
  } else {
    // Members in byte order of their names, each name quoted once; the
    // first carries the row's opening brace.
    const size_t w = columns.size();
    std::vector<size_t> order(w);
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return columns[a] < columns[b]; });
    std::vector<std::string> keys(w);
    for (size_t i = 0; i < w; ++i) {
      std::string k = i ? ",\n      " : "{\n      ";
      AppendJsonString(k, columns[order[i]]);
      k.append(": ");
      keys[i] = std::move(k);
    }
    out.push_back('[');
    if (support::Error err = buf.Append(out)) return err;
    out.clear();
    std::string scratch;
    auto writeRowTo = [&](DocBuffer& to, std::string& text, size_t row, const Value* cells) -> support::Error {
      if (support::Error err = to.Append(row ? ",\n    " : "\n    ")) return err;
      if (w == 0) return to.Append("{}");
      for (size_t i = 0; i < w; ++i) {
        if (support::Error err = AppendMember(to, keys[i], cells[order[i]], text)) return err;
      }
      if (support::Error err = to.Append("\n    }")) return err;
      return to.Flush(false);
    };
    auto writeRow = [&](size_t row, const Value* cells) { return writeRowTo(buf, scratch, row, cells); };
    // Rows built by a join point into their inputs in no particular order:
    // the bytes of a row a few ahead are fetched while this one is written
    // (for gathered rows, the input cells of the row twice as far ahead).
    constexpr size_t kAhead = 8;
    auto prefetch = [w](const Value* cells) {
      for (size_t i = 0; i < w; ++i) cells[i].Prefetch();
    };
    // A piece of a file's rows, numbered from `first`.
    auto writeChunk = [&](DocBuffer& to, std::string& text, const Table& chunk, size_t first) -> support::Error {
      for (size_t i = 0; i < chunk.RowCount(); ++i) {
        if (i + kAhead < chunk.RowCount()) prefetch(chunk.Row(i + kAhead));
        if (support::Error err = writeRowTo(to, text, first + i, chunk.Row(i))) return err;
      }
      return {};
    };
    // Rows [from, to) of a join, gathered into a small ring a few rows ahead.
    auto writeJoined = [&](DocBuffer& to, std::string& text, size_t from, size_t end) -> support::Error {
      constexpr size_t kRing = 2 * kAhead;
      std::vector<Value> ring(kRing * w);
      for (size_t i = from; i < std::min(end, from + kAhead); ++i) joined->Fill(i, ring.data() + i % kRing * w);
      for (size_t row = from; row < end; ++row) {
        if (row + 2 * kAhead < end) joined->Prefetch(row + 2 * kAhead);
        if (row + kAhead < end) {
          Value* next = ring.data() + (row + kAhead) % kRing * w;
          joined->Fill(row + kAhead, next);
          prefetch(next);
        }
        if (support::Error err = writeRowTo(to, text, row, ring.data() + row % kRing * w)) return err;
      }
      return {};
    };
    const size_t workers = threads ? threads : ProcessorsToUse();
    // About a megabyte of document a run: a slot's text stays small, and
    // there are enough runs to keep every thread busy.
    const size_t joinPart = joinPartRows ? joinPartRows : 4096;
    if (joined && workers > 1 && rows > joinPart) {
      // Runs of a join's rows are gathered and encoded on several threads;
      // this one writes them in order.
      const size_t parts = (rows + joinPart - 1) / joinPart;
      support::Error err = EncodeParts(parts, std::min(workers, parts), buf,
                                       [&](DocBuffer& to, PartState& state, size_t part) -> support::Error {
                                         const size_t from = part * joinPart;
                                         return writeJoined(to, state.text, from, std::min(rows, from + joinPart));
                                       });
      if (err) return err;
    } else if (joined) {
      if (support::Error err = writeJoined(buf, scratch, 0, rows)) return err;
    } else if (pieces && workers > 1 && pieces->Parts() > 1) {
      // Parts of a CSV file are parsed and encoded on several threads;
      // this one writes them.
      const FileRows& parts = *pieces;
      support::Error err = EncodeParts(
          parts.Parts(), std::min(workers, parts.Parts()), buf,
          [&](DocBuffer& to, PartState& state, size_t part) -> support::Error {
            support::Error failed;
            support::Error read = parts.EachOfPart(part, state.memory, [&](const Table& chunk, size_t first) {
              if (!failed) failed = writeChunk(to, state.text, chunk, parts.PartFirstRow(part) + first);
            });
            return failed ? failed : read;
          });
      if (err) return err;
    } else if (pieces) {
      support::Error failed;
      support::Error err = pieces->Each([&](const Table& chunk, size_t first) {
        if (!failed) failed = writeChunk(buf, scratch, chunk, first);
      });
      // The second pass parses the bytes the first one checked.
      if (failed) return failed;
      if (err) return err;
    } else {
      for (size_t row = 0; row < rows; ++row) {
        if (row + kAhead < rows) prefetch(t.Row(row + kAhead));
        if (support::Error err = writeRow(row, t.Row(row))) return err;
      }
    }
    out.append("\n  ]");
  }

  if (r.Metadata.is_object() && !r.Metadata.empty()) {
    out.append(",\n  \"metadata\": ");
    std::string meta = support::WriteJsonIndent(r.Metadata);
    // Nest the indented object one level: line breaks never occur inside
    // JSON strings, so every one starts a line.
    for (char c : meta) {
      out.push_back(c);
      if (c == '\n') out.append("  ");
    }
  }
  out.append("\n}\n");
  if (support::Error err = buf.Append(out)) return err;
  return buf.Flush();
}

support::Result<std::string> EncodeResultString(const Result& r) {
  if (support::Error err = CheckEncodable(r)) return err;
  std::string doc;
  support::Error err = EncodeResult(r, [&](std::string_view piece) {
    doc.append(piece);
    return support::Error();
  });
  if (err) return err;
  return doc;
}

}  // namespace tessvar::analysis
