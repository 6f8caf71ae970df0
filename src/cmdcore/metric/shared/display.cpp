/*
 * Regroups a normalised metric detail into titled sections for display. buildMetricDetailJSON
 * looks up the Chinese keys that the detail normaliser writes, copies most values as they are, and
 * passes fields, attributes and lineage to the projection functions, which keep a chosen subset of
 * keys. Flags become "是" or "否" and attribute values one joined text. The input is only read, so
 * one normalised detail can serve several outputs.
 */
#include "cmdcore/metric/shared/display.h"

#include <initializer_list>
#include <string_view>

#include "cmdcore/metric/shared/values.h"

namespace tessvar::cmdcore::metric {

using support::Json;

namespace {

// Sets every listed key, with null for one the object lacks, so the result has the same keys
// whatever the input holds.
Json copiedKeys(const Json& obj, std::initializer_list<const char*> keys) {
  Json out = Json::object();
  for (const char* key : keys) out[key] = support::JsonMemberOrNull(obj, key);
  return out;
}

// "是", "否", or "" when the value is no boolean.
std::string yesNo(const Json* v) {
  if (v == nullptr || !v->is_boolean()) return "";
  return v->get<bool>() ? "是" : "否";
}

// ["", "a"] is all texts and gives "、a", keeping the empty place, while ["", 3, "a"] is mixed and
// gives "a".
std::string joinedValues(const Json& v) {
  if (v.is_array()) {
    bool allTexts = true;
    for (const Json& el : v) allTexts = allTexts && el.is_string();
    std::string out;
    bool first = true;
    for (const Json& el : v) {
      if (!el.is_string()) continue;
      const std::string& s = el.get_ref<const std::string&>();
      // A list of texts is joined whole; a mixed one by its non-empty texts.
      if (s.empty() && !allTexts) continue;
      // The flag, not `out.empty()`, tells whether an element came before; after a leading empty
      // text `out` is still empty and the separator would be lost.
      if (!first) out += "、";
      first = false;
      out += s;
    }
    return out;
  }
  if (v.is_string()) return v.get<std::string>();
  return "";
}

// Leaves out the avatar and the deleted mark of the normalised user.
Json person(const Json& v) {
  if (!v.is_object()) return nullptr;
  return copiedKeys(v, {"姓名", "用户ID"});
}

}  // namespace

// Drops the "数据集ID" that a normalised field also carries.
Json metricDisplayFields(const Json& fields) {
  Json out = Json::array();
  if (!fields.is_array()) return out;
  for (const Json& f : fields) {
    if (f.is_object()) out.push_back(copiedKeys(f, {"名称", "字段ID", "字段类型", "字段角色"}));
  }
  return out;
}

Json metricDisplayBizAttrs(const Json& attrs) {
  Json out = Json::array();
  if (!attrs.is_array()) return out;
  for (const Json& a : attrs) {
    if (!a.is_object()) continue;
    Json entry = copiedKeys(a, {"名称", "类型"});
    entry["值"] = joinedValues(support::JsonMemberOrNull(a, "值"));
    out.push_back(std::move(entry));
  }
  return out;
}

// Recurses to every depth, unlike the lineage text; a node without children gets no "子节点" key.
Json metricDisplayLineageNodes(const Json& nodes) {
  Json out = Json::array();
  if (!nodes.is_array()) return out;
  for (const Json& n : nodes) {
    if (!n.is_object()) continue;
    Json entry = copiedKeys(n, {"名称", "资源类型", "资源ID"});
    if (const Json* children = support::JsonListMember(n, "子节点"); children != nullptr && !children->empty()) {
      entry["子节点"] = metricDisplayLineageNodes(*children);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Carries only the two directions over, not "当前资源", so a lineage without either gives an empty
// object.
Json metricDisplayLineage(const Json& lineage) {
  if (!lineage.is_object()) return nullptr;
  Json out = Json::object();
  if (const Json* up = support::JsonObjectMember(lineage, "上游"))
    out["上游节点"] = metricDisplayLineageNodes(support::JsonMemberOrNull(*up, "节点"));
  if (const Json* down = support::JsonObjectMember(lineage, "下游")) {
    out["下游节点"] = metricDisplayLineageNodes(support::JsonMemberOrNull(*down, "节点"));
  }
  return out;
}

Json buildMetricDetailJSON(const Json& n, bool withLineage) {
  Json basic =
      copiedKeys(n, {"指标ID", "状态", "类型", "主题ID", "主题名称", "目录ID", "目录路径", "资源类型", "业务口径"});
  // Copied only when present, unlike the keys above, so a metric without a formula shows no "公式"
  // instead of a null one.
  for (const char* key : {"英文名", "字段类型", "表达式", "公式", "度量类型"}) {
    if (const Json* v = support::JsonMember(n, key)) basic[key] = *v;
  }
  Json times = copiedKeys(n, {"创建时间", "最近修改时间"});
  // A value that is no boolean shows as "", which keeps unknown apart from "否".
  times["是否有草稿"] = yesNo(support::JsonMember(n, "是否有草稿"));

  Json people = Json::object();
  people["业务负责人"] = person(support::JsonMemberOrNull(n, "业务负责人"));
  people["创建人"] = person(support::JsonMemberOrNull(n, "创建人"));

  const Json& permissions = support::JsonMemberOrNull(n, "权限");
  Json rights = Json::object();
  rights["可管理"] = yesNo(support::JsonMember(permissions, "可管理"));
  rights["可使用"] = yesNo(support::JsonMember(permissions, "可使用"));

  Json data = Json::object();
  data["聚合方式"] = support::JsonMemberOrNull(n, "聚合方式");
  const Json& timeDim = support::JsonMemberOrNull(n, "时间维度");
  // The explicit Json(nullptr) gives both arms of the conditional the same type.
  data["时间维度"] = timeDim.is_object() ? copiedKeys(timeDim, {"名称", "字段ID", "字段类型"}) : Json(nullptr);
  data["指标字段"] = metricDisplayFields(support::JsonMemberOrNull(n, "指标字段"));
  data["适用维度"] = metricDisplayFields(support::JsonMemberOrNull(n, "适用维度"));

  Json out = Json::object();
  out["指标"] = support::JsonMemberOrNull(n, "名称");
  out["基本信息"] = std::move(basic);
  out["时间信息"] = std::move(times);
  out["人员信息"] = std::move(people);
  out["统计信息"] = support::JsonMemberOrNull(n, "统计信息");
  out["权限"] = std::move(rights);
  out["数据口径"] = std::move(data);
  // normalizeMetricDetail does not set this key, so it shows null unless it was added to the
  // normalised object before this call.
  out["查询加速"] = support::JsonMemberOrNull(n, "查询加速");
  out["数据集"] = support::JsonMemberOrNull(n, "数据集");
  out["自定义属性"] = metricDisplayBizAttrs(support::JsonMemberOrNull(n, "自定义属性"));
  if (withLineage) {
    // A "血缘关系" that is present but no object still sets the key, as null.
    if (const Json* lineage = support::JsonMember(n, "血缘关系")) out["血缘关系"] = metricDisplayLineage(*lineage);
  }
  return out;
}

}  // namespace tessvar::cmdcore::metric
