// Pieces shared by the analysis sources; not part of the package interface.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis/table.h"

namespace tessvar::analysis {

// How many threads the work of one operation may spread over: the
// processors the program may run on, at most 8.
size_t ProcessorsToUse();

// support::TrimSpace, quicker for the common text with plain ASCII ends.
std::string_view TrimText(std::string_view s);

// The null texts in force: trimmed and lower-cased.
class NullSet {
 public:
  explicit NullSet(const std::optional<std::vector<std::string>>& values);
  bool IsNull(std::string_view s) const {
    // Most texts are told apart by their first byte, without a call.
    if (!s.empty()) {
      auto c = static_cast<unsigned char>(s[0]);
      if (!first_[c] && c != ' ' && (c < '\t' || c > '\r')) return false;
    }
    return IsNullText(s);
  }

 private:
  bool IsNullText(std::string_view s) const;

  std::unordered_set<std::string> set_;
  size_t maxLen_ = 0;
  bool hasEmpty_ = false;
  uint64_t asciiLengths_ = 0;  // bit n: a null text of n bytes (n < 64)
  // Bytes a trimmed text may begin with and still be a null text (any
  // non-ASCII byte may, since it can lower-case to anything).
  bool first_[256] = {};
};

// A copy of `columns` with `name` appended unless it is already there.
std::vector<std::string> AppendColumn(const std::vector<std::string>& columns, const std::string& name);

// Appends the compact JSON of a value (texts by the writer's string rules,
// number literals as written, lists with their maps in key order). Fails
// only for a floating number that JSON cannot hold.
support::Error AppendValueJson(std::string& out, Value v);
// The same, indented by two blanks per level, starting at `level`.
support::Error AppendValueJsonIndent(std::string& out, Value v, int level);
// A JSON string by the writer's rules.
void AppendJsonString(std::string& out, std::string_view s);
// Whether the writer's rules keep every byte of `s` as it is between quotes.
bool IsPlainJsonText(std::string_view s);

// The error for a floating number JSON cannot hold.
support::Error UnsupportedFloat(double d);

}  // namespace tessvar::analysis
