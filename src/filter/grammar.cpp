// The one-line --filter grammar: "列名 操作符 [值]".
#include <optional>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "filter/tables.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::filter {
namespace {

using Tokens = std::vector<std::string>;

struct OperatorMatch {
  std::string op;  // canonical word
  size_t width;    // 1 or 2 tokens
};

// Where a text splits into column, optional TO-word granularity, operator
// and values.
struct filterSplit {
  size_t columnEnd = 0;  // number of leading tokens forming the column name
  std::string granularity;
  size_t opIndex = 0;
  size_t opWidth = 1;
  std::string op;
};

Tokens tokenize(std::string_view text) { return support::Fields(support::TrimSpace(text)); }

std::string joinTokens(const Tokens& tokens, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end && i < tokens.size(); ++i) {
    if (i > begin) out += ' ';
    out += tokens[i];
  }
  return out;
}

// The operator starting at token k, if any. The two-word form is tried first;
// its second word is only upper-cased, never read as a symbol.
std::optional<OperatorMatch> operatorAt(const Tokens& tokens, size_t k) {
  if (k >= tokens.size()) return std::nullopt;
  std::string first = normalizeOperator(tokens[k]);
  if (k + 1 < tokens.size()) {
    std::string joined = first + "_" + support::ToUpper(tokens[k + 1]);
    if (isTwoWordOperator(joined)) return OperatorMatch{std::move(joined), 2};
  }
  if (isOperatorWord(first)) return OperatorMatch{std::move(first), 1};
  return std::nullopt;
}

// The split whose column name is a known field; the largest operator index
// wins, and at one index the plain column beats the one ending before a
// TO-word.
std::optional<filterSplit> columnAwareSplit(const Tokens& tokens, const FieldMap& fields) {
  if (fields.empty()) return std::nullopt;
  std::optional<filterSplit> best;
  for (size_t i = 1; i < tokens.size(); ++i) {
    auto match = operatorAt(tokens, i);
    if (!match) continue;
    if (i >= 2) {
      std::string_view g = granularityOfToWord(support::ToUpper(tokens[i - 1]));
      if (!g.empty() && fields.count(joinTokens(tokens, 0, i - 1)) > 0) {
        best = filterSplit{i - 1, std::string(g), i, match->width, match->op};
      }
    }
    if (fields.count(joinTokens(tokens, 0, i)) > 0) {
      best = filterSplit{i, "", i, match->width, match->op};
    }
  }
  return best;
}

// The split without field knowledge: a TO-word counts only when it stands
// before every operator; the column ends at it, or else at the first
// operator.
support::Result<filterSplit> legacySplit(const Tokens& tokens) {
  std::optional<size_t> toIndex;
  std::string granularity;
  for (size_t i = 1; i < tokens.size(); ++i) {
    std::string x = normalizeOperator(tokens[i]);
    std::string_view g = granularityOfToWord(x);
    if (!g.empty()) {
      toIndex = i;
      granularity = std::string(g);
      break;
    }
    if (isOperatorWord(x)) break;
    if (i + 1 < tokens.size() && isTwoWordOperator(x + "_" + support::ToUpper(tokens[i + 1]))) break;
  }
  size_t start = toIndex ? *toIndex + 1 : 1;
  for (size_t j = start; j < tokens.size(); ++j) {
    auto match = operatorAt(tokens, j);
    if (!match) continue;
    return filterSplit{toIndex ? *toIndex : j, granularity, j, match->width, match->op};
  }
  return support::NewError("未找到有效操作符，支持: " + operatorWordListText());
}

// The values of IN and comma-separated BT: trimmed pieces between ASCII
// commas, empty pieces dropped.
std::vector<std::string> splitCommaValues(std::string_view rest) { return support::SplitTrimmed(rest, ","); }

