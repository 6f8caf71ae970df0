// Writing analysis results: to standard output in one write, or to a file
// that is replaced atomically.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/result.h"
#include "cli/command.h"
#include "support/error.h"

namespace tessvar::commands::analyze {

// Produces the document, handing it to the writer piece by piece.
using DocumentProducer = std::function<support::Error(const analysis::ChunkSink&)>;

// Writes the document into a temporary file next to `path` and moves it over
// `path`; on any failure the temporary file is removed and `path` is left as
// it was.
support::Error writeAnalysisFile(const std::string& path, const DocumentProducer& produce);

// Checks the global output format, encodes the result and sends it to
// standard output (empty or "-" output path) or into the output file.
support::Error writeAnalysisResult(cli::Command& cmd, const std::string& outputPath, const analysis::Result& result);

}  // namespace tessvar::commands::analyze
