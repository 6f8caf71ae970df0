#include "cmdcore/metric/shared/detail.h"

#include <initializer_list>
#include <set>

#include "cmdcore/metric/shared/values.h"

namespace tessvar::cmdcore::metric {

using support::Json;

namespace {

// A non-empty list member, else nullptr.
const Json* nonEmptyList(const Json& obj, std::string_view key) {
  const Json* v = metricList(obj, key);
  return v != nullptr && !v->empty() ? v : nullptr;
}

std::string mapped(const std::string& value,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> table) {
  for (const auto& [from, to] : table) {
    if (value == from) return std::string(to);
  }
  return value;
}

Json lineageAtlas(const Json& atlas) {
  return Json{{"节点", normalizeMetricLineageNodes(metricMemberOrNull(atlas, "nodes"))},
              {"连线", normalizeMetricLineageLinks(metricMemberOrNull(atlas, "links"))}};
}

}  // namespace

Json normalizeMetricUser(const Json& v) {
  if (!v.is_object()) return nullptr;
  return Json{{"用户ID", metricText(v, "uId")},
              {"姓名", metricText(v, "name")},
              {"头像", metricText(v, "avatar")},
              {"已删除", metricBool(v, "isDel").value_or(false)}};
}

Json normalizeMetricField(const Json& v) {
  if (!v.is_object()) return nullptr;
  return Json{{"数据集ID", metricText(v, "dsId")},
              {"字段ID", metricText(v, "fdId")},
              {"名称", metricText(v, "name")},
              {"字段类型", metricText(v, "fdType")},
              {"字段角色", metricText(v, "metaType")}};
}

Json normalizeMetricFields(const Json& v) {
  if (!v.is_array()) return nullptr;
  Json out = Json::array();
  for (const Json& el : v) {
    if (el.is_object()) out.push_back(normalizeMetricField(el));
  }
  return out;
}

Json normalizeMetricBizAttrs(const Json& detail) {
  Json out = Json::array();
  const Json* attrs = metricList(detail, "bizAttrs");
  if (attrs == nullptr) return out;
  for (const Json& a : *attrs) {
    if (!a.is_object()) continue;
    out.push_back(Json{{"ID", metricText(a, "id")},
                       {"名称", metricText(a, "name")},
                       {"类型", metricText(a, "valueType")},
                       {"值", interfaceStrings(metricMemberOrNull(a, "values"))}});
  }
  return out;
}

Json normalizeMetricLineageFields(const Json& list) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const Json& f : list) {
    if (!f.is_object()) continue;
    out.push_back(Json{{"名称", metricText(f, "name")},
                       {"字段ID", metricText(f, "fdId")},
                       {"字段类型", metricText(f, "fdType")},
                       {"字段角色", metricFirstText(f, {"meta", "metaType"})}});
  }
  return out;
}

Json normalizeMetricLineageNode(const Json& v) {
  if (!v.is_object()) return nullptr;
  Json node = Json{{"资源ID", metricText(v, "resourceId")},
                   {"资源类型", metricText(v, "uniformResourceType")},
                   {"名称", metricText(v, "name")},
                   {"分类", metricText(v, "categoryName")}};
  if (const Json* content = metricObject(v, "content"); content != nullptr && !content->empty()) {
    node["内容"] = *content;
  }
  if (const Json* fields = nonEmptyList(v, "fields")) node["字段"] = normalizeMetricLineageFields(*fields);
  if (const Json* subs = nonEmptyList(v, "subNodes")) node["子节点"] = normalizeMetricLineageNodes(*subs);
  return node;
}

Json normalizeMetricLineageNodes(const Json& v) {
  if (!v.is_array()) return nullptr;
  Json out = Json::array();
  for (const Json& el : v) {
    if (el.is_object()) out.push_back(normalizeMetricLineageNode(el));
  }
  return out;
}

