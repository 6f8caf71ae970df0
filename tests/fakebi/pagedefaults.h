// A chart card whose pages carry selectors with default values, for
// `card preview --with-default-filters`, and the server's first-pick
// evaluation of run-time selector defaults.
#pragma once

#include <functional>

#include "fakebi/server.h"

namespace tessvar::fakebi {

struct PageDefaultFixtureOptions {
  // Whether a request may be answered; empty lets every request in.
  std::function<bool(const Request&)> authorize;
};

// Installs these routes. Card routes are literal paths, so install them
// after AddCardFixtures (later routes win over its "{cdId}" routes).
//   GET  /api/card/cd-pd          chart card on page pg-pd (pgIds repeat it,
//                                 once with blanks); columns 区域 (fd_region),
//                                 日期 (d, DATE), 金额, 门店; parameters 上限
//                                 (dp_limit, NUMBER) and 标签 (dp_tags, multiple)
//   GET  /api/card/cd-pd-multi    on pages p1 and p2
//   GET  /api/card/cd-pd-nopage   on no page
//   POST /api/card/cd-pd/data     a one-row chart answer
//   GET  /api/page/<id>           the pages below
//     pg-pd        区域筛选 (fixed 华东,华北), 月份 (2024-05 by month on 日期),
//                  上限选择 (parameter, 1000000), 标签选择 (parameter, x and y),
//                  门店 (no default), 其他 (another card's selector)
//     pg-none      selectors of other cards only (one of them first-pick)
//     pg-chain     first-pick cascade A -> B -> C, C on the card
//     pg-many20, pg-many21  a first-pick selector with 19 / 20 first-pick parents
//     pg-cycle     two first-pick selectors filtering each other
//     pg-shape-response, -data, -array, -string, -missing: one first-pick
//                  selector (fp-<shape>) each, answered in that shape
//     pg-calendar  a calendar selector on the date part d_month
//     pg-dateonly  a calendar selector without default whose base type is
//                  unknown (下单日期, base id od)
//     pg-tree, pg-kind, pg-level, pg-aggr, pg-twomaps, pg-custom,
//     pg-treeparent, pg-required, pg-dup, pg-comma, pg-notmulti,
//     pg-autolink, pg-unmapped, pg-nocard: configurations the preview refuses
//   POST /api/page/first-pick     per selector {"cdId","content":{"defaultValue":
//                                 {"value":["<cdId>-v"],"displayValue":...,"dvt":...}}};
//                                 the shape follows the first selector's id:
//                                 fp-data "data", fp-array a bare list,
//                                 fp-string a JSON string, fp-missing no item,
//                                 else "response"
void AddPageDefaultFixtures(Server& server, const PageDefaultFixtureOptions& options = {});

}  // namespace tessvar::fakebi
