// The filter grammar of `form query --filter "列名 操作符 [值]"`: each text
// becomes one condition of the form service's filter object, checked against
// what the service's backend really implements for the field's category, so
// that a combination it would silently mishandle is refused with an
// explanation instead of sent.
//
// This grammar is separate from the general --filter grammar: the two share
// no operator table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formparser/schema.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::commands::form {

// How the value text after an operator is split.
enum class filterArity {
  None = 0,  // no value allowed
  One = 1,   // the whole rest of the expression
  Two = 2,   // exactly two values separated by a comma ("lo,hi")
  Many = 3,  // one or more values separated by commas
};

// One condition on the wire.
struct formFilterCondition {
  std::string FdID;
  std::string Type;        // the field's own type ("STRING" when the schema gives none)
  std::string FilterType;  // the backend operator
  support::Json FilterValue = support::Json::array();

  // {"fdId", "type", "filterType", "filterValue"}, in that order.
  support::OrderedJson ToJson() const;
};

// The whole filter: {"combineType": "AND"|"OR", "condition": [...]}.
struct formFilterPayload {
  std::string CombineType;
  std::vector<formFilterCondition> Condition;

  support::OrderedJson ToJson() const;
};

// The payload of the --filter texts (in flag order) against the form's
// schema; none without filters, whatever the combine type says.
support::Result<std::optional<formFilterPayload>> buildFormFilter(const std::vector<std::string>& filters,
                                                                  std::string_view combineType,
                                                                  const formparser::SchemaInfo& schema);

// One filter text against the schema.
support::Result<formFilterCondition> parseFormFilter(std::string_view text, const formparser::SchemaInfo& schema);

// The two steps of parseFormFilter around the choice of the operator.

// A place where an operator was found in the tokens of a filter.
struct opCandidate {
  size_t idx;        // the operator's first token
  size_t tokens;     // 1 or 2
  std::string name;  // upper case, "_" between two tokens
};

// Every place an operator (or a refused operator name) may stand in the
// tokens of a filter, in token order; the first token is never one. A
// token that starts a two-token operator is still looked at on its own
// neighbour's turn.
std::vector<opCandidate> findFormFilterOpCandidates(const std::vector<std::string>& tokens);

// The condition of the filter `text` once its operator `opName` is chosen:
// `column` the tokens before it joined with one blank, `valueText` those
// after it joined and trimmed. A refused operator name fails here.
support::Result<formFilterCondition> formFilterConditionOf(std::string_view text, std::string_view opName,
                                                           const std::string& column, const std::string& valueText,
                                                           const formparser::SchemaInfo& schema);

// The value strings of an operator's value text for an arity.
support::Result<std::vector<std::string>> splitFilterValues(std::string_view op, filterArity arity,
                                                            std::string_view text);

// The pieces between ASCII commas, trimmed, empty ones dropped (the
// full-width comma does not separate).
std::vector<std::string> splitCommaValues(std::string_view text);

// The strings as a JSON list of strings.
support::Json stringFilterValues(const std::vector<std::string>& values);

// The operator lines of the `form query` help, one per operator: four
// blanks, the name padded to 14 characters, a blank, its usage; no final
// line break.
std::string formFilterOpHelp();

}  // namespace tessvar::commands::form
