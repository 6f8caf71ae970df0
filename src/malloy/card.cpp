/*
 * Turns one chart card into two pieces of Malloy text, a source declaration and a run query, which
 * share one quoted source name. The source is built first from the dataset's columns: an inline
 * SELECT of typed nulls stands for the plain ones, and formula columns become dimensions or
 * measures. The query writer then sorts the card's fields by zone and emits where, group_by,
 * aggregate and order_by in that fixed order, leaving out empty parts. Both halves append to the
 * same warnings list, so the source has to be generated before the query to keep the warnings in
 * their documented order.
 */
#include <array>
#include <map>
#include <utility>

#include "malloy/internal.h"
#include "malloy/malloy.h"
#include "support/compiler.h"
#include "support/unicode.h"

namespace tessvar::malloy {

using support::Json;

namespace {

// Entries must be lower case, because isReservedWord folds the name before comparing. The size has
// to match the list: with fewer entries than 32 the rest would be empty views, and an empty name
// would count as reserved.
constexpr std::array<std::string_view, 32> kMalloyReservedWords = {
    "run",     "source", "dimension", "measure", "aggregate", "group_by", "order_by", "where",
    "having",  "limit",  "select",    "from",    "join",      "on",       "and",      "or",
    "not",     "is",     "null",      "true",    "false",     "table",    "view",     "query",
    "explore", "nest",   "pick",      "when",    "else",      "extend",   "accept",   "except"};

// Aggregation codes to Malloy functions; "NUL" means none.
const std::map<std::string, std::string, std::less<>>& malloyAggregations() {
  // The table lives until the program ends, so the iterator that measureDefinition takes from one
  // call can be compared with end() from another.
  static const std::map<std::string, std::string, std::less<>> kTable = {
      {"CNT", "count"}, {"SUM", "sum"}, {"AVG", "avg"}, {"MIN", "min"}, {"MAX", "max"}, {"NUL", ""}};
  return kTable;
}

// Codes are compared exactly, case included. An unknown or empty code falls back to "=", so a
// filter without a type and with the value 5 reads "x = 5". BT, IN, NIN, NULL and NNULL do not
// reach this point because whereClause handles them first.
std::string_view malloyOperator(std::string_view filterType) {
  static constexpr std::pair<std::string_view, std::string_view> kOperators[] = {
      {"EQ", "="}, {"NEQ", "!="}, {"GT", ">"}, {"GTE", ">="}, {"LT", "<"}, {"LTE", "<="}, {"LIKE", "~"}};
  for (auto [type, op] : kOperators) {
    if (type == filterType) return op;
  }
  return "=";
}

// A type outside the table, the empty text included, becomes VARCHAR, so the CAST in
// generateInlineQuery has a type name in every case.
std::string_view sqlType(std::string_view fdType) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"STRING", "VARCHAR"}, {"LONG", "BIGINT"},         {"DOUBLE", "DOUBLE"},   {"NUMBER", "DOUBLE"},
      {"DATE", "DATE"},      {"TIMESTAMP", "TIMESTAMP"}, {"BOOLEAN", "BOOLEAN"}, {"INTEGER", "INTEGER"},
      {"FLOAT", "FLOAT"},    {"SUB_DATE", "DATE"}};
  for (auto [type, sql] : kTypes) {
    if (type == fdType) return sql;
  }
  return "VARCHAR";
}

// The result serves two grammars: dimensionDefinition uses it as a function name, as in
// "month(x)", and measureDefinition as a unit after a number, as in "1 month". An unknown
// granularity gives "day".
std::string_view timeUnit(std::string_view granularity) {
  static constexpr std::pair<std::string_view, std::string_view> kUnits[] = {
      {"YEAR", "year"}, {"QUARTER", "quarter"}, {"MONTH", "month"},
      {"WEEK", "week"}, {"DAY", "day"},         {"DAYOFWEEK", "day_of_week"},
      {"HOUR", "hour"}, {"MINUTE", "minute"},   {"SECOND", "second"}};
  for (auto [g, unit] : kUnits) {
    if (g == granularity) return unit;
  }
  return "day";
}

// The name is folded to lower case first, so "Source" and "SOURCE" are reserved as well as
// "source".
bool isReservedWord(std::string_view name) {
  const std::string lower = support::ToLower(name);
  for (std::string_view w : kMalloyReservedWords) {
    if (w == lower) return true;
  }
  return false;
}