support::Result<FilterCondition> buildCondition(const Tokens& tokens, const filterSplit& split) {
  FilterCondition cond;
  cond.ColumnName = joinTokens(tokens, 0, split.columnEnd);
  cond.Operator = split.op;
  cond.Granularity = split.granularity;
  if (isNoValueOperator(split.op)) return cond;

  size_t valueStart = split.opIndex + split.opWidth;
  if (valueStart >= tokens.size()) return support::NewError("操作符 " + split.op + " 需要值");
  std::string rest = joinTokens(tokens, valueStart, tokens.size());

  if (split.op == "IN") {
    cond.Values = splitCommaValues(rest);
    if (cond.Values.empty()) return support::NewError("IN 操作符至少需要 1 个值");
  } else if (split.op == "BT") {
    cond.Values = rest.find(',') != std::string::npos ? splitCommaValues(rest) : support::Fields(rest);
    if (cond.Values.size() != 2) {
      return support::NewError("BT 操作符需要恰好 2 个值（逗号分隔，或两个不含空格的值以空格分隔），得到 " +
                               std::to_string(cond.Values.size()) + " 个");
    }
  } else {
    cond.Values = {std::move(rest)};
  }
  return cond;
}

// The column-aware split when the field map knows a candidate column, else
// the legacy split.
support::Result<filterSplit> splitTokens(const Tokens& tokens, const FieldMap& fields) {
  if (auto split = columnAwareSplit(tokens, fields)) return *split;
  return legacySplit(tokens);
}

support::Result<FilterCondition> parseSingleFilter(std::string_view text, const FieldMap& fields) {
  std::string_view trimmed = support::TrimSpace(text);
  if (trimmed.empty()) return support::NewError("filter 不能为空");
  Tokens tokens = tokenize(trimmed);
  if (tokens.size() < 2) {
    return support::NewError("格式错误，至少需要 '列名 操作符'，得到: " + support::Quote(trimmed));
  }
  auto split = splitTokens(tokens, fields);
  if (!split) return split.error();
  return buildCondition(tokens, *split);
}

}  // namespace

support::Result<std::vector<FilterCondition>> ParseFilterFlagsWithColumns(const std::vector<std::string>& texts,
                                                                          const FieldMap& fields) {
  std::vector<FilterCondition> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    auto cond = parseSingleFilter(support::TrimSpace(text), fields);
    if (!cond) {
      support::Error cause = cond.error();
      return support::WrapPrefix(cause, "解析 filter " + support::Quote(text) + " 失败");
    }
    out.push_back(std::move(*cond));
  }
  return out;
}

support::Result<std::vector<FilterCondition>> ParseFilterFlags(const std::vector<std::string>& texts) {
  return ParseFilterFlagsWithColumns(texts, {});
}

bool HasAmbiguousOperatorSplit(const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    Tokens tokens = tokenize(text);
    int count = 0;
    for (size_t i = 1; i < tokens.size(); ++i) {
      auto match = operatorAt(tokens, i);
      if (!match) continue;
      ++count;
      if (match->width == 2) ++i;
    }
    if (count >= 2) return true;
  }
  return false;
}

std::vector<ResidualAmbiguity> ResidualAmbiguities(const std::vector<std::string>& texts, const FieldMap& fields) {
  std::vector<ResidualAmbiguity> out;
  for (const auto& text : texts) {
    std::string_view trimmed = support::TrimSpace(text);
    Tokens tokens = tokenize(trimmed);
    if (tokens.size() < 2) continue;
    auto split = splitTokens(tokens, fields);
    if (!split) continue;

    std::optional<std::string> longer;
    size_t k = split->opIndex + split->opWidth;
    while (k < tokens.size()) {
      auto match = operatorAt(tokens, k);
      if (!match) {
        ++k;
        continue;
      }
      if (isNoValueOperator(match->op) || k + match->width < tokens.size()) {
        size_t end = k;
        if (!granularityOfToWord(support::ToUpper(tokens[k - 1])).empty()) end = k - 1;
        longer = joinTokens(tokens, 0, end);
      }
      k += match->width;
    }
    if (longer) {
      out.push_back(ResidualAmbiguity{std::string(trimmed), joinTokens(tokens, 0, split->columnEnd), *longer});
    }
  }
  return out;
}

}  // namespace tessvar::filter
