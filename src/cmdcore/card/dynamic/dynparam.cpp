/*
 * Builds request objects by copying a parameter's JSON declaration and overwriting its default
 * value with the text the user gave. buildCardDynamicParams parses all texts first, gathers
 * candidates, asks the server if it must, and then resolves and validates each key in turn.
 * Candidates stay plain JSON and are identified by "dpId"; because merging keeps the first
 * occurrence, the order of the lists decides which declaration wins.
 */
#include "cmdcore/card/dynamic/dynparam.h"

#include <map>
#include <set>

#include <fmt/format.h>

#include "cmdcore/card/shared/json_member.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::card {

using support::Error;
using support::Json;
using support::Quote;
using support::Result;

Result<std::pair<std::string, std::string>> parseDynamicParamFlag(std::string_view text) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    return support::NewError(fmt::format("动态参数 {} 格式错误，应为 参数名=值 或 dpId=值", Quote(text)));
  }
  std::string key(support::TrimSpace(text.substr(0, eq)));
  if (key.empty()) return support::NewError(fmt::format("动态参数 {} 缺少参数名或 dpId", Quote(text)));
  // For "p = a=b" the key is "p" and the value is " a=b", blank included.
  return std::pair<std::string, std::string>{std::move(key), std::string(text.substr(eq + 1))};
}

