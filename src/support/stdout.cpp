/*
 * Flushes an output stream and reports its failed state as one shared, fixed error.
 */
#include "support/stdout.h"

#include <ostream>

namespace tessvar::support {

const Error& ErrStdoutWrite() {
  static const Error e = NewError("write /dev/stdout: 写入标准输出失败");
  return e;
}

Error FlushStdout(std::ostream& out) {
  out.flush();
  if (!out) return ErrStdoutWrite();
  return {};
}

}  // namespace tessvar::support
