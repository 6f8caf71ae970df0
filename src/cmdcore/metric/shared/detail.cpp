/*
 * Turns a metric's server JSON into objects with Chinese keys, and reads custom attributes and
 * lineage for text output. normalizeMetricDetail sets one key after another and hands nested parts
 * to the smaller normalisers; lineage nodes and links recurse into their children. The normalisers
 * read the server's English keys, while the lineage text functions read the Chinese keys that
 * normalizeMetricLineage has written, so a lineage must pass through it before it is rendered. The
 * custom-attribute readers at the end work on the server's form again. Results are built as new
 * values and the inputs stay unchanged.
 */
#include "cmdcore/metric/shared/detail.h"

#include <initializer_list>
#include <set>

#include "cmdcore/metric/shared/values.h"

namespace tessvar::cmdcore::metric {

using support::Json;

namespace {

// A non-empty list member, else nullptr.
const Json* nonEmptyList(const Json& obj, std::string_view key) {
  // An empty list counts as absent here, so the callers leave an optional key out instead of
  // writing an empty list.
  const Json* v = support::JsonListMember(obj, key);
  return v != nullptr && !v->empty() ? v : nullptr;
}

// Compares the value with each pair in turn; a value outside the table comes back unchanged, so an
// unlisted status still shows as the server sent it.
std::string mapped(const std::string& value,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> table) {
  for (const auto& [from, to] : table) {
    if (value == from) return std::string(to);
  }
  return value;
}

// Both keys are set for every atlas: a "nodes" or "links" that is no list becomes null, not an
// empty list.
Json lineageAtlas(const Json& atlas) {
  return Json{{"节点", normalizeMetricLineageNodes(support::JsonMemberOrNull(atlas, "nodes"))},
              {"连线", normalizeMetricLineageLinks(support::JsonMemberOrNull(atlas, "links"))}};
}

}  // namespace

// A missing "isDel" counts as not deleted, so "已删除" is a boolean in every user object.
Json normalizeMetricUser(const Json& v) {
  if (!v.is_object()) return nullptr;
  return Json{{"用户ID", support::JsonTextMember(v, "uId")},
              {"姓名", support::JsonTextMember(v, "name")},
              {"头像", support::JsonTextMember(v, "avatar")},
              {"已删除", support::JsonBoolMember(v, "isDel").value_or(false)}};
}

Json normalizeMetricField(const Json& v) {
  if (!v.is_object()) return nullptr;
  return Json{{"数据集ID", support::JsonTextMember(v, "dsId")},
              {"字段ID", support::JsonTextMember(v, "fdId")},
              {"名称", support::JsonTextMember(v, "name")},
              {"字段类型", support::JsonTextMember(v, "fdType")},
              {"字段角色", support::JsonTextMember(v, "metaType")}};
}

// Entries that are no objects are dropped, so the result can be shorter than the input and
// positions need not match.
Json normalizeMetricFields(const Json& v) {
  if (!v.is_array()) return nullptr;
  Json out = Json::array();
  for (const Json& el : v) {
    if (el.is_object()) out.push_back(normalizeMetricField(el));
  }
  return out;
}

// Without a "bizAttrs" list the result is an empty list, where normalizeMetricFields gives null;
// metricDisplayBizAttrs later joins each "值" into one text.
Json normalizeMetricBizAttrs(const Json& detail) {
  Json out = Json::array();
  const Json* attrs = support::JsonListMember(detail, "bizAttrs");
  if (attrs == nullptr) return out;
  for (const Json& a : *attrs) {
    if (!a.is_object()) continue;
    out.push_back(Json{{"ID", support::JsonTextMember(a, "id")},
                       {"名称", support::JsonTextMember(a, "name")},
                       {"类型", support::JsonTextMember(a, "valueType")},
                       {"值", interfaceStrings(support::JsonMemberOrNull(a, "values"))}});
  }
  return out;
}

// The role is looked up under "meta" before "metaType", while normalizeMetricField reads
// "metaType" alone. A value that is no list gives an empty list, not null.
Json normalizeMetricLineageFields(const Json& list) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const Json& f : list) {
    if (!f.is_object()) continue;
    out.push_back(Json{{"名称", support::JsonTextMember(f, "name")},
                       {"字段ID", support::JsonTextMember(f, "fdId")},
                       {"字段类型", support::JsonTextMember(f, "fdType")},
                       {"字段角色", support::JsonFirstText(f, {"meta", "metaType"})}});
  }
  return out;
}

