/*
 * Decides where a command's result goes and in which format, then writes it there.
 * chooseResultDestination settles target, format and path without writing, and writeResult carries
 * that decision out, returning the path of a written file or an empty string for a stream.
 */
#include "cmdcore/output/destination.h"

#include <fmt/format.h>

#include "cmdcore/output/output.h"
#include "support/outfile.h"

namespace tessvar::cmdcore::output {

using support::Error;

resultDestination chooseResultDestination(const std::ostream& out, const std::ostream& err, const resultRequest& req) {
  resultDestination dest;
  // An explicit output is kept however many rows there are. Without one, a count equal to the
  // threshold still goes to stdout, and one more row selects a file.
  const bool autoFile = req.output.empty() && req.rows > kAutoFileRowThreshold;
  dest.format = std::string(req.format);
  // This must precede the file name, whose extension depends on the format. An explicitly chosen
  // auto survives with a given output, but not for an automatic file.
  if (dest.format == "auto" && (autoFile || (!req.output.empty() && !req.formatChanged))) dest.format = "csv";
  dest.terminal = targetIsTerminal(out, err, req.output, autoFile);
  if (autoFile) {
    dest.target = resultTarget::AutoFile;
    dest.path = autoResultFileName(req.filePrefix, req.id, req.stamp, dest.format);
  } else if (req.output.empty() || namesStdout(req.output)) {
    dest.target = resultTarget::Stdout;
  } else if (namesStderr(req.output)) {
    dest.target = resultTarget::Stderr;
  } else {
    dest.target = resultTarget::NamedFile;
    dest.path = std::string(req.output);
  }
  return dest;
}

std::string autoResultFileName(std::string_view prefix, std::string_view id, std::string_view stamp,
                               std::string_view format) {
  std::string_view ext = "txt";
  if (format == "csv") ext = "csv";
  else if (format == "json") ext = "json";
  else if (format == "excel") ext = "xls";
  return fmt::format("{}_{}_{}.{}", prefix, fileNameID(id), stamp, ext);
}

support::Result<std::string> writeResult(const resultDestination& dest, std::ostream& out, std::ostream& err,
                                         std::string_view text) {
  switch (dest.target) {
    case resultTarget::Stdout:
      if (Error e = writeToStream(out, text)) return e;
      return std::string();
    case resultTarget::Stderr:
      if (Error e = writeToStream(err, text)) return e;
      return std::string();
    case resultTarget::AutoFile: {
      // A name of its own, never the result of another run of the same second.
      auto taken = support::WriteNewFile(dest.path, text);
      if (!taken.ok()) return support::WrapPrefix(taken.error(), "写入输出文件失败");
      // The returned name is reported rather than dest.path, as the two may differ.
      return *taken;
    }
    case resultTarget::NamedFile: break;
  }
  if (Error e = support::WriteFileInPlace(dest.path, text)) return support::WrapPrefix(e, "写入输出文件失败");
  return dest.path;
}

}  // namespace tessvar::cmdcore::output