// PartialMatch finds a hit at any position, and the leading-digit pattern brings its own anchor.
// "2024", "net sales" and "Source" need quoting, while "source_id" does not. The empty name passes
// as needing none, so both callers deal with it beforehand.
bool needsNameQuoting(std::string_view name) {
  const auto& p = detail::patterns();
  return RE2::PartialMatch(name, p.cjk) || RE2::PartialMatch(name, p.nonIdentifierChar) ||
         RE2::PartialMatch(name, p.leadingDigit) || isReservedWord(name);
}

// The name of a field: "name", or "fdId" when that is empty.
std::string nameOrID(const Json& field) {
  std::string n = support::JsonTextMember(field, "name");
  return n.empty() ? support::JsonTextMember(field, "fdId") : n;
}

// `from` replaced by `to` wherever it occurs, matched rune by rune without
// regard to letter case; the search goes on after the inserted text.
std::string replaceFold(std::string_view s, std::string_view from, std::string_view to) {
  // `from` must not be empty: a window of no runes would match at once and leave pos where it is,
  // so the loop would not end.
  const size_t fromRunes = support::RuneCount(from);
  std::string out;
  size_t pos = 0;
  while (pos < s.size()) {
    // The window is measured in runes, not bytes, because two letters that differ only in case can
    // take different numbers of bytes in UTF-8. With `from` "SUM(" and the text "Sum(x)", the
    // window covers the first four runes, "sum(" is written and pos moves to 4.
    size_t end = pos;
    size_t runes = 0;
    while (runes < fromRunes && end < s.size()) {
      end += support::DecodeRune(s, end).size;
      ++runes;
    }
    // Near the end of the text the window comes up short; the rune count then differs from
    // fromRunes, and the rest is copied one rune at a time.
    if (runes == fromRunes && support::EqualFold(s.substr(pos, end - pos), from)) {
      out += to;
      pos = end;
      continue;
    }
    // Moving on by a whole rune keeps multi-byte characters in one piece and starts the next
    // window on a character boundary.
    const size_t step = support::DecodeRune(s, pos).size;
    out.append(s.substr(pos, step));
    pos += step;
  }
  return out;
}

