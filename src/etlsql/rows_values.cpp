// Row kinds (filter rows, remove duplicates), column kinds (select columns,
// calculator, set column type) and value kinds (add constants, set column
// value, combine columns, replace text, value mapper, single value mapper).
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "etlsql/etlsql.h"
#include "etlsql/internal.h"
#include "support/unicode.h"

namespace tessvar::etlsql {

using support::Json;

namespace {

// SQL types by upper-cased type name; anything else casts to STRING.
std::string castType(const std::string& typeName) {
  static const std::map<std::string, std::string, std::less<>> kCasts = {
      {"STRING", "STRING"}, {"LONG", "BIGINT"},         {"INT", "INT"},         {"SHORT", "SMALLINT"},
      {"DOUBLE", "DOUBLE"}, {"FLOAT", "FLOAT"},         {"BOOLEAN", "BOOLEAN"}, {"BOOL", "BOOLEAN"},
      {"DATE", "DATE"},     {"TIMESTAMP", "TIMESTAMP"}, {"DECIMAL", "DECIMAL"},
  };
  // "long" is looked up as LONG and gives BIGINT.
  auto it = kCasts.find(support::ToUpper(typeName));
  return it != kCasts.end() ? it->second : "STRING";
}

// A bracketed column reference of a calculator formula: [列名].
const RE2& columnReference() {
  // The group needs at least one character and ends at the first closing bracket, so "[]" is not a
  // reference and stays as written. Group 1 is the name without its brackets. The pattern is
  // compiled once, on first use.
  static const RE2 kColumnReference("\\[([^\\]]+)\\]");
  return kColumnReference;
}

// An optional sign, digits with an optional fraction, or a fraction alone.
bool isPlainDecimal(std::string_view s) {
  // Accepts "12", "+3.5" and "-.5"; refuses "", "+", "12." and "1e5". The whole text must be
  // consumed, so trailing characters also fail.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // The counts are kept because a position alone cannot tell a lone sign from a number. The cast
  // to unsigned char is needed since std::isdigit is undefined for negative values.
  size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++intDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++fracDigits;
    if (fracDigits == 0) return false;
  }
  return i == s.size() && (intDigits > 0 || fracDigits > 0);
}

// The value expression of a constant column. Texts follow the column type:
// STRING a literal, BOOLEAN the text in lower case, any other type the text
// as written only when it is a plain decimal number, else a literal, so that
// a date or free text never becomes SQL of its own. A value that is not a
// text keeps its own spelling: a number in shortest form, true or false,
// NULL; a list or object becomes the literal of its JSON text.
std::string constantExpression(const Json& record) {
  const std::string columnType = support::ToUpper(support::JsonTextMember(record, "columnType"));
  const Json* value = support::JsonMember(record, "columnValue");
  // A missing value and an explicit null look the same in the SQL.
  if (value == nullptr || value->is_null()) return "NULL";
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_number()) return support::WriteJson(*value);
  // The column type plays no part for values that are not texts; it is consulted only from here
  // on.
  if (!value->is_string()) return quoteLiteral(support::WriteJson(*value));
  const std::string& text = value->get_ref<const std::string&>();
  if (columnType == "STRING") return quoteLiteral(text);
  if (columnType == "BOOLEAN") return support::ToLower(text);
  // For type DOUBLE "12.50" stays 12.50 with its zero, while for DATE "2024-01-01" the scan stops
  // at the first inner hyphen, so the text is quoted.
  return isPlainDecimal(text) ? text : quoteLiteral(text);
}

// Shared by the add-constants and set-column-value kinds, whose records have the same members.
// Without a column name there is nothing to assign, so the input passes through.
std::string constantColumnSQL(const Json& record) {
  const std::string column = support::JsonTextMember(record, "columnName");
  if (column.empty()) return std::string(kPassThrough);
  return "SELECT\n  *,\n  " + constantExpression(record) + " AS " + escapeIdentifier(column) + "\nFROM input1";
}

