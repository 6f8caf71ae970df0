/*
 * Writes a dataset as a Malloy source declaration and holds the quoting, classifying and
 * consolidation helpers, some of which the card side uses too. DatasetToMalloySource sorts the
 * columns into base, dimension and measure lists and emits them in that order, each in input
 * order. A JSON formula with a consolidation goes through generateConsolidationExpression, which
 * turns groups into pick branches and has generateConditionFromRules write the condition groups;
 * other formulas are copied as they stand. Escaping depends on where a text lands: singleQuoted
 * for literals, backticked for names, commentText for comments.
 */
#include <array>

#include "malloy/internal.h"
#include "malloy/malloy.h"
#include "support/compiler.h"
#include "support/unicode.h"

namespace tessvar::malloy {

using detail::asksForOthers;
using detail::groupLabel;
using detail::isOtherGroup;
using support::Json;

namespace detail {

const Patterns& patterns() {
  // Compiling the expressions is costly, so it happens once; the language makes the initialisation
  // of a local static run a single time even when several threads arrive together.
  static const Patterns kPatterns;
  return kPatterns;
}

}  // namespace detail

namespace {

// Lower case, because hasAggregateFunction searches the folded formula for each name followed by
// "(". The "_distinct" forms need entries of their own, since "count(" does not occur in
// "count_distinct(".
constexpr std::array<std::string_view, 16> kAggregateFunctionNames = {
    "sum",    "avg",      "count",  "min",  "max",  "count_distinct", "sum_distinct", "avg_distinct",
    "stddev", "variance", "median", "求和", "平均", "计数",           "最大",         "最小"};

std::string joinTexts(const std::vector<std::string>& parts, std::string_view sep) { return support::Join(parts, sep); }

// The texts of a list; a value that is not a string counts as empty.
std::vector<std::string> valueTexts(const Json* list) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  // Each element keeps its place, so ["a", 5] yields two values and the form with alternatives.
  // The card side's textElements drops such elements instead.
  for (const Json& v : *list) out.push_back(v.is_string() ? v.get<std::string>() : std::string());
  return out;
}

// Server text inside a "//" comment, on one line: a line break would end
// the comment and make the rest of the text model code, so line breaks and
// the other control characters are written as blanks.
std::string commentText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const support::DecodedRune d = support::DecodeRune(s, i);
    // The step is at least one byte, so the loop moves on even if the decoder reports a size of
    // zero.
    const size_t size = d.size > 0 ? d.size : 1;
    const char32_t r = d.rune;
    // Covers the ASCII controls with tab and line breaks, DEL, the range U+0080 to U+009F, and the
    // Unicode line and paragraph separators. Each becomes one blank, so CR LF turns into two;
    // bytes that do not decode are copied unchanged.
    const bool control = r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F) || r == 0x2028 || r == 0x2029;
    if (d.valid && control) {
      out += ' ';
    } else {
      out.append(s.substr(i, size));
    }
    i += size;
  }
  return out;
}

}  // namespace

