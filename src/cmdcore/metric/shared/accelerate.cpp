/*
 * Reads a metric's acceleration records and gives them their output forms. metricAccelerateItems
 * finds the record list in a reply, whatever wrapper it came in, and both the fetch and the table
 * go through it. From there the records are either shown directly by the summary functions or
 * turned by normalizeMetricAccelerations into entries with Chinese keys. metricAccelerateBrief and
 * metricDisplayFieldNames read those entries, so they must not be given server records. The
 * command at the end prints one metric's list; the other callers store both forms in search items.
 */
#include "cmdcore/metric/shared/accelerate.h"

#include "cmdcore/metric/shared/api.h"
#include "cmdcore/metric/shared/detail.h"
#include "cmdcore/metric/shared/display.h"
#include "cmdcore/metric/shared/group.h"
#include "cmdcore/metric/shared/values.h"
#include "render/format.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;

namespace {

std::string datasetID(const Json& record) {
  const Json* ds = support::JsonObjectMember(record, "dsInfo");
  return ds != nullptr ? support::JsonFirstText(*ds, {"dsId", "id"}) : std::string();
}

std::string datasetName(const Json& record) {
  const Json* ds = support::JsonObjectMember(record, "dsInfo");
  return ds != nullptr ? support::JsonTextMember(*ds, "name") : std::string();
}

// "label (id)", the label alone or the id alone; "" for neither.
std::string fieldText(const Json& field) {
  std::string label = support::JsonFirstText(field, {"name", "fdName", "fieldName"});
  std::string id = support::JsonTextMember(field, "fdId");
  if (!label.empty() && !id.empty()) return label + " (" + id + ")";
  return label.empty() ? id : label;
}

// An empty part adds no separator, so a field without label and id leaves no doubled "、" behind.
void appendJoined(std::string& out, const std::string& part) {
  if (part.empty()) return;
  if (!out.empty()) out += "、";
  out += part;
}

// With `takeTexts`, plain strings count as names: "region" followed by an object named City with
// id f2 gives "region、City (f2)". Without it the string is ignored and "City (f2)" remains.
std::string fieldsSummary(const Json& v, bool takeTexts) {
  if (!v.is_array()) return "";
  std::string out;
  for (const Json& el : v) {
    if (el.is_object()) {
      appendJoined(out, fieldText(el));
    } else if (takeTexts && el.is_string()) {
      appendJoined(out, el.get<std::string>());
    }
  }
  return out;
}

const char* kAccelerateLong =
    "查询指标查询加速配置。\n"
    "\n"
    "服务端按 acceleratePriority 从高到低尝试加速指标；只有查询维度和筛选维度都被加速指标的适用维度覆盖时，"
    "查询才会命中该加速指标。\n"
    "\n"
    "写操作请使用 vantrel accelerate。";

Error runMetricAccelerateList(const Runtime& rt, const std::string& metricID) {
  auto body = metricAccelerateQueries(rt, metricID);
  if (!body.ok()) return support::WrapPrefix(body.error(), "查询指标查询加速失败");
  // Raw output comes before any decoding, so it shows the body exactly as received.
  if (rt.Raw) {
    metricPrintBody(rt, *body);
    return {};
  }
  auto decoded = unwrapEvalResult(*body);
  // A body that cannot be unwrapped is printed as it is, and the command still ends without an
  // error.
  if (!decoded.ok()) {
    metricPrintBody(rt, *body);
    return {};
  }
  Json reply = unwrapAPIResponse(std::move(*decoded));
  std::string format = rt.Format.name();
  // JSON output carries the whole unwrapped reply; the other formats go through the table and show
  // its chosen columns.
  if (format == render::kFormatJSON) return rt.printJSONValue(reply);
  metricPrintTable(rt, buildMetricAccelerateTabular(reply), format);
  return {};
}

}  // namespace