// The text elements of a list member, as quoted columns.
std::vector<std::string> quotedTextElements(const Json& record, std::string_view key) {
  // Elements that are not texts are skipped, so the result can be shorter than the list, or empty
  // for a list that is not.
  std::vector<std::string> out;
  const Json* list = support::JsonMember(record, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& el : *list) {
    if (el.is_string()) out.push_back(escapeIdentifier(el.get_ref<const std::string&>()));
  }
  return out;
}

}  // namespace

// Conditions are not judged here: one with an unknown type or too few values is still returned,
// and generateFilterRowsSQL drops it when no expression comes back.
std::vector<filterCondition> parseFilterConditions(const Json& record) {
  std::vector<filterCondition> out;
  for (const Json& obj : parseJSONTexts(record, "conditionJsons")) {
    filterCondition c;
    c.name = support::JsonTextMember(obj, "name");
    c.filterType = support::JsonTextMember(obj, "filterType");
    const Json* withoutNull = support::JsonMember(obj, "withoutNull");
    c.withoutNull = withoutNull != nullptr && withoutNull->is_boolean() && withoutNull->get<bool>();
    if (const Json* values = support::JsonMember(obj, "filterValue"); values != nullptr && values->is_array()) {
      for (const Json& v : *values) {
        // A value may come wrapped as {"v": "x"} or plain as "x", and both give x. Other kinds,
        // such as a bare number, are skipped and so do not count toward the number of values.
        if (v.is_object()) {
          c.filterValue.push_back(support::JsonTextMember(v, "v"));
        } else if (v.is_string()) {
          c.filterValue.push_back(v.get<std::string>());
        }
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

// 50%_a becomes 50\%\_a, so the wildcards in the value match themselves and only those added by
// the caller act as wildcards.
std::string escapeLikePattern(std::string_view text) {
  // The backslash goes first, so that one in the value matches itself and
  // does not swallow the escapes added after it.
  std::string out = support::ReplaceAll(text, "\\", "\\\\");
  // Quotes are doubled here because the callers put the result straight between single quotes;
  // sending it through quoteLiteral as well would double them twice.
  out = support::ReplaceAll(out, "'", "''");
  out = support::ReplaceAll(out, "%", "\\%");
  return support::ReplaceAll(out, "_", "\\_");
}

// Returns an empty text for an unknown filter type or too few values, which tells the caller to
// leave the condition out. Types are matched exactly, in upper case, and surplus values are
// ignored.
std::string buildFilterExpression(const std::string& name, const std::string& filterType,
                                  const std::vector<std::string>& values, bool withoutNull) {
  const std::string col = escapeIdentifier(name);
  const size_t n = values.size();
  auto joinedLiterals = [&values] {
    std::vector<std::string> lits;
    for (const auto& v : values) lits.push_back(quoteLiteral(v));
    return support::Join(lits, ", ");
  };
  std::string expr;
  // An empty first value stands for null, and since SQL's = never matches a null, the test becomes
  // IS NULL; NE mirrors this with IS NOT NULL.
  if (filterType == "EQ" && n >= 1) {
    expr = values[0].empty() ? col + " IS NULL" : col + " = " + quoteLiteral(values[0]);
  } else if (filterType == "NE" && n >= 1) {
    expr = values[0].empty() ? col + " IS NOT NULL" : col + " != " + quoteLiteral(values[0]);
  } else if (filterType == "GT" && n >= 1) {
    expr = col + " > " + quoteLiteral(values[0]);
  } else if (filterType == "GE" && n >= 1) {
    expr = col + " >= " + quoteLiteral(values[0]);
  } else if (filterType == "LT" && n >= 1) {
    expr = col + " < " + quoteLiteral(values[0]);
  } else if (filterType == "LE" && n >= 1) {
    expr = col + " <= " + quoteLiteral(values[0]);
  } else if (filterType == "IN" && n >= 1) {
    // The check for at least one value matters here, since an empty IN () list is not valid SQL.
    // IN and NI quote each value as a literal, an empty one as ''.
    expr = col + " IN (" + joinedLiterals() + ")";
  } else if (filterType == "NI" && n >= 1) {
    expr = col + " NOT IN (" + joinedLiterals() + ")";
  } else if (filterType == "BETWEEN" && n >= 2) {
    // Both bounds are included, as SQL defines BETWEEN; a single value yields no expression.
    expr = col + " BETWEEN " + quoteLiteral(values[0]) + " AND " + quoteLiteral(values[1]);
  } else if (filterType == "IS_NULL") {
    expr = col + " IS NULL";
  } else if (filterType == "NOT_NULL") {
    expr = col + " IS NOT NULL";
  } else if (filterType == "CONTAINS" && n >= 1) {
    expr = col + " LIKE '%" + escapeLikePattern(values[0]) + "%'";
  } else if (filterType == "STARTSWITH" && n >= 1) {
    expr = col + " LIKE '" + escapeLikePattern(values[0]) + "%'";
  } else if (filterType == "ENDSWITH" && n >= 1) {
    expr = col + " LIKE '%" + escapeLikePattern(values[0]) + "'";
  }
  // The null test goes on only when there is an expression to guard; `withoutNull` alone does not
  // create a condition. GT with "5" on column a gives (`a` > '5' AND `a` IS NOT NULL).
  if (expr.empty() || !withoutNull) return expr;
  return "(" + expr + " AND " + col + " IS NOT NULL)";
}

std::string generateFilterRowsSQL(const Json& record) {
  std::vector<std::string> exprs;
  for (const filterCondition& c : parseFilterConditions(record)) {
    std::string e = buildFilterExpression(c.name, c.filterType, c.filterValue, c.withoutNull);
    // The parentheses keep a condition with its own AND, such as a BETWEEN or a null guard, in one
    // piece when the conditions are joined by OR.
    if (!e.empty()) exprs.push_back("(" + e + ")");
  }
  if (exprs.empty()) return std::string(kPassThrough);
  // Only "OR", in any case, joins with OR; a missing or other value means AND.
  const std::string joiner =
      support::ToUpper(support::JsonTextMember(record, "combineType")) == "OR" ? "\n  OR " : "\n  AND ";
  return std::string(kPassThrough) + "\nWHERE " + support::Join(exprs, joiner);
}

// Without a column list whole rows are compared; with one, a single row is kept for each
// combination of the listed columns.
std::string generateRemoveDuplicatesSQL(const Json& record) {
  const Json* names = support::JsonMember(record, "columnNames");
  if (names == nullptr || !names->is_array() || names->empty()) return "SELECT DISTINCT\n  *\nFROM input1";
  return "SELECT DISTINCT ON (" + support::Join(quotedTextElements(record, "columnNames"), ", ") + ") *\nFROM input1";
}

std::string generateSelectColumnsSQL(const Json& record) {
  std::vector<std::string> items;
  for (const columnSetting& s : parseColumnSettings(record)) {
    if (s.isIgnored) continue;
    // An alias is written only when it changes the name, so a column renamed to itself reads as a
    // plain column.
    if (!s.newName.empty() && s.newName != s.name) {
      items.push_back(escapeIdentifier(s.name) + " AS " + escapeIdentifier(s.newName));
    } else {
      items.push_back(escapeIdentifier(s.name));
    }
  }
  // When no column remains, the text falls back to all columns, because buildSelectSQL cannot take
  // an empty list.
  if (items.empty()) return std::string(kPassThrough);
  return buildSelectSQL(items, "input1");
}

std::vector<formulaInfo> parseFormulas(const Json& record) {
  std::vector<formulaInfo> out;
  for (const Json& obj : parseJSONTexts(record, "formulaJsons")) {
    formulaInfo f{support::JsonTextMember(obj, "name"), support::JsonTextMember(obj, "expr")};
    // Both parts are needed: a formula without a name has no alias, and a name without an
    // expression has nothing to compute.
    if (!f.name.empty() && !f.expr.empty()) out.push_back(std::move(f));
  }
  return out;
}

// Rewrites bracketed references as quoted identifiers and copies all other text unchanged. For
// "sum([x])" the match starts at 4: "sum(" is copied, `x` is added in backquotes, `pos` becomes 7,
// and the tail ")" follows.
std::string transformExpression(std::string_view formula) {
  const RE2& re = columnReference();
  std::string out;
  re2::StringPiece input(formula.data(), formula.size());
  re2::StringPiece match[2];
  size_t pos = 0;
  // Searching the same `input` from `pos`, instead of a shortened copy, keeps the match pointers
  // inside `formula`, which the subtraction below relies on.
  while (pos < formula.size() && re.Match(input, pos, formula.size(), RE2::UNANCHORED, match, 2)) {
    const size_t start = static_cast<size_t>(match[0].data() - formula.data());
    out.append(formula.substr(pos, start - pos));
    out += escapeIdentifier(std::string_view(match[1].data(), match[1].size()));
    // A match is at least three characters long, so `pos` grows on each pass and the loop ends.
    pos = start + match[0].size();
  }
  // Adds the text after the last reference, or the entire formula when it has none; with `pos` at
  // the end, substr gives an empty text.
  out.append(formula.substr(pos));
  return out;
}

std::string generateCalculatorSQL(const Json& record) {
  // Starting with "*" keeps the input columns beside the computed ones. With no usable formula the
  // result is the same text as kPassThrough.
  std::vector<std::string> items = {"*"};
  for (const formulaInfo& f : parseFormulas(record)) {
    items.push_back(transformExpression(f.expr) + " AS " + escapeIdentifier(f.name));
  }
  return buildSelectSQL(items, "input1");
}

// Casts columns by leaving the originals out of "*" and adding the cast versions under the same
// names, so the names stay unique. The cast columns therefore come after the untouched ones.
std::string generateSetColumnTypeSQL(const Json& record) {
  const Json* types = support::JsonMember(record, "columnTypes");
  if (types == nullptr || !types->is_array() || types->empty()) return std::string(kPassThrough);
  std::vector<std::string> excluded, casts;
  for (const Json& el : *types) {
    const std::string name = support::JsonTextMember(el, "name");
    // The same test guards both lists, so each excluded column has its cast and none is lost.
    if (!el.is_object() || name.empty()) continue;
    const std::string col = escapeIdentifier(name);
    excluded.push_back(col);
    casts.push_back("CAST(" + col + " AS " + castType(support::JsonTextMember(el, "type")) + ") AS " + col);
  }
  // A list with no usable entry would give an empty EXCEPT (), so the input passes through
  // instead.
  if (excluded.empty()) return std::string(kPassThrough);
  std::vector<std::string> items = {"* EXCEPT (" + support::Join(excluded, ", ") + ")"};
  items.insert(items.end(), casts.begin(), casts.end());
  return buildSelectSQL(items, "input1");
}

std::string generateAddConstantsSQL(const Json& record) { return constantColumnSQL(record); }

std::string generateSetColumnValueSQL(const Json& record) { return constantColumnSQL(record); }

// The separator may be empty, which joins the fields directly; only a missing target or an empty
// field list makes the node pass through.
std::string generateCombineColumnsSQL(const Json& record) {
  const std::string target = support::JsonTextMember(record, "targetFieldName");
  const std::string separator = support::JsonTextMember(record, "separator");
  const std::vector<std::string> fields = quotedTextElements(record, "fields");
  if (target.empty() || fields.empty()) return std::string(kPassThrough);
  return "SELECT\n  *,\n  concat_ws(" + quoteLiteral(separator) + ", " + support::Join(fields, ", ") + ") AS " +
         escapeIdentifier(target) + "\nFROM input1";
}

// An empty "toText" is valid and removes each occurrence of "fromText".
std::string generateReplaceTextSQL(const Json& record) {
  const std::string column = support::JsonTextMember(record, "columnName");
  if (column.empty()) return std::string(kPassThrough);
  const std::string col = escapeIdentifier(column);
  return "SELECT\n  *,\n  REPLACE(" + col + ", " + quoteLiteral(support::JsonTextMember(record, "fromText")) + ", " +
         quoteLiteral(support::JsonTextMember(record, "toText")) + ") AS " + col + "\nFROM input1";
}

// Builds one CASE over a single column. Mapping "1" to "yes" on `a` without a default gives CASE
// WHEN `a` = '1' THEN 'yes' ELSE `a` END AS `a`.
std::string generateValueMapperSQL(const Json& record) {
  const std::string column = support::JsonTextMember(record, "columnName");
  if (column.empty()) return std::string(kPassThrough);
  const std::string col = escapeIdentifier(column);
  std::vector<std::string> whens;
  for (const Json& m : parseJSONTexts(record, "valueMappingJsons")) {
    whens.push_back("WHEN " + col + " = " + quoteLiteral(support::JsonTextMember(m, "from")) + " THEN " +
                    quoteLiteral(support::JsonTextMember(m, "to")));
  }
  if (whens.empty()) return std::string(kPassThrough);
  // Values without a mapping keep what they had unless a default is configured. The default is
  // JSON held as text, and only an object with a string "value" replaces the column here;
  // otherwise the column stays as the fallback.
  std::string fallback = col;
  if (std::string text = support::JsonTextMember(record, "defaultValueJson"); !text.empty()) {
    auto parsed = support::ParseJson(text);
    if (parsed.ok() && parsed->is_object()) {
      if (const std::string* v = support::JsonStringMember(*parsed, "value")) fallback = quoteLiteral(*v);
    }
  }
  return "SELECT\n  *,\n  CASE " + support::Join(whens, " ") + " ELSE " + fallback + " END AS " + col + "\nFROM input1";
}

// Unlike generateValueMapperSQL, each mapping names its own column, so one node can map several
// columns at once.
std::string generateSingleValueMapperSQL(const Json& record) {
  const std::vector<Json> mappings = parseJSONTexts(record, "columnValueMappingJsons");
  if (mappings.empty()) return std::string(kPassThrough);
  // One CASE per column, in the order the columns first appear.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  // Mappings for city, level and city again give two groups: city with two WHEN branches, then
  // level with one. Within a group the branches keep list order, which matters because CASE takes
  // the first that matches.
  for (const Json& m : mappings) {
    const std::string column = support::JsonFirstText(m, {"colName", "columnName"});
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == column; });
    // Insertion can move the elements and invalidate iterators, so `group` is taken from the
    // result of insert.
    if (group == groups.end()) group = groups.insert(groups.end(), {column, {}});
    const std::string col = escapeIdentifier(column);
    const std::string source = support::JsonFirstText(m, {"origValue", "from"});
    const std::string target = quoteLiteral(support::JsonFirstText(m, {"toValue", "to"}));
    // An empty source maps nulls, which an = comparison would never match.
    group->second.push_back(source.empty() ? "WHEN " + col + " IS NULL THEN " + target
                                           : "WHEN " + col + " = " + quoteLiteral(source) + " THEN " + target);
  }
  std::vector<std::string> items = {"*"};
  for (const auto& [column, whens] : groups) {
    const std::string col = escapeIdentifier(column);
    // The ELSE branch keeps values that have no mapping.
    items.push_back("CASE " + support::Join(whens, " ") + " ELSE " + col + " END AS " + col);
  }
  return buildSelectSQL(items, "input1");
}

}  // namespace tessvar::etlsql
