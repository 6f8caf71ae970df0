/*
 * Opens an input file, skips a UTF-8 byte-order mark, settles on CSV or JSON and hands the
 * positioned Input to a reader callback. ReadFile does this shared work, and the public functions
 * differ in the callback they pass: load a whole table, deliver chunks of rows, build a FileRows
 * for repeated passes, or return the raw CSV input. A FileRows holds either a parsed JSON table or
 * the CSV input with the offsets where its parts start.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <cerrno>

#include "analysis/loaders.h"
#include "support/files.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::analysis {

namespace {

constexpr size_t kSniffBytes = 4096;

std::string Extension(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a directory, so "a.b/data" has no extension, while
  // "x/T.CSV" gives ".csv".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return support::ToLower(std::string_view(path).substr(dot));
}

// Opens the file, drops a byte-order mark, chooses the reader and runs it.
template <class R, class Read>
R ReadFile(const std::string& path, const std::string& format,
           const std::optional<std::vector<std::string>>& nullValues, const Read& read) {
  auto readError = [&](const support::Error& cause) {
    return support::WrapPrefix(cause, fmt::format("读取输入文件 {} 失败", support::Quote(path)));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return readError(support::PathError("open", path, errno));
  // Held by unique_ptr and passed to read by reference, so a callback can either borrow the input
  // or move it out and keep it.
  auto owned = std::make_unique<Input>(fd, path);
  Input& in = *owned;

  // A UTF-8 byte-order mark is not part of the content.
  if (support::Error err = in.Want(3)) return readError(err);
  // A file shorter than three bytes still gets here, so the length is checked before the bytes are
  // read.
  if (in.end - in.pos >= 3 && static_cast<unsigned char>(in.data()[0]) == 0xEF &&
      static_cast<unsigned char>(in.data()[1]) == 0xBB && static_cast<unsigned char>(in.data()[2]) == 0xBF) {
    in.pos += 3;
  }

  // An explicit format wins over the extension: " JSON " on a .csv file selects json.
  std::string chosen = support::ToLower(support::TrimSpace(format));
  if (chosen.empty() || chosen == "auto") {
    std::string ext = Extension(path);
    if (ext == ".csv") {
      chosen = "csv";
    } else if (ext == ".json") {
      chosen = "json";
    } else {
      if (support::Error err = in.Want(kSniffBytes)) {
        return support::WrapPrefix(err, "检测输入格式失败");
      }
      // CSV is the fallback, and it stands when the sniffed bytes are empty or all whitespace.
      chosen = "csv";
      size_t avail = std::min(kSniffBytes, in.end - in.pos);
      for (size_t i = 0; i < avail; ++i) {
        char c = in.data()[in.pos + i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        // The first non-blank byte decides: "\n [1]" gives json, "a,b" stays csv.
        if (c == '{' || c == '[') chosen = "json";
        break;
      }
    }
  }

  // Checked after the file is opened, so a path that cannot be opened is reported ahead of a bad
  // format. The message quotes the format as the caller wrote it.
  if (chosen != "csv" && chosen != "json") {
    return support::NewError(fmt::format("不支持的输入格式 {}，可选: auto, csv, json", support::Quote(format)));
  }
  NullSet nulls(nullValues);
  return read(owned, chosen, nulls);
}

}  // namespace

support::Result<Table> LoadFile(const std::string& path, const std::string& format,
                                const std::optional<std::vector<std::string>>& nullValues) {
  return ReadFile<support::Result<Table>>(
      path, format, nullValues,
      [](std::unique_ptr<Input>& in, const std::string& chosen, const NullSet& nulls) -> support::Result<Table> {
        // The CSV loader takes over the input, while the JSON loader only borrows it until
        // ReadFile returns.
        if (chosen == "csv") return LoadCSVWhole(std::move(in), nulls, ProcessorsToUse());
        return LoadJSON(*in, nulls);
      });
}

support::Error LoadFileChunks(const std::string& path, const std::string& format,
                              const std::optional<std::vector<std::string>>& nullValues, const RowChunkFn& each) {
  return ReadFile<support::Error>(
      path, format, nullValues,
      [&](std::unique_ptr<Input>& in, const std::string& chosen, const NullSet& nulls) -> support::Error {
        if (chosen == "csv") return ReadCSVChunks(*in, nulls, each);
        // JSON is parsed whole and delivered as a single chunk, so each runs once, and not at all
        // if parsing fails.
        auto table = LoadJSON(*in, nulls);
        if (!table.ok()) return table.error();
        each(*table, 0);
        return {};
      });
}

// Members are initialised in the order the class declares them, so columns_ and rows_ must stay
// declared ahead of table_; otherwise they would read a table already moved from.
FileRows::FileRows(Table table) : columns_(table.Columns()), rows_(table.RowCount()), table_(std::move(table)) {}

FileRows::FileRows(std::vector<std::string> columns, size_t rows, std::unique_ptr<Input> csv,
                   std::vector<std::pair<size_t, size_t>> parts, std::optional<std::vector<std::string>> nullValues)
    : columns_(std::move(columns)),
      rows_(rows),
      csv_(std::move(csv)),
      parts_(std::move(parts)),
      nullValues_(std::move(nullValues)) {}

FileRows::~FileRows() = default;

support::Error FileRows::EachOfPart(size_t i, Table& table, Store& store, const RowChunkFn& each) const {
  // Without a CSV input the rows are in table_. The index and the caller's table and store go
  // unused, and any i delivers the whole table.
  if (!csv_) {
    each(table_, 0);
    return {};
  }
  // A part runs from its own offset to the start of the next, and the last one to the end of the
  // input. With starts 0 and 500 and an end of 900, the parts are 0 to 500 and 500 to 900. For
  // CSV, i must be below parts_.size(), as nothing here checks it.
  Input part(*csv_, parts_[i].first, i + 1 < parts_.size() ? parts_[i + 1].first : csv_->end);
  return ReadCSVPart(part, columns_, NullSet(nullValues_), table, store, each);
}

support::Result<std::shared_ptr<FileRows>> ReadFileRows(const std::string& path, const std::string& format,
                                                        const std::optional<std::vector<std::string>>& nullValues) {
  using Out = support::Result<std::shared_ptr<FileRows>>;
  return ReadFile<Out>(path, format, nullValues,
                       [&](std::unique_ptr<Input>& owned, const std::string& chosen, const NullSet& nulls) -> Out {
                         Input& in = *owned;
                         if (chosen == "json") {
                           auto table = LoadJSON(in, nulls);
                           if (!table.ok()) return table.error();
                           return std::make_shared<FileRows>(std::move(table).value());
                         }
                         // A read error stays with the input, and the parse reports it at the
                         // record it cuts short, as reading piece by piece does.
                         (void)in.ReadAll();
                         std::vector<std::string> columns;
                         size_t rows = 0;
                         std::vector<CSVPart> parts;
                         // One counting pass finds the columns, the row total and the part
                         // boundaries; the rows themselves are parsed later, in EachOfPart.
                         if (support::Error err = CountCSV(in, columns, rows, &parts, ProcessorsToUse())) return err;
                         std::vector<std::pair<size_t, size_t>> starts;
                         for (const CSVPart& p : parts) starts.emplace_back(p.offset, p.firstRow);
                         // The rows keep the input and its bytes for the passes to come.
                         return std::make_shared<FileRows>(std::move(columns), rows, std::move(owned),
                                                           std::move(starts), nullValues);
                       });
}

// Returns null whenever the whole CSV cannot be had: a failed open, an unsupported format, JSON
// content or a read error. The cause is dropped, so callers learn only that there is no input.
std::unique_ptr<Input> ReadCSVFileWhole(const std::string& path, const std::string& format) {
  using Out = support::Result<std::unique_ptr<Input>>;
  auto read = ReadFile<Out>(path, format, std::nullopt,
                            [](std::unique_ptr<Input>& owned, const std::string& chosen, const NullSet&) -> Out {
                              // ReadAll must run before err() is tested, so that an error met
                              // while reading is seen too.
                              if (chosen != "csv" || owned->ReadAll() || owned->err()) return std::unique_ptr<Input>();
                              // owned is a reference to a unique_ptr, which cannot be copied, so
                              // the move is required.
                              return std::move(owned);
                            });
  return read.ok() ? std::move(read).value() : nullptr;
}

}  // namespace tessvar::analysis
