/*
 * Finds columns by name, keeps alive the stores that a table's cells point into, cleans header
 * names and decides which cell texts count as null. A NullSet turns its list into a set of
 * trimmed, lower-cased texts plus filters on first byte and length. Each query tries those filters
 * first, so a text they refuse costs no set lookup.
 */
#include <fmt/format.h>
#include <algorithm>

#include "analysis/internal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::analysis {

std::optional<size_t> Table::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] == name) return i;
  }
  return std::nullopt;
}

void Table::KeepStore(std::shared_ptr<const Store> s) {
  if (!s) return;
  for (const auto& have : stores_) {
    if (have == s) return;
  }
  stores_.push_back(std::move(s));
}

void Table::KeepStoresOf(const Table& other) {
  // Passing the table itself is harmless: each store is found already present, so the vector being
  // walked never grows.
  for (const auto& s : other.stores_) KeepStore(s);
}

support::Error ValidateColumns(std::vector<std::string>& names) {
  std::unordered_set<std::string_view> seen;
  // All names are trimmed before the next loop because `seen` holds views into them; changing a
  // name later would leave its view stale.
  for (auto& n : names) n = std::string(support::TrimSpace(n));
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) return support::NewError(fmt::format("第 {} 个表头为空", i + 1));
    if (!seen.insert(names[i]).second) {
      return support::NewError(fmt::format("表头 {} 重复", support::Quote(names[i])));
    }
  }
  return {};
}

std::vector<std::string> AppendColumn(const std::vector<std::string>& columns, const std::string& name) {
  std::vector<std::string> out = columns;
  if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  return out;
}

namespace {

bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view TrimText(std::string_view s) {
  // Plain ASCII ends need no Unicode scan.
  if (!s.empty()) {
    auto f = static_cast<unsigned char>(s.front());
    auto b = static_cast<unsigned char>(s.back());
    if (f < 0x80 && b < 0x80 && !IsAsciiSpace(f) && !IsAsciiSpace(b)) return s;
  }
  return support::TrimSpace(s);
}

NullSet::NullSet(const std::optional<std::vector<std::string>>& values) {
  // A given but empty list leaves the set empty, so no text is null; only an absent list brings
  // the defaults.
  std::vector<std::string> list = values ? *values : std::vector<std::string>{"", "null", "none", "<nil>"};
  for (const auto& v : list) {
    std::string t = support::ToLower(support::TrimSpace(v));
    maxLen_ = std::max(maxLen_, t.size());
    if (t.empty()) {
      hasEmpty_ = true;
    } else {
      auto c = static_cast<unsigned char>(t[0]);
      first_[c] = true;
      // The query tests the first byte before lower-casing, so "null" must admit both 'n' and 'N'.
      if (c >= 'a' && c <= 'z') first_[c - 32] = true;
    }
    if (t.size() < 64) asciiLengths_ |= uint64_t{1} << t.size();
    set_.insert(std::move(t));
  }
  for (int c = 0x80; c < 0x100; ++c) first_[c] = !set_.empty();
  // Upper-case letters outside ASCII can lower-case to ASCII ones (the
  // Kelvin sign to k), which the non-ASCII bytes above already admit.
}

bool NullSet::IsNullText(std::string_view s) const {
  if (set_.empty()) return false;
  std::string_view t = TrimText(s);
  if (t.empty()) return hasEmpty_;
  if (!first_[static_cast<unsigned char>(t[0])]) return false;
  // Lower-casing maps every character (at most four bytes) to at least one
  // byte, so a longer text cannot become a null text.
  if (t.size() > 4 * maxLen_) return false;
  bool ascii = true;
  char buf[64];
  if (t.size() <= sizeof buf) {
    for (size_t i = 0; i < t.size(); ++i) {
      auto c = static_cast<unsigned char>(t[i]);
      if (c >= 0x80) {
        ascii = false;
        break;
      }
      buf[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    if (ascii) {
      // Lower-casing keeps the length of ASCII text.
      if (t.size() < 64 && !((asciiLengths_ >> t.size()) & 1)) return false;
      return set_.count(std::string(buf, t.size())) > 0;
    }
  }
  // Reached by texts with a non-ASCII byte or longer than the buffer.
  return set_.count(support::ToLower(t)) > 0;
}

}  // namespace tessvar::analysis
