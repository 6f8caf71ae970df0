#include "analysis/result.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/internal.h"
#include "support/json.h"

namespace tessvar::analysis {

support::Error CheckEncodable(const Result& r) {
  const Table& t = r.Rows;
  const size_t n = t.RowCount() * t.Width();
  const Value* cells = t.RowCount() ? t.Row(0) : nullptr;
  for (size_t i = 0; i < n; ++i) {
    if (cells[i].kind() == Kind::Float && !std::isfinite(cells[i].floatValue())) {
      return UnsupportedFloat(cells[i].floatValue());
    }
  }
  return {};
}

support::Error EncodeResult(const Result& r, const ChunkSink& sink, size_t chunkSize) {
  std::string out;
  out.reserve(chunkSize + 4096);
  auto flush = [&](bool force) -> support::Error {
    if (out.empty() || (!force && out.size() < chunkSize)) return {};
    support::Error err = sink(out);
    out.clear();
    return err;
  };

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

  const Table& t = r.Rows;
  if (t.RowCount() == 0) {
    out.append("[]");
  } else {
    // Members in byte order of their names, each name quoted once.
    const size_t w = t.Width();
    std::vector<size_t> order(w);
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return t.Columns()[a] < t.Columns()[b]; });
    std::vector<std::string> keys(w);
    for (size_t i = 0; i < w; ++i) {
      std::string k = i ? ",\n      " : "\n      ";
      AppendJsonString(k, t.Columns()[order[i]]);
      k.append(": ");
      keys[i] = std::move(k);
    }
    out.push_back('[');
    for (size_t row = 0; row < t.RowCount(); ++row) {
      out.append(row ? ",\n    " : "\n    ");
      if (w == 0) {
        out.append("{}");
        continue;
      }
      out.push_back('{');
      const Value* cells = t.Row(row);
      for (size_t i = 0; i < w; ++i) {
        out.append(keys[i]);
        if (support::Error err = AppendValueJsonIndent(out, cells[order[i]], 3)) return err;
      }
      out.append("\n    }");
      if (support::Error err = flush(false)) return err;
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
  return flush(true);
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
