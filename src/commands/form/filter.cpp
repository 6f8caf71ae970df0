/*
 * Turns filter texts such as "金额 BT 100,200" into the conditions a form query sends.
 * buildFormFilter hands each text to parseFormFilter, which splits it into tokens, collects the
 * places where an operator may stand and lets the schema decide which one is meant.
 * formFilterConditionOf then looks up the field, splits the value text by the operator's arity and
 * translates operator and field category into the backend's filter type. One constant operator
 * table drives the lookup, the arity, the help and the error text, and an error at any step ends
 * the build.
 */
#include "commands/form/filter.h"

#include <algorithm>

#include <fmt/format.h>

#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::form {

using support::Error;
using support::Json;
using support::OrderedJson;
using support::Result;

namespace {

constexpr std::string_view kCategoryNumber = "NUMBER";
constexpr std::string_view kCategoryDateTime = "DATE_TIME";
constexpr std::string_view kCategoryChooser = "MULTI_VALUE_CHOOSER";
constexpr std::string_view kCategoryText = "TEXT";

// What an operator becomes on each field category.
enum class opBuild {
  Eq,           // any category: EQ
  Ne,           // NE, not on multi-choice fields
  In,           // text fields only: a multi-value EQ
  Contains,     // any category: SINGLE_CONTAINS
  NotContains,  // NUMBER / DATE_TIME only
  Comparison,   // NUMBER / DATE_TIME only, under its own name
  ChooserOnly,  // multi-choice fields only, under its own name
  IsNull,
  NotNull,
};

// Names must be upper case, because lookups compare them exactly with upper-cased tokens. The
// build member selects the rule in buildFilterCondition, so a new operator that fits an existing
// rule needs only a table row.
struct formFilterOp {
  std::string_view name;
  filterArity arity;
  bool commaSplitOnChooser;  // EQ on a multi-choice field takes a set
  std::string_view usage;
  opBuild build;
};

// The operators, in the order the help and the no-operator message list them.
constexpr formFilterOp kFormFilterOps[] = {
    {"EQ", filterArity::One, true, "等于（多选字段上是集合相等，值用逗号分隔）", opBuild::Eq},
    {"NE", filterArity::One, false, "不等于", opBuild::Ne},
    {"IN", filterArity::Many, false, "属于给定值之一（逗号分隔，仅文本类字段）", opBuild::In},
    {"CONTAINS", filterArity::One, false, "包含子串", opBuild::Contains},
    {"NOT_CONTAINS", filterArity::One, false, "不包含子串（仅 NUMBER / DATE_TIME）", opBuild::NotContains},
    {"GT", filterArity::One, false, "大于", opBuild::Comparison},
    {"GE", filterArity::One, false, "大于等于", opBuild::Comparison},
    {"LT", filterArity::One, false, "小于", opBuild::Comparison},
    {"LE", filterArity::One, false, "小于等于", opBuild::Comparison},
    {"BT", filterArity::Two, false, "闭区间 lo,hi（lo <= x <= hi）", opBuild::Comparison},
    {"OPEN_BT_OPEN", filterArity::Two, false, "开区间 lo,hi（lo < x < hi）", opBuild::Comparison},
    {"OPEN_BT_CLOSE", filterArity::Two, false, "左开右闭 lo,hi（lo < x <= hi）", opBuild::Comparison},
    {"CLOSE_BT_OPEN", filterArity::Two, false, "左闭右开 lo,hi（lo <= x < hi）", opBuild::Comparison},
    {"CONTAIN_ALL", filterArity::Many, false, "多选字段包含全部给定选项（仅 MULTI_VALUE_CHOOSER）",
     opBuild::ChooserOnly},
    {"CONTAIN_ANY", filterArity::Many, false, "多选字段包含任一给定选项（仅 MULTI_VALUE_CHOOSER）",
     opBuild::ChooserOnly},
    {"IS_NULL", filterArity::None, false, "为空", opBuild::IsNull},
    {"NOT_NULL", filterArity::None, false, "不为空", opBuild::NotNull},
};

struct unsupportedFormFilterOp {
  std::string_view name;
  std::string_view message;
};

// Names that are found like operators but refused: the backend lacks them.
constexpr unsupportedFormFilterOp kUnsupportedFormFilterOps[] = {
    {"STARTSWITH", "表单后端未实现 STARTSWITH，请改用 CONTAINS（注意语义更宽：匹配任意位置的子串）"},
    {"ENDSWITH", "表单后端未实现 ENDSWITH，请改用 CONTAINS（注意语义更宽：匹配任意位置的子串）"},
    {"NOT_STARTSWITH", "表单后端未实现 NOT_STARTSWITH"},
    {"NOT_ENDSWITH", "表单后端未实现 NOT_ENDSWITH"},
};

const formFilterOp* findFormFilterOp(std::string_view name) {
  for (const formFilterOp& op : kFormFilterOps) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

const unsupportedFormFilterOp* findUnsupportedFormFilterOp(std::string_view name) {
  for (const unsupportedFormFilterOp& op : kUnsupportedFormFilterOps) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

// Refused names count as operators too. Otherwise "名称 STARTSWITH a" would be reported as having no
// operator, instead of getting the message that belongs to STARTSWITH.
bool isFilterOperatorName(std::string_view name) {
  return findFormFilterOp(name) != nullptr || findUnsupportedFormFilterOp(name) != nullptr;
}

// The category of a field type, as the operator rules see it.
std::string_view filterCategory(std::string_view type) {
  // Types other than these three, STRING among them, follow the text rules. The result only steers
  // those rules; the condition sent still carries the field's own type.
  if (type == kCategoryNumber) return kCategoryNumber;
  if (type == kCategoryDateTime) return kCategoryDateTime;
  if (type == kCategoryChooser) return kCategoryChooser;
  return kCategoryText;
}

struct builtFilter {
  std::string filterType;
  Json values;
};

// A list holding one JSON null: how the backend spells "empty" on text.
Json nullFilterValue() { return Json::array({nullptr}); }

// Expects values already split to the operator's arity. The filter type returned may differ from
// the operator's name: IN on a text field becomes EQ with several values, so "状态 IN a,b" gives EQ
// with ["a","b"].
Result<builtFilter> buildFilterCondition(const formFilterOp& op, std::string_view category,
                                         const std::vector<std::string>& values) {
  const bool numeric = category == kCategoryNumber || category == kCategoryDateTime;
  const bool chooser = category == kCategoryChooser;
  switch (op.build) {
    // On a multi-choice field the values arrive already split at commas, so this same line yields
    // the set comparison there and a single value elsewhere.
    case opBuild::Eq: return builtFilter{"EQ", stringFilterValues(values)};
    case opBuild::Ne:
      if (chooser) return support::NewError("后端 MULTI_VALUE_CHOOSER 分支未实现 NE");
      return builtFilter{"NE", stringFilterValues(values)};
    case opBuild::In:
      if (category != kCategoryText) {
        return support::NewError(
            "后端只在文本类字段上把多值 EQ 解释成 IN；NUMBER / DATE_TIME "
            "会静默忽略第二个之后的值，多选字段则是集合相等");
      }
      return builtFilter{"EQ", stringFilterValues(values)};
    case opBuild::Contains: return builtFilter{"SINGLE_CONTAINS", stringFilterValues(values)};
    case opBuild::NotContains:
      if (!numeric) {
        return support::NewError(
            "后端只在 NUMBER / DATE_TIME 分支实现了 NOT LIKE；文本/多选字段的 NOT_CONTAINS 会退化成\"不等于\"，"
            "如需排除精确值请改用 NE");
      }
      return builtFilter{"NOT_CONTAINS", stringFilterValues(values)};
    case opBuild::Comparison:
      if (!numeric) return support::NewError(fmt::format("操作符 {} 只支持 NUMBER / DATE_TIME 字段", op.name));
      return builtFilter{std::string(op.name), stringFilterValues(values)};
    case opBuild::ChooserOnly:
      if (!chooser) return support::NewError(fmt::format("操作符 {} 只支持 MULTI_VALUE_CHOOSER（多选）字段", op.name));
      return builtFilter{std::string(op.name), stringFilterValues(values)};
    // Only number and date fields have a null test by name, sent with an empty list. Text and
    // multi-choice fields ask for CONTAINS with [null] instead.
    case opBuild::IsNull:
      if (numeric) return builtFilter{"IS_NULL", Json::array()};
      return builtFilter{"CONTAINS", nullFilterValue()};
    // The three categories part here: number and date fields use the named test, multi-choice
    // fields are refused, and text fields get NE with [null], the counterpart of the empty test
    // above.
    case opBuild::NotNull:
      if (numeric) return builtFilter{"NOT_NULL", Json::array()};
      if (chooser) return support::NewError("后端 MULTI_VALUE_CHOOSER 分支未实现 NOT_NULL（会退化成恒真条件）");
      return builtFilter{"NE", nullFilterValue()};
  }
  // Each enumerator returns inside the switch, so this serves only a value outside the enum.
  return support::NewError("unknown operator");
}

// Joins the half-open range [from, to) with single blanks. Equal bounds give an empty string,
// which is how an operator at the end of the text gets no value; from must not exceed to.
std::string joinTokens(const std::vector<std::string>& tokens, size_t from, size_t to) {
  std::vector<std::string> part(tokens.begin() + static_cast<std::ptrdiff_t>(from),
                                tokens.begin() + static_cast<std::ptrdiff_t>(to));
  return support::Join(part, " ");
}

std::string operatorNameList() {
  std::vector<std::string> names;
  for (const formFilterOp& op : kFormFilterOps) names.emplace_back(op.name);
  return support::Join(names, ", ");
}

// The last candidate whose left part names a field wins, so the longest
// existing column name is taken; without one, the first candidate stands.
// Later candidates have longer left parts, so the left part is built up
// token by token as the walk goes on, and once it is longer than every
// field name and id no later one can match: the choice takes time linear
// in the text, however many candidates it holds.
const opCandidate& chooseOpCandidate(const std::vector<std::string>& tokens, const std::vector<opCandidate>& candidates,
                                     const formparser::SchemaInfo& schema) {
  // Lengths are in bytes, as is left.size() below, so the two compare directly even for Chinese
  // names.
  size_t longest = 0;
  for (const auto& [name, index] : schema.FieldByName) longest = std::max(longest, name.size());
  for (const auto& [id, index] : schema.FieldByID) longest = std::max(longest, id.size());
  // The list must not be empty, and the reference returned points into it, so the caller has to
  // keep the list alive while using the result.
  const opCandidate* chosen = &candidates.front();
  std::string left;
  size_t joined = 0;  // the tokens in `left`
  // For "a EQ b EQ 1" the candidates stand at tokens 1 and 3. With a field "a EQ b" the second
  // wins and the value is "1"; with only a field "a" the first stays and the value is "b EQ 1".
  for (const opCandidate& c : candidates) {
    while (joined < c.idx && left.size() <= longest) {
      if (joined > 0) left += ' ';
      left += tokens[joined++];
    }
    // The inner loop stopped early because the left part outgrew the longest name. It is then only
    // a prefix of this candidate's column, so it must not be looked up.
    if (joined < c.idx) break;
    if (schema.FieldByName.count(left) > 0 || schema.FieldByID.count(left) > 0) chosen = &c;
  }
  return *chosen;
}

}  // namespace

OrderedJson formFilterCondition::ToJson() const {
  OrderedJson o = OrderedJson::object();
  o["fdId"] = FdID;
  o["type"] = Type;
  o["filterType"] = FilterType;
  // The query format gets a list in all cases: a value that is not an array, such as a default
  // null, is written as an empty list.
  o["filterValue"] = FilterValue.is_array() ? OrderedJson(FilterValue) : OrderedJson::array();
  return o;
}

OrderedJson formFilterPayload::ToJson() const {
  OrderedJson o = OrderedJson::object();
  o["combineType"] = CombineType;
  OrderedJson list = OrderedJson::array();
  for (const formFilterCondition& c : Condition) list.push_back(c.ToJson());
  o["condition"] = std::move(list);
  return o;
}

Json stringFilterValues(const std::vector<std::string>& values) {
  Json list = Json::array();
  for (const std::string& v : values) list.push_back(v);
  return list;
}

std::vector<std::string> splitCommaValues(std::string_view text) { return support::SplitTrimmed(text, ","); }

// Checks the value text against the arity and cuts it up. Commas matter only for Two and Many:
// "1,2" stays one value under One but becomes "1" and "2" under the others. Text left over after
// an operator without a value is an error, not dropped.
Result<std::vector<std::string>> splitFilterValues(std::string_view op, filterArity arity, std::string_view text) {
  switch (arity) {
    case filterArity::None:
      if (!text.empty())
        return support::NewError(fmt::format("操作符 {} 不接受值，但收到 {}", op, support::Quote(text)));
      return std::vector<std::string>{};
    case filterArity::One:
      if (text.empty()) return support::NewError(fmt::format("操作符 {} 需要一个值", op));
      return std::vector<std::string>{std::string(text)};
    case filterArity::Two: {
      std::vector<std::string> values = splitCommaValues(text);
      // The count must be exactly two, so "100" and "100,200,300" are both refused. The bounds go
      // on as text in the order written.
      if (values.size() != 2) {
        return support::NewError(fmt::format(
            "操作符 {0} 需要用逗号分隔的两个值（如 \"金额 {0} 100,200\"），实际收到 {1} 个", op, values.size()));
      }
      return values;
    }
    case filterArity::Many: {
      std::vector<std::string> values = splitCommaValues(text);
      if (values.empty()) return support::NewError(fmt::format("操作符 {} 至少需要一个值（多个值用逗号分隔）", op));
      return values;
    }
  }
  return std::vector<std::string>{};
}

// Returns candidates in rising token order with at most one per position, which chooseOpCandidate
// relies on when it extends the left part step by step. Fewer than two tokens leave no room for
// both a column and an operator, and the early return also keeps tokens[1] in range.
std::vector<opCandidate> findFormFilterOpCandidates(const std::vector<std::string>& tokens) {
  std::vector<opCandidate> candidates;
  if (tokens.size() < 2) return candidates;
  // Each token is upper-cased once; a two-token name joins neighbours.
  std::string upper = support::ToUpper(tokens[1]);
  // At the top of each round upper holds the upper-cased tokens[i]; both ways through the body
  // move nextUpper into it to keep that true.
  for (size_t i = 1; i < tokens.size(); ++i) {
    std::string nextUpper = i + 1 < tokens.size() ? support::ToUpper(tokens[i + 1]) : std::string();
    if (i + 1 < tokens.size()) {
      std::string name2 = upper + "_" + nextUpper;
      // The two-token reading is tried first, so "金额 not contains 5" yields NOT_CONTAINS over two
      // tokens. The walk still goes on to the next token, where CONTAINS becomes a second
      // candidate, in case a column is called "金额 not".
      if (isFilterOperatorName(name2)) {
        candidates.push_back({i, 2, std::move(name2)});
        upper = std::move(nextUpper);
        continue;
      }
    }
    if (isFilterOperatorName(upper)) candidates.push_back({i, 1, upper});
    upper = std::move(nextUpper);
  }
  return candidates;
}

// Expects opName in upper case, as the candidate search delivers it; text serves only the error
// messages. The operator is checked before the column, so a refused operator is reported even when
// the column is unknown too.
Result<formFilterCondition> formFilterConditionOf(std::string_view text, std::string_view opName,
                                                  const std::string& column, const std::string& valueText,
                                                  const formparser::SchemaInfo& schema) {
  if (const unsupportedFormFilterOp* refused = findUnsupportedFormFilterOp(opName)) {
    return support::NewError(fmt::format("筛选条件 {}: {}", support::Quote(text), refused->message));
  }
  const formFilterOp* found = findFormFilterOp(opName);
  if (found == nullptr) {
    return support::NewError(fmt::format("筛选条件 {}: 未知操作符 {}", support::Quote(text), opName));
  }
  const formFilterOp& op = *found;

  const formparser::FieldDef* field = schema.Lookup(column);
  if (field == nullptr) return support::NewError("未知字段: " + column);
  // A sub-table column holds no value to compare, so the message names the sub-form's id, where
  // the query can be made instead.
  if (field->IsTableType()) {
    return support::NewError(fmt::format("字段 {} 是子表字段（{}），不能作为筛选列；请直接查询子表 {}", column,
                                         field->Type, field->SubFmID));
  }

  // A field without a type is sent as STRING and so falls under the text rules.
  const std::string type = field->Type.empty() ? std::string("STRING") : field->Type;
  const std::string_view category = filterCategory(type);
  filterArity arity = op.arity;
  // This must precede the split: "颜色 EQ 红,蓝" gives two values on a multi-choice field, while on a
  // text field it stays the single value "红,蓝".
  if (op.commaSplitOnChooser && category == kCategoryChooser) arity = filterArity::Many;

  auto values = splitFilterValues(op.name, arity, valueText);
  if (!values.ok()) {
    return support::Wrap(values.error(),
                         fmt::format("筛选条件 {}: {}", support::Quote(text), values.error().Message()));
  }

  auto built = buildFilterCondition(op, category, *values);
  if (!built.ok()) {
    return support::Wrap(built.error(), fmt::format("字段 {}（类型 {}）不支持操作符 {}: {}", column, type, op.name,
                                                    built.error().Message()));
  }

  formFilterCondition cond;
  cond.FdID = field->FdID;
  cond.Type = type;
  cond.FilterType = std::move(built->filterType);
  cond.FilterValue = std::move(built->values);
  return cond;
}

// Two tokens are enough for an operator without a value, as in "备注 IS_NULL". "备注 EQ" gets past
// this check as well and fails later, when the empty value text is split.
Result<formFilterCondition> parseFormFilter(std::string_view text, const formparser::SchemaInfo& schema) {
  const std::vector<std::string> tokens = support::Fields(text);
  if (tokens.size() < 2) {
    return support::NewError(fmt::format("筛选条件格式错误: {}（应为 \"列名 操作符 [值]\"）", support::Quote(text)));
  }
  // Every place an operator may stand; the first token is always the column.
  const std::vector<opCandidate> candidates = findFormFilterOpCandidates(tokens);
  if (candidates.empty()) {
    return support::NewError(
        fmt::format("筛选条件 {} 中没有可识别的操作符（支持: {}）", support::Quote(text), operatorNameList()));
  }
  // The chosen operator cuts the tokens in two: those before idx form the column, those after its
  // one or two tokens the value. A two-token candidate is recorded only when its second token
  // exists, so the value range never starts past the end.
  const opCandidate& chosen = chooseOpCandidate(tokens, candidates, schema);
  // Runs of white space inside a value became single blanks with the tokens.
  return formFilterConditionOf(text, chosen.name, joinTokens(tokens, 0, chosen.idx),
                               support::TrimmedCopy(joinTokens(tokens, chosen.idx + chosen.tokens, tokens.size())),
                               schema);
}

// No filters give an empty optional rather than a payload without conditions, and combineType is
// then not checked at all. Otherwise the conditions keep the order of the filters, and the first
// one that fails returns its error without a partial payload.
Result<std::optional<formFilterPayload>> buildFormFilter(const std::vector<std::string>& filters,
                                                         std::string_view combineType,
                                                         const formparser::SchemaInfo& schema) {
  if (filters.empty()) return std::optional<formFilterPayload>();
  std::string combine = support::ToUpper(support::TrimSpace(combineType));
  // A blank combine type means AND; case and surrounding white space do not matter, so " or " is
  // taken as OR. The message below shows the text as it was given.
  if (combine.empty()) combine = "AND";
  if (combine != "AND" && combine != "OR") {
    return support::NewError(fmt::format("--combine-type 只支持 AND / OR，收到: {}", combineType));
  }
  formFilterPayload payload;
  payload.CombineType = std::move(combine);
  for (const std::string& text : filters) {
    auto cond = parseFormFilter(text, schema);
    if (!cond.ok()) return cond.error();
    payload.Condition.push_back(std::move(*cond));
  }
  return std::optional<formFilterPayload>(std::move(payload));
}

std::string formFilterOpHelp() {
  std::vector<std::string> lines;
  for (const formFilterOp& op : kFormFilterOps) {
    std::string name(op.name);
    const size_t width = support::RuneCount(name);
    // Pads names to 14 columns so the usage texts line up: "EQ" gets 12 blanks, the 13-letter
    // "CLOSE_BT_OPEN" one. The test also keeps the unsigned subtraction from wrapping round for a
    // longer name, which would merely push its usage to the right.
    if (width < 14) name.append(14 - width, ' ');
    lines.push_back("    " + name + " " + std::string(op.usage));
  }
  return support::Join(lines, "\n");
}

}  // namespace tessvar::commands::form
