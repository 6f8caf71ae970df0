// `card preview --dynamic-param`: "参数名=值" or "dpId=值" texts resolved to
// the dynamic-parameter objects of the chart data request. A parameter is
// looked for among the card's own declarations, extra candidates (the page's
// selectors), two built-in date-range parameters and, when allowed and
// needed, the server's list. The candidate helpers also serve the page
// default filters.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// Splits one flag text at its first "=": the key trimmed, the value exactly
// as written (it may be empty, keep its blanks and hold further "=").
support::Result<std::pair<std::string, std::string>> parseDynamicParamFlag(std::string_view text);

// The parameters the card declares itself ("dsInfo"."config" first, then
// "meta"."chartMain"."props"), each "dpId" once, as copies. Nothing without
// content.
std::vector<support::Json> collectCardDynamicParams(const support::Json* content);

// The union of two lists by "dpId", the first list first and the first
// occurrence kept; objects without a non-empty "dpId" are dropped.
std::vector<support::Json> mergeDynamicParams(const std::vector<support::Json>& first,
                                              const std::vector<support::Json>& second);

// DATE_RANGE_PARAM_LEFT and DATE_RANGE_PARAM_RIGHT, in that order.
std::vector<support::Json> builtinDynamicParams();

// A copy of the candidate that `key` names: an exact "dpId" first, else the
// one candidate whose "name" is exactly `key`.
support::Result<support::Json> resolveDynamicParam(const std::vector<support::Json>& candidates, std::string_view key);

// "dpId", "name" and "valueType" non-empty texts (in that order), then a
// text "defaultValue". `key` is what the user named the parameter by.
support::Error validateDynamicParam(const support::Json& param, std::string_view key);

// GET /api/dynamic-parameter/query: the object elements of the server's list
// (a bare array, or the "response" or "data" array of an object, also inside
// a JSON string).
support::Result<std::vector<support::Json>> queryDynamicParameters(const Runtime& rt);

// The whole step: one object per flag text, in flag order, each a copy of
// its declaration with "defaultValue" set to the flag's value. Nothing is
// asked of the server without texts; the server's list is read at most once,
// only when `allowServerQuery`, the card declares no parameter and a key is
// found nowhere else.
support::Result<std::vector<support::Json>> buildCardDynamicParams(const Runtime& rt,
                                                                   const std::vector<std::string>& texts,
                                                                   const support::Json* content,
                                                                   const std::vector<support::Json>& extra,
                                                                   bool allowServerQuery);

}  // namespace tessvar::cmdcore::card
