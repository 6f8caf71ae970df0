/*
 * Checks the resources a dataset's lineage lists as downstream by reading the detail of each, and
 * turns the findings into JSON or Markdown. validateDatasetDownstream walks the list:
 * downstreamValidationTargetFor picks the path and id member by type, and
 * validateDownstreamDetailResponse makes sure the answer is about the id asked for. A type without
 * a target and a missing resource become findings; other failures end the walk without a report.
 * One deadline spans the walk, and shortDuration writes it into the time-out message.
 */
#include "commands/ds/downstream.h"

#include <fmt/format.h>

#include "apiclient/api_error.h"
#include "support/context.h"
#include "support/encoding.h"
#include "support/markdown.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::ds {

using support::Error;
using support::Json;
using support::OrderedJson;

namespace {

// A status without a label is shown as it is, so a new one still appears in the table.
std::string statusLabel(const std::string& status) {
  if (status == "valid") return "有效";
  if (status == "not_found") return "不存在";
  if (status == "unsupported") return "不支持验证";
  return status;
}

// A fraction's digits without trailing zeros ("" for none).
std::string fractionDigits(int64_t value, int64_t unit) {
  std::string digits;
  int64_t rest = value % unit;
  // Stops once the rest is zero, which drops trailing zeros but keeps leading ones. For 1050 with
  // unit 1000 the rest is 50: step 100 gives '0', step 10 gives '5', and the result is ".05".
  for (int64_t step = unit / 10; step > 0 && rest > 0; step /= 10) {
    digits += static_cast<char>('0' + rest / step);
    rest %= step;
  }
  return digits.empty() ? digits : "." + digits;
}

}  // namespace

std::string shortDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  // Zero is answered first, since the branches below would write it as "0ns".
  if (ns == 0) return "0s";
  std::string sign;
  if (ns < 0) {
    sign = "-";
    ns = -ns;
  }
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1000000) return sign + std::to_string(ns / 1000) + fractionDigits(ns, 1000) + "µs";
  if (ns < 1000000000) return sign + std::to_string(ns / 1000000) + fractionDigits(ns, 1000000) + "ms";
  // From one second up, the parts are split off the whole seconds. 90 s leaves 30 seconds and 1
  // minute, "1m30s"; 3600 s gives "1h0m0s", as zero minutes and seconds are kept once a larger
  // part is there.
  const int64_t totalSeconds = ns / 1000000000;
  std::string seconds = std::to_string(totalSeconds % 60) + fractionDigits(ns, 1000000000) + "s";
  const int64_t minutes = totalSeconds / 60;
  if (minutes == 0) return sign + seconds;
  if (minutes < 60) return sign + std::to_string(minutes) + "m" + seconds;
  return sign + std::to_string(minutes / 60) + "h" + std::to_string(minutes % 60) + "m" + seconds;
}

OrderedJson DownstreamValidationReport::ToJson() const {
  OrderedJson items = OrderedJson::array();
  for (const DownstreamValidationItem& item : Items) {
    OrderedJson o = OrderedJson::object();
    o["id"] = item.ID;
    if (!item.Name.empty()) o["name"] = item.Name;
    o["type"] = item.Type;
    o["status"] = item.Status;
    if (!item.Endpoint.empty()) o["endpoint"] = item.Endpoint;
    items.push_back(std::move(o));
  }
  OrderedJson out = OrderedJson::object();
  out["complete"] = Complete;
  out["allValid"] = AllValid;
  out["checked"] = Checked;
  out["valid"] = Valid;
  out["notFound"] = NotFound;
  out["unsupported"] = Unsupported;
  out["items"] = std::move(items);
  return out;
}

