// Malloy text for AI agents: a `source` declaration of a dataset's fields
// and a `run` query describing what a chart card filters, groups,
// aggregates and sorts. The text is meant to be read; nothing parses it
// afterwards, and what the rules cannot express becomes a warning.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace tessvar::malloy {

struct SourceText {
  std::string text;                   // lines joined by "\n", none at the end
  std::vector<std::string> warnings;  // in the order they arose
};

// The source declaration of a dataset: base columns as comments, calculated
// dimensions (consolidations as picks) and measures. `columns` is a list of
// field objects; other values and elements are passed over.
SourceText DatasetToMalloySource(std::string_view datasetID, std::string_view datasetName, std::string_view tableName,
                                 const support::Json& columns);

struct CardQuery {
  std::string query;
  std::string sourceDefinition;
  std::vector<std::string> warnings;  // the source's first, then the query's
};

// The query of one card from its input object ("datasetInfo", "zones").
CardQuery CardToMalloyQuery(const support::Json& card);

// A dataset-side identifier: unchanged when it is a plain ASCII identifier,
// otherwise in backticks ("``" for the empty name).
std::string sanitizeMalloyName(std::string_view name);
// The card-side identifier: also quoted for CJK text, a leading digit or a
// reserved word; the empty name stays empty.
std::string sanitizeMalloyNameFull(std::string_view name);
// The same tests, quoted for the inline SQL in double quotes.
std::string sanitizeNameForSQL(std::string_view name);

// "{...}", or "[...]" that reads as a JSON list.
bool isJsonFormula(std::string_view formula);
// Whether any aggregate function name followed by "(" occurs in the formula,
// also inside a longer word.
bool hasAggregateFunction(std::string_view formula);
bool isScalarConstant(std::string_view formula);
bool needsQuotes(std::string_view value);
// Bracketed field references to identifiers and the spreadsheet-style
// function names to Malloy's, without regard to letter case.
std::string convertFormulaToMalloy(std::string_view formula);

std::string generateConsolidationExpression(const support::Json& consolidation, std::string_view quotedField);
std::string generateConditionFromRules(const support::Json& rules, std::string_view quotedSource);

// A text as it stands between single quotes: backslashes and quotes escaped.
std::string singleQuoted(std::string_view text);

}  // namespace tessvar::malloy
