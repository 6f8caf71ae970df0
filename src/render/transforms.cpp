/*
 * Sorts a table in place, cuts it and then narrows its columns; sorting first makes the cut keep
 * the top rows, and selecting last lets the sort column be one that is not selected.
 */
#include "render/transforms.h"

namespace tessvar::render {

namespace {

// The size test stops resize from growing a shorter or empty list with blank rows.
template <class Rows>
void keepFirstRows(Rows& rows, size_t n) {
  if (rows.size() > n) rows.resize(n);
}

}  // namespace

support::Result<std::string> ApplyTransforms(TabularData& table, std::string_view sortAsc, std::string_view sortDesc,
                                             int64_t limit, const std::vector<std::string>& columns) {
  if (!sortAsc.empty()) {
    table.SortBy(sortAsc, false);
  } else if (!sortDesc.empty()) {
    table.SortBy(sortDesc, true);
  }
  if (limit > 0 && static_cast<uint64_t>(limit) < table.Rows.size()) {
    const size_t n = static_cast<size_t>(limit);
    keepFirstRows(table.Rows, n);
    keepFirstRows(table.RawRows, n);
    keepFirstRows(table.SortRows, n);
  }
  if (columns.empty()) return std::string();
  return table.FilterColumnsStrict(columns);
}

}  // namespace tessvar::render
