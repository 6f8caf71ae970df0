/*
 * Builds the key under which column filters are compared. columnFilterTarget asks
 * normalizedColumnFilterFdID for the field id and turns to the name when that id is empty; the
 * suffix table serves this path and stripDateGranularitySuffix, which goes by the id alone.
 */
#include "cmdcore/card/shared/filterkey.h"

#include "support/json.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::card {

using support::Json;

namespace {

struct granularitySuffix {
  std::string_view granularity;
  std::string_view suffix;
};

// Longer suffixes first where one ends another (_dayofweek/_day,
// _yearbyweek/_week).
constexpr granularitySuffix kSuffixes[] = {
    {"YEARBYWEEK", "_yearbyweek"},
    {"DAYOFWEEK", "_dayofweek"},
    {"QUARTER", "_quarter"},
    {"MINUTE", "_minute"},
    {"MONTH", "_month"},
    {"SECOND", "_second"},
    {"YEAR", "_year"},
    {"WEEK", "_week"},
    {"HOUR", "_hour"},
    {"DAY", "_day"},
};

}  // namespace

std::string dateGranularitySuffix(std::string_view granularity) {
  std::string upper = support::ToUpper(granularity);
  for (const auto& g : kSuffixes) {
    if (upper == g.granularity) return std::string(g.suffix);
  }
  return {};
}

std::string stripDateGranularitySuffix(std::string_view fdID) {
  for (const auto& g : kSuffixes) {
    if (support::HasSuffix(fdID, g.suffix)) return std::string(fdID.substr(0, fdID.size() - g.suffix.size()));
  }
  return std::string(fdID);
}

// The id loses its suffix only when that suffix belongs to the filter's own granularity:
// "f1_month" with "month" gives "f1", while "f1_month" with "YEAR" stays as it is.
std::string normalizedColumnFilterFdID(const Json& filter) {
  std::string fdID = support::JsonTextMember(filter, "fdId");
  std::string granularity = support::JsonTextMember(filter, "granularity");
  if (fdID.empty() || granularity.empty()) return fdID;
  std::string suffix = dateGranularitySuffix(granularity);
  if (!suffix.empty() && support::HasSuffix(fdID, suffix)) fdID.resize(fdID.size() - suffix.size());
  return fdID;
}

// The prefixes keep ids and names apart, so a field id "a" and a name "a" give different keys. An
// empty result means the filter has no identity to compare.
std::string columnFilterTarget(const Json& filter) {
  if (!filter.is_object()) return {};
  std::string fdID = normalizedColumnFilterFdID(filter);
  if (!fdID.empty()) return "fd:" + fdID;
  std::string name = support::JsonTextMember(filter, "name");
  if (!name.empty()) return "name:" + name;
  return {};
}

}  // namespace tessvar::cmdcore::card
