// `card preview`: the driver from the flags to the printed or written
// result. It checks the flags, reads the card's metadata, hands complex
// report and text cards to their own previews, and for chart and selector
// cards gathers the request (dynamic fields, page defaults, column filters,
// dynamic parameters), reads the data and sends the result on one of three
// roads: the server's JSON as it came (--raw), a CSV file written page by
// page as the rows arrive, or the whole table printed or written at once.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/card/data/reply.h"
#include "cmdcore/card/selectors/pagedefaults.h"
#include "cmdcore/card/shared/flags.h"
#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// Fetch floor when sorting: sorting only sees what was fetched.
inline constexpr int64_t kSortFetchFloor = 10000;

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

// The automatic file of a result ("card_<id>_<stamp>.<ext>" in the working
// directory); see output::chooseResultDestination.
std::string defaultCardPreviewOutputPath(const Runtime& rt, std::string_view cardID, std::string_view format);

}  // namespace tessvar::cmdcore::card