// The four texts are set for every node; content, fields and children only when they hold
// something, so a reader must expect those keys to be missing.
Json normalizeMetricLineageNode(const Json& v) {
  if (!v.is_object()) return nullptr;
  Json node = Json{{"资源ID", support::JsonTextMember(v, "resourceId")},
                   {"资源类型", support::JsonTextMember(v, "uniformResourceType")},
                   {"名称", support::JsonTextMember(v, "name")},
                   {"分类", support::JsonTextMember(v, "categoryName")}};
  // The content is copied as it came, so its inner keys stay the server's own.
  if (const Json* content = support::JsonObjectMember(v, "content"); content != nullptr && !content->empty()) {
    node["内容"] = *content;
  }
  if (const Json* fields = nonEmptyList(v, "fields")) node["字段"] = normalizeMetricLineageFields(*fields);
  // Recursion through normalizeMetricLineageNodes keeps children at every depth, although the text
  // section prints only the first level.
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
    Json link = Json{{"源ID", support::JsonTextMember(l, "sourceId")},
                     {"目标ID", support::JsonTextMember(l, "targetId")},
                     {"源类型", support::JsonTextMember(l, "sourceType")},
                     {"目标类型", support::JsonTextMember(l, "targetType")}};
    // Nested links take the same form as their parent, to any depth.
    if (const Json* subs = nonEmptyList(l, "subLinks")) link["子连线"] = normalizeMetricLineageLinks(*subs);
    if (const Json* maps = nonEmptyList(l, "dsFieldMetricLinks")) {
      // The key is set as soon as the source list has entries, so a list without a single object
      // in it still gives an empty "字段映射".
      Json fieldMaps = Json::array();
      for (const Json& m : *maps) {
        if (!m.is_object()) continue;
        fieldMaps.push_back(Json{{"源字段ID", support::JsonTextMember(m, "sourceFdId")},
                                 {"目标指标ID", support::JsonTextMember(m, "targetMetricId")}});
      }
      link["字段映射"] = std::move(fieldMaps);
    }
    out.push_back(std::move(link));
  }
  return out;
}

// "当前资源" is set even without a "crtNode", then as null, whereas a direction appears only when its
// atlas is an object. The backward atlas is the upstream side and the forward one the downstream
// side; renderMetricLineageText and metricDisplayLineage look these keys up by name, so a renamed
// key must change there too.
Json normalizeMetricLineage(const Json& lineage) {
  Json out = Json::object();
  out["当前资源"] = normalizeMetricLineageNode(support::JsonMemberOrNull(lineage, "crtNode"));
  if (const Json* up = support::JsonObjectMember(lineage, "backwardAtlas")) out["上游"] = lineageAtlas(*up);
  if (const Json* down = support::JsonObjectMember(lineage, "forwardAtlas")) out["下游"] = lineageAtlas(*down);
  return out;
}

