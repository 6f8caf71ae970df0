/*
 * Prepares a card or metric result for printing and writes it to a stream. The helpers share no
 * state and report failure through the returned error or result, where an empty Error means
 * success.
 */
#include "cmdcore/output/output.h"

#include <iostream>

#include <fmt/format.h>

#include "render/transforms.h"
#include "support/stdout.h"
#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::output {

using support::Error;

Error applyOutputTransforms(render::TabularData& table, std::string_view sortAsc, std::string_view sortDesc,
                            int64_t limit, const std::vector<std::string>& columns, std::ostream& notices) {
  auto notice = render::ApplyTransforms(table, sortAsc, sortDesc, limit, columns);
  if (!notice.ok()) return notice.error();
  // A notice is not a failure: it goes to its own stream and the call still succeeds.
  if (!notice->empty()) notices << *notice << "\n";
  return {};
}

support::Result<std::string> normalizeValueFormat(std::string_view value) {
  std::string v = support::ToLower(support::TrimSpace(value));
  if (v == "formatted" || v == "raw") return v;
  // Quotes the value as typed, before trimming and lowercasing.
  return support::NewError(fmt::format("--value-format 仅支持 formatted 或 raw，当前为 {}", support::Quote(value)));
}

Error writeToStream(std::ostream& os, std::string_view text) {
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
  os.flush();
  // Checked after the flush, because a buffered write may fail only there. A stream that had
  // already failed also ends here.
  if (!os) return &os == &std::cout ? support::ErrStdoutWrite() : support::NewError("写入输出失败");
  return {};
}

std::string fileNameID(std::string_view id) {
  std::string name(id);
  for (char& c : name) {
    // Bytes of multi-byte UTF-8 characters never equal these ASCII ones, so such text stays whole.
    // Different ids can give one name: "a/b" and "a:b" both become "a_b".
    if (c == '/' || c == '\\' || c == ':') c = '_';
  }
  return name;
}

bool namesStdout(std::string_view t) {
  return t == "-" || t == "/dev/stdout" || t == "/proc/self/fd/1" || t == "/dev/fd/1";
}
bool namesStderr(std::string_view t) { return t == "/dev/stderr" || t == "/proc/self/fd/2" || t == "/dev/fd/2"; }

bool targetIsTerminal(const std::ostream& out, const std::ostream& err, std::string_view output, bool autoFile) {
  // A named output overrides autoFile: "-" counts as standard output even when autoFile is true.
  const bool toStdout = output.empty() ? !autoFile : namesStdout(output);
  return (toStdout && support::IsTerminal(out)) || (namesStderr(output) && support::IsTerminal(err));
}

}  // namespace tessvar::cmdcore::output