// Adds the escapes but not the surrounding quotes, so callers must write those. Backslashes need
// escaping too, or one at the end would swallow the closing quote. Going byte by byte is fine for
// UTF-8, whose multi-byte characters contain no ASCII bytes.
std::string singleQuoted(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

namespace detail {

// Unlike singleQuoted, this adds the enclosing marks itself.
std::string backticked(std::string_view s) {
  std::string out = "`";
  for (char c : s) {
    if (c == '\\' || c == '`') out += '\\';
    out += c;
  }
  return out + "`";
}

std::string elseBranch(const Json* groups) {
  std::string label = "Others";
  if (groups != nullptr && groups->is_array()) {
    for (const Json& g : *groups) {
      if (!g.is_object() || !isOtherGroup(g)) continue;
      // "groupName" is preferred to "name", the same order as in groupLabel, but here "Others"
      // remains when both are empty.
      if (std::string n = support::JsonTextMember(g, "groupName"); !n.empty()) {
        label = n;
      } else if (std::string m = support::JsonTextMember(g, "name"); !m.empty()) {
        label = m;
      }
      // The first such group decides, even when it has no label; later ones are not consulted.
      break;
    }
  }
  return " else '" + malloy::singleQuoted(label) + "'";
}

// Either the text "group" or the boolean true asks for the branch; a missing member does not.
bool asksForOthers(const Json& consolidation) {
  const Json* v = support::JsonMember(consolidation, "displayAllOthers");
  return v != nullptr && (support::JsonIsText(*v, "group") || (v->is_boolean() && v->get<bool>()));
}

bool isOtherGroup(const Json& group) { return support::JsonBoolMember(group, "isOtherGroup").value_or(false); }

// There is no default label here: a group without both members gives the empty text.
std::string groupLabel(const Json& group) {
  std::string label = support::JsonTextMember(group, "groupName");
  return label.empty() ? support::JsonTextMember(group, "name") : label;
}

}  // namespace detail

std::string sanitizeMalloyName(std::string_view name) {
  // DatasetToMalloySource compares against this result to recognise an empty name, so the two
  // places have to change together.
  if (name.empty()) return "``";
  if (RE2::FullMatch(name, detail::patterns().plainIdentifier)) return std::string(name);
  return detail::backticked(name);
}

bool isJsonFormula(std::string_view formula) {
  std::string_view t = support::TrimSpace(formula);
  // With a single character, front and back would be the same one, and a pair of brackets needs
  // two.
  if (t.size() < 2) return false;
  // Braces are taken as JSON without parsing; DatasetToMalloySource parses the text later and
  // warns if that fails.
  if (t.front() == '{' && t.back() == '}') return true;
  // Bracketed field references ("[a]+[b]") are the formula syntax itself;
  // a bracketed text is JSON only when it reads as a JSON list.
  if (t.front() == '[' && t.back() == ']') {
    // "[a]" does not parse and stays a field reference, whereas "[1, 2]" does and counts as JSON.
    auto parsed = support::ParseJson(t);
    return parsed.ok() && parsed->is_array();
  }
  return false;
}

bool hasAggregateFunction(std::string_view formula) {
  if (formula.empty()) return false;
  const std::string lower = support::ToLower(formula);
  for (std::string_view name : kAggregateFunctionNames) {
    if (lower.find(std::string(name) + "(") != std::string::npos) return true;
  }
  return false;
}

// `quotedSource` goes in unchanged and must already be quoted. Conditions of an unknown type are
// skipped, so the result can be empty, and the caller then drops the group. GT 5 and LT 9 joined
// with "OR" give "x > '5' or x < '9'"; any other combineType joins with "and".
std::string generateConditionFromRules(const Json& rules, std::string_view quotedSource) {
  const Json* conditions = support::JsonMember(rules, "conditions");
  if (conditions == nullptr || !conditions->is_array() || conditions->empty()) return "";
  const std::string src(quotedSource);
  std::vector<std::string> clauses;
  for (const Json& c : *conditions) {
    if (!c.is_object()) continue;
    const std::string type = support::JsonTextMember(c, "filterType");
    const std::string v = singleQuoted(support::JsonTextMember(c, "filterValue"));
    if (type == "EQ") {
      clauses.push_back(src + " = '" + v + "'");
    } else if (type == "NEQ") {
      clauses.push_back(src + " != '" + v + "'");
    } else if (type == "GT") {
      clauses.push_back(src + " > '" + v + "'");
    } else if (type == "GTE") {
      clauses.push_back(src + " >= '" + v + "'");
    } else if (type == "LT") {
      clauses.push_back(src + " < '" + v + "'");
    } else if (type == "LTE") {
      clauses.push_back(src + " <= '" + v + "'");
    } else if (type == "CONTAINS") {
      clauses.push_back(src + " like '%" + v + "%'");
    } else if (type == "NOT_CONTAINS") {
      clauses.push_back("not (" + src + " like '%" + v + "%')");
    }
  }
  return joinTexts(clauses, support::JsonTextMember(rules, "combineType") == "OR" ? " or " : " and ");
}

// Returns just the expression, and the caller puts "name is" in front. When there are no groups,
// or none yields a pick, the field's own quoted name comes back. A group High with the single item
// a gives "pick 'High' when src = 'a'", and with a and b "pick 'High' when src ? 'a' | 'b'".
TESSVAR_GCC12_STRING_BOUNDS_BEGIN
std::string generateConsolidationExpression(const Json& consolidation, std::string_view quotedField) {
  const Json* groups = support::JsonMember(consolidation, "groups");
  if (groups == nullptr || !groups->is_array() || groups->empty()) return std::string(quotedField);
  const std::string source = sanitizeMalloyName(support::JsonTextMember(consolidation, "sourceName"));
  const std::string groupType = support::JsonTextMember(consolidation, "groupType");
  std::vector<std::string> picks;
  for (const Json& g : *groups) {
    // The group collecting the others gets no pick; its label is used in the else branch, which
    // has to come after all picks.
    if (!g.is_object() || isOtherGroup(g)) continue;
    const std::string label = singleQuoted(groupLabel(g));
    if (groupType == "CONDITION") {
      const Json* rules = support::JsonMember(g, "rules");
      if (rules == nullptr || !rules->is_object()) continue;
      const std::string cond = generateConditionFromRules(*rules, source);
      if (!cond.empty()) picks.push_back("pick '" + label + "' when " + cond);
      continue;
    }
    std::vector<std::string> values =
        valueTexts(support::JsonMember(g, groupType == "ITEM" ? "selectedValues" : "items"));
    if (values.empty()) continue;
    if (values.size() == 1) {
      picks.push_back("pick '" + label + "' when " + source + " = '" + singleQuoted(values[0]) + "'");
      continue;
    }
    for (std::string& v : values) v = "'" + singleQuoted(v) + "'";
    picks.push_back("pick '" + label + "' when " + source + " ? " + joinTexts(values, " | "));
  }
  if (picks.empty()) return std::string(quotedField);
  std::string expr = joinTexts(picks, " ");
  if (asksForOthers(consolidation)) expr += detail::elseBranch(groups);
  return expr;
}
TESSVAR_GCC12_STRING_BOUNDS_END

SourceText DatasetToMalloySource(std::string_view datasetID, std::string_view datasetName, std::string_view tableName,
                                 const Json& columns) {
  SourceText out;
  std::string name = sanitizeMalloyName(!tableName.empty() ? tableName : datasetName);
  // "``" means that both the table name and the dataset name were empty, which leaves the id as
  // the last choice.
  if (name == "``") name = sanitizeMalloyName(datasetID);

  // The lists hold pointers into `columns`, which stays unchanged during the call.
  std::vector<const Json*> base, dimensions, measures;
  if (columns.is_array()) {
    for (const Json& c : columns) {
      if (!c.is_object() || !detail::datasetLevel(c)) continue;
      const std::string formula = support::JsonTextMember(c, "formula");
      // The JSON test comes before the aggregate test, because a consolidation's text may happen
      // to contain something like "sum(" and would otherwise be filed as a measure.
      if (formula.empty()) {
        base.push_back(&c);
      } else if (isJsonFormula(formula)) {
        dimensions.push_back(&c);
      } else if (support::JsonTextMember(c, "metaType") == "METRIC" || hasAggregateFunction(formula)) {
        measures.push_back(&c);
      } else {
        dimensions.push_back(&c);
      }
    }
  }

  std::vector<std::string> lines;
  // The id is what table() receives as a literal, whatever name the source was given.
  lines.push_back("source: " + name + " is table('" + singleQuoted(datasetID) + "') extend {");
  if (!base.empty()) {
    lines.push_back("  // Base columns from table:");
    for (const Json* c : base) {
      std::string n = support::JsonTextMember(*c, "name");
      if (n.empty()) n = support::JsonTextMember(*c, "fdId");
      std::string type = support::JsonTextMember(*c, "fdType");
      if (type.empty()) type = "unknown";
      lines.push_back("  //   - " + commentText(n) + " (" + commentText(type) + ")");
    }
    lines.push_back("");
  }
  // The note goes on a line of its own after the declaration, so a skipped field leaves none
  // behind.
  auto annotate = [&lines](const Json& c) {
    if (std::string a = support::JsonTextMember(c, "annotation"); !a.empty())
      lines.push_back("    // " + commentText(a));
  };
  if (!dimensions.empty()) {
    lines.push_back("  // Calculated dimensions:");
    for (const Json* c : dimensions) {
      const std::string raw = support::JsonTextMember(*c, "name");
      const std::string quoted = sanitizeMalloyName(raw);
      // A field without a name is passed over with a warning, and the remaining ones are still
      // written.
      if (quoted == "``") {
        out.warnings.push_back("Skipping invalid dimension name: " + raw);
        continue;
      }
      const std::string formula = support::JsonTextMember(*c, "formula");
      std::string expr = formula;
      if (isJsonFormula(formula)) {
        auto parsed = support::ParseJson(formula);
        if (!parsed.ok() || !parsed->is_object()) {
          out.warnings.push_back("Failed to parse consolidation for field: " + raw);
        } else if (const Json* cons = support::JsonMember(*parsed, "consolidation");
                   cons != nullptr && cons->is_object()) {
          expr = generateConsolidationExpression(*cons, quoted);
        }
      }
      lines.push_back("  dimension: " + quoted + " is " + expr);
      annotate(*c);
    }
    lines.push_back("");
  }
  if (!measures.empty()) {
    lines.push_back("  // Calculated metrics:");
    for (const Json* c : measures) {
      const std::string raw = support::JsonTextMember(*c, "name");
      const std::string quoted = sanitizeMalloyName(raw);
      if (quoted == "``") {
        out.warnings.push_back("Skipping invalid metric name: " + raw);
        continue;
      }
      lines.push_back("  measure: " + quoted + " is " + support::JsonTextMember(*c, "formula"));
      annotate(*c);
    }
  }
  lines.push_back("}");
  out.text = joinTexts(lines, "\n");
  return out;
}

}  // namespace tessvar::malloy