Json normalizeMetricDetail(const Json* detail, const Json* lineage) {
  // A named object makes both arms of the conditional below lvalues of one type, so `d` binds to
  // the caller's detail without copying it.
  static const Json kEmpty = Json::object();
  const Json& d = detail != nullptr && detail->is_object() ? *detail : kEmpty;
  Json out = Json::object();
  out["指标ID"] = support::JsonTextMember(d, "id");
  out["名称"] = support::JsonTextMember(d, "name");
  // Only "PUBLISHED" has a Chinese label here; other states pass through `mapped` as they are.
  out["状态"] = mapped(support::JsonTextMember(d, "status"), {{"PUBLISHED", "在线"}});
  out["类型"] = mapped(support::JsonTextMember(d, "subType"),
                       {{"ATOMIC", "原子指标"}, {"DERIVED", "衍生指标"}, {"COMPOSITE", "复合指标"}});
  out["业务口径"] = support::JsonTextMember(d, "desc");
  out["主题ID"] = support::JsonTextMember(d, "projectId");
  out["主题名称"] = support::JsonTextMember(d, "projectName");
  out["目录ID"] = support::JsonFirstText(d, {"dirId", "parentDirId"});
  // A path list, even an empty one, gives a list, and null tells that none came. Folders without a
  // name are left out: "A", "", "B" gives ["A", "B"].
  if (const Json* path = support::JsonListMember(d, "dirPath")) {
    Json names = Json::array();
    for (const Json& folder : *path) {
      if (std::string name = support::JsonTextMember(folder, "dirName"); !name.empty())
        names.push_back(std::move(name));
    }
    out["目录路径"] = std::move(names);
  } else {
    out["目录路径"] = nullptr;
  }
  out["创建时间"] = support::JsonTextMember(d, "ctime");
  out["最近修改时间"] = support::JsonTextMember(d, "utime");
  out["是否有草稿"] = support::JsonBoolMember(d, "hasDraft").value_or(false);
  out["资源类型"] = support::JsonTextMember(d, "uniformResourceType");
  out["聚合方式"] = support::JsonFirstText(d, {"aggrType", "aggregationType"});
  out["业务负责人"] = normalizeMetricUser(support::JsonMemberOrNull(d, "businessOwner"));
  out["创建人"] = normalizeMetricUser(support::JsonMemberOrNull(d, "creator"));
  if (const Json* ds = support::JsonObjectMember(d, "dsInfo")) {
    out["数据集"] =
        Json{{"数据集ID", support::JsonTextMember(*ds, "dsId")}, {"名称", support::JsonTextMember(*ds, "name")}};
  } else {
    out["数据集"] = nullptr;
  }
  out["适用维度"] = normalizeMetricFields(support::JsonMemberOrNull(d, "applicableDims"));
  out["时间维度"] = normalizeMetricField(support::JsonMemberOrNull(d, "timeDim"));
  out["指标字段"] = normalizeMetricFields(support::JsonMemberOrNull(d, "fdInfos"));
  const Json& stats = support::JsonMemberOrNull(d, "statisticsData");
  out["统计信息"] = Json{{"引用数", numberString(support::JsonMemberOrNull(stats, "referenceAllCnt"))},
                         {"访问数", numberString(support::JsonMemberOrNull(stats, "viewCnt"))}};
  // A missing permission reads as false, so the output cannot tell it from a refused one.
  out["权限"] = Json{{"可管理", support::JsonBoolMember(d, "canManage").value_or(false)},
                     {"可使用", support::JsonBoolMember(d, "canUse").value_or(false)}};
  out["自定义属性"] = normalizeMetricBizAttrs(d);
  // These keys are left out when their text is empty, and buildMetricDetailJSON relies on that to
  // show only the ones a metric has.
  for (const auto& [key, source] :
       {std::pair{"英文名", "engName"}, std::pair{"字段类型", "fieldType"}, std::pair{"表达式", "expression"},
        std::pair{"公式", "formula"}, std::pair{"度量类型", "measureType"}}) {
    if (std::string v = support::JsonTextMember(d, source); !v.empty()) out[key] = std::move(v);
  }
  // The pointer alone decides: an empty lineage object still adds the key, holding just a null
  // "当前资源".
  if (lineage != nullptr) out["血缘关系"] = normalizeMetricLineage(*lineage);
  return out;
}

