// A chart page read straight from its JSON text: the row values of
// chartMain ("data" and "row"."values") go into flat lists instead of a
// decoded tree, since a page of a thousand rows is mostly those; the rest of
// the reply is decoded as usual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/card/data/reply.h"
#include "cmdcore/output/numfmt.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// The row values of one page. A data row that is no list has no cells, a
// cell without "v" (or no object) holds a discarded value, and a row
// dimension without a text "title" an empty title.
struct chartPageCells {
  std::vector<support::Json> cells;  // the "v" of every cell, row after row
  std::vector<size_t> cellEnds;      // per element of "data": where its cells end
  std::vector<std::string> titles;   // the "title" of every row dimension
  std::vector<size_t> titleEnds;     // per element of "row"."values": where its titles end

  size_t rowCount() const { return cellEnds.size(); }
};

struct chartPage {
  // The reply; with `cells`, chartMain's "data" and "row"."values" are
  // empty lists and the values are in `cells`.
  support::Json reply;
  // None when the page did not have the usual shape (a repeated member on
  // the way to the rows, say): `reply` is then the whole decoded page.
  std::optional<chartPageCells> cells;
};

// ParseJson's result and errors for the same text, the rows taken apart.
// The lists of `reuse` (an earlier page's, say) are emptied and filled
// again, so that a run of pages does not allocate them anew each time.
support::Result<chartPage> readChartPage(std::string_view body, chartPageCells reuse = {});

// What the paging needs of a page to know whether another follows, as the
// decoded page gives it: the rows of the chartMain it reads ("data" when a
// list, else "row"."values" when a list, else none), "count" when a number
// and "hasMoreData" when a boolean.
struct chartPageShape {
  int64_t rows = 0;
  std::optional<double> count;
  std::optional<bool> more;
  bool operator==(const chartPageShape&) const = default;
};

// The shape of a page read from its text without decoding anything, fast
// enough to ask for the next page before this one is read. It is only ever
// the shape of what ParseJson makes of the text; none when the text is no
// JSON object with a chartMain object there, and none for shapes left to
// the whole read (a repeated or escaped member name on the way to the rows,
// deep nesting).
std::optional<chartPageShape> scanChartPage(std::string_view body);

// What extractChartRows gives for the page's chartMain (the reply's rows put
// back), taking the titles out of `cells`.
chartRows chartPageRows(const support::Json& chartMain, chartPageCells& cells, const CellFormatOptions& options,
                        bool sortKeys);
// The same with chartMain's number formats already taken out (see
// output::extractMetricValueFormats), for rows made away from the reply.
chartRows chartPageRows(const std::vector<output::outputNumberFormat>& formats, chartPageCells& cells,
                        const CellFormatOptions& options, bool sortKeys);

}  // namespace tessvar::cmdcore::card
