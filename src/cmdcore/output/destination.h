// Where a card or metric result goes, decided once for both: standard
// output, standard error, the file named with -o, or an automatic file
// ("<prefix>_<id>_<stamp>.<ext>" in the working directory) when no output
// is named and the result has more than kAutoFileRowThreshold display
// rows; the format it is rendered in; and whether it reaches a terminal.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tessvar::cmdcore::output {

// Results with more display rows than this go to an automatic file when no
// output is named.
inline constexpr int64_t kAutoFileRowThreshold = 1000;

enum class resultTarget { Stdout, Stderr, NamedFile, AutoFile };

struct resultDestination {
  resultTarget target = resultTarget::Stdout;
  std::string path;       // a file's name: the output as given, or the automatic name
  std::string format;     // the format the result is rendered in
  bool terminal = false;  // the result reaches a terminal (server texts escaped)

  bool toFile() const { return target == resultTarget::NamedFile || target == resultTarget::AutoFile; }
};

// What the destination of one result depends on.
struct resultRequest {
  std::string_view output;      // the output flag as typed; empty when none is named
  std::string_view format;      // the format's name
  bool formatChanged = false;   // the format was given on the command line
  int64_t rows = -1;            // display rows; below 0 never an automatic file (raw output)
  std::string_view filePrefix;  // the automatic name's first part ("card", "metric")
  std::string_view id;          // its id part, taken through fileNameID
  std::string_view stamp;       // the run's invocation stamp
};

// The destination, and the format: "auto" becomes "csv" for an automatic
// file, and for a named output when the format was not given.
resultDestination chooseResultDestination(const std::ostream& out, const std::ostream& err, const resultRequest& req);

// "<prefix>_<id>_<stamp>.<ext>": csv, json, xls for excel, txt for every
// other format.
std::string autoResultFileName(std::string_view prefix, std::string_view id, std::string_view stamp,
                               std::string_view format);

// Writes `text` to the destination: the stream it names (with
// writeToStream), the named file in place, or the automatic file created new
// (numbered when a run of the same second holds the name). The name of the
// file written, empty for a stream; file errors come as "写入输出文件失败: …".
support::Result<std::string> writeResult(const resultDestination& dest, std::ostream& out, std::ostream& err,
                                         std::string_view text);

}  // namespace tessvar::cmdcore::output
