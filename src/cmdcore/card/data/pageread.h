// A chart page read straight from its JSON text: the row values of
// chartMain ("data" and "row"."values") go into flat lists instead of a
// decoded tree, since a page of a thousand rows is mostly those; the rest of
// the reply is decoded as usual.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/card/data/reply.h"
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
support::Result<chartPage> readChartPage(std::string_view body);

// What extractChartRows gives for the page's chartMain (the reply's rows put
// back), taking the titles out of `cells`.
chartRows chartPageRows(const support::Json& chartMain, chartPageCells& cells, const CellFormatOptions& options,
                        bool sortKeys);

}  // namespace tessvar::cmdcore::card
