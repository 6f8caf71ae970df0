// Client-side sorting and column selection of a table, and the unique
// column names they find columns by.
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "render/tabular_internal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::render {

namespace {

// A sort key read once per row: its number (when it is one) and its text.
struct SortKey {
  // Empty when the value does not read as a number.
  std::optional<double> number;
  // Filled for numbers too, because a number compared with a non-number is compared by text.
  std::string text;
};

// For typed cells. Building the key costs parsing and formatting, so SortBy does it once per row
// and not in every comparison.
SortKey MakeKey(const Cell& v) { return SortKey{sortableFloat(v), sortableString(v)}; }

// Gives the key MakeKey would give for a text cell, without creating the cell. The number is
// parsed from the untrimmed text, and only the text key is trimmed.
SortKey MakeTextKey(std::string_view text) {
  return SortKey{parseFloatText(text), std::string(support::TrimSpace(text))};
}

// Two numbers compare by value, so 9 comes before 10; any other pair compares by text. Mixed
// columns can therefore form a cycle: 9 < 10 by value, "10" < "1a" and "1a" < "9" by text. That is
// why StableSortPositions is used here and not std::sort, which requires a strict weak ordering.
int CompareKeys(const SortKey& a, const SortKey& b) {
  if (a.number && b.number) {
    if (*a.number < *b.number) return -1;
    if (*a.number > *b.number) return 1;
    return 0;  // equal, or a NaN on either side
  }
  const int c = a.text.compare(b.text);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The typed sort key of cell (r, c), or nullptr when the display text is the
// key.
const Cell* TypedSortCell(const TabularData& t, size_t r, size_t c) {
  // The choice is made per cell, not per table: a row too short in SortRows falls back to RawRows,
  // and then to the display text.
  if (r < t.SortRows.size() && c < t.SortRows[r].size()) return &t.SortRows[r][c];
  if (r < t.RawRows.size() && c < t.RawRows[r].size()) return &t.RawRows[r][c];
  return nullptr;
}

// The view points into the table's own strings, so it must not be kept once rows are moved. A
// missing cell reads as empty text.
std::string_view DisplayCell(const TabularData& t, size_t r, size_t c) {
  if (r < t.Rows.size() && c < t.Rows[r].size()) return t.Rows[r][c];
  return {};
}

// A stable bottom-up merge sort of positions. It takes an element from the
// right run only when `less(right, left)` holds, so it stays in bounds and
// terminates whatever the comparison does (even when it is not a strict
// weak ordering, as with NaN keys or numbers mixed with texts).
template <class Less>
void StableSortPositions(std::vector<size_t>& v, Less less) {
  const size_t n = v.size();
  std::vector<size_t> tmp(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Both ends are clamped to n, so a last run without a partner is simply copied. With 5
      // elements and width 2, the run at 4 has mid = hi = 5.
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) tmp[k++] = v[i++];
      while (j < hi) tmp[k++] = v[j++];
    }
    // Each pass has written all n places of `tmp`, so after the swap `v` holds the longer sorted
    // runs and `tmp` may be overwritten.
    v.swap(tmp);
  }
}

// Reorders `list` by `perm`; positions the list does not have are skipped.
template <class T>
void Permute(std::vector<T>& list, const std::vector<size_t>& perm) {
  std::vector<T> out;
  out.reserve(std::min(list.size(), perm.size()));
  for (size_t p : perm) {
    // Elements are moved out of the old list, so `perm` must not name a position twice; the second
    // use would pick up a moved-from value.
    if (p < list.size()) out.push_back(std::move(list[p]));
  }
  list.swap(out);
}

// Each line brought to the selected positions, with `fill` for missing cells.
template <class T>
void SelectCells(std::vector<std::vector<T>>& lines, const std::vector<size_t>& sel, const T& fill) {
  for (auto& line : lines) {
    std::vector<T> picked;
    picked.reserve(sel.size());
    // Copies and does not move, because a column may be selected twice and both places need its
    // content.
    for (size_t k : sel) picked.push_back(k < line.size() ? line[k] : fill);
    line.swap(picked);
  }
}

}  // namespace

long headerIndex(const std::vector<std::string>& headers, std::string_view name) {
  // The exact match is tried over the whole list before any folded one. With headers "ID" and
  // "id", asking for "id" gives position 1, not 0.
  for (size_t i = 0; i < headers.size(); ++i) {
    if (headers[i] == name) return static_cast<long>(i);
  }
  for (size_t i = 0; i < headers.size(); ++i) {
    if (support::EqualFold(headers[i], name)) return static_cast<long>(i);
  }
  return -1;
}

// Returns the key cell by value, following the same order of sources as SortBy.
Cell sortableCellValue(const TabularData& t, size_t r, size_t c) {
  if (const Cell* typed = TypedSortCell(t, r, c)) return *typed;
  return Cell::Text(std::string(DisplayCell(t, r, c)));
}

std::optional<double> sortableFloat(const Cell& v) {
  switch (v.kind()) {
    case Cell::Kind::Int32: return static_cast<double>(v.int32Value());
    case Cell::Kind::Int64: return static_cast<double>(v.int64Value());
    case Cell::Kind::Float64: return v.float64Value();
    case Cell::Kind::Float32: return static_cast<double>(v.float32Value());
    case Cell::Kind::Text:
    case Cell::Kind::Number: return parseFloatText(v.text());
    // Null, booleans, lists and objects have no number and so are ordered by their text.
    default: return std::nullopt;
  }
}

