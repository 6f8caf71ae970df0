#include "cmdcore/card/data/data.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <fmt/format.h>

#include "support/encoding.h"
#include "support/json.h"
#include "support/textfmt.h"
#include "support/workers.h"

namespace tessvar::cmdcore::card {

using support::Error;
using support::Json;
using support::Result;

std::string chartDataRequestBody(int64_t offset, int64_t limit, const cardDataRequest& req) {
  Json body = Json::object();
  if (!req.dynamicFields.empty()) {
    Json list = Json::array();
    for (const dynamicFieldFilter& f : req.dynamicFields) {
      list.push_back(Json{{"dzId", f.dzId}, {"key", f.key}, {"sourceCdId", f.sourceCdId}});
    }
    body["dynamicFieldFilters"] = std::move(list);
  }
  if (!req.dynamicParams.empty()) body["dynamicParams"] = req.dynamicParams;
  if (!req.filters.empty()) body["filters"] = req.filters;
  if (limit > 0) body["limit"] = limit;
  if (offset > 0) body["offset"] = offset;
  body["view"] = "GRID";
  return support::WriteJson(body);
}

std::string selectorDataRequestBody(int64_t limit, const std::vector<Json>& filters) {
  Json body = Json::object();
  if (!filters.empty()) body["filters"] = filters;
  if (limit > 0) body["limit"] = limit;
  return support::WriteJson(body);
}

Result<std::string> getSelectorData(const Runtime& rt, std::string_view prefix, std::string_view cardID, int64_t limit,
                                    const std::vector<Json>& filters) {
  auto segment = support::PathSegmentID(cardID);
  if (!segment.ok()) return segment.error();
  std::string path = std::string(prefix) + *segment + "/data";
  return rt.T->Do("POST", path, selectorDataRequestBody(limit, filters), {});
}

Result<std::string> getCardDataPage(const Runtime& rt, std::string_view cardID, int64_t offset, int64_t limit,
                                    const cardDataRequest& req) {
  auto segment = support::PathSegmentID(cardID);
  if (!segment.ok()) return segment.error();
  return rt.T->Do("POST", "/api/card/" + *segment + "/data", chartDataRequestBody(offset, limit, req), {});
}

namespace {

// The object that carries "chartMain": the "response" member when it is an
// object, else the reply itself.
Json& replyObject(Json& reply) {
  auto it = reply.find("response");
  if (it != reply.end() && it->is_object()) return *it;
  return reply;
}

const Json* chartMainOf(const Json& reply) {
  const Json* response = support::JsonMember(reply, "response");
  const Json& obj = response && response->is_object() ? *response : reply;
  const Json* chartMain = support::JsonMember(obj, "chartMain");
  return chartMain && chartMain->is_object() ? chartMain : nullptr;
}

// A list member's elements, none when it is no list.
int64_t pageRowCount(const Json& chartMain) {
  if (const Json* data = support::JsonListMember(chartMain, "data")) return static_cast<int64_t>(data->size());
  if (const Json* row = support::JsonMember(chartMain, "row")) {
    if (const Json* values = support::JsonListMember(*row, "values")) return static_cast<int64_t>(values->size());
  }
  return 0;
}

// merged[key] = merged list + page list; null when neither side has a list.
// A page given as non-const gives up its elements (moved, not copied).
template <typename PageJson>
void appendList(Json& merged, PageJson& page, const char* key) {
  const Json* mine = support::JsonListMember(merged, key);
  auto it = page.find(key);
  PageJson* theirs = it != page.end() && it->is_array() ? &*it : nullptr;
  if (!mine && !theirs) {
    merged[key] = nullptr;
    return;
  }
  Json combined = mine ? std::move(merged[key]) : Json::array();
  if (theirs) {
    // No exact reserve per page: geometric growth keeps the merge linear.
    auto& out = combined.get_ref<Json::array_t&>();
    for (auto& v : *theirs) {
      if constexpr (std::is_const_v<PageJson>) {
        out.push_back(v);
      } else {
        out.push_back(std::move(v));
      }
    }
  }
  merged[key] = std::move(combined);
}

std::string bodyExcerpt(std::string_view body) {
  constexpr size_t kMax = 200;
  if (body.size() <= kMax) return std::string(body);
  size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;  // keep UTF-8 whole
  return std::string(body.substr(0, cut)) + "...";
}

template <typename PageJson>
void appendPage(Json& merged, PageJson& page) {
  if (!merged.is_object() || !page.is_object()) return;
  auto mine = merged.find("chartMain");
  auto theirs = page.find("chartMain");
  if (mine == merged.end() || !mine->is_object() || theirs == page.end() || !theirs->is_object()) return;
  appendList(*mine, *theirs, "data");
  auto myRow = mine->find("row");
  auto theirRow = theirs->find("row");
  if (myRow != mine->end() && myRow->is_object() && theirRow != theirs->end() && theirRow->is_object()) {
    appendList(*myRow, *theirRow, "values");
  }
}

}  // namespace

void appendCardChartPage(Json& merged, const Json& page) { appendPage(merged, page); }

namespace {

// Where the paging stands: the rows read so far and what the pages said
// about the rest.
struct pagingState {
  int64_t total = 0;
  int64_t fetched = 0;
  bool countKnown = false;
  int64_t count = 0;
  bool lastMore = false;

