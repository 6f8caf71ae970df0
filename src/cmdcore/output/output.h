// What the card and metric commands share for a result: the names of the
// standard streams an output flag may give and the stream write, and the
// local steps before printing it: the sort/cut/column transforms, the value
// format flag and the id part of automatic file names. Where a result goes
// is decided in destination.h.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "render/tabular.h"
#include "support/error.h"

namespace tessvar::cmdcore::output {

// Sort (ascending first), cut to `limit` when it is above 0, then keep the
// named columns. A notice about missing columns goes to `notices`.
support::Error applyOutputTransforms(render::TabularData& table, std::string_view sortAsc, std::string_view sortDesc,
                                     int64_t limit, const std::vector<std::string>& columns, std::ostream& notices);

// "formatted" or "raw" (trimmed, case ignored), else an error quoting the value.
support::Result<std::string> normalizeValueFormat(std::string_view value);

// Writes the whole text and flushes; when the stream fails, the error of
// standard output (support::ErrStdoutWrite) for it, else "写入输出失败".
support::Error writeToStream(std::ostream& os, std::string_view text);

// An id as part of an automatic file name: "/", "\" and ":" as "_".
std::string fileNameID(std::string_view id);

// Output targets that name standard output ("-", "/dev/stdout",
// "/proc/self/fd/1", "/dev/fd/1") or standard error ("/dev/stderr",
// "/proc/self/fd/2", "/dev/fd/2"), compared exactly.
bool namesStdout(std::string_view target);
bool namesStderr(std::string_view target);
// Whether a result for the `output` flag reaches a terminal: standard output
// (`out`) when the flag is empty and no automatic file is written, or names
// it; standard error (`err`) when the flag names that.
bool targetIsTerminal(const std::ostream& out, const std::ostream& err, std::string_view output, bool autoFile);

}  // namespace tessvar::cmdcore::output
