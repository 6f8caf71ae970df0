/*
 * Small constant tables answer which operator and granularity words exist and translate other
 * spellings into them. Raw operator text goes through normalizeOperator first; the membership
 * tests then compare exactly, so they need upper-case input. A failed translation shows as an
 * empty view or as the text passed through, and the caller has to check for it.
 */
#include "filter/tables.h"

#include <algorithm>
#include <array>
#include <utility>

#include "support/unicode.h"

namespace tessvar::filter {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Compared with the whole token, so the order of entries is free and "<" cannot shadow "<=".
constexpr std::array<Pair, 7> kOperatorSymbols = {{
    {"=", "EQ"},
    {"!=", "NE"},
    {"<>", "NE"},
    {"<", "LT"},
    {"<=", "LE"},
    {">", "GT"},
    {">=", "GE"},
}};

constexpr std::array<std::string_view, 5> kTwoWordOperators = {
    "IS_NULL", "NOT_NULL", "NOT_CONTAINS", "NOT_STARTSWITH", "NOT_ENDSWITH",
};

constexpr std::array<Pair, 5> kGranularityWords = {{
    {"TOYEAR", "YEAR"},
    {"TOQUARTER", "QUARTER"},
    {"TOMONTH", "MONTH"},
    {"TOWEEK", "WEEK"},
    {"TODATE", "DAY"},
}};

constexpr std::array<Pair, 5> kGranularitySuffixes = {{
    {"YEAR", "_year"},
    {"QUARTER", "_quarter"},
    {"MONTH", "_month"},
    {"WEEK", "_week"},
    {"DAY", "_day"},
}};

// An empty result means the key was not found, so no table may hold an empty value.
template <size_t N>
std::string_view lookup(const std::array<Pair, N>& table, std::string_view key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return {};
}

}  // namespace

const std::vector<std::string>& operatorWordList() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> words = {
      "EQ",       "NE",           "LT",       "LE",       "GT",           "GE",         "BT",
      "IN",       "IS_NULL",      "NOT_NULL", "CONTAINS", "NOT_CONTAINS", "STARTSWITH", "NOT_STARTSWITH",
      "ENDSWITH", "NOT_ENDSWITH",
  };
  return words;
}

const std::string& operatorWordListText() {
  static const std::string text = support::Join(operatorWordList(), ", ");
  return text;
}

// Symbols are not words here: "=" gives false until normalizeOperator has made it EQ.
bool isOperatorWord(std::string_view upper) {
  const auto& words = operatorWordList();
  return std::find(words.begin(), words.end(), upper) != words.end();
}

bool isTwoWordOperator(std::string_view joinedUpper) {
  return std::find(kTwoWordOperators.begin(), kTwoWordOperators.end(), joinedUpper) != kTwoWordOperators.end();
}

bool isNoValueOperator(std::string_view op) { return op == "IS_NULL" || op == "NOT_NULL"; }

std::string_view granularityOfToWord(std::string_view upper) { return lookup(kGranularityWords, upper); }

std::string_view granularitySuffix(std::string_view granularity) { return lookup(kGranularitySuffixes, granularity); }

std::string normalizeOperator(std::string_view token) {
  std::string upper = support::ToUpper(support::TrimSpace(token));
  std::string_view word = lookup(kOperatorSymbols, upper);
  // " <> " becomes NE and "bt" becomes BT. An unknown word comes back as it is in upper case, and
  // blank text comes back empty.
  if (!word.empty()) return std::string(word);
  return upper;
}

}  // namespace tessvar::filter