// The text elements of a list member.
std::vector<std::string> textElements(const Json& obj, std::string_view key) {
  // Elements that are not strings are dropped, not kept as blanks, and the callers choose the form
  // of a clause by the number left: ["a", 5] counts as one value and leads to an equality.
  std::vector<std::string> out;
  const Json* list = support::JsonMember(obj, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& v : *list) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Values are escaped one by one and then joined as alternatives, so a and it's give 'a' | 'it\'s'.
// The callers use this after "?" and only for two or more values.
TESSVAR_GCC12_STRING_BOUNDS_BEGIN
std::string quotedList(const std::vector<std::string>& values) {
  std::vector<std::string> items;
  for (const std::string& v : values) items.push_back("'" + singleQuoted(v) + "'");
  return support::Join(items, " | ");
}
TESSVAR_GCC12_STRING_BOUNDS_END

struct FieldWithZone {
  // Points into the card's JSON, which has to outlive the entry. The zone is carried along for the
  // "// from" notes.
  const Json* field;
  std::string zone;
};

// Holds references to the card, the dataset and the warnings list and owns none of them, so a
// writer must not outlive these three. CardToMalloyQuery uses it as a temporary for a single Query
// call.
class CardQueryWriter {
 public:
  CardQueryWriter(const Json& card, const Json& dataset, std::vector<std::string>& warnings)
      : card_(card), dataset_(dataset), warnings_(warnings) {}

  // The name is copied into the text unchanged, so the caller must pass it already quoted where
  // that is needed.
  std::string Query(const std::string& name) {
    // The fields are grouped once by their zone text, in card order within each zone. The pointers
    // refer to elements of card_, which is not changed here.
    std::map<std::string, std::vector<const Json*>> zones;
    if (const Json* list = support::JsonMember(card_, "zones"); list != nullptr && list->is_array()) {
      for (const Json& f : *list) {
        if (f.is_object()) zones[support::JsonTextMember(f, "zone")].push_back(&f);
      }
    }
    // Looks a zone up without inserting it, and gives a shared empty vector for a missing one.
    // That vector is static because the lambda returns a reference.
    auto zone = [&zones](const std::string& z) -> const std::vector<const Json*>& {
      static const std::vector<const Json*> kNone;
      auto it = zones.find(z);
      return it == zones.end() ? kNone : it->second;
    };
    std::vector<std::string> lines{"run: " + name + " -> {"};
    // Filters can be present and still yield no clause, for example a BT filter with a single
    // value; the where line is then left out.
    if (!zone("filters").empty()) {
      if (std::string where = whereClause(zone("filters")); !where.empty()) lines.push_back("  where: " + where);
    }
    // The order of the zone names here, not the order in the card, fixes the output: split fields
    // come first, then row, then column.
    std::vector<FieldWithZone> groupBy, aggregate;
    for (const char* z : {"split", "row", "column"}) {
      for (const Json* f : zone(z)) {
        if (support::JsonTextMember(*f, "metaType") != "MPH") groupBy.push_back({f, z});
      }
    }
    for (const Json* f : zone("metric")) {
      if (support::JsonTextMember(*f, "metaType") != "MPH") aggregate.push_back({f, "metric"});
    }
    // A field in these zones counts as a measure when its metaType is METRIC or it has an
    // aggrType. With aggrType "NUL" the two zones differ: a colorBy field is dropped, whereas a
    // tooltip field stays and measureDefinition wraps it in max().
    for (const char* z : {"colorBy", "tooltip"}) {
      const bool tooltip = std::string_view(z) == "tooltip";
      for (const Json* f : zone(z)) {
        const std::string meta = support::JsonTextMember(*f, "metaType");
        const std::string aggr = support::JsonTextMember(*f, "aggrType");
        if (meta == "MPH") continue;
        if (meta != "METRIC" && aggr.empty()) continue;
        if (!tooltip && aggr == "NUL") continue;
        aggregate.push_back({f, z});
      }
    }
    if (!groupBy.empty()) {
      lines.push_back("  group_by:");
      for (size_t i = 0; i < groupBy.size(); ++i) {
        std::string entry = "    " + dimensionDefinition(*groupBy[i].field);
        // The comma has to be added before the note below, since anything after "//" belongs to
        // the comment and would no longer separate the entries.
        if (i + 1 < groupBy.size()) entry += ",";
        if (groupBy[i].zone == "split" || groupBy[i].zone == "column") entry += " // from " + groupBy[i].zone;
        lines.push_back(entry);
      }
    }
    if (!aggregate.empty()) {
      lines.push_back("  aggregate:");
      for (size_t i = 0; i < aggregate.size(); ++i) {
        std::string entry = "    " + measureDefinition(*aggregate[i].field);
        if (i + 1 < aggregate.size()) entry += ",";
        if (aggregate[i].zone != "metric") entry += " // from " + aggregate[i].zone;
        lines.push_back(entry);
      }
    }
    if (!zone("sorting").empty()) {
      if (std::string order = orderByClause(zone("sorting")); !order.empty()) lines.push_back("  order_by: " + order);
    }
    lines.push_back("}");
    return support::Join(lines, "\n");
  }

 private:
  // The dataset name of a filter field's id, when a column has it.
  std::string filterFieldName(const Json& field) const {
    // The id itself is the fallback, both when no column has it and when the matching columns have
    // no name. The search goes on past a nameless match, so a later column with the same id can
    // still supply the name.
    std::string id = support::JsonTextMember(field, "fdId");
    if (id.empty()) return id;
    if (const Json* cols = support::JsonMember(dataset_, "columns"); cols != nullptr && cols->is_array()) {
      for (const Json& c : *cols) {
        if (!c.is_object() || support::JsonTextMember(c, "fdId") != id) continue;
        if (std::string n = support::JsonTextMember(c, "name"); !n.empty()) return n;
      }
    }
    return id;
  }

  // Each filter gives at most one clause, and the clauses are joined with "and". A filter whose
  // type requires values it does not have adds nothing, so the result may be empty.
  std::string whereClause(const std::vector<const Json*>& filters) const {
    std::vector<std::string> clauses;
    for (const Json* f : filters) {
      const std::string name = sanitizeMalloyNameFull(filterFieldName(*f));
      const std::vector<std::string> values = textElements(*f, "filterValue");
      const std::string type = support::JsonTextMember(*f, "filterType");
      if (type == "BT") {
        // Both bounds are inclusive and are quoted even when numeric: the values 1 and 9 give "x
        // >= '1' and x <= '9'". Values after the second are not used.
        if (values.size() >= 2) {
          clauses.push_back(name + " >= '" + singleQuoted(values[0]) + "' and " + name + " <= '" +
                            singleQuoted(values[1]) + "'");
        }
      } else if (type == "IN") {
        // One value is written as a plain equality, several as alternatives after "?", and an
        // empty list adds no clause. NIN below follows the same split in negated form.
        if (values.size() == 1) clauses.push_back(name + " = '" + singleQuoted(values[0]) + "'");
        if (values.size() > 1) clauses.push_back(name + " ? " + quotedList(values));
      } else if (type == "NIN") {
        if (values.size() == 1) clauses.push_back(name + " != '" + singleQuoted(values[0]) + "'");
        if (values.size() > 1) clauses.push_back("not (" + name + " ? " + quotedList(values) + ")");
      } else if (type == "NULL") {
        clauses.push_back(name + " = null");
      } else if (type == "NNULL") {
        clauses.push_back(name + " != null");
      } else {
        // Only the first value counts here. Numbers and booleans stay bare, so GT with 12.5 gives
        // "x > 12.5", while EQ with abc gives "x = 'abc'". With no value at all the empty text is
        // quoted as ''.
        const std::string op(malloyOperator(type));
        const std::string v = values.empty() ? std::string() : values[0];
        clauses.push_back(needsQuotes(v) ? name + " " + op + " '" + singleQuoted(v) + "'" : name + " " + op + " " + v);
      }
    }
    return support::Join(clauses, " and ");
  }

  // Returns a whole entry, "name is pick ...", or just the name when no group yields a pick. In
  // this it differs from generateConsolidationExpression, which leaves the "is" to its caller. A
  // group labelled Low with the items a and b becomes "pick 'Low' when src ? 'a' | 'b'".
  std::string consolidationExpr(const Json& consolidation, const std::string& quotedName) const {
    const Json* groups = support::JsonMember(consolidation, "groups");
    if (groups == nullptr || !groups->is_array() || groups->empty()) return quotedName;
    const std::string source = sanitizeMalloyNameFull(support::JsonTextMember(consolidation, "sourceName"));
    const std::string groupType = support::JsonTextMember(consolidation, "groupType");
    std::vector<std::string> picks;
    for (const Json& g : *groups) {
      if (!g.is_object() || detail::isOtherGroup(g)) continue;
      const std::string label = singleQuoted(detail::groupLabel(g));
      if (groupType == "CONDITION") {
        // A CONDITION group brings its condition as ready text here, not as rules to be assembled;
        // a group without that text is skipped.
        if (std::string cond = support::JsonTextMember(g, "condition"); !cond.empty())
          picks.push_back("pick '" + label + "' when " + cond);
        continue;
      }
      // The member that holds the values depends on the group type: "selectedValues" for ITEM,
      // "items" for the others. A group left with no text values gets no pick.
      const std::vector<std::string> values = textElements(g, groupType == "ITEM" ? "selectedValues" : "items");
      if (values.size() == 1) {
        picks.push_back("pick '" + label + "' when " + source + " = '" + singleQuoted(values[0]) + "'");
      } else if (values.size() > 1) {
        picks.push_back("pick '" + label + "' when " + source + " ? " + quotedList(values));
      }
    }
    if (picks.empty()) return quotedName;
    std::string expr = quotedName + " is " + support::Join(picks, " ");
    // The full group list is passed because the loop above skipped the group that collects the
    // others, and elseBranch takes its label from there.
    if (detail::asksForOthers(consolidation)) expr += detail::elseBranch(groups);
    return expr;
  }

  // The first form that applies wins: a consolidation, then a formula, then a time unit on the
  // parent field, and last the bare name. A consolidation object therefore hides a formula on the
  // same field.
  std::string dimensionDefinition(const Json& field) const {
    const std::string label = nameOrID(field);
    const std::string name = sanitizeMalloyNameFull(label);
    if (const Json* cons = support::JsonMember(field, "consolidation"); cons != nullptr && cons->is_object()) {
      return consolidationExpr(*cons, name);
    }
    const std::string formula = support::JsonTextMember(field, "formula");
    // A formula equal to the field's own label is not a calculation; writing it out would define
    // the name by itself. The comparison uses the label before quoting.
    if (!formula.empty() && formula != label) return name + " is " + convertFormulaToMalloy(formula);
    const std::string granularity = support::JsonTextMember(field, "granularity");
    const std::string parent = support::JsonTextMember(field, "parentFdName");
    // Both members are needed. Granularity MONTH with the parent order_date gives "x is
    // month(order_date)"; with either one missing the field is a plain reference.
    if (!granularity.empty() && !parent.empty()) {
      return name + " is " + std::string(timeUnit(granularity)) + "(" + sanitizeMalloyNameFull(parent) + ")";
    }
    return name;
  }

  // Builds "name is expression" in three steps: choose the output label, choose the column to
  // measure, then write a period comparison, a converted formula or a simple aggregation. The
  // label is the alias, or else the name, or else the id.
  std::string measureDefinition(const Json& field) {
    std::string label = support::JsonTextMember(field, "alias");
    if (label.empty()) label = support::JsonTextMember(field, "name");
    if (label.empty()) label = support::JsonTextMember(field, "fdId");
    const std::string name = sanitizeMalloyNameFull(label);
    std::string column = nameOrID(field);
    const std::string fdID = support::JsonTextMember(field, "fdId");
    // When an alias member exists and the label equals the field's name, the id is measured
    // instead, so that the definition does not refer to itself: alias and name "sales" with id
    // "f1" and SUM give "sales is sum(f1)".
    if (support::JsonMember(field, "alias") != nullptr && !label.empty() &&
        support::JsonTextMember(field, "name") == label && !fdID.empty()) {
      column = fdID;
    }
    column = sanitizeMalloyNameFull(column);

    const Json* adv = support::JsonMember(field, "advCalc");
    const Json* value = adv != nullptr ? support::JsonMember(*adv, "advValue") : nullptr;
    // Both keys must be there for a period comparison. This path returns before the formula and
    // the aggrType are looked at, and the warning carries the unquoted label.
    if (value != nullptr && value->is_object() && value->contains("transformMode") && value->contains("dateFdId")) {
      warnings_.push_back("Advanced calculation for '" + label + "' may need manual adjustment");
      std::string measured = sanitizeMalloyNameFull(support::JsonTextMember(field, "name"));
      if (measured.empty()) measured = sanitizeMalloyNameFull(fdID);
      const std::string unit(timeUnit(support::JsonTextMember(*value, "transformMode")));
      // For sales with transformMode MONTH this is "lag(sales, 1 month)". PERCENT then gives
      // "(sales - lag(sales, 1 month)) / lag(sales, 1 month) * 100", and any other comparison type
      // the plain difference.
      const std::string lag = "lag(" + measured + ", 1 " + unit + ")";
      if (support::JsonTextMember(*value, "compareValueType") == "PERCENT") {
        return name + " is (" + measured + " - " + lag + ") / " + lag + " * 100";
      }
      return name + " is " + measured + " - " + lag;
    }

    const std::string aggr = support::JsonTextMember(field, "aggrType");
    // Shared by the formula and the plain column case below. CNT counts rows and ignores the
    // argument; an empty code or "NUL" falls to max(), so that the entry is still an aggregate.
    auto aggregated = [&](const std::string& argument) {
      if (!aggr.empty() && aggr != "NUL") {
        if (aggr == "CNT") return name + " is count()";
        auto it = malloyAggregations().find(aggr);
        const std::string fn = it == malloyAggregations().end() ? std::string() : it->second;
        return name + " is " + fn + "(" + argument + ")";
      }
      return name + " is max(" + argument + ")";
    };
    const std::string formula = support::JsonTextMember(field, "formula");
    if (!formula.empty()) {
      const std::string converted = convertFormulaToMalloy(formula);
      // A formula that already aggregates is taken alone, or the functions would nest: "SUM([a])"
      // gives "sum(a)" and not "sum(sum(a))". A row-level formula such as "[a]*2" with AVG becomes
      // "avg(a*2)".
      if (hasAggregateFunction(formula)) return name + " is " + converted;
      return aggregated(converted);
    }
    return aggregated(column);
  }

  // A missing ordering or "asc" leaves the direction out; other text adds "desc". The entries keep
  // the card's order, which sets their priority.
  std::string orderByClause(const std::vector<const Json*>& sorting) const {
    std::vector<std::string> entries;
    for (const Json* f : sorting) {
      std::string entry = sanitizeMalloyNameFull(nameOrID(*f));
      const std::string ordering = support::JsonTextMember(*f, "ordering");
      if (!ordering.empty() && ordering != "asc") entry += " desc";
      entries.push_back(entry);
    }
    return support::Join(entries, ", ");
  }

  const Json& card_;
  const Json& dataset_;
  std::vector<std::string>& warnings_;
};

// Lists dataset-level columns without a formula as typed nulls, so the source has their names and
// types but no data. A column id of type LONG becomes "CAST(NULL AS BIGINT) AS id". Columns with a
// formula are left to generateCardSourceDefinition.
std::string generateInlineQuery(const Json& columns) {
  std::vector<std::string> items;
  if (columns.is_array()) {
    for (const Json& c : columns) {
      if (!c.is_object() || !support::JsonTextMember(c, "formula").empty() || !detail::datasetLevel(c)) continue;
      const std::string name = nameOrID(c);
      if (name.empty()) continue;
      items.push_back("CAST(NULL AS " + std::string(sqlType(support::JsonTextMember(c, "fdType"))) + ") AS " +
                      sanitizeNameForSQL(name));
    }
  }
  // A SELECT needs at least one column, so a placeholder stands in when none qualified.
  if (items.empty()) return "SELECT CAST(NULL AS VARCHAR) AS dummy_column";
  return "SELECT " + support::Join(items, "\n  , ");
}

std::string generateCardSourceDefinition(const Json& dataset, const std::string& name,
                                         std::vector<std::string>& warnings) {
  // Static, so that `columns` below can be bound by reference to either this or the found list,
  // with no copy and no dangling temporary.
  static const Json kNoColumns = Json::array();
  const Json* found = support::JsonMember(dataset, "columns");
  const Json& columns = found != nullptr && found->is_array() ? *found : kNoColumns;
  std::vector<std::string> lines{"source: " + name + " is duckdb.sql(\"\"\"", "  " + generateInlineQuery(columns),
                                 "\"\"\") extend {"};
  std::vector<const Json*> dimensions, measures;
  for (const Json& c : columns) {
    if (!c.is_object() || !detail::datasetLevel(c)) continue;
    const std::string formula = support::JsonTextMember(c, "formula");
    // Plain columns are already in the inline query, and formulas holding JSON are not expressions
    // that could be declared here.
    if (formula.empty() || isJsonFormula(formula)) continue;
    // A numeric formula counts as a measure even without an aggregate, unless it is a constant:
    // for type NUMBER, "[a]+1" is a measure and "42" a dimension. For other types an aggregate
    // function call decides.
    const bool measure = (support::JsonTextMember(c, "fdType") == "NUMBER" && !isScalarConstant(formula)) ||
                         hasAggregateFunction(formula);
    (measure ? measures : dimensions).push_back(&c);
  }
  // Writes one block with a blank line before it, or nothing for an empty list. A field with
  // neither name nor id is skipped with a warning, and the rest go on.
  auto declare = [&](const std::vector<const Json*>& fields, std::string_view keyword, std::string_view kind) {
    if (fields.empty()) return;
    lines.push_back("");
    for (const Json* c : fields) {
      std::string quoted = sanitizeMalloyNameFull(support::JsonTextMember(*c, "name"));
      if (quoted.empty()) quoted = sanitizeMalloyNameFull(support::JsonTextMember(*c, "fdId"));
      if (quoted.empty()) {
        warnings.push_back("Skipping invalid " + std::string(kind) + " name: " + support::JsonTextMember(*c, "name"));
        continue;
      }
      lines.push_back("  " + std::string(keyword) + ": " + quoted + " is " +
                      convertFormulaToMalloy(support::JsonTextMember(*c, "formula")));
    }
  };
  declare(dimensions, "dimension", "dimension");
  declare(measures, "measure", "measure");
  lines.push_back("}");
  return support::Join(lines, "\n");
}

}  // namespace