// Tries the known places of the list in a fixed order, and the first hit wins.
// {"response":{"contents":[a,b]}} gives a and b, and {"response":null,"data":[a]} gives a.
std::vector<Json> metricAccelerateItems(const Json& reply) {
  const Json* list = nullptr;
  const Json* response = support::JsonMember(reply, "response");
  // A null "response" counts as absent. Any other value rules out the top-level "contents", though
  // "data", "items" and "list" are still tried if no list was found.
  if (response != nullptr && !response->is_null()) {
    if (response->is_array()) {
      list = response;
    } else if (response->is_object()) {
      list = support::JsonListMember(*response, "contents");
    }
  } else {
    list = support::JsonListMember(reply, "contents");
  }
  for (const char* key : {"data", "items", "list"}) {
    // The null check keeps an earlier hit. An empty "response" array is such a hit, so it yields
    // no records instead of moving on to "data".
    if (list == nullptr) list = support::JsonListMember(reply, key);
  }
  std::vector<Json> items;
  if (list == nullptr) return items;
  for (const Json& el : *list) {
    if (el.is_object()) items.push_back(el);
  }
  return items;
}

// Errors come back without naming the metric; the detail stage adds the id itself.
support::Result<std::vector<Json>> fetchMetricAccelerateItems(const Runtime& rt, std::string_view metricID) {
  auto body = metricAccelerateQueries(rt, metricID);
  if (!body.ok()) return body.error();
  auto reply = unwrapEvalResult(*body);
  if (!reply.ok()) return reply.error();
  return metricAccelerateItems(*reply);
}

// The sequential counterpart of the acceleration stage in fetchMetricSearchDetailsConcurrent: it
// sets the same two keys, one request after another. After a failure, the items already handled
// keep their keys.
Error enrichMetricSearchAccelerations(const Runtime& rt, Json& reply) {
  if (!reply.is_object()) return {};
  auto contents = reply.find("contents");
  if (contents == reply.end() || !contents->is_array()) return {};
  for (Json& item : *contents) {
    std::string id = support::JsonTextMember(item, "id");
    if (id.empty()) continue;
    auto records = fetchMetricAccelerateItems(rt, id);
    if (!records.ok()) return records.error();
    item["accelerateQueries"] = normalizeMetricAccelerations(*records);
    item["contractAccelerateQueries"] = Json(*records);
  }
  return {};
}

// Gives one entry per record in the same order. Each entry has the same set of keys, with empty
// values where the record has none, so readers need not test for missing keys.
Json normalizeMetricAccelerations(const std::vector<Json>& items) {
  Json out = Json::array();
  for (const Json& r : items) {
    Json entry = Json::object();
    entry["加速指标ID"] = support::JsonTextMember(r, "id");
    entry["优先级"] = numberString(support::JsonMemberOrNull(r, "acceleratePriority"));
    // Each inner pair begins with a string, which makes the braces build an object and not an
    // array of arrays.
    entry["数据集"] = Json{{"数据集ID", datasetID(r)}, {"名称", datasetName(r)}};
    entry["指标字段"] = metricDisplayFields(normalizeMetricFields(support::JsonMemberOrNull(r, "fdInfos")));
    entry["聚合方式"] = support::JsonTextMember(r, "aggrType");
    entry["适用维度"] = metricDisplayFields(normalizeMetricFields(support::JsonMemberOrNull(r, "applicableDims")));
    if (const Json* timeDim = support::JsonObjectMember(r, "timeDim")) {
      Json field = normalizeMetricField(*timeDim);
      entry["时间维度"] = Json{{"名称", field["名称"]}, {"字段ID", field["字段ID"]}, {"字段类型", field["字段类型"]}};
    } else {
      // The key is kept with an explicit null, so an absent time dimension is visible in the
      // output.
      entry["时间维度"] = nullptr;
    }
    entry["来源数据集"] = interfaceStrings(support::JsonMemberOrNull(r, "sourceDsIds"));
    out.push_back(std::move(entry));
  }
  return out;
}