// The order of the tests decides: a type that begins with DATA_SET and also contains "CARD" is
// read as a data source, because the loose "CARD" search comes last.
std::optional<DownstreamTarget> downstreamValidationTargetFor(std::string_view type) {
  if (type == "DATA_ANALYSIS_PAGE") return DownstreamTarget{"/api/page/", "pgId"};
  if (type.starts_with("DATA_SET")) return DownstreamTarget{"/api/data-source/", "dsId"};
  if (type == "DATA_PROCESS_ETL") return DownstreamTarget{"/api/etl/", "dataFlowId"};
  if (type.find("CARD") != std::string_view::npos) return DownstreamTarget{"/api/card/", "cdId"};
  return std::nullopt;
}

Error validateDownstreamID(const Json& value, std::string_view idKey, std::string_view id) {
  // Only a non-empty string counts as an id: the number 5 is refused even when "5" was asked for.
  // The comparison below is exact, with no trimming or case folding.
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
    return support::NewError(fmt::format("详情响应字段 {} 类型无效", idKey));
  }
  const std::string& got = value.get_ref<const std::string&>();
  if (got == id) return {};
  return support::NewError(
      fmt::format("详情响应 {}={}，与请求 ID {} 不一致", idKey, support::Quote(got), support::Quote(id)));
}

Error validateDownstreamDetailResponse(std::string_view body, std::string_view idKey, std::string_view id) {
  auto decoded = support::ParseJson(body);
  if (!decoded.ok())
    return support::Wrap(decoded.error(), "详情响应不是有效 JSON object: " + decoded.error().Message());
  // A JSON null is reported as a missing id member, while other values that are not objects are
  // reported as the wrong kind of answer.
  if (decoded->is_null()) return support::NewError(fmt::format("详情响应缺少 {}", idKey));
  if (!decoded->is_object()) return support::NewError("详情响应不是有效 JSON object: JSON 值不是对象");
  const Json* level = &*decoded;
  // Each pass looks for the id at the current level before stepping into the next wrapper; an
  // absent wrapper leaves the level as it is. In {"data":{"pgId":"x"}} the top has neither pgId
  // nor "response", the second pass enters "data", and the third finds the id. The empty last
  // entry gives the level inside "model" its own look. The outermost match decides, even if its
  // value is invalid.
  for (const char* wrapper : {"response", "data", "model", ""}) {
    if (const Json* value = support::JsonMember(*level, idKey)) return validateDownstreamID(*value, idKey, id);
    if (*wrapper == '\0') break;
    const Json* inner = support::JsonMember(*level, wrapper);
    if (inner != nullptr && inner->is_object()) level = inner;
  }
  return support::NewError(fmt::format("详情响应缺少 {}", idKey));
}