std::string sanitizeMalloyNameFull(std::string_view name) {
  if (name.empty()) return "";
  return needsNameQuoting(name) ? detail::backticked(name) : std::string(name);
}

// Uses the same test as the Malloy form, so a name is quoted in both or in neither; just the
// quoting differs. Inner double quotes are doubled, as SQL requires: a"b becomes "a""b".
std::string sanitizeNameForSQL(std::string_view name) {
  if (name.empty()) return "";
  if (!needsNameQuoting(name)) return std::string(name);
  return "\"" + support::ReplaceAll(name, "\"", "\"\"") + "\"";
}

bool isScalarConstant(std::string_view formula) {
  if (formula.empty()) return false;
  std::string_view t = support::TrimSpace(formula);
  if (RE2::FullMatch(t, detail::patterns().decimalNumber) || t == "true" || t == "false") return true;
  // A formula of blanks gets past the first check and is empty after trimming; front() and back()
  // on an empty view would be undefined.
  if (t.empty()) return false;
  return (t.front() == '\'' && t.back() == '\'') || (t.front() == '"' && t.back() == '"');
}

// The value is tested exactly as given, with no trimming: "-3.5" and "true" stay bare, while "", "
// 5" and "TRUE" are quoted.
bool needsQuotes(std::string_view value) {
  return !(RE2::FullMatch(value, detail::patterns().decimalNumber) || value == "true" || value == "false");
}