  // The rows the next page asks for.
  int64_t pageSize() const { return std::min(total - fetched, kCardDataPageSize); }

  // Takes in the page asked for last; whether paging stops after it.
  bool take(const chartPageShape& page) {
    const int64_t asked = pageSize();
    if (page.count) {
      countKnown = true;
      count = support::TruncToInt64(*page.count);
    }
    fetched += page.rows;
    lastMore = page.more.value_or(false);
    return fetched >= total || page.rows == 0 || (page.rows < asked && !lastMore) || (countKnown && fetched >= count) ||
           (page.more.has_value() && !*page.more);
  }
};

// A page's answer as the worker hands it over, with its shape when its text
// shows it (see scanChartPage).
struct fetchedPage {
  Result<std::string> body;
  std::optional<chartPageShape> shape;
};

// The paged read. With `apart`, each page's row values are read into flat
// lists (see readChartPage) and handed to the sink beside chartMain.
//
// One worker asks for the pages, one after the other on the shared
// connection, and keeps one request ahead of the reading: as soon as an
// answer's text shows that another page follows, that page is asked for,
// and the answer is then decoded, turned into rows and written while the
// next one comes in. The requests, their order and the errors are those of
// reading one page after the other.
Result<cardDataReply> readCardPages(const Runtime& rt, std::string_view cardID, int64_t total,
                                    const cardDataRequest& req, bool apart, const cardPageRowsSink& sink) {
  Json merged;
  bool haveMerged = false;
  if (total <= 0) return cardDataReply{{}, std::move(merged)};
  pagingState state{total};
  // Each page allocates and frees the same room again on three threads
  // (its answer, its values, its rows); by default the allocator hands the
  // freed room back to the system after every page and has it faulted in
  // again for the next, a sixth of the run. Freed memory is kept instead,
  // for the rest of this short-lived process; what it holds at once is the
  // same.
#ifdef __GLIBC__
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  // The page the reading waits for, and the page after it when the worker
  // has asked for that one already (see `ask`). Before the worker, whose
  // tasks use it.
  struct {
    std::mutex mu;
    int64_t awaited = -1;
    support::Pending<fetchedPage> askedAfter;
  } handOver;
  std::function<support::Pending<fetchedPage>(int64_t, const pagingState&)> ask;
  // Interrupts stay with the calling thread, which cleans up after them.
  support::WorkerPool worker(1);
  // Asks for page number `n`, where the paging stands at `before`. When
  // the reading already waits for this page and its answer shows that
  // another follows, the worker asks for the next one at once, as the
  // reading would on taking the answer, without the round trip through it.
  ask = [&](int64_t n, const pagingState& before) {
    return worker.Submit([&, n, before] {
      fetchedPage got{getCardDataPage(rt, cardID, before.fetched, before.pageSize(), req), std::nullopt};
      if (got.body.ok()) got.shape = scanChartPage(*got.body);
      pagingState after = before;
      if (got.shape && !after.take(*got.shape)) {
        std::lock_guard lock(handOver.mu);
        if (handOver.awaited == n) handOver.askedAfter = ask(n + 1, after);
      }
      return got;
    });
  };
  int64_t pageNo = 0;
  support::Pending<fetchedPage> next = ask(pageNo, state);
  // The lists a page's values were read into, for the next page.
  chartPageCells spare;
  for (;; ++pageNo) {
    {
      std::lock_guard lock(handOver.mu);
      handOver.awaited = pageNo;
    }
    fetchedPage answer = next.Get();
    support::Pending<fetchedPage> askedAfter;
    {
      std::lock_guard lock(handOver.mu);
      askedAfter = std::move(handOver.askedAfter);
    }
    if (!answer.body.ok()) return answer.body.error();
    std::string& body = *answer.body;
    // Where the page asked for ahead starts, when one is.
    std::optional<int64_t> aheadFrom;
    if (answer.shape) {
      pagingState after = state;
      if (!after.take(*answer.shape)) {
        aheadFrom = after.fetched;
        next = askedAfter.Valid() ? std::move(askedAfter) : ask(pageNo + 1, after);
      }
    }
    Result<Json> decoded = Json();
    std::optional<chartPageCells> cells;
    if (apart) {
      auto read = readChartPage(body, std::move(spare));
      if (read.ok()) {
        decoded = std::move(read->reply);
        cells = std::move(read->cells);
      } else {
        decoded = read.error();
      }
    } else {
      decoded = support::ParseJson(body);
    }
    Error cause;
    if (!decoded.ok()) {
      cause = decoded.error();
    } else if (!decoded->is_object()) {
      cause = support::NewError(fmt::format("响应不是 JSON 对象: {}", bodyExcerpt(body)));
    }
    if (cause) return support::WrapPrefix(cause, "解析卡片分页响应失败");
    Json& page = *decoded;
    const Json* chartMain = chartMainOf(page);
    if (!chartMain) {
      // A first page without chart data (an error object, say) is the
      // answer as it came. Later pages must not silently drop the rows
      // read so far.
      if (!haveMerged) return cardDataReply{std::move(body), std::nullopt};
      Error missing =
          support::NewError(fmt::format("offset={} 的分页响应缺少 chartMain: {}", state.fetched, bodyExcerpt(body)));
      return support::WrapPrefix(missing, "解析卡片分页响应失败");
    }
    chartPageShape shape{cells ? static_cast<int64_t>(cells->rowCount()) : pageRowCount(*chartMain), std::nullopt,
                         support::JsonBoolMember(*chartMain, "hasMoreData")};
    if (const Json* c = support::JsonMember(*chartMain, "count")) shape.count = support::JsonNumber(*c);
    const bool last = state.take(shape);
    // The decoded page decides; a page asked for ahead that it would not
    // have asked for is let finish and dropped.
    if (aheadFrom && (last || *aheadFrom != state.fetched)) {
      next.Get();
      aheadFrom.reset();
    }
    if (!last && !aheadFrom) next = ask(pageNo + 1, state);
    if (!haveMerged) {
      merged = std::move(page);
      haveMerged = true;
    } else {
      appendPage(replyObject(merged), replyObject(page));
    }
    if (sink) {
      Json& obj = replyObject(merged);
      auto main = obj.find("chartMain");
      if (main != obj.end() && main->is_object()) sink(*main, cells ? &*cells : nullptr);
      if (cells) spare = std::move(*cells);
    }
    if (last) break;
  }
  Json& obj = replyObject(merged);
  auto chartMain = obj.find("chartMain");
  if (chartMain != obj.end() && chartMain->is_object()) {
    (*chartMain)["offset"] = 0;
    (*chartMain)["limit"] = total;
    (*chartMain)["hasMoreData"] = state.countKnown ? state.count > state.fetched : state.lastMore;
  }
  return cardDataReply{{}, std::move(merged)};
}

}  // namespace

Result<cardDataReply> getCardDataRowsDecoded(const Runtime& rt, std::string_view cardID, int64_t total,
                                             const cardDataRequest& req, const cardPageSink& sink) {
  cardPageRowsSink rowsSink;
  if (sink) rowsSink = [&sink](Json& chartMain, chartPageCells*) { sink(chartMain); };
  return readCardPages(rt, cardID, total, req, false, rowsSink);
}

Result<std::string> getCardDataRows(const Runtime& rt, std::string_view cardID, int64_t total,
                                    const cardDataRequest& req) {
  auto reply = getCardDataRowsDecoded(rt, cardID, total, req);
  if (!reply.ok()) return reply.error();
  if (!reply->decoded) return std::move(reply->body);
  return support::WriteJson(*reply->decoded);
}

Result<cardDataReply> fetchCardDataForTable(const Runtime& rt, std::string_view cardID, std::string_view cardType,
                                            int64_t limit, const cardDataRequest& req, const cardPageRowsSink& sink) {
  if (!isSelectorCardType(cardType) && limit > 0) return readCardPages(rt, cardID, limit, req, bool(sink), sink);
  auto body = fetchCardDataByType(rt, cardID, cardType, limit, req);
  if (!body.ok()) return body.error();
  return cardDataReply{std::move(*body), std::nullopt};
}

Result<std::string> fetchCardDataByType(const Runtime& rt, std::string_view cardID, std::string_view cardType,
                                        int64_t limit, const cardDataRequest& req) {
  if (cardType == "SELECTOR") return getSelectorData(rt, "/api/selector/", cardID, limit, req.filters);
  if (cardType == "TREE_SELECTOR") return getSelectorData(rt, "/api/treeSelector/", cardID, limit, req.filters);
  if (limit > 0) return getCardDataRows(rt, cardID, limit, req);
  return getCardDataPage(rt, cardID, 0, 0, req);
}

Result<std::string> fetchRawCardDataByType(const Runtime& rt, std::string_view cardID, std::string_view cardType,
                                           int64_t limit, const cardDataRequest& req) {
  if (isSelectorCardType(cardType)) return fetchCardDataByType(rt, cardID, cardType, limit, req);
  return getCardDataPage(rt, cardID, 0, limit, req);
}

}  // namespace tessvar::cmdcore::card
