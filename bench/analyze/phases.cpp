// Times the phases of one analyze operation in one process: loading each
// input, the operation, and encoding the document (to a file, without the
// final sync). Usage:
//   analyze_phases normalize <in>
//   analyze_phases topn <in> <group-field> <value-field> <limit>
//   analyze_phases align <left> <right> <key> <join>
#include <chrono>
#include <cstdio>
#include <string>

#include "analysis/ops.h"
#include "analysis/result.h"
#include "analysis/table.h"

namespace {

using tessvar::analysis::Table;

// Steady clock, so a change of the system time cannot bend a measurement; only differences between
// two calls mean anything.
double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// On failure the message goes to stderr and out keeps its old value; the caller then has to stop.
bool Load(const char* path, Table& out) {
  double t0 = Seconds();
  auto t = tessvar::analysis::LoadFile(path, "", std::nullopt);
  if (!t.ok()) {
    std::fprintf(stderr, "%s\n", t.error().Message().c_str());
    return false;
  }
  out = std::move(t).value();
  std::printf("load %-24s %7.3f s  %zu rows\n", path, Seconds() - t0, out.RowCount());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  // The counts include the program name and the operation: normalize with one operand makes 3,
  // topn and align with four make 6. An unknown operation gives -1, which is refused below.
  const int want = op == "normalize" ? 3 : op == "topn" ? 6 : op == "align" ? 6 : -1;
  if (want < 0 || argc != want) {
    std::fprintf(stderr,
                 "usage: analyze_phases normalize <in> | topn <in> <group> <value> <limit> | "
                 "align <left> <right> <key> <join>\n");
    return 2;
  }
  Table in, out;
  tessvar::analysis::JoinedRows joined;  // align keeps its inputs and writes from them
  // Tells which of joined and out holds the result from here on.
  bool aligned = false;
  if (!Load(argv[2], in)) return 1;
  double t0 = Seconds();
  if (op == "topn") {
    auto r = tessvar::analysis::TopN(in, {argv[3]}, argv[4], std::stoll(argv[5]), "desc", "", "");
    if (!r.ok()) return std::fprintf(stderr, "%s\n", r.error().Message().c_str()), 1;
    out = std::move(r).value();
  } else if (op == "align") {
    Table right;
    if (!Load(argv[3], right)) return 1;
    // Restarts the clock, or loading the right table would count as part of the align time.
    t0 = Seconds();
    // Both tables are given up here, so neither in nor right may be read afterwards.
    auto r = tessvar::analysis::AlignRows(std::move(in), std::move(right), {{argv[4]}, argv[5], "", ""});
    if (!r.ok()) return std::fprintf(stderr, "%s\n", r.error().Message().c_str()), 1;
    joined = std::move(r).value();
    aligned = true;
  } else {
    out = std::move(in);
  }
  if (op != "normalize") {
    // The name is padded to 29 columns to line up with the load lines, "load " plus 24.
    std::printf("%-29s %7.3f s  %zu rows\n", op.c_str(), Seconds() - t0, aligned ? joined.RowCount() : out.RowCount());
  }
  // Only the chosen branch runs, so just the table that holds the result is moved from.
  auto result = aligned ? tessvar::analysis::NewResult(op, std::move(joined), tessvar::support::Json::object())
                        : tessvar::analysis::NewResult(op, std::move(out), tessvar::support::Json::object());
  std::FILE* f = std::fopen("phases.json", "w");
  if (!f) return std::perror("phases.json"), 1;
  size_t bytes = 0;
  t0 = Seconds();
  // A short write becomes an error for the encoder; an empty Error means the piece was taken.
  tessvar::support::Error err = tessvar::analysis::EncodeResult(result, [&](std::string_view piece) {
    bytes += piece.size();
    if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size())
      return tessvar::support::NewError("write failed");
    return tessvar::support::Error();
  });
  // Closing before the clock is read below counts the flush of the stdio buffer in the encode
  // time.
  std::fclose(f);
  if (err) return std::fprintf(stderr, "%s\n", err.Message().c_str()), 1;
  std::printf("encode                        %7.3f s  %zu bytes\n", Seconds() - t0, bytes);
  return 0;
}
