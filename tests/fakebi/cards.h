// A reusable set of dashboard cards on a fake server: a chart card of any
// number of rows, served page by page, a selector card over the chart's
// cities, and a text card whose sentence shows two card values through
// macros. The rows are computed from their index, so a test (or the
// bundled program) can serve hundreds of thousands of them without keeping
// them in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fakebi/server.h"

namespace tessvar::fakebi {

struct CardFixtureOptions {
  std::string chartCardId = "cd-orders";
  int64_t chartRows = 3000;
  std::string selectorCardId = "cd-city";
  std::string textCardId = "cd-summary";
  // A card that only answers the batch value request: the total quantity.
  std::string quantityCardId = "cd-qty-total";
  // A chart card of one row per number at the edges of exactness (beyond
  // 2^53, beyond int64, negative, a decimal, 1e300), written as literals.
  std::string exactCardId = "cd-exact";
  // The same numbers as the options of a selector card, and as a chart card
  // whose three columns print them by ",.0f", ",.2f" and ",.2%".
  std::string exactSelectorCardId = "cd-exact-pick";
  std::string exactFormatCardId = "cd-exact-fmt";
  std::string datasetId = "ds-orders";
  std::string pageId = "pg-overview";
  // Rows of a chart answer when the request names no "limit", and the most
  // rows one answer carries; a larger "limit" is cut to it.
  int64_t maxLimit = 10000;
  // Rows of a selector answer when the request names no "limit".
  int64_t selectorDefaultLimit = 1000;
  // Milliseconds each chart data request is held before it is answered, as
  // a slow server would.
  int dataDelayMs = 0;
  // Chart data requests from this offset on fail with the server's error
  // body (a read that breaks off halfway); -1 never.
  int64_t failFromOffset = -1;
  // Whether a card request may be answered; empty lets every request in.
  // Refused requests get the server's 401 error body.
  std::function<bool(const Request&)> authorize;
};

// One row of the chart card.
struct ChartRow {
  std::string orderNo;  // "ORD-000001" for index 0
  std::string city;
  std::string date;  // "2024-MM-DD"
  double sales = 0;  // below 100000, two decimals
  int64_t quantity = 0;
};

// The chart card's row at a 0-based index.
ChartRow ChartRowAt(int64_t index);
// The exact card's rows: a label and the number literal the server writes.
struct ExactRow {
  std::string label;
  std::string literal;
};
const std::vector<ExactRow>& ExactCardRows();

// The cities the rows cycle through, in the selector card's order.
const std::vector<std::string>& FixtureCities();

// Installs the card routes on `server`:
//   GET  /api/card/{cdId}                 metadata of the three cards and the exact cards
//   POST /api/card/{cdId}/data            chart rows; "offset"/"limit" page them;
//                                         the exact chart cards' rows in one answer
//   POST /api/selector/{cdId}/data        the cities with their order counts; the
//                                         exact selector's numbers
//   POST /api/card/data/batch             values of the macro cards
//   GET  /api/data-source/{datasetId}     the cards' dataset with its columns
//                                         (their field ids); chart and
//                                         selector answers ignore filters
// Requests for other card ids get the server's "not found" error body.
void AddCardFixtures(Server& server, const CardFixtureOptions& options = {});

}  // namespace tessvar::fakebi