// Takes the server's reply, not normalised entries. The cells of each row must follow the order of
// the eight headers.
render::TabularData buildMetricAccelerateTabular(const Json& reply) {
  render::TabularData t;
  t.Title = "指标查询加速列表";
  t.Headers = {"加速指标ID", "优先级", "数据集ID", "数据集名称", "字段", "聚合", "适用维度", "时间维度"};
  for (const Json& r : metricAccelerateItems(reply)) {
    t.Rows.push_back({support::JsonTextMember(r, "id"),
                      numberString(support::JsonMemberOrNull(r, "acceleratePriority")), datasetID(r), datasetName(r),
                      metricAccelerateFieldSummary(support::JsonMemberOrNull(r, "fdInfos")),
                      support::JsonTextMember(r, "aggrType"),
                      metricAccelerateDimsSummary(support::JsonMemberOrNull(r, "applicableDims")),
                      metricAccelerateTimeDimSummary(support::JsonMemberOrNull(r, "timeDim"))});
  }
  t.Summary = {{"结果数", std::to_string(t.Rows.size())}};
  return t;
}

std::string metricDisplayFieldNames(const Json& fields) {
  if (!fields.is_array()) return "";
  std::string out;
  for (const Json& f : fields) {
    if (!f.is_object()) continue;
    std::string name = support::JsonTextMember(f, "名称");
    std::string id = support::JsonTextMember(f, "字段ID");
    // Written without a space, "City(f2)", unlike fieldText, which gives "City (f2)". If one of
    // the two is empty, the other stands alone.
    appendJoined(out, !name.empty() && !id.empty() ? name + "(" + id + ")" : (name.empty() ? id : name));
  }
  return out;
}

// An entry with id a1, priority 5, data set sales, field GMV(f1) and aggregation SUM reads
// "a1(优先级5):sales/GMV(f1)/SUM".
std::string metricAccelerateBrief(const Json& accelerations) {
  if (!accelerations.is_array() || accelerations.empty()) return "无";
  std::string out;
  bool first = true;
  for (const Json& a : accelerations) {
    // A flag instead of a test for empty `out`, because an entry without any text would leave
    // `out` empty and the separator after it would be lost.
    if (!first) out += "；";
    first = false;
    out += support::JsonTextMember(a, "加速指标ID");
    if (std::string priority = support::JsonTextMember(a, "优先级"); !priority.empty())
      out += "(优先级" + priority + ")";
    const Json* ds = support::JsonObjectMember(a, "数据集");
    std::string dsName = ds != nullptr ? support::JsonTextMember(*ds, "名称") : std::string();
    std::string fields = metricDisplayFieldNames(support::JsonMemberOrNull(a, "指标字段"));
    std::string aggr = support::JsonTextMember(a, "聚合方式");
    if (!dsName.empty() || !fields.empty() || !aggr.empty()) out += ":" + dsName + "/" + fields + "/" + aggr;
  }
  return out;
}

std::string metricAccelerateFieldSummary(const Json& fdInfos) { return fieldsSummary(fdInfos, false); }

std::string metricAccelerateDimsSummary(const Json& applicableDims) { return fieldsSummary(applicableDims, true); }

std::string metricAccelerateTimeDimSummary(const Json& timeDim) {
  return timeDim.is_object() ? fieldText(timeDim) : std::string();
}

std::unique_ptr<cli::Command> newMetricAccelerateCmd(Provider provider) {
  auto group = cli::NewGroupCommand("accelerate", "查询指标查询加速配置", kAccelerateLong);
  group->aliases = {"acceleration", "acc"};

  auto list = std::make_unique<cli::Command>("list <metric_id>", "查询指标的查询加速列表");
  list->longHelp = "查询指标的查询加速列表。";
  list->example =
      "  tessvar metric accelerate list metric_xxx\n"
      "  tessvar metric accelerate list metric_xxx -f json\n"
      "  tessvar metric accelerate list metric_xxx --raw";
  // The exact count guarantees that args[0] exists when the handler runs.
  list->args = cli::ExactArgs(1);
  // `provider` is captured by copy because the handler runs after this function has returned.
  list->run = [provider](cli::Command& self, const std::vector<std::string>& args) -> Error {
    // A blank id is refused before the configuration is read.
    std::string metricID = support::TrimmedCopy(args[0]);
    if (metricID.empty()) return support::NewError("metric_id 不能为空");
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    return runMetricAccelerateList(**rt, metricID);
  };
  // Ownership moves to the group here, so the subcommand has to be fully set up before this point.
  group->AddCommand(std::move(list));
  return group;
}

}  // namespace tessvar::cmdcore::metric
