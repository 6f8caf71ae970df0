// Complex report cards: the server renders them as an xlsx workbook, which
// card preview downloads into a file. `--filter` texts reach the report's
// child cards through the selectors of the page that holds it, as
// "childFilters", one list of filter objects per child card.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/card/shared/flags.h"
#include "cmdcore/card/shared/meta.h"
#include "cmdcore/runtime.h"
#include "filter/filter.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// One child-card field that a page selector drives.
struct complexReportProTargetField {
  std::string cdID;
  std::string dsID;
  std::string fdID;
  std::string name;
  std::string fdType;
};

// One column mapping of a page selector.
struct complexReportProSelectorMapping {
  std::string selectorID;
  std::string selectorName;
  std::string sourceName;
  std::vector<complexReportProTargetField> targets;
  bool hasDpTarget = false;  // at least one target is a dynamic parameter
};

// Field types of datasets, each dataset read at most once per preview; a
// failed read is remembered as a dataset without types.
class datasetFieldTypeLookup {
 public:
  explicit datasetFieldTypeLookup(const Runtime& rt) : rt_(rt) {}
  // The type of the field, empty when unknown.
  std::string lookup(const std::string& dsID, const std::string& fdID);

 private:
  const Runtime& rt_;
  std::map<std::string, std::map<std::string, std::string>> cache_;  // dsId -> fdId -> fdType
};

// The preview of a complex report card: the option checks, then the
// workbook written to -o or to "complex_report_pro_<id>_<stamp>.xlsx".
support::Error previewComplexReportProCard(const Runtime& rt, cli::Command& cmd, std::string_view cardID,
                                           const cardMeta& meta, const cardPreviewFlags& flags);

// "complex_report_pro_<id>_<stamp>.xlsx" in the working directory, with
// "/", "\" and ":" of the id as "_".
std::string defaultComplexReportProOutputPath(const Runtime& rt, std::string_view cardID);

// The "childFilters" object: child card id to its filter objects.
support::Result<support::Json> buildComplexReportProChildFilters(const Runtime& rt,
                                                                 const std::vector<std::string>& filterTexts,
                                                                 const cardMeta& meta);

// The column mappings of the page's list selectors, in card order.
std::vector<complexReportProSelectorMapping> collectComplexReportProSelectorMappings(
    const std::vector<support::Json>& cards);

// The one mapping a filter column names, by source field name or by the
// name of a selector with one target.
support::Result<const complexReportProSelectorMapping*> resolveComplexReportProSelectorMapping(
    std::string_view column, const std::vector<complexReportProSelectorMapping>& mappings);

// The filter object of one condition for one target field of type `fdType`.
support::Json buildComplexReportProColumnFilter(const filter::FilterCondition& cond,
                                                const complexReportProTargetField& target, const std::string& fdType);

// A field id without one date-part suffix (_quarter, _month, _week, _year or
// _day, tried in that order).
std::string baseSubDateFdID(std::string_view fdID);

// The display form of filter values: with WEEK, "2024 W05" reads "2024-5周".
support::Json buildComplexReportProDisplayValues(const support::Json& values, std::string_view granularity);

}  // namespace tessvar::cmdcore::card
