// Writing analysis results: to standard output in one write, or to a file
// that is replaced atomically.
#pragma once

#include <sys/types.h>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/result.h"
#include "cli/command.h"
#include "support/error.h"

namespace tessvar::commands::analyze {

// The temporary output file as the writer sees it.
class AnalysisTempFile {
 public:
  virtual ~AnalysisTempFile() = default;
  virtual support::Error Chmod(mode_t mode) = 0;
  virtual support::Error Close() = 0;
  virtual std::string Name() const = 0;
  virtual support::Error Sync() = 0;
  virtual support::Result<size_t> Write(std::string_view data) = 0;
};

// The file operations the writer uses, each replaceable.
struct AnalysisFileOps {
  // Creates a new file exclusively in `dir`; "*" in `pattern` becomes a random text.
  std::function<support::Result<std::unique_ptr<AnalysisTempFile>>(const std::string& dir, const std::string& pattern)>
      createTemp;
  std::function<support::Error(const std::string& tempPath, const std::string& target)> replace;
  std::function<support::Error(const std::string& path)> remove;
  // The permission bits of an existing file; a support::IsNotExist error when there is none.
  std::function<support::Result<mode_t>(const std::string& path)> stat;
};

AnalysisFileOps RealAnalysisFileOps();

// Produces the document, handing it to the writer piece by piece.
using DocumentProducer = std::function<support::Error(const analysis::ChunkSink&)>;

// Writes the document into a temporary file next to `path` and moves it over
// `path`; on any failure the temporary file is removed and `path` is left as
// it was.
support::Error writeAnalysisFileWithOps(const std::string& path, const DocumentProducer& produce,
                                        const AnalysisFileOps& ops);
support::Error writeAnalysisFile(const std::string& path, const DocumentProducer& produce);
// Moves the temporary file onto the target in one step and returns once the
// change is on disk.
support::Error replaceAnalysisFile(const std::string& tempPath, const std::string& target);

// Checks the global output format, encodes the result and sends it to
// standard output (empty or "-" output path) or into the output file.
support::Error writeAnalysisResult(cli::Command& cmd, const std::string& outputPath, const analysis::Result& result);

}  // namespace tessvar::commands::analyze