Json normalizeMetricLineageLinks(const Json& v) {
  if (!v.is_array()) return nullptr;
  Json out = Json::array();
  for (const Json& l : v) {
    if (!l.is_object()) continue;
    Json link = Json{{"源ID", metricText(l, "sourceId")},
                     {"目标ID", metricText(l, "targetId")},
                     {"源类型", metricText(l, "sourceType")},
                     {"目标类型", metricText(l, "targetType")}};
    if (const Json* subs = nonEmptyList(l, "subLinks")) link["子连线"] = normalizeMetricLineageLinks(*subs);
    if (const Json* maps = nonEmptyList(l, "dsFieldMetricLinks")) {
      Json fieldMaps = Json::array();
      for (const Json& m : *maps) {
        if (!m.is_object()) continue;
        fieldMaps.push_back(
            Json{{"源字段ID", metricText(m, "sourceFdId")}, {"目标指标ID", metricText(m, "targetMetricId")}});
      }
      link["字段映射"] = std::move(fieldMaps);
    }
    out.push_back(std::move(link));
  }
  return out;
}

Json normalizeMetricLineage(const Json& lineage) {
  Json out = Json::object();
  out["当前资源"] = normalizeMetricLineageNode(metricMemberOrNull(lineage, "crtNode"));
  if (const Json* up = metricObject(lineage, "backwardAtlas")) out["上游"] = lineageAtlas(*up);
  if (const Json* down = metricObject(lineage, "forwardAtlas")) out["下游"] = lineageAtlas(*down);
  return out;
}

Json normalizeMetricDetail(const Json* detail, const Json* lineage) {
  static const Json kEmpty = Json::object();
  const Json& d = detail != nullptr && detail->is_object() ? *detail : kEmpty;
  Json out = Json::object();
  out["指标ID"] = metricText(d, "id");
  out["名称"] = metricText(d, "name");
  out["状态"] = mapped(metricText(d, "status"), {{"PUBLISHED", "在线"}});
  out["类型"] =
      mapped(metricText(d, "subType"), {{"ATOMIC", "原子指标"}, {"DERIVED", "衍生指标"}, {"COMPOSITE", "复合指标"}});
  out["业务口径"] = metricText(d, "desc");
  out["主题ID"] = metricText(d, "projectId");
  out["主题名称"] = metricText(d, "projectName");
  out["目录ID"] = metricFirstText(d, {"dirId", "parentDirId"});
  if (const Json* path = metricList(d, "dirPath")) {
    Json names = Json::array();
    for (const Json& folder : *path) {
      if (std::string name = metricText(folder, "dirName"); !name.empty()) names.push_back(std::move(name));
    }
    out["目录路径"] = std::move(names);
  } else {
    out["目录路径"] = nullptr;
  }
  out["创建时间"] = metricText(d, "ctime");
  out["最近修改时间"] = metricText(d, "utime");
  out["是否有草稿"] = metricBool(d, "hasDraft").value_or(false);
  out["资源类型"] = metricText(d, "uniformResourceType");
  out["聚合方式"] = metricFirstText(d, {"aggrType", "aggregationType"});
  out["业务负责人"] = normalizeMetricUser(metricMemberOrNull(d, "businessOwner"));
  out["创建人"] = normalizeMetricUser(metricMemberOrNull(d, "creator"));
  if (const Json* ds = metricObject(d, "dsInfo")) {
    out["数据集"] = Json{{"数据集ID", metricText(*ds, "dsId")}, {"名称", metricText(*ds, "name")}};
  } else {
    out["数据集"] = nullptr;
  }
  out["适用维度"] = normalizeMetricFields(metricMemberOrNull(d, "applicableDims"));
  out["时间维度"] = normalizeMetricField(metricMemberOrNull(d, "timeDim"));
  out["指标字段"] = normalizeMetricFields(metricMemberOrNull(d, "fdInfos"));
  const Json& stats = metricMemberOrNull(d, "statisticsData");
  out["统计信息"] = Json{{"引用数", numberString(metricMemberOrNull(stats, "referenceAllCnt"))},
                         {"访问数", numberString(metricMemberOrNull(stats, "viewCnt"))}};
  out["权限"] =
      Json{{"可管理", metricBool(d, "canManage").value_or(false)}, {"可使用", metricBool(d, "canUse").value_or(false)}};
  out["自定义属性"] = normalizeMetricBizAttrs(d);
  for (const auto& [key, source] :
       {std::pair{"英文名", "engName"}, std::pair{"字段类型", "fieldType"}, std::pair{"表达式", "expression"},
        std::pair{"公式", "formula"}, std::pair{"度量类型", "measureType"}}) {
    if (std::string v = metricText(d, source); !v.empty()) out[key] = std::move(v);
  }
  if (lineage != nullptr) out["血缘关系"] = normalizeMetricLineage(*lineage);
  return out;
}

