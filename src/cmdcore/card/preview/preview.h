// `card preview` and `card get`: the flag values, the card endpoint
// contract, the preview driver from the flags to the printed or written
// result, and the card detail command.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/card/reply.h"
#include "cmdcore/contract.h"
#include "cmdcore/runtime.h"
#include "filter/filter.h"
#include "render/tabular.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// The values of the preview flags: one record per preview command, bound to
// its flags when the command is built and handed to each run.
struct cardPreviewFlags {
  int limit = 10000;
  std::vector<std::string> filters;
  std::string sortAsc;
  std::string sortDesc;
  std::vector<std::string> columns;
  int precision = 6;
  std::string valueFormat = "formatted";
  std::string output;
  std::vector<std::string> dynamicParams;
  std::vector<std::string> dynamicFields;
  bool withDefaultFilters = false;
  std::string pageID;
};

// Fetch floor when sorting: sorting only sees what was fetched.
inline constexpr int64_t kSortFetchFloor = 10000;
// Results with more display rows than this go to an automatic file when no
// output is named.
inline constexpr int64_t kAutoFileRowThreshold = 1000;

// The endpoints every card command may call.
const Contract& cardContract();

// What the page of a card contributes by default to its preview. Without
// page defaults every list and map is empty.
struct cardPageDefaults {
  std::string pageID;
  std::vector<std::string> selectors;
  std::vector<std::string> runtimeSelectors;
  std::map<std::string, std::string> filterSources;  // filter target key -> selector name
  std::map<std::string, std::string> paramSources;   // dpId -> selector name
  std::vector<support::Json> filters;
  std::vector<support::Json> dynamicParams;
  std::map<std::string, filter::FieldInfo> fieldInfos;
  std::map<std::string, std::string> dateOnlyFields;
  std::vector<support::Json> paramMetadata;
};

// The preview of one card with the values of its flags; `cmd` tells which
// flags were given.
support::Error runCardPreview(const Runtime& rt, cli::Command& cmd, std::string_view cardID, cardPreviewFlags flags);

// The applied-filter summary; never empty.
std::string describeAppliedFilters(const std::vector<support::Json>& filters,
                                   const std::vector<support::Json>& dynamicParams, bool withDefaultFilters,
                                   bool isChart, const std::set<std::string>& explicitFilterTargets,
                                   const cardPageDefaults& pageDefaults, const std::set<std::string>& explicitDpIDs);

// Whether a decoded data reply says the card has more rows than it returned.
bool cardDataTruncated(std::string_view cardType, const support::Json& reply);
std::string buildTruncatedSortError(int64_t requestLimit);

// Writes a result to its destination (`output`, the -o value; standard
// output; or the automatic file). `rows` is -1 for raw JSON.
support::Error writeCardPreviewOutput(const Runtime& rt, cli::Command& cmd, std::string_view cardID,
                                      std::string_view output, std::string_view text, std::string_view format,
                                      int64_t rows, bool autoFile, const std::vector<cardPreviewSchemaColumn>& schema,
                                      std::string_view summary);
// "card_<id>_<stamp>.<ext>" in the working directory.
std::string defaultCardPreviewOutputPath(const Runtime& rt, std::string_view cardID, std::string_view format);

// Identity keys of column filters.
std::string dateGranularitySuffix(std::string_view granularity);
std::string stripDateGranularitySuffix(std::string_view fdID);
std::string normalizedColumnFilterFdID(const support::Json& filter);
// "fd:<field id>", else "name:<name>", else empty.
std::string columnFilterTarget(const support::Json& filter);

// card get.
support::Error runCardGet(const Runtime& rt, std::string_view cardID);
support::Error formatCardGetError(std::string_view cardID, const support::Error& err);
bool isCardGetNotFoundFromBackend(std::string_view text);
bool isCardGetServerCompatibilityError(std::string_view text);

}  // namespace tessvar::cmdcore::card
