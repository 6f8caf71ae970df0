/*
 * Turns plain arguments into HTTP calls on the client and mostly hands the answer back as the raw
 * body text. IDs and types joined into a path go through PathSegmentID first, and a failure there
 * returns before that request is sent. POST requests here only ask for data and go through
 * DoReplaySafe, the others through Do. GetDetail is the composite call: it fetches a resource,
 * unwraps it, asks fetchLineage for its relations and encodes both into a new object. Nothing is
 * kept between calls, and failures travel back as Result or Error values.
 */
#include "apiclient/endpoints.h"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "biparser/lineage.h"
#include "filter/filter.h"
#include "support/encoding.h"
#include "support/textfmt.h"

namespace tessvar::apiclient {

using support::Error;
using support::Json;
using support::Result;

namespace {

// Request bodies are compact JSON, members in name order, with <, > and &
// escaped.
std::string encodeBody(const Json& body) { return support::WriteJson(body); }

// A decoded answer that must be a JSON object; null reads as an empty one.
Result<Json> decodeObject(std::string_view body) {
  auto parsed = support::ParseJson(body);
  if (!parsed.ok()) return parsed.error();
  if (parsed->is_null()) return Json::object();
  if (!parsed->is_object()) return support::NewError("JSON 值不是对象");
  // The move is needed because *parsed is an lvalue; a plain return would copy the whole tree.
  return std::move(*parsed);
}

// A true result lets validateForwardLineage read the member with get_ref<const std::string&>,
// which throws on a value that is not a string, so this test must come before such a read.
bool isNonEmptyString(const Json& object, const char* key) { return !support::JsonTextMember(object, key).empty(); }

}  // namespace

Result<std::string> WhoAmI(Client& c) { return c.Do("GET", "/api/user/profile", ""); }

Result<std::string> PreviewDataset(Client& c, std::string_view datasetID, int64_t limit,
                                   const std::optional<Json>& filter,
                                   const std::optional<std::map<std::string, std::string>>& sort) {
  auto id = support::PathSegmentID(datasetID);
  if (!id.ok()) return id.error();
  Json body = Json::object();
  body["limit"] = limit;
  // An absent filter or sort leaves its member out instead of sending null, while a present but
  // empty sort map still goes out as {}.
  if (filter) body["filter"] = *filter;
  if (sort) body["sortFactor"] = *sort;
  return c.DoReplaySafe("POST", "/api/data-source/" + *id + "/preview-with-filter", encodeBody(body));
}

// Goes on to the second endpoint only when the error says that the first one does not exist. Any
// other failure, such as a 500 with none of the known texts, returns at once, so the query is not
// sent to the other endpoint as well.
Result<std::string> ExecuteDatasetSQLQuery(Client& c, std::string_view sql, const std::vector<std::string>& inputs,
                                           int64_t limit, bool disableCache) {
  Json body = Json::object();
  body["query"] = std::string(sql);
  body["inputs"] = inputs;
  body["limit"] = limit;
  body["disableCache"] = disableCache;
  auto main = c.DoReplaySafe("POST", "/api/data-source/execute-sql-query", encodeBody(body));
  if (main.ok() || !IsExecuteSQLUnsupportedEndpointError(main.error())) return main;

  // This body has no limit or disableCache, so neither setting reaches the server on this road.
  Json fallback = Json::object();
  fallback["query"] = std::string(sql);
  fallback["inputs"] = inputs;
  auto second = c.DoReplaySafe("POST", "/api/public-api/data-source/execute-sql-query", encodeBody(fallback));
  if (second.ok()) return second;
  // Neither endpoint exists: the main endpoint's answer says the most.
  if (IsExecuteSQLUnsupportedEndpointError(second.error())) return main;
  // This endpoint exists and failed for a reason of its own: after a 404 from the first and a 500
  // from the second, the caller sees the 500.
  return second;
}

bool IsExecuteSQLUnsupportedEndpointError(const Error& err) {
  if (!err) return false;
  if (IsStatusCode(err, 404)) return true;
  const std::string text = err.Message();
  // Catches errors that report a missing route under another status, such as a 500 whose message
  // holds "No static resource". The match is case-sensitive and may lie anywhere in the message.
  for (std::string_view sign : {"404 Not Found", "Request method 'POST' is not supported", "No static resource"}) {
    if (text.find(sign) != std::string::npos) return true;
  }
  return false;
}

Result<filter::FieldMap> GetDatasetFieldInfo(Client& c, std::string_view datasetID) {
  auto id = support::PathSegmentID(datasetID);
  if (!id.ok()) return id.error();
  auto body = c.Do("GET", "/api/data-source/" + *id, "");
  if (!body.ok()) return body.error();
  auto decoded = decodeObject(*body);
  if (!decoded.ok()) return support::WrapPrefix(decoded.error(), "解析数据集响应失败");
  return filter::ParseFieldInfoFromColumns(support::unwrapAPIResponse(*decoded));
}

Result<std::string> GetDatasetAssociations(Client& c, std::string_view datasetID) {
  auto id = support::PathSegmentID(datasetID);
  if (!id.ok()) return id.error();
  return c.Do("GET", "/api/data-source/" + *id + "/associations", "");
}

Result<std::string> DirectoryTree(Client& c, std::string_view resourceType) {
  // Pages have an endpoint of their own, with no type in its path.
  if (resourceType == kResourcePage) return c.Do("GET", "/api/page-v3", "");
  auto type = support::PathSegmentID(resourceType);
  if (!type.ok()) return type.error();
  return c.Do("GET", "/api/directory/" + *type + "/authorized-tree", "");
}

Result<std::string> SearchWithPagination(Client& c, std::string_view resourceType, std::string_view keyword,
                                         std::string_view directoryID, int64_t limit, int64_t offset) {
  // For pages this is the request DirectoryTree sends: keyword, directoryID, limit and offset do
  // not go into it, so narrowing the answer is left to the caller.
  if (resourceType == kResourcePage) return c.Do("GET", "/api/page-v3", "");
  auto type = support::PathSegmentID(resourceType);
  if (!type.ok()) return type.error();
  std::vector<std::pair<std::string, std::string>> query = {
      {"offset", std::to_string(offset)},
      {"limit", std::to_string(limit)},
      {"resourceOnly", "true"},
      {"permissionType", "ALL"},
      {"orderBy", "fileType"},
      {"searchCategory", "ALL"},
      {"dirType", std::string(resourceType)},
  };
  if (!directoryID.empty()) query.emplace_back("dirId", std::string(directoryID));
  // The keyword goes as typed: blanks are a search of their own.
  if (!keyword.empty()) query.emplace_back("nameLike", std::string(keyword));
  return c.Do("GET", "/api/directory/" + *type + "/search?" + support::EncodeQuery(query), "");
}

Result<std::string> Search(Client& c, std::string_view resourceType, std::string_view keyword,
                           std::string_view directoryID) {
  // Asks for the first 500 matches only; later ones need SearchWithPagination with offset 500 and
  // up.
  return SearchWithPagination(c, resourceType, keyword, directoryID, 500, 0);
}

Result<std::string> GlobalSearch(Client& c, std::string_view keyword, int64_t limit, int64_t offset) {
  Json body = Json::object();
  body["keyword"] = std::string(keyword);
  body["resourceType"] = "ALL";
  body["isMobile"] = false;
  body["limit"] = limit;
  body["offset"] = offset;
  return c.DoReplaySafe("POST", "/api/global-search", encodeBody(body));
}

Result<std::string> GetDetail(Client& c, std::string_view resourceType, std::string_view resourceID,
                              const std::vector<GetDetailOptions>& opts) {
  // The vector serves as an optional argument: empty means the defaults, and entries after the
  // first are ignored.
  const GetDetailOptions options = opts.empty() ? GetDetailOptions{} : opts.front();
  std::string prefix;
  if (resourceType == kResourcePage) {
    prefix = "/api/page/";
  } else if (resourceType == kResourceDataset) {
    prefix = "/api/data-source/";
  } else if (resourceType == kResourceETL) {
    prefix = "/api/etl/";
  } else {
    return support::NewError(fmt::format("不支持的资源类型: {}", resourceType));
  }
  auto id = support::PathSegmentID(resourceID);
  if (!id.ok()) return id.error();

  auto body = c.Do("GET", prefix + *id, "");
  if (!body.ok()) return body;
  auto decoded = support::ParseJson(*body);
  // An answer that is not JSON, or is an array or scalar, goes back as received without the data
  // and lineage members, so callers must expect both shapes.
  if (!decoded.ok() || !(decoded->is_object() || decoded->is_null())) return body;
  // The reference may point into decoded, which must stay alive and unchanged while resource is
  // used. A null answer skips the unwrapping and ends up as a null data member.
  const Json& resource = decoded->is_object() ? support::unwrapAPIResponse(*decoded) : *decoded;

  Json result = Json::object();
  result["data"] = resource;
  // SkipLineage wins over RequireLineage, as neither the request nor its checks happen then.
  if (!options.SkipLineage) {
    std::string typeName =
        resource.is_object() ? support::JsonTextMember(resource, "uniformResourceType") : std::string();
    // The server's own type name is preferred. Without one, an ETL is asked for as
    // DATA_PROCESS_ETL and a page or dataset under its resourceType.
    if (typeName.empty()) typeName = resourceType == kResourceETL ? "DATA_PROCESS_ETL" : std::string(resourceType);
    auto lineage = fetchLineage(c, resourceID, typeName, options.RequireLineage);
    if (lineage.ok()) {
      result["lineage"] = std::move(*lineage);
    } else if (options.RequireLineage) {
      // Lineage that was not required is dropped on failure, and the result then holds data alone.
      return support::WrapPrefix(lineage.error(), "获取血缘失败");
    }
  }
  return encodeBody(result);
}

Result<Json> fetchLineage(Client& c, std::string_view resourceID, std::string_view resourceTypeName,
                          bool requireLineage) {
  auto id = support::PathSegmentID(resourceID);
  if (!id.ok()) return id.error();
  Json request = Json::object();
  request["resourceTypeName"] = std::string(resourceTypeName);
  auto body = c.DoReplaySafe("POST", "/api/resource-atlas/" + *id, encodeBody(request));
  if (!body.ok()) return body.error();
  auto decoded = decodeObject(*body);
  if (!decoded.ok()) return support::WrapPrefix(decoded.error(), "解析血缘响应失败");
  const Json& lineage = support::unwrapAPIResponse(*decoded);
  if (requireLineage) {
    // Looks at the envelope itself, so {"response": null} gets an error naming that member. An
    // answer without the member passes here and is judged by its content below.
    if (decoded->contains("response") && !(*decoded)["response"].is_object()) {
      return support::NewError("血缘响应 response 必须是对象");
    }
    if (Error err = validateForwardLineage(lineage, resourceID)) return err;
  }
  return biparser::ProcessLineageData(lineage, std::string(resourceID));
}

Error validateForwardLineage(const Json& lineage, std::string_view resourceID) {
  // In nlohmann json, find on a non-object gives end(), so lineage of the wrong kind is refused
  // here too.
  auto crt = lineage.find("crtNode");
  if (crt == lineage.end() || !crt->is_object()) return support::NewError("血缘响应 crtNode 必须是对象");
  // The ID must equal the caller's text exactly, not the form PathSegmentID made for the path.
  if (!isNonEmptyString(*crt, "resourceId") || (*crt)["resourceId"].get_ref<const std::string&>() != resourceID) {
    return support::NewError("血缘响应 crtNode.resourceId 与请求资源不一致");
  }
  auto forward = lineage.find("forwardAtlas");
  if (forward == lineage.end() || !forward->is_object()) {
    return support::NewError("血缘响应 forwardAtlas 必须是对象");
  }
  auto nodes = forward->find("nodes");
  if (nodes == forward->end() || !nodes->is_array()) {
    return support::NewError("血缘响应 forwardAtlas.nodes 必须是数组");
  }
  auto links = forward->find("links");
  if (links == forward->end() || !links->is_array()) {
    return support::NewError("血缘响应 forwardAtlas.links 必须是数组");
  }

  // All node IDs are gathered before the links are read, so the order of nodes does not matter and
  // duplicates collapse.
  std::set<std::string> known;
  for (size_t i = 0; i < nodes->size(); ++i) {
    const Json& node = (*nodes)[i];
    if (!node.is_object()) return support::NewError(fmt::format("血缘响应 forwardAtlas.nodes[{}] 必须是对象", i));
    if (!isNonEmptyString(node, "resourceId")) {
      return support::NewError(fmt::format("血缘响应 forwardAtlas.nodes[{}].resourceId 必须是非空字符串", i));
    }
    if (!isNonEmptyString(node, "uniformResourceType")) {
      return support::NewError(fmt::format("血缘响应 forwardAtlas.nodes[{}].uniformResourceType 必须是非空字符串", i));
    }
    known.insert(node["resourceId"].get<std::string>());
  }
  for (size_t i = 0; i < links->size(); ++i) {
    const Json& link = (*links)[i];
    if (!link.is_object()) return support::NewError(fmt::format("血缘响应 forwardAtlas.links[{}] 必须是对象", i));
    if (!isNonEmptyString(link, "sourceId") || !isNonEmptyString(link, "targetId")) {
      return support::NewError(fmt::format("血缘响应 forwardAtlas.links[{}] 的 sourceId/targetId 必须是非空字符串", i));
    }
    const std::string& source = link["sourceId"].get_ref<const std::string&>();
    const std::string& target = link["targetId"].get_ref<const std::string&>();
    // Only links leaving the requested resource need a listed target. For resource A with nodes
    // [B], the links A to B and B to C pass, while A to C fails. Empty nodes and links also pass,
    // meaning nothing lies downstream.
    if (source == resourceID && !known.count(target)) {
      return support::NewError(
          fmt::format("血缘响应 forwardAtlas.links[{}] 的下游节点 {} 未出现在 nodes 中", i, target));
    }
  }
  return {};
}

}  // namespace tessvar::apiclient
