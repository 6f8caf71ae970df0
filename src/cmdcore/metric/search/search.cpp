/*
 * Runs the metric search command from its flags to the printed output. It lists the projects,
 * pages through each one, merges the items, sorts them by match quality and only then cuts the
 * offset and limit window. The merged result travels as JSON text, which raw mode prints directly
 * and the other modes parse again before adding details or acceleration data and rendering.
 * Sorting and the display helpers share the same match functions, so the keyword list passed along
 * must be the normalized one used for the search.
 */
#include "cmdcore/metric/search/search.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "cmdcore/metric/search/searchtable.h"
#include "cmdcore/metric/search/stage.h"
#include "cmdcore/metric/shared/accelerate.h"
#include "cmdcore/metric/shared/api.h"
#include "cmdcore/metric/shared/envelope.h"
#include "cmdcore/metric/shared/values.h"
#include "render/format.h"
#include "support/terminal.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;
using support::Result;

namespace {

const char* kMetricSearchLong =
    "搜索指标。传 keyword 时按指标名称模糊搜索，不提供关键词则返回所有指标。\n"
    "使用 --fuzzy 可同时按指标名称、业务口径、自定义业务属性值做 OR 模糊搜索；keyword 和 --fuzzy 不能同时使用。\n"
    "默认自动翻页返回全部结果；可用 --offset / --limit 输出指定分页窗口。\n"
    "使用 --with-detail 可同时带回每个命中指标的 get 详情，避免再逐个执行 metric get；\n"
    "默认文本详情包含血缘，加 --brief 可跳过；-f json 不请求血缘。\n"
    "原始 API JSON 请用 --raw。";

const char* kMetricSearchExample =
    "  tessvar metric search 销售额\n"
    "  tessvar metric search --status PUBLISHED\n"
    "  tessvar metric search --fuzzy 收入 --fuzzy GMV\n"
    "  tessvar metric search -d project_xxx\n"
    "  tessvar metric search --fuzzy 收入 --offset 20 --limit 20\n"
    "  tessvar metric search 销售 --limit 10 --with-detail\n"
    "  tessvar metric search --fuzzy 收入 --with-detail --brief -f json\n"
    "  tessvar metric search 毛利 -f json";

// A decimal integer with an optional sign, the whole text.
std::optional<int64_t> parseDecimalInt64(std::string_view s) {
  // std::from_chars accepts a leading minus but no plus, so one plus is removed first. "+12" gives
  // 12.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Requires the whole text to be consumed: "12a" stops at the "a" and is refused, and a number
  // outside the 64-bit range reports an error code.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  // A sum can overflow only when both numbers have the same sign, so the sign of b alone tells
  // which limit was passed.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

// The page a search reply holds: "response" when it is an object.
const Json& searchPageOf(const Json& reply) {
  const Json* response = support::JsonObjectMember(reply, "response");
  return response != nullptr ? *response : reply;
}

// The precomputed sort criteria of one item. The defaults describe an item without a match, and
// because lower numbers sort first, kMetricSearchNoRank puts it last.
struct sortKey {
  bool exact = false;
  int64_t priority = kMetricSearchNoRank;
  int64_t rank = kMetricSearchNoRank;
};

Error runMetricSearch(cli::Command& cmd, const std::vector<std::string>& args, const Provider& provider,
                      const metricOptions& o) {
  const std::string keyword = args.empty() ? std::string() : support::TrimmedCopy(args[0]);
  std::vector<std::string> fuzzy;
  // Normalizing comes before the conflict check, so a fuzzy flag holding only blanks or separators
  // counts as not given and may stand next to a keyword.
  if (cmd.Flags().Changed("fuzzy")) fuzzy = normalizeMetricSearchFuzzyKeywords(o.searchFuzzy);
  if (!keyword.empty() && !fuzzy.empty()) return support::NewError("[keyword] 和 --fuzzy 不能同时使用");
  if (o.searchOffset < 0) return support::NewError("--offset 不能小于 0");
  if (o.searchLimit < 0) return support::NewError("--limit 不能小于 0");

  auto rt = provider(cmd);
  if (!rt.ok()) return rt.error();
  const Runtime& r = **rt;
  // Option conflicts are settled before the search starts, so a combination that cannot be printed
  // costs no paging through projects.
  if (Error err = validateMetricJSONEnvelopeOptions(cmd, r)) return err;
  if (o.searchWithDetail) {
    if (r.Raw) return support::NewError("--with-detail 需要组合多个接口结果，不能和 --raw 同时使用；请改用 -f json");
    const std::string format = r.Format.name();
    if (format == render::kFormatCSV || format == render::kFormatExcel) {
      return support::NewError(
          "--with-detail 包含嵌套详情，不支持 csv/excel；请使用默认格式、-f table、-f expanded 或 -f json");
    }
  }

  const std::string status = support::TrimmedCopy(o.searchStatus);
  auto combined = searchMetricsAcrossProjects(r, keyword, fuzzy, status, o.searchOffset, o.dirID, o.searchLimit);
  if (!combined.ok()) return support::WrapPrefix(combined.error(), "搜索指标失败");
  // Raw output is the merged, sorted and windowed result, not the separate replies of the
  // projects. It leaves before acceleration data would be added.
  if (r.Raw) {
    metricPrintBody(r, *combined);
    return {};
  }
  auto decoded = support::ParseJson(*combined);
  if (!decoded.ok()) return support::WrapPrefix(decoded.error(), "搜索指标失败");
  Json response = std::move((*decoded)["response"]);
  return writeMetricSearchResult(r, response, keyword, fuzzy, o);
}

}  // namespace

std::vector<std::string> normalizeMetricSearchFuzzyKeywords(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](std::string_view piece) {
    std::string kw = support::TrimmedCopy(piece);
    if (kw.empty() || kw == "[]") return;
    // The set decides whether a piece is new while the vector keeps the order of first appearance.
    // That order matters because a keyword's index becomes its rank in sorting.
    if (seen.insert(kw).second) out.push_back(std::move(kw));
  };
  static constexpr std::string_view kSeparators[] = {",", "，", "、"};
  for (const std::string& value : values) {
    size_t start = 0;
    size_t at = 0;
    while (at < value.size()) {
      size_t sepLen = 0;
      for (std::string_view sep : kSeparators) {
        // The comparison works on bytes, and the two wide separators take several bytes in UTF-8.
        // Stepping one byte at a time is still correct, since a UTF-8 character never begins
        // inside another one.
        if (value.compare(at, sep.size(), sep) == 0) {
          sepLen = sep.size();
          break;
        }
      }
      if (sepLen == 0) {
        ++at;
        continue;
      }
      // Adjacent separators produce an empty piece, which add drops. "收入,,GMV、收入" becomes "收入",
      // "GMV".
      add(std::string_view(value).substr(start, at - start));
      at += sepLen;
      start = at;
    }
    // The rest after the last separator, or the whole value if it had none.
    add(std::string_view(value).substr(start));
  }
  return out;
}