support::Result<DownstreamValidationReport> validateDatasetDownstream(apiclient::Client& client, const Json& lineage,
                                                                      const DownstreamValidationLimits& limits) {
  const Json* downstream = support::JsonMember(lineage, "downstream");
  if (downstream == nullptr) return support::NewError("血缘响应缺少 downstream 字段");
  if (!downstream->is_array()) return support::NewError("血缘响应 downstream 字段类型无效");
  // Tested before any request is sent: 100 items pass, 101 are refused whole, not cut to the first
  // 100.
  if (downstream->size() > kMaxDownstreamValidationItems) {
    return support::NewError(fmt::format("下游资源数 {} 超过单次验证上限 {}，请缩小范围后重试", downstream->size(),
                                         kMaxDownstreamValidationItems));
  }

  DownstreamValidationReport report;
  auto [run, cancelRun] = support::WithTimeout(support::Context::Background(), limits.run);
  // Cancels the run's context on every way out of the function, including the early error returns
  // in the loop.
  struct Release {
    support::CancelFunc& cancel;
    ~Release() { cancel(); }
  } releaseRun{cancelRun};
  const Error timedOut = support::NewError(fmt::format("验证下游资源超时（总超时 {}）", shortDuration(limits.run)));

  for (size_t i = 0; i < downstream->size(); ++i) {
    const Json& element = (*downstream)[i];
    if (!element.is_object()) return support::NewError(fmt::format("downstream[{}] 类型无效", i));
    DownstreamValidationItem item{support::JsonTextMember(element, "id"), support::JsonTextMember(element, "name"),
                                  support::JsonTextMember(element, "type"), "", ""};
    if (support::TrimSpace(item.ID).empty() || support::TrimSpace(item.Type).empty()) {
      return support::NewError(fmt::format("downstream[{}] 缺少有效的 id 或 type", i));
    }
    // Holds `item` by reference, so it must be called before the item is moved into the report;
    // after that its id and type could no longer be relied on in the message.
    const auto failed = [&item](const Error& cause) {
      return support::Wrap(cause, fmt::format("验证下游资源 {} ({}) 失败: {}", item.ID, item.Type, cause.Message()));
    };

    std::optional<DownstreamTarget> target = downstreamValidationTargetFor(item.Type);
    // Costs no request and leaves Checked alone, but clears both flags: the report is then neither
    // complete nor all valid, even if every other item is found.
    if (!target) {
      item.Status = "unsupported";
      ++report.Unsupported;
      report.Complete = false;
      report.AllValid = false;
      report.Items.push_back(std::move(item));
      continue;
    }
    // "." and ".." would address another resource once the path is resolved.
    auto escaped = support::PathSegmentID(item.ID);
    if (!escaped.ok()) return failed(escaped.error());
    item.Endpoint = target->pathPrefix + *escaped;

    // The run's time may have gone on earlier items, so it is tested before a new request is
    // started.
    if (run.Done()) return timedOut;
    // Derived from the run's context, so the request ends at whichever limit comes first. With the
    // default limits, a request begun 25 s into the run has 5 s left, not 10.
    auto [request, cancelRequest] = support::WithTimeout(run, limits.request);
    auto body = client.DoOnceWithContext(&request, "GET", item.Endpoint, "");
    cancelRequest();
    if (!body.ok()) {
      // Comes before the other tests so that a request cut off by the run's deadline is reported
      // as the total time-out, not as a failure of this item. A request that only exceeds its own
      // limit goes on to the tests below.
      if (run.Done()) return timedOut;
      if (apiclient::IsBusinessStatus(body.error(), 1002) || apiclient::IsStatusCode(body.error(), 404)) {
        item.Status = "not_found";
        ++report.Checked;
        ++report.NotFound;
        report.AllValid = false;
        report.Items.push_back(std::move(item));
        continue;
      }
      return failed(body.error());
    }
    // A successful answer is not enough: it must carry the id from the lineage. The unescaped
    // item.ID is compared, as the escaped form belongs to the path only.
    if (Error err = validateDownstreamDetailResponse(*body, target->idKey, item.ID)) return failed(err);
    item.Status = "valid";
    ++report.Checked;
    ++report.Valid;
    report.Items.push_back(std::move(item));
  }
  return report;
}

std::string renderDownstreamValidation(const DownstreamValidationReport& report) {
  std::string out = "\n## 下游有效性验证\n\n";
  out += fmt::format("- 完整性: {}\n", report.Complete ? "完整" : "不完整");
  out += fmt::format("- 全部有效: {}\n", report.AllValid ? "是" : "否");
  // The second line break leaves the blank line that separates the list from the table in
  // Markdown. With no downstream items the table has a head and no rows, and both flags above read
  // as yes, their starting value.
  out += fmt::format("- 已检查: {}；有效: {}；不存在: {}；不支持: {}\n\n", report.Checked, report.Valid,
                     report.NotFound, report.Unsupported);
  out += "| 状态 | 类型 | 名称 | ID |\n|---|---|---|---|\n";
  for (const DownstreamValidationItem& item : report.Items) {
    // The translated label is for this table only; ToJson writes the plain status code.
    out += support::MarkdownTableRow({statusLabel(item.Status), item.Type, item.Name, item.ID}) + "\n";
  }
  return out;
}

}  // namespace tessvar::commands::ds