// Works in two passes, first the bracketed references, then the function names. "SUM([net
// sales])/[qty]" becomes "SUM(`net sales`)/qty" and then "sum(`net sales`)/qty".
std::string convertFormulaToMalloy(std::string_view formula) {
  std::string out;
  const RE2& ref = detail::patterns().fieldReference;
  // Copy up to each reference, then the reference as a name.
  std::string_view rest = formula;
  while (true) {
    re2::StringPiece piece(rest.data(), rest.size());
    re2::StringPiece match[2];
    if (!ref.Match(piece, 0, piece.size(), RE2::UNANCHORED, match, 2)) break;
    // match[0] is the reference with its brackets and points into the same memory as `rest`, so
    // the pointer difference is its byte offset. match[1] is the text between the brackets.
    const size_t at = static_cast<size_t>(match[0].data() - rest.data());
    out.append(rest.substr(0, at));
    out += sanitizeMalloyNameFull(support::TrimSpace(std::string_view(match[1].data(), match[1].size())));
    // Going on behind the match means an inserted name is not searched again, and since a match
    // has at least three bytes the loop comes to an end.
    rest.remove_prefix(at + match[0].size());
  }
  out.append(rest);
  // The parenthesis is part of each pattern, so a column called "Sum" or a word such as "SUMMARY"
  // keeps its spelling.
  static constexpr std::pair<std::string_view, std::string_view> kRewrites[] = {
      {"COUNT(", "count("}, {"SUM(", "sum("},  {"AVG(", "avg("},  {"MIN(", "min("},  {"MAX(", "max("},
      {"求和(", "sum("},    {"平均(", "avg("}, {"最大(", "max("}, {"最小(", "min("}, {"计数(", "count("}};
  for (auto [from, to] : kRewrites) out = replaceFold(out, from, to);
  return out;
}

CardQuery CardToMalloyQuery(const Json& card) {
  CardQuery out;
  const Json* dataset = support::JsonMember(card, "datasetInfo");
  if (dataset == nullptr || !dataset->is_object()) {
    // Without dataset information the query is just a comment line and the source definition stays
    // empty; callers learn the reason from the warning.
    out.query = "// Card cannot be converted to Malloy: Dataset info is missing";
    out.warnings.push_back("Dataset info (dsInfo) is missing");
    return out;
  }
  const std::string table = support::JsonTextMember(*dataset, "tableName");
  const std::string name = sanitizeMalloyNameFull(!table.empty() ? table : support::JsonTextMember(*dataset, "dsId"));
  out.sourceDefinition = generateCardSourceDefinition(*dataset, name, out.warnings);
  out.query = CardQueryWriter(card, *dataset, out.warnings).Query(name);
  return out;
}

}  // namespace tessvar::malloy