Result<std::vector<std::string>> parseMetricProjectIDs(std::string_view body, std::string_view filter) {
  auto reply = unwrapEvalResult(body);
  if (!reply.ok()) return support::WrapPrefix(reply.error(), "解析指标主题响应失败");
  const Json* response = support::JsonMember(*reply, "response");
  // Three reply shapes are accepted: a list inside the "response" object, a list at the top level,
  // and "response" being the list itself. Within an object "contents" is preferred to "items".
  const Json& holder = response != nullptr && response->is_object() ? *response : *reply;
  const Json* list = support::JsonListMember(holder, "contents");
  if (list == nullptr) list = support::JsonListMember(holder, "items");
  if (response != nullptr && response->is_array()) list = response;
  if (list == nullptr) return support::NewError("指标主题响应格式不正确");
  std::vector<std::string> ids;
  for (const Json& p : *list) {
    std::string id = support::JsonTextMember(p, "id");
    if (id.empty()) continue;
    // A filter that matches no project leaves the result empty without an error;
    // searchMetricsAcrossProjects turns that into its "not found" message.
    if (!filter.empty() && id != filter) continue;
    ids.push_back(std::move(id));
  }
  return ids;
}

Result<metricSearchPages> fetchMetricSearchAllPages(const Runtime& rt, const std::string& projectID,
                                                    const std::string& keyword,
                                                    const std::vector<std::string>& fuzzyKeywords,
                                                    const std::string& status) {
  metricSearchPages out;
  std::set<std::string> seen;
  int64_t offset = 0;
  // Each turn that continues has added at least one item, so the loop is bounded by the total.
  // With a count of 45 and pages of 20, the offsets are 0, 20 and 40, and it ends when 45 items
  // are held.
  while (true) {
    Result<std::string> body = fuzzyKeywords.empty()
                                   ? metricSearchAPI(rt, metricSearchInput{projectID, status, keyword, {}, offset})
                                   : metricFuzzySearchAPI(rt, projectID, status, keyword, fuzzyKeywords, offset);
    if (!body.ok()) return body.error();
    auto reply = unwrapEvalResult(*body);
    if (!reply.ok()) return support::WrapPrefix(reply.error(), "解析指标搜索响应失败");
    const Json& page = searchPageOf(*reply);
    const Json* contents = support::JsonListMember(page, "contents");
    const size_t pageSize = contents != nullptr ? contents->size() : 0;
    if (out.total == 0) {
      std::optional<int64_t> count = intFromJSONValue(support::JsonMemberOrNull(page, "count"));
      // Without a usable count the size of the first page stands in for the total, so a first page
      // free of repeated ids also ends the loop.
      out.total = count ? *count : static_cast<int64_t>(pageSize);
    }
    size_t fresh = 0;
    if (contents != nullptr) {
      for (const Json& el : *contents) {
        std::string id = support::JsonTextMember(el, "id");
        // Only a non-empty id can be a duplicate. Items without an id are all kept and count as
        // new.
        if (!id.empty() && !seen.insert(id).second) continue;
        out.items.push_back(el);
        ++fresh;
      }
    }
    if (pageSize == 0) break;
    if (static_cast<int64_t>(out.items.size()) >= out.total) break;
    // Stops a server that keeps sending items already seen. The number of items would then stay
    // below the total and the loop would not end by itself.
    if (offset > 0 && fresh == 0) break;
    // Advances by the size of the page as received, not by the number of new items, because the
    // server's offset also counts the duplicates dropped here.
    offset = saturatingAdd(offset, static_cast<int64_t>(pageSize));
  }
  // A reported count of zero next to actual items is replaced by the number collected.
  if (out.total == 0) out.total = static_cast<int64_t>(out.items.size());
  return out;
}

