// What a command writes to standard output, checked: output that never
// reaches it (a full disk, a reader that has gone) fails the command, in the
// same words whichever command wrote it.
#pragma once

#include <iosfwd>

#include "support/error.h"

namespace tessvar::support {

// "write /dev/stdout: 写入标准输出失败": output that could not be written to
// standard output.
const Error& ErrStdoutWrite();

// Flushes `out`, the stream of standard output: ErrStdoutWrite() when that,
// or any write to it before, failed.
Error FlushStdout(std::ostream& out);

}  // namespace tessvar::support