std::string metricUniformResourceType(const Json& detail) {
  if (std::string t = metricText(detail, "uniformResourceType"); !t.empty()) return t;
  std::string sub = metricText(detail, "subType");
  if (sub == "ATOMIC") return "METRIC_ATOMIC";
  if (sub == "DERIVED") return "METRIC_DERIVED";
  if (sub == "COMPOSITE") return "METRIC_COMPOSITE";
  return "";
}

void writeMetricLineageNodes(std::string& out, const Json& nodes, const std::string& indent) {
  if (!nodes.is_array() || nodes.empty()) {
    out += indent + "- 无\n";
    return;
  }
  for (const Json& node : nodes) {
    if (!node.is_object()) continue;
    out += indent + "- " + metricText(node, "名称");
    if (std::string type = metricText(node, "资源类型"); !type.empty()) out += " (" + type + ")";
    if (std::string id = metricText(node, "资源ID"); !id.empty()) out += " / " + id;
    out += "\n";
    const Json* children = metricList(node, "子节点");
    if (children == nullptr) continue;
    for (const Json& child : *children) {
      out += indent + "  - 子节点: " + metricText(child, "名称");
      if (std::string id = metricText(child, "资源ID"); !id.empty()) out += " (" + id + ")";
      out += "\n";
    }
  }
}

std::string renderMetricLineageText(const Json& lineage) {
  if (!lineage.is_object() || lineage.empty()) return "";
  std::string out = "\n\n## 血缘关系\n";
  if (const Json* up = metricObject(lineage, "上游")) {
    out += "- 上游节点:\n";
    writeMetricLineageNodes(out, metricMemberOrNull(*up, "节点"), "  ");
  }
  if (const Json* down = metricObject(lineage, "下游")) {
    out += "- 下游节点:\n";
    writeMetricLineageNodes(out, metricMemberOrNull(*down, "节点"), "  ");
  }
  return out;
}

std::vector<std::string> collectMetricBizAttrNames(const Json& items) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  if (!items.is_array()) return names;
  for (const Json& item : items) {
    const Json* attrs = metricList(item, "bizAttrs");
    if (attrs == nullptr) continue;
    for (const Json& a : *attrs) {
      std::string name = metricText(a, "name");
      if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
    }
  }
  return names;
}

std::map<std::string, std::string> metricBizAttrValues(const Json& metric) {
  std::map<std::string, std::string> out;
  const Json* attrs = metricList(metric, "bizAttrs");
  if (attrs == nullptr) return out;
  for (const Json& a : *attrs) {
    std::string name = metricText(a, "name");
    if (!name.empty()) out[name] = joinMetricBizAttrValues(metricMemberOrNull(a, "values"));
  }
  return out;
}

std::string joinMetricBizAttrValues(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_array()) return "";
  std::string out;
  for (const Json& el : v) {
    if (!el.is_string() || el.get_ref<const std::string&>().empty()) continue;
    if (!out.empty()) out += "、";
    out += el.get<std::string>();
  }
  return out;
}

}  // namespace tessvar::cmdcore::metric
