// The CSV roads of the analysis package against each other: the same bytes
// loaded in order, loaded whole on threads in parts and ranges of every
// size, normalized and encoded on threads, and ranked by the streaming
// ranker, by one table ranker and by the ranges ranker on threads. Any
// difference in a document, a row or an error aborts.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/input.h"
#include "analysis/loaders.h"
#include "analysis/ops.h"
#include "analysis/result.h"

namespace tessvar::analysis {
namespace {

[[noreturn]] void Differ(const char* what, const std::string& want, const std::string& got) {
  std::fprintf(stderr, "roads differ (%s):\nwant: %s\ngot:  %s\n", what, want.c_str(), got.c_str());
  std::abort();
}

void Same(const char* what, const std::string& want, const std::string& got) {
  if (want != got) Differ(what, want, got);
}

std::string Doc(support::Result<Table> t, const char* op) {
  if (!t.ok()) return "error: " + t.error().Message();
  auto doc = EncodeResultString(NewResult(op, std::move(t).value(), support::Json::object()));
  return doc.ok() ? *doc : "error: " + doc.error().Message();
}

std::string Doc(const Result& r, size_t threads) {
  if (support::Error err = CheckEncodable(r)) return "error: " + err.Message();
  std::string doc;
  support::Error err = EncodeResult(
      r,
      [&](std::string_view piece) {
        doc.append(piece);
        return support::Error();
      },
      size_t{1} << 12, threads, 3);
  return err ? "error: " + err.Message() : doc;
}

void RunRoads(const uint8_t* data, size_t size) {
  if (size < 2) return;
  // Two bytes choose the threads, the part and range sizes and the ranking.
  const size_t threads = 1 + data[0] % 8;
  const size_t partRows = (data[0] >> 3) % 4 == 3 ? 0 : size_t{1} << ((data[0] >> 3) % 4);
  const size_t limit = 1 + data[1] % 4;
  const bool grouped = data[1] & 0x10;
  const char* order = data[1] & 0x20 ? "asc" : "desc";
  const std::string share = data[1] & 0x40 ? "share" : "";
  std::optional<std::vector<std::string>> nullValues;
  if (data[1] & 0x80) nullValues = std::vector<std::string>{"x", ""};
  data += 2;
  size -= 2;

  int fd = ::memfd_create("fuzz-roads", MFD_CLOEXEC);
  if (fd < 0) return;
  for (size_t off = 0; off < size;) {
    ssize_t n = ::write(fd, data + off, size - off);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    off += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto open = [&] {
    auto in = std::make_unique<Input>(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
    (void)in->Want(3);
    if (in->end >= 3 && std::string_view(in->data(), 3) == "\xEF\xBB\xBF") in->pos = 3;
    return in;
  };
  const NullSet nulls(nullValues);

  // Loading: in order, and whole in parts and ranges on threads.
  auto inOrder = open();
  auto table = LoadCSV(*inOrder, nulls);
  const std::string want = Doc(table.ok() ? support::Result<Table>(Table(*table)) : table.error(), "normalize");
  Same("whole", want, Doc(LoadCSVWhole(open(), nulls, threads, partRows, 0), "normalize"));
  Same("file", want, Doc(LoadFile(path, "csv", nullValues), "normalize"));

  // Normalize: the file's rows parsed again while encoded on threads.
  auto rows = ReadFileRows(path, "csv", nullValues);
  if (rows.ok() != table.ok()) Differ("rows", want, rows.ok() ? "ok" : rows.error().Message());
  if (rows.ok()) {
    Result r = NewResult("normalize", std::move(rows).value(), support::Json::object());
    Same("normalize", want, Doc(r, 1));
    Same("normalize on threads", want, Doc(r, threads));
  }

  // Top-N: by the first column, of the last.
  std::vector<std::string> columns = table.ok() ? table->Columns() : std::vector<std::string>{"a", "b"};
  if (columns.empty()) columns = {"a"};
  const std::vector<std::string> groupBy =
      grouped ? std::vector<std::string>{columns.front()} : std::vector<std::string>{};
  auto make = [&] { return std::make_unique<TopNRanker>(groupBy, columns.back(), limit, order, "", share); };
  std::unique_ptr<TopNRanker> streamed = make();
  support::Error read =
      LoadFileChunks(path, "csv", nullValues, [&](const Table& chunk, size_t first) { streamed->Add(chunk, first); });
  const std::string ranked = read ? "error: " + read.Message() : Doc(streamed->Finish(), "topn");
  if (table.ok())
    Same("topn table", ranked, Doc(TopN(*table, groupBy, columns.back(), limit, order, "", share), "topn"));
  for (size_t rangeBytes : {size_t{0}, size_t{1} + size % 64, std::string::npos}) {
    Same("topn ranges", ranked, Doc(TopNFile(path, "csv", nullValues, make, threads, rangeBytes), "topn"));
  }
  ::close(fd);
}

}  // namespace
}  // namespace tessvar::analysis

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessvar::analysis::RunRoads(data, size);
  return 0;
}
