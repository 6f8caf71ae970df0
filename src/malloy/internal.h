// What the dataset and the card side share: the field-level rule and the
// package's patterns.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>

#include "support/json.h"

namespace tessvar::malloy::detail {

// Fields of a dataset take part when they have no level or the dataset's.
inline bool datasetLevel(const support::Json& column) {
  const std::string level = support::JsonTextMember(column, "level");
  return level.empty() || level == "dataset";
}

// A name in backticks, backslashes and backticks inside escaped.
std::string backticked(std::string_view s);

// Of a consolidation: whether it asks for an else branch; whether a group
// collects all other values; a group's label.
bool asksForOthers(const support::Json& consolidation);
bool isOtherGroup(const support::Json& group);
std::string groupLabel(const support::Json& group);
// " else 'label'" with the label of the first group marked as the other
// group, "Others" when there is none.
std::string elseBranch(const support::Json* groups);

struct Patterns {
  RE2 plainIdentifier{R"(^[A-Za-z_][A-Za-z0-9_]*$)"};
  RE2 nonIdentifierChar{R"([^A-Za-z0-9_])"};
  RE2 cjk{R"([\x{4E00}-\x{9FA5}])"};
  RE2 leadingDigit{R"(^[0-9])"};
  RE2 decimalNumber{R"(^-?[0-9]+(?:\.[0-9]+)?$)"};
  RE2 fieldReference{R"(\[([^\]]+)\])"};
};

// Built once, on first use; read-only afterwards.
const Patterns& patterns();

}  // namespace tessvar::malloy::detail