namespace {

// The "dpId" of a candidate; empty when it has none.
std::string paramID(const Json& param) {
  return param.is_object() ? support::JsonTextMember(param, "dpId") : std::string();
}

// The list at content.<path...>, when every object on the way exists.
const Json* listAt(const Json& content, std::initializer_list<std::string_view> path) {
  // Checks the kind before each step down, so a path that meets a list or a plain value gives
  // nullptr instead of a failed member access.
  const Json* at = &content;
  for (std::string_view key : path) {
    if (!at->is_object()) return nullptr;
    at = support::JsonMember(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at->is_array() ? at : nullptr;
}

}  // namespace

std::vector<Json> collectCardDynamicParams(const Json* content) {
  std::vector<Json> out;
  if (content == nullptr) return out;
  std::set<std::string> seen;
  for (const Json* list : {listAt(*content, {"dsInfo", "config", "dynamicParameters"}),
                           listAt(*content, {"meta", "chartMain", "props", "dynamicParameters"})}) {
    if (list == nullptr) continue;
    for (const Json& p : *list) {
      std::string id = paramID(p);
      // The insert both tests and records the id, so the declaration under "dsInfo" hides a later
      // one with the same id under "meta".
      if (id.empty() || !seen.insert(id).second) continue;
      out.push_back(p);
    }
  }
  return out;
}

// Duplicates inside a single list are dropped too, because both lists share one `seen` set.
std::vector<Json> mergeDynamicParams(const std::vector<Json>& first, const std::vector<Json>& second) {
  std::vector<Json> out;
  std::set<std::string> seen;
  for (const std::vector<Json>* list : {&first, &second}) {
    for (const Json& p : *list) {
      std::string id = paramID(p);
      if (id.empty() || !seen.insert(id).second) continue;
      out.push_back(p);
    }
  }
  return out;
}

// Each object has the members validateDynamicParam asks for, so a built-in parameter passes that
// check.
std::vector<Json> builtinDynamicParams() {
  auto param = [](const char* id, const char* name) {
    return Json{
        {"dpId", id}, {"name", name}, {"valueType", "DATE"}, {"defaultValue", ""}, {"optionValue", Json::array()}};
  };
  return {param("DATE_RANGE_PARAM_LEFT", "开始日期参数"), param("DATE_RANGE_PARAM_RIGHT", "结束日期参数")};
}

Result<Json> resolveDynamicParam(const std::vector<Json>& candidates, std::string_view key) {
  // All ids are tried before any name, so a parameter whose name equals another's "dpId" cannot
  // take its place. An empty key would match a candidate without an id; parseDynamicParamFlag
  // refuses such keys.
  for (const Json& c : candidates) {
    if (paramID(c) == key) return c;
  }
  const Json* match = nullptr;
  int matches = 0;
  for (const Json& c : candidates) {
    const std::string* name = c.is_object() ? support::JsonStringMember(c, "name") : nullptr;
    if (name != nullptr && *name == key) {
      if (match == nullptr) match = &c;
      ++matches;
    }
  }
  if (matches > 1) {
    return support::NewError(fmt::format("动态参数名 {} 存在 {} 个匹配项，请改用 dpId=值", Quote(key), matches));
  }
  if (match == nullptr) return support::NewError(fmt::format("未找到动态参数 {}", Quote(key)));
  return *match;
}

// The loop also rejects anything that is not an object, so the "defaultValue" check below it can
// read a member directly.
Error validateDynamicParam(const Json& param, std::string_view key) {
  for (const char* name : {"dpId", "name", "valueType"}) {
    const std::string* v = param.is_object() ? support::JsonStringMember(param, name) : nullptr;
    if (v == nullptr || v->empty()) {
      return support::NewError(fmt::format("动态参数 {} 缺少必要字段 {}", Quote(key), name));
    }
  }
  if (support::JsonStringMember(param, "defaultValue") == nullptr) {
    return support::NewError(fmt::format("动态参数 {} 的 defaultValue 必须是字符串", Quote(key)));
  }
  return {};
}

Result<std::vector<Json>> queryDynamicParameters(const Runtime& rt) {
  auto body = rt.Do("GET", "/api/dynamic-parameter/query", "");
  if (!body.ok()) return body.error();
  // The reply may be JSON wrapped in a JSON string, so the wrapping comes off before parsing.
  auto decoded = support::ParseJson(unwrapEvalString(*body));
  if (!decoded.ok()) {
    return support::WrapPrefix(decoded.error(), "解析动态参数列表失败");
  }
  const Json* list = detail::replyList(*decoded);
  std::vector<Json> out;
  // A reply without a list counts as no parameters rather than a failure; the caller then reports
  // the key as not found.
  if (list == nullptr) return out;
  for (const Json& p : *list) {
    if (p.is_object()) out.push_back(p);
  }
  return out;
}

Result<std::vector<Json>> buildCardDynamicParams(const Runtime& rt, const std::vector<std::string>& texts,
                                                 const Json* content, const std::vector<Json>& extra,
                                                 bool allowServerQuery) {
  std::vector<Json> result;
  if (texts.empty()) return result;

  std::vector<std::pair<std::string, std::string>> keys;
  std::set<std::string> seenKeys;
  for (const std::string& text : texts) {
    auto parsed = parseDynamicParamFlag(text);
    if (!parsed.ok()) return parsed.error();
    // Catches only the same key written twice; two different keys for one parameter are found
    // later, once their ids are known.
    if (!seenKeys.insert(parsed->first).second) {
      return support::NewError(fmt::format("动态参数 {} 被重复指定，请只保留一个", Quote(parsed->first)));
    }
    keys.push_back(std::move(*parsed));
  }

  const std::vector<Json> own = collectCardDynamicParams(content);
  // Precedence is the card's own declarations, then `extra`, then the built-in ones: a card that
  // declares DATE_RANGE_PARAM_LEFT itself keeps its own version.
  std::vector<Json> candidates = mergeDynamicParams(mergeDynamicParams(own, extra), builtinDynamicParams());

  if (allowServerQuery && own.empty()) {
    bool missing = false;
    for (const auto& [key, value] : keys) {
      // An ambiguous name counts as missing here too. Merging only adds candidates, so it stays
      // ambiguous unless the server lists a "dpId" equal to the key.
      if (!resolveDynamicParam(candidates, key).ok()) {
        missing = true;
        break;
      }
    }
    if (missing) {
      auto server = queryDynamicParameters(rt);
      if (!server.ok()) return support::WrapPrefix(server.error(), "查询动态参数失败");
      // The existing candidates go first, so the server's list cannot replace any of them.
      candidates = mergeDynamicParams(candidates, *server);
    }
  }

  std::map<std::string, std::string> keyByID;  // dpId -> the key that named it first
  for (const auto& [key, value] : keys) {
    auto param = resolveDynamicParam(candidates, key);
    if (!param.ok()) return param.error();
    std::string id = paramID(*param);
    // With a parameter p1 named "Start", the texts "Start=1" and "p1=2" pass the earlier duplicate
    // check but meet here, since both resolve to p1.
    if (auto earlier = keyByID.find(id); earlier != keyByID.end()) {
      return support::NewError(fmt::format("动态参数 {} 和 {} 指向同一个 dpId {}，请只保留一个", Quote(earlier->second),
                                           Quote(key), Quote(id)));
    }
    keyByID.emplace(id, key);
    (*param)["defaultValue"] = value;
    // Validation follows the overwrite, so a declaration whose own default is absent or not a text
    // is still accepted; what can fail here is an empty or non-text "dpId", "name" or "valueType".
    if (Error err = validateDynamicParam(*param, key)) return err;
    result.push_back(std::move(*param));
  }
  return result;
}

}  // namespace tessvar::cmdcore::card