// An explicit type wins over the one derived from "subType", which is compared exactly, so
// "atomic" would give "".
std::string metricUniformResourceType(const Json& detail) {
  if (std::string t = support::JsonTextMember(detail, "uniformResourceType"); !t.empty()) return t;
  std::string sub = support::JsonTextMember(detail, "subType");
  if (sub == "ATOMIC") return "METRIC_ATOMIC";
  if (sub == "DERIVED") return "METRIC_DERIVED";
  if (sub == "COMPOSITE") return "METRIC_COMPOSITE";
  return "";
}

// Takes normalised nodes. With an indent of two spaces, a node A of type T and ID 7 gives "  - A
// (T) / 7", and its child B with ID 8 gives "    - 子节点: B (8)". Null and empty lists both print "-
// 无", but a non-empty list without objects prints nothing.
void writeMetricLineageNodes(std::string& out, const Json& nodes, const std::string& indent) {
  if (!nodes.is_array() || nodes.empty()) {
    out += indent + "- 无\n";
    return;
  }
  for (const Json& node : nodes) {
    if (!node.is_object()) continue;
    out += indent + "- " + support::JsonTextMember(node, "名称");
    if (std::string type = support::JsonTextMember(node, "资源类型"); !type.empty()) out += " (" + type + ")";
    if (std::string id = support::JsonTextMember(node, "资源ID"); !id.empty()) out += " / " + id;
    out += "\n";
    const Json* children = support::JsonListMember(node, "子节点");
    if (children == nullptr) continue;
    for (const Json& child : *children) {
      out += indent + "  - 子节点: " + support::JsonTextMember(child, "名称");
      if (std::string id = support::JsonTextMember(child, "资源ID"); !id.empty()) out += " (" + id + ")";
      out += "\n";
    }
  }
}

// The leading blank line sets the section off from text before it. A normalised lineage has at
// least "当前资源", so the heading appears even when neither direction does.
std::string renderMetricLineageText(const Json& lineage) {
  if (!lineage.is_object() || lineage.empty()) return "";
  std::string out = "\n\n## 血缘关系\n";
  if (const Json* up = support::JsonObjectMember(lineage, "上游")) {
    out += "- 上游节点:\n";
    writeMetricLineageNodes(out, support::JsonMemberOrNull(*up, "节点"), "  ");
  }
  if (const Json* down = support::JsonObjectMember(lineage, "下游")) {
    out += "- 下游节点:\n";
    writeMetricLineageNodes(out, support::JsonMemberOrNull(*down, "节点"), "  ");
  }
  return out;
}

// Reads the server's items, not normalised ones. The set only detects repeats; the vector keeps
// the order of first appearance.
std::vector<std::string> collectMetricBizAttrNames(const Json& items) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  if (!items.is_array()) return names;
  for (const Json& item : items) {
    const Json* attrs = support::JsonListMember(item, "bizAttrs");
    if (attrs == nullptr) continue;
    for (const Json& a : *attrs) {
      std::string name = support::JsonTextMember(a, "name");
      // The set takes its own copy of the name first, so the string can then be moved into the
      // result.
      if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
    }
  }
  return names;
}

// Skips empty names just as collectMetricBizAttrNames does, so the keys match its names. The map
// is sorted by name, so column order has to come from that list.
std::map<std::string, std::string> metricBizAttrValues(const Json& metric) {
  std::map<std::string, std::string> out;
  const Json* attrs = support::JsonListMember(metric, "bizAttrs");
  if (attrs == nullptr) return out;
  for (const Json& a : *attrs) {
    std::string name = support::JsonTextMember(a, "name");
    if (!name.empty()) out[name] = joinMetricBizAttrValues(support::JsonMemberOrNull(a, "values"));
  }
  return out;
}

// Empty texts and other kinds are skipped before the separator is added: ["a", "", 3, "b"] gives
// "a、b", without a doubled separator.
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
