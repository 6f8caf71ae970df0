/*
 * Runs render::ApplyTransforms on the caller's table and splits its outcome: an error is returned,
 * while a non-empty warning is written to `errOut` in a form fit for that stream and the call
 * still succeeds.
 */
#include "commands/common/transforms.h"

#include <ostream>

#include "render/transforms.h"
#include "support/terminal.h"

namespace tessvar::commands {

support::Error applyTransforms(render::TabularData& table, std::string_view sortAsc, std::string_view sortDesc,
                               int64_t limit, const std::vector<std::string>& columns, std::ostream& errOut) {
  auto warning = render::ApplyTransforms(table, sortAsc, sortDesc, limit, columns);
  if (!warning.ok()) return warning.error();
  if (!warning->empty()) errOut << support::ForTerminal(errOut, *warning) << "\n";
  return {};
}

}  // namespace tessvar::commands
