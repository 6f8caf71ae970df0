#include "cmdcore/card/data/data.h"

#include <algorithm>
#include <future>
#include <type_traits>

#include <fmt/format.h>

#include "support/encoding.h"
#include "support/json.h"
#include "support/signalcleanup.h"
#include "support/textfmt.h"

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

// The paged read. With `apart`, each page's row values are read into flat
// lists (see readChartPage) and handed to the sink beside chartMain.
Result<cardDataReply> readCardPages(const Runtime& rt, std::string_view cardID, int64_t total,
                                    const cardDataRequest& req, bool apart, const cardPageRowsSink& sink) {
  int64_t fetched = 0;
  Json merged;
  bool haveMerged = false;
  bool countKnown = false;
  int64_t count = 0;
  bool lastMore = false;
  if (total <= 0) return cardDataReply{{}, std::move(merged)};
  auto body = getCardDataPage(rt, cardID, 0, std::min(total, kCardDataPageSize), req);
  while (true) {
    if (!body.ok()) return body.error();
    const int64_t pageSize = std::min(total - fetched, kCardDataPageSize);
    Result<Json> decoded = Json();
    std::optional<chartPageCells> cells;
    if (apart) {
      auto read = readChartPage(*body);
      if (read.ok()) {
        decoded = std::move(read->reply);
        cells = std::move(read->cells);
      } else {
        decoded = read.error();
      }
    } else {
      decoded = support::ParseJson(*body);
    }
    Error cause;
    if (!decoded.ok()) {
      cause = decoded.error();
    } else if (!decoded->is_object()) {
      cause = support::NewError(fmt::format("响应不是 JSON 对象: {}", bodyExcerpt(*body)));
    }
    if (cause) return support::WrapPrefix(cause, "解析卡片分页响应失败");
    Json& page = *decoded;
    const Json* chartMain = chartMainOf(page);
    if (!chartMain) {
      // A first page without chart data (an error object, say) is the
      // answer as it came. Later pages must not silently drop the rows
      // read so far.
      if (!haveMerged) return cardDataReply{std::move(*body), std::nullopt};
      Error missing =
          support::NewError(fmt::format("offset={} 的分页响应缺少 chartMain: {}", fetched, bodyExcerpt(*body)));
      return support::WrapPrefix(missing, "解析卡片分页响应失败");
    }
    const int64_t rows = cells ? static_cast<int64_t>(cells->rowCount()) : pageRowCount(*chartMain);
    std::optional<double> pageCount;
    if (const Json* c = support::JsonMember(*chartMain, "count")) pageCount = support::JsonNumber(*c);
    std::optional<bool> more = support::JsonBoolMember(*chartMain, "hasMoreData");
    if (pageCount) {
      countKnown = true;
      count = support::TruncToInt64(*pageCount);
    }
    fetched += rows;
    lastMore = more.value_or(false);
    const bool last = fetched >= total || rows == 0 || (rows < pageSize && !lastMore) ||
                      (countKnown && fetched >= count) || (more.has_value() && !*more);
    // Whether another page follows is known from this page alone: it is
    // asked for now, on the shared connection, while this one is turned
    // into rows. Only one request is ever under way, in the same order.
    std::future<Result<std::string>> ahead;
    if (!last) {
      const int64_t nextSize = std::min(total - fetched, kCardDataPageSize);
      ahead = std::async(std::launch::async, [&rt, cardID, &req, offset = fetched, nextSize] {
        // Interrupts stay with the calling thread, which cleans up after them.
        support::FatalSignalHold hold;
        return getCardDataPage(rt, cardID, offset, nextSize, req);
      });
    }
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
    }
    if (last) break;
    body = ahead.get();
  }
  Json& obj = replyObject(merged);
  auto chartMain = obj.find("chartMain");
  if (chartMain != obj.end() && chartMain->is_object()) {
    (*chartMain)["offset"] = 0;
    (*chartMain)["limit"] = total;
    (*chartMain)["hasMoreData"] = countKnown ? count > fetched : lastMore;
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
