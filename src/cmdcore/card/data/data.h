// Card data requests: the chart and selector data requests, and the paging
// of chart data in pages of 1000 rows merged into one reply, the next page
// asked for while one is turned into rows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmdcore/card/data/pageread.h"
#include "cmdcore/card/shared/meta.h"
#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// Rows asked for per chart data request.
inline constexpr int64_t kCardDataPageSize = 1000;

// One chosen dynamic field of a chart data request.
struct dynamicFieldFilter {
  std::string dzId;
  std::string key;
  std::string sourceCdId;
};

// The parts of a data request besides the card and the row count.
struct cardDataRequest {
  std::vector<support::Json> filters;        // column-filter objects
  std::vector<support::Json> dynamicParams;  // dynamic-parameter objects
  std::vector<dynamicFieldFilter> dynamicFields;
};

// Request bodies, members in ascending name order; members not sent are
// absent. Limits and offsets of 0 or less are not sent.
std::string chartDataRequestBody(int64_t offset, int64_t limit, const cardDataRequest& req);
std::string selectorDataRequestBody(int64_t limit, const std::vector<support::Json>& filters);

// One selector request; `prefix` is "/api/selector/" or "/api/treeSelector/".
support::Result<std::string> getSelectorData(const Runtime& rt, std::string_view prefix, std::string_view cardID,
                                             int64_t limit, const std::vector<support::Json>& filters);
// One chart data request.
support::Result<std::string> getCardDataPage(const Runtime& rt, std::string_view cardID, int64_t offset, int64_t limit,
                                             const cardDataRequest& req);
// Chart rows read page by page up to `total` (above 0) and merged into one
// reply, returned as JSON text.
support::Result<std::string> getCardDataRows(const Runtime& rt, std::string_view cardID, int64_t total,
                                             const cardDataRequest& req);
// A data reply as the table preview takes it: the merged pages of a paged
// chart read already decoded (`decoded`), else the body text as it came.
struct cardDataReply {
  std::string body;
  std::optional<support::Json> decoded;
};
// Called with the merged reply's "chartMain" each time a page has been added
// to it. It may take the rows out ("data" and "row"."values"); the next page
// then starts from what it left.
using cardPageSink = std::function<void(support::Json& chartMain)>;
// The same with the page's row values read apart from the decoded reply:
// `cells` holds them and chartMain has none, or it is nullptr and they are
// in chartMain as with cardPageSink (a page of an unusual shape). The sink
// may take the cells; emptied lists it leaves in their place are filled
// with the next page's values, reusing their room.
using cardPageRowsSink = std::function<void(support::Json& chartMain, chartPageCells* cells)>;
// getCardDataRows without encoding the merged reply (its pages are moved,
// not copied, into it).
support::Result<cardDataReply> getCardDataRowsDecoded(const Runtime& rt, std::string_view cardID, int64_t total,
                                                      const cardDataRequest& req, const cardPageSink& sink = {});
// fetchCardDataByType for the table road: a paged chart read stays decoded
// and hands each page to `sink`.
support::Result<cardDataReply> fetchCardDataForTable(const Runtime& rt, std::string_view cardID,
                                                     std::string_view cardType, int64_t limit,
                                                     const cardDataRequest& req, const cardPageRowsSink& sink = {});
// Appends the rows of a later page to the merged reply in place.
void appendCardChartPage(support::Json& merged, const support::Json& page);

// The data of a card by its type: selector cards one selector request,
// other cards the paged chart read (limit above 0) or one chart request
// without offset and limit.
support::Result<std::string> fetchCardDataByType(const Runtime& rt, std::string_view cardID, std::string_view cardType,
                                                 int64_t limit, const cardDataRequest& req);
// Exactly one request (under --raw): selector cards as above, other cards
// one chart request with "limit" when the limit is above 0.
support::Result<std::string> fetchRawCardDataByType(const Runtime& rt, std::string_view cardID,
                                                    std::string_view cardType, int64_t limit,
                                                    const cardDataRequest& req);

}  // namespace tessvar::cmdcore::card