std::string sortableString(const Cell& v) {
  std::string s;
  switch (v.kind()) {
    // The empty text puts nulls before every non-empty text in ascending order.
    case Cell::Kind::Null: return s;
    case Cell::Kind::Bool: return v.boolValue() ? "true" : "false";
    case Cell::Kind::Text:
    case Cell::Kind::Number: return std::string(support::TrimSpace(v.text()));
    case Cell::Kind::Float64: return support::FormatFloat(v.float64Value());
    case Cell::Kind::Float32: return formatFloat32(v.float32Value());
    case Cell::Kind::Int32: return std::to_string(v.int32Value());
    case Cell::Kind::Int64: return std::to_string(v.int64Value());
    case Cell::Kind::List:
    case Cell::Kind::Object: return std::string(support::TrimSpace(support::FormatValue(v.json())));
  }
  return s;
}

// Applies the ordering SortBy uses, but builds both keys on each call; for many comparisons keep
// the keys instead.
int compareValues(const Cell& a, const Cell& b) { return CompareKeys(MakeKey(a), MakeKey(b)); }

void TabularData::SortBy(std::string_view column, bool desc) {
  if (column.empty() || Rows.empty()) return;
  const long col = headerIndex(Headers, column);
  if (col < 0) return;
  const size_t c = static_cast<size_t>(col);
  const size_t R = Rows.size();

  // All keys are taken before any row moves, and they own their texts, so the reordering below
  // cannot invalidate them.
  std::vector<SortKey> keys;
  keys.reserve(R);
  for (size_t r = 0; r < R; ++r) {
    const Cell* typed = TypedSortCell(*this, r, c);
    keys.push_back(typed ? MakeKey(*typed) : MakeTextKey(DisplayCell(*this, r, c)));
  }

  std::vector<size_t> perm(R);
  for (size_t i = 0; i < R; ++i) perm[i] = i;
  // Descending order flips the comparison rather than reversing the finished order, so equal rows
  // keep their sequence. Keys 2, 1, 2 sorted descending give positions 0, 2, 1.
  const int before = desc ? 1 : -1;
  StableSortPositions(perm, [&](size_t a, size_t b) { return CompareKeys(keys[a], keys[b]) == before; });

  // The same permutation goes to all three lists; leaving one out would pair rows with another
  // row's typed values or sort keys.
  Permute(Rows, perm);
  if (!RawRows.empty()) Permute(RawRows, perm);
  if (!SortRows.empty()) Permute(SortRows, perm);
}

std::vector<std::string> TabularData::FilterColumns(const std::vector<std::string>& names) {
  std::vector<std::string> missing;
  if (names.empty()) return missing;
  std::vector<size_t> sel;
  for (const auto& name : names) {
    long k = headerIndex(Headers, name);
    // Aliases are asked only when no header matches, so a header wins over an equal alias of
    // another column.
    if (k < 0) k = headerIndex(HeaderAliases, name);
    if (k < 0) {
      missing.push_back(name);
    } else {
      sel.push_back(static_cast<size_t>(k));
    }
  }
  // Nothing has been changed up to here, which is what leaves the table intact when no name
  // matches.
  if (sel.empty()) return missing;

  // Wraps the single header line in a list of lines so that SelectCells can treat it like the
  // rows.
  std::vector<std::vector<std::string>> headerLine{std::move(Headers)};
  SelectCells(headerLine, sel, std::string());
  Headers = std::move(headerLine.front());
  // Without this check an empty alias list would turn into a list of empty names.
  if (!HeaderAliases.empty()) {
    std::vector<std::vector<std::string>> aliasLine{std::move(HeaderAliases)};
    SelectCells(aliasLine, sel, std::string());
    HeaderAliases = std::move(aliasLine.front());
  }
  // Short rows are filled up and cells past the headers are dropped, so each row ends up with
  // exactly one cell per selected column.
  SelectCells(HeaderRows, sel, std::string());
  SelectCells(Rows, sel, std::string());
  SelectCells(RawRows, sel, Cell());
  SelectCells(SortRows, sel, Cell());
  return missing;
}

support::Result<std::string> TabularData::FilterColumnsStrict(const std::vector<std::string>& names) {
  const std::vector<std::string> missing = FilterColumns(names);
  if (missing.empty()) return std::string();
  // A name requested twice is also listed as missing twice, so equal sizes mean that no name
  // matched. The headers are then still the original ones, and the message can offer them as the
  // available columns.
  if (missing.size() == names.size()) {
    return support::NewError("--columns 指定的列均不存在: " + support::Join(missing, ", ") +
                             "\n可用列: " + support::Join(Headers, ", "));
  }
  return "⚠ --columns 中不存在的列已忽略: " + support::Join(missing, ", ");
}

std::vector<std::string> allocateUniqueHeaderNames(const std::vector<std::string>& names) {
  // Holds the names passed in, including those still to come, so a generated name cannot take one
  // that a later column brings along.
  const std::set<std::string> original(names.begin(), names.end());
  std::set<std::string> given;
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    std::string chosen = name;
    if (given.count(name)) {
      // For B, B [2], B the third column tries "B [2]", finds it among the given names and settles
      // on "B [3]".
      for (int64_t n = 2;; ++n) {
        chosen = name + " [" + std::to_string(n) + "]";
        if (!original.count(chosen) && !given.count(chosen)) break;
      }
    }
    // Has to come before the move in the next step, which leaves `chosen` without its text.
    given.insert(chosen);
    out.push_back(std::move(chosen));
  }
  return out;
}

}  // namespace tessvar::render
