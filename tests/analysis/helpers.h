#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/internal.h"
#include "analysis/table.h"

namespace tessvar::analysis::testing {

// One cell as a short tagged text: s:text, n:literal, b:true, f:3.5, i:2,
// l:[json] or null.
// Built in place: the large-file tests show millions of cells, and this
// code is compiled without optimisation.
inline std::string Show(Value v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Text:
    case Kind::Number: {
      const std::string_view text = v.text();
      std::string out;
      out.reserve(2 + text.size());
      out.append(v.kind() == Kind::Text ? "s:" : "n:").append(text);
      return out;
    }
    case Kind::Bool: return v.boolValue() ? "b:true" : "b:false";
    case Kind::Int: return "i:" + std::to_string(v.intValue());
    case Kind::Float: {
      std::string out;
      (void)AppendValueJson(out, v);
      return "f:" + out;
    }
    case Kind::List: {
      std::string out;
      (void)AppendValueJson(out, v);
      return "l:" + out;
    }
  }
  return "?";
}

// Rows written as typed cell texts ("s:x", "n:1", "null", ...).
using Grid = std::vector<std::vector<std::string>>;

inline Grid Rows(const Table& t) {
  Grid out(t.RowCount());
  for (size_t r = 0; r < out.size(); ++r) {
    std::vector<std::string>& row = out[r];
    row.reserve(t.Width());
    for (size_t c = 0; c < t.Width(); ++c) row.push_back(Show(t.At(r, c)));
  }
  return out;
}

// Builds a table from tagged cells as Show writes them (s:, n:, b:, null).
inline Table Make(std::vector<std::string> columns, const std::vector<std::vector<std::string>>& rows) {
  auto store = std::make_shared<Store>();
  Table t(std::move(columns));
  for (const auto& cells : rows) {
    Value* row = t.AppendEmptyRow();
    for (size_t i = 0; i < cells.size(); ++i) {
      const std::string& c = cells[i];
      if (c == "null") continue;
      if (c.rfind("s:", 0) == 0) row[i] = store->Text(c.substr(2));
      else if (c.rfind("n:", 0) == 0) row[i] = store->Number(c.substr(2));
      else if (c == "b:true" || c == "b:false") row[i] = Value::Bool(c == "b:true");
      else if (c.rfind("f:", 0) == 0) row[i] = store->Float(std::stod(c.substr(2)));
      else row[i] = store->Text(c);  // bare text
    }
  }
  t.KeepStore(store);
  return t;
}

// A scratch directory removed with the fixture.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ =
        std::filesystem::temp_directory_path() / ("tessvar-analysis-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& content) const {
    std::string p = (path_ / name).string();
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tessvar::analysis::testing