Result<std::string> searchMetricsAcrossProjects(const Runtime& rt, const std::string& keyword,
                                                const std::vector<std::string>& fuzzyKeywords,
                                                const std::string& status, int64_t offset,
                                                const std::string& projectFilter, int64_t limit) {
  auto projects = metricListProjects(rt);
  if (!projects.ok()) return support::WrapPrefix(projects.error(), "获取指标主题失败");
  auto ids = parseMetricProjectIDs(*projects, projectFilter);
  if (!ids.ok()) return ids.error();
  if (ids->empty()) return support::NewError("未找到可搜索的指标主题");

  std::vector<Json> all;
  int64_t count = 0;
  for (const std::string& id : *ids) {
    auto pages = fetchMetricSearchAllPages(rt, id, keyword, fuzzyKeywords, status);
    // One failing project fails the entire search; items already collected from earlier projects
    // are discarded.
    if (!pages.ok()) return pages.error();
    // Ids are compared only within a project, so an item returned by two projects appears twice.
    for (Json& item : pages->items) all.push_back(std::move(item));
    // Adds the totals the projects reported, which can differ from the number of items collected
    // when duplicates were dropped.
    count = saturatingAdd(count, pages->total);
  }
  // Sorting must come before the window is cut, otherwise the best matches of a later project
  // could fall outside the first page.
  sortMetricSearchContents(all, fuzzyKeywords);

  Json window = Json::array();
  // An offset at or past the end leaves an empty window, while the count still tells how many
  // results there are.
  if (offset >= 0 && offset < static_cast<int64_t>(all.size())) {
    int64_t end = static_cast<int64_t>(all.size());
    // A limit of zero keeps everything up to the end. With 45 items, offset 40 and limit 20 the
    // end is min(45, 60) = 45, so five items are returned. The saturating sum keeps a huge limit
    // from wrapping to a negative end.
    if (limit > 0) end = std::min(end, saturatingAdd(offset, limit));
    for (int64_t i = offset; i < end; ++i) window.push_back(std::move(all[static_cast<size_t>(i)]));
  }
  Json response = Json::object();
  response["count"] = count;
  // Has to be read before the window is moved into "contents" below.
  response["returnedCount"] = window.size();
  if (offset > 0) response["offset"] = offset;
  if (limit > 0) response["limit"] = limit;
  response["contents"] = std::move(window);
  return support::WriteJson(Json{{"result", "ok"}, {"response", std::move(response)}});
}

