#include "analysis/result.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>

#include "analysis/internal.h"
#include "analysis/ops.h"
#include "support/json.h"
#include "support/workers.h"

namespace tessvar::analysis {

support::Error CheckEncodable(const Result& r) { return r.Rows.CheckEncodable(); }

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

// What one thread keeps from part to part.
struct PartState {
  std::string text;
  RowSource::Memory memory;
};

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

// Writes the rows of a document: the members of a row in byte order of
// their names, each name quoted once, the first carrying the row's opening
// brace.
class RowWriter {
 public:
  explicit RowWriter(const std::vector<std::string>& columns) : w_(columns.size()), order_(w_), keys_(w_) {
    std::iota(order_.begin(), order_.end(), size_t{0});
    std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return columns[a] < columns[b]; });
    for (size_t i = 0; i < w_; ++i) {
      std::string k = i ? ",\n      " : "{\n      ";
      AppendJsonString(k, columns[order_[i]]);
      k.append(": ");
      keys_[i] = std::move(k);
    }
  }

  // Writes the rows of part `part` of `rows` to `to`.
  support::Error WritePart(const RowSource& rows, size_t part, PartState& state, DocBuffer& to) const {
    return rows.EachOfPart(part, state.memory, [&](const Value* cells, size_t n, size_t first) -> support::Error {
      // The bytes of a row a few ahead are fetched while this one is
      // written, and the first few before the piece's first is: a join's
      // cells point anywhere into its inputs (encoding the 1M x 1M inner
      // join of bench/analyze on two processors took 0.62 s with this,
      // 0.77 s without; without the first rows' 0.66 s against 0.54 s).
      // The other rows neither gain nor lose by it.
      for (size_t i = 0; i < std::min(n, kAhead); ++i) Prefetch(cells + i * w_);
      for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) Prefetch(cells + (i + kAhead) * w_);
        if (support::Error err = WriteRow(to, state.text, first + i, cells + i * w_)) return err;
      }
      return {};
    });
  }

 private:
  static constexpr size_t kAhead = 8;

  void Prefetch(const Value* row) const {
    for (size_t c = 0; c < w_; ++c) row[c].Prefetch();
  }

  support::Error WriteRow(DocBuffer& to, std::string& scratch, size_t row, const Value* cells) const {
    if (support::Error err = to.Append(row ? ",\n    " : "\n    ")) return err;
    if (w_ == 0) return to.Append("{}");
    for (size_t i = 0; i < w_; ++i) {
      if (support::Error err = AppendMember(to, keys_[i], cells[order_[i]], scratch)) return err;
    }
    if (support::Error err = to.Append("\n    }")) return err;
    return to.Flush(false);
  }

  size_t w_;
  std::vector<size_t> order_;
  std::vector<std::string> keys_;
};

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

  // One part is written here straight into the document; several are
  // written on threads while this one hands them over in order.
  const RowSource rows = r.Rows.WithRunRows(joinPartRows);
  if (rows.RowCount() == 0) {
    out.append("[]");
  } else {
    out.push_back('[');
    if (support::Error err = buf.Append(out)) return err;
    out.clear();
    const RowWriter writer(rows.Columns());
    const size_t parts = rows.Parts();
    const size_t workers = std::min(threads ? threads : ProcessorsToUse(), parts);
    if (workers > 1) {
      // Each part's text is written into a buffer of its own on a worker;
      // at most a few wait to be handed over, and their buffers are reused.
      support::WorkerPool pool(workers);
      std::vector<PartState> states(std::max<size_t>(1, pool.Workers()));
      std::mutex spareMu;
      std::vector<DocBuffer> spare;
      struct PartText {
        DocBuffer text;
        support::Error err;
      };
      support::Error err;
      support::RunIndexed<PartText>(
          pool, parts, workers + 2, support::Order::Input,
          [&](size_t part, size_t worker) {
            PartText out{DocBuffer(nullptr, 0), {}};
            {
              std::lock_guard<std::mutex> lock(spareMu);
              if (!spare.empty()) {
                out.text = std::move(spare.back());
                spare.pop_back();
              }
            }
            out.text.Clear();
            out.err = writer.WritePart(rows, part, states[worker], out.text);
            return out;
          },
          [&](size_t, PartText&& part) {
            err = part.err ? part.err : buf.Pass(part.text.Bytes());
            std::lock_guard<std::mutex> lock(spareMu);
            spare.push_back(std::move(part.text));
            return !err;
          });
      if (err) return err;
    } else {
      PartState state;
      for (size_t part = 0; part < parts; ++part) {
        if (support::Error err = writer.WritePart(rows, part, state, buf)) return err;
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
