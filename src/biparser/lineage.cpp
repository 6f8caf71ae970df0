#include "biparser/lineage.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tessvar::biparser {

using support::Json;

namespace {

// The member's text when it is a text; nullopt otherwise, so that a missing
// id never equals an empty one.
std::optional<std::string> optionalText(const Json& obj, std::string_view key) {
  const std::string* v = support::JsonStringMember(obj, key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

// The member when it is a list; an empty list otherwise.
const Json& listOf(const Json& obj, std::string_view key) {
  static const Json kEmpty = Json::array();
  const Json* v = support::JsonListMember(obj, key);
  return v != nullptr ? *v : kEmpty;
}

bool hasSubLinks(const Json& link) {
  const Json* v = support::JsonMember(link, "subLinks");
  return v != nullptr && v->is_array() && !v->empty();
}

// One entry per node of the graph whose id is in `ids`, in node order.
Json entriesFor(const Json& graph, const std::set<std::string>& ids) {
  Json out = Json::array();
  for (const auto& node : listOf(graph, "nodes")) {
    auto id = optionalText(node, "resourceId");
    if (!id || ids.count(*id) == 0) continue;
    const Json* name = support::JsonMember(node, "name");
    const Json* type = support::JsonMember(node, "uniformResourceType");
    out.push_back(Json{{"id", *id},
                       {"name", name != nullptr ? *name : Json(nullptr)},
                       {"type", type != nullptr ? *type : Json(nullptr)}});
  }
  return out;
}

bool isEtlNode(const Json& graph, const std::string& id) {
  for (const auto& node : listOf(graph, "nodes")) {
    if (optionalText(node, "resourceId") == id && optionalText(node, "uniformResourceType") == "DATA_PROCESS_ETL") {
      return true;
    }
  }
  return false;
}

}  // namespace

Json ProcessLineageData(const Json& data, const std::string& resourceId) {
  std::string currentId = resourceId;
  std::string currentType;
  if (const Json* crt = support::JsonMember(data, "crtNode"); crt != nullptr && crt->is_object()) {
    auto id = optionalText(*crt, "resourceId");
    if (id && !id->empty()) currentId = *id;
    currentType = optionalText(*crt, "uniformResourceType").value_or("");
  }

  Json result = Json::object();
  result["upstream"] = Json::array();
  result["downstream"] = Json::array();

  if (const Json* back = support::JsonMember(data, "backwardAtlas"); back != nullptr && back->is_object()) {
    std::set<std::string> upstream;
    std::set<std::string> etls;
    const Json& links = listOf(*back, "links");
    for (const auto& link : links) {
      if (optionalText(link, "targetId") != currentId) continue;
      auto source = optionalText(link, "sourceId");
      if (!source) continue;
      upstream.insert(*source);
      if (isEtlNode(*back, *source)) etls.insert(*source);
    }
    // An ETL flow's own inputs are what really feeds the resource, but only
    // one step behind the flow; pages and ETL-built datasets keep the flow.
    if (currentType != "DATA_ANALYSIS_PAGE" && currentType != "DATA_SET_ETL") {
      for (const auto& etl : etls) {
        for (const auto& link : links) {
          if (optionalText(link, "targetId") != etl || hasSubLinks(link)) continue;
          if (auto source = optionalText(link, "sourceId")) upstream.insert(*source);
        }
      }
    }
    result["upstream"] = entriesFor(*back, upstream);
  }

  if (const Json* fwd = support::JsonMember(data, "forwardAtlas"); fwd != nullptr && fwd->is_object()) {
    std::set<std::string> downstream;
    for (const auto& link : listOf(*fwd, "links")) {
      if (optionalText(link, "sourceId") != currentId) continue;
      if (auto target = optionalText(link, "targetId")) downstream.insert(*target);
    }
    result["downstream"] = entriesFor(*fwd, downstream);
  }
  return result;
}

}  // namespace tessvar::biparser