void sortMetricSearchContents(std::vector<Json>& items, const std::vector<std::string>& fuzzyKeywords) {
  std::vector<sortKey> keys;
  keys.reserve(items.size());
  for (const Json& item : items) {
    // The criteria are worked out once per item, so the comparator does not repeat the text
    // matching for each comparison. Without fuzzy keywords no item is exact and none has a rank,
    // which leaves the priority alone to decide.
    keys.push_back({metricSearchExactMatch(item, fuzzyKeywords), metricSearchMatchPriority(item),
                    metricSearchFuzzyKeywordRank(item, fuzzyKeywords)});
  }
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes, so that keys and items stay aligned while the order is being found. Ties keep
  // the order of projects and pages. An exact match of priority 3 comes before an inexact one of
  // priority 1, because exactness is compared first.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const sortKey& ka = keys[a];
    const sortKey& kb = keys[b];
    if (ka.exact != kb.exact) return ka.exact;
    if (ka.priority != kb.priority) return ka.priority < kb.priority;
    return ka.rank < kb.rank;
  });
  std::vector<Json> sorted;
  sorted.reserve(items.size());
  // Each index occurs once in the order, so each item is moved from exactly once.
  for (size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

int64_t metricSearchMatchPriority(const Json& item) {
  const Json* v = support::JsonMember(item, "matchPriority");
  if (v == nullptr) return kMetricSearchNoRank;
  if (auto n = intFromJSONValue(*v)) return *n;
  if (auto n = parseDecimalInt64(numberString(*v))) return *n;
  return kMetricSearchNoRank;
}

int64_t metricSearchDisplayMatchPriority(const Json& item, const std::vector<std::string>& fuzzyKeywords) {
  int64_t p = metricSearchMatchPriority(item);
  if (fuzzyKeywords.empty() || p == kMetricSearchNoRank || metricSearchExactMatch(item, fuzzyKeywords)) return p;
  // The shift affects only the value shown: an inexact fuzzy match of priority 2 is displayed as
  // 5, an exact one stays 2. sortMetricSearchContents uses the unshifted priority.
  return saturatingAdd(p, 3);
}

std::string metricSearchDisplayMatchedByText(const Json& item, const std::vector<std::string>& fuzzyKeywords) {
  std::string field = support::TrimmedCopy(support::JsonTextMember(item, "matchedBy"));
  if (field.empty()) {
    std::string text = support::TrimmedCopy(support::JsonTextMember(item, "matchedByText"));
    constexpr std::string_view kPrefix = "matched by ";
    // The prefix is removed because the return below adds its own. "matched by name" is reduced to
    // "name" and can then become "liked by name" for an inexact fuzzy match.
    if (text.rfind(kPrefix, 0) == 0) text.erase(0, kPrefix.size());
    field = support::TrimmedCopy(text);
  }
  if (field.empty()) return support::JsonTextMember(item, "matchedByText");
  const bool liked = !fuzzyKeywords.empty() && !metricSearchExactMatch(item, fuzzyKeywords);
  return std::string(liked ? "liked" : "matched") + " by " + field;
}

int64_t metricSearchFuzzyKeywordRank(const Json& item, const std::vector<std::string>& fuzzyKeywords) {
  if (fuzzyKeywords.empty() || !item.is_object()) return kMetricSearchNoRank;
  const std::string matched = support::TrimmedCopy(support::JsonTextMember(item, "matchedKeyword"));
  for (size_t i = 0; i < fuzzyKeywords.size(); ++i) {
    const std::string kw = support::TrimmedCopy(fuzzyKeywords[i]);
    if (kw.empty()) continue;
    // The first related keyword wins, even if a later one is equal to the matched text. For
    // keywords "收", "收入" and matched text "收入" the result is 0, since "收" is contained in it.
    // Letter case counts.
    if (kw == matched) return static_cast<int64_t>(i);
    // The empty check is needed because an empty text is found in every string, which would relate
    // an item without "matchedKeyword" to the first keyword.
    if (!matched.empty() && (matched.find(kw) != std::string::npos || kw.find(matched) != std::string::npos)) {
      return static_cast<int64_t>(i);
    }
  }
  return kMetricSearchNoRank;
}

bool metricSearchExactMatch(const Json& item, const std::vector<std::string>& fuzzyKeywords) {
  const int64_t rank = metricSearchFuzzyKeywordRank(item, fuzzyKeywords);
  // This guard must precede the lookup: kMetricSearchNoRank is no index, whereas any other rank is
  // a valid position in this same list.
  if (rank == kMetricSearchNoRank) return false;
  const std::string kw = support::TrimmedCopy(fuzzyKeywords[static_cast<size_t>(rank)]);
  for (const std::string& value : metricSearchMatchedValues(item)) {
    // Both sides are trimmed, so surrounding spaces do not prevent an exact match, but differences
    // in case do.
    if (support::TrimSpace(value) == kw) return true;
  }
  return false;
}

std::vector<std::string> metricSearchMatchedValues(const Json& item) {
  const std::string by = support::ToLower(support::TrimSpace(support::JsonTextMember(item, "matchedBy")));
  if (by == "desc") return {support::JsonTextMember(item, "desc")};
  if (by == "name") return {support::JsonTextMember(item, "name")};
  if (by == "bizattr" || by == "biz-attr" || by == "biz_attr") return metricSearchBizAttrTextValues(item);
  // An absent or unknown "matchedBy" falls back to the name, the description and the attribute
  // values together, so an exact match can still be found.
  std::vector<std::string> out{support::JsonTextMember(item, "name"), support::JsonTextMember(item, "desc")};
  for (std::string& v : metricSearchBizAttrTextValues(item)) out.push_back(std::move(v));
  return out;
}

std::vector<std::string> metricSearchBizAttrTextValues(const Json& item) {
  std::vector<std::string> out;
  const Json* attrs = support::JsonListMember(item, "bizAttrs");
  if (attrs == nullptr) return out;
  for (const Json& attr : *attrs) {
    const Json* values = support::JsonListMember(attr, "values");
    if (values == nullptr) continue;
    for (const Json& v : *values) {
      // Values that are not strings are skipped, as get_ref to a string would throw for them.
      if (!v.is_string()) continue;
      std::string text = support::TrimmedCopy(v.get_ref<const std::string&>());
      if (!text.empty()) out.push_back(std::move(text));
    }
  }
  return out;
}

Error writeMetricSearchResult(const Runtime& rt, Json& response, const std::string& keyword,
                              const std::vector<std::string>& fuzzyKeywords, const metricOptions& opts) {
  const bool envelope = metricJSONEnvelopeRequested(rt);
  const std::string format = rt.Format.name();
  std::optional<std::vector<metricSearchDetailResult>> details;
  if (opts.searchWithDetail) {
    // Lineage is requested only for text output without the brief option; the JSON envelope goes
    // without it.
    const bool lineage = !rt.Brief && !envelope;
    // The budget is checked before the concurrent fetch, so an oversized request is refused before
    // any detail is loaded.
    if (Error err = validateMetricSearchDetailRequestBudget(rt, response, lineage)) {
      return support::WrapPrefix(err, "获取指标详情失败");
    }
    auto fetched = fetchMetricSearchDetailsConcurrent(rt, response, lineage);
    if (!fetched.ok()) return support::WrapPrefix(fetched.error(), "获取指标详情失败");
    details = std::move(*fetched);
  } else if (Error err = enrichMetricSearchAccelerations(rt, response)) {
    return support::WrapPrefix(err, "获取指标查询加速信息失败");
  }

  if (envelope) {
    // A null pointer tells the record builder that no details were requested, which is different
    // from an empty list of details.
    auto records = metricSearchContractItems(response, details ? &*details : nullptr, fuzzyKeywords);
    if (!records.ok()) return support::WrapPrefix(records.error(), "构造指标搜索 JSON 契约失败");
    std::vector<support::LiteralValue> data;
    data.reserve(records->size());
    for (const metricContractMetric& m : *records) data.push_back(metricContractMetricJSON(m));
    // The row count is taken before the data is moved into the array.
    const auto rows = static_cast<int64_t>(data.size());
    return writeMetricInlineJSON(*rt.Out, "metric.search", support::LiteralValue::Array(std::move(data)), rows, {});
  }

  render::TabularData table = buildMetricSearchTabular(response, keyword, fuzzyKeywords, opts.dirID);
  if (details) {
    *rt.Out << renderMetricSearchWithDetails(table, *details, format, !rt.Brief, support::IsTerminal(*rt.Out));
    rt.Out->flush();
  } else {
    metricPrintTable(rt, table, format);
  }
  return {};
}

std::unique_ptr<cli::Command> newMetricSearchCmd(Provider provider, std::shared_ptr<metricOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("search [keyword]", "搜索指标");
  cmd->longHelp = kMetricSearchLong;
  cmd->example = kMetricSearchExample;
  // At most one positional argument gets through, which is why runMetricSearch reads just the
  // first.
  cmd->args = cli::MaximumNArgs(1);
  // The lambda holds its own shared reference to the options. The flags below store plain pointers
  // into the same object, so it has to live as long as the command, and parsed values are read
  // only when run is called.
  cmd->run = [provider, opts](cli::Command& self, const std::vector<std::string>& args) -> Error {
    return runMetricSearch(self, args, provider, *opts);
  };

  metricOptions& o = *opts;
  cli::FlagSet& f = cmd->Flags();
  f.String(&o.dirID, "dir-id", "d", "", "限定搜索主题 ID (可选)");
  f.StringArray(&o.searchFuzzy, "fuzzy", "", {},
                "名称、业务口径、自定义业务属性统一模糊搜索关键词，可多次指定，也支持逗号/顿号分隔");
  f.String(&o.searchStatus, "status", "", "", "按指标状态过滤，例如 PUBLISHED");
  f.Int64(&o.searchOffset, "offset", "", 0, "分页偏移量；默认 0");
  // Zero means no limit for the merged result, so it cannot be used to ask for an empty page.
  f.Int64(&o.searchLimit, "limit", "", 0, "返回条数限制；默认 0 表示返回全部");
  f.Bool(&o.searchWithDetail, "with-detail", "", false, "同时返回每个命中指标的详情；--brief 或 -f json 不请求血缘");
  return cmd;
}

}  // namespace tessvar::cmdcore::metric
