/*
 * Works out selector defaults that a page does not store as a final value by asking the server for
 * them, and caches each result by cdId. collectSelectorCascadeParents turns the page's cards into
 * a child-to-parents map, which the resolver then follows upstream. prepare settles stored
 * defaults locally and sends the others in batches, parents before children, because a request
 * carries the parents' values as filters and parameters. evaluateFirstPickBatch depends on that
 * order through upstreamFilters, which reads parents from the cache alone. The cache lasts as long
 * as the resolver, so a later prepare or resolve skips selectors already settled.
 */
#include "cmdcore/card/selectors/firstpick.h"

#include <deque>

#include <fmt/format.h>

#include "cmdcore/card/dynamic/dynparam.h"
#include "cmdcore/card/shared/json_member.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::card {

using support::Error;
using support::Json;
using support::Quote;
using support::Result;

namespace {

// Gate for both the server evaluation and the cascade: a TREE_SELECTOR or MERGE_SELECTOR is not
// sent for evaluation, and as the parent of an evaluated selector it makes upstreamFilters fail.
bool fpEvaluableType(const Json& card) {
  std::string type = pageCardType(card);
  return type == "SELECTOR" || type == "CUSTOM_SELECTOR";
}

// The named selector's error: "选择器 "<name>": <cause>".
Error fpSelectorError(const Json& card, const Error& cause) {
  return support::WrapPrefix(cause, fmt::format("选择器 {}", Quote(selectorDisplayName(card))));
}

// The "fdType" of content."source"."field" when that field is `fdID`.
std::string fpSourceFieldType(const Json& content, const std::string& fdID) {
  // The fdId has to match, otherwise the type would belong to some other field. An empty result
  // lets the caller try its next source.
  const Json* source = support::JsonObjectMember(content, "source");
  const Json* field = source ? support::JsonObjectMember(*source, "field") : nullptr;
  if (field == nullptr || !support::JsonStringMember(*field, "fdId") || support::JsonTextMember(*field, "fdId") != fdID)
    return {};
  return support::JsonTextMember(*field, "fdType");
}

}  // namespace

selectorCascadeParents collectSelectorCascadeParents(const std::vector<Json>& cards) {
  // Only selectors of this page that have a cdId can become children, so chart cards named as
  // targets drop out below.
  std::set<std::string> selectorIDs;
  for (const Json& card : cards) {
    if (isPageSelectorCard(card) && !support::JsonTextMember(card, "cdId").empty())
      selectorIDs.insert(support::JsonTextMember(card, "cdId"));
  }
  selectorCascadeParents parents;
  for (const Json& p : cards) {
    if (!isPageSelectorCard(p)) continue;
    const std::string pID = support::JsonTextMember(p, "cdId");
    std::vector<std::string> downstream;
    std::set<std::string> seen;
    // The one door into `downstream`: it drops ids that are not selectors, the selector itself
    // (which would otherwise wait for its own value) and repeats, so a child linked both by
    // targetCdIds and by a column mapping gets this parent once.
    auto add = [&](const std::string& id) {
      if (selectorIDs.count(id) && id != pID && seen.insert(id).second) downstream.push_back(id);
    };
    const Json* asFilter = selectorAsFilter(p);
    if (asFilter != nullptr) {
      if (const Json* ids = support::JsonListMember(*asFilter, "targetCdIds")) {
        for (const Json& id : *ids) {
          if (id.is_string()) add(id.get<std::string>());
        }
      }
      if (const Json* mappings = support::JsonListMember(*asFilter, "columnMappings")) {
        for (const Json& mapping : *mappings) {
          const Json* fields = support::JsonListMember(mapping, "targetFields");
          if (fields == nullptr) continue;
          for (const Json& field : *fields) {
            if (support::JsonStringMember(field, "cdId")) add(support::JsonTextMember(field, "cdId"));
          }
        }
      }
    }
    // A parameter selector also feeds the selectors whose content uses the same dpId, even when no
    // asFilter setting names them.
    const Json& content = selectorContent(p);
    if (support::EqualFold(support::JsonTextMember(content, "selectorType"), "PARAMETER")) {
      const Json* parameter = support::JsonObjectMember(content, "parameter");
      std::string dpID = parameter ? support::JsonTextMember(*parameter, "dpId") : std::string();
      if (!dpID.empty()) {
        for (const Json& other : cards) {
          if (!isPageSelectorCard(other)) continue;
          const Json& otherContent = selectorContent(other);
          for (const Json& param : collectCardDynamicParams(&otherContent)) {
            if (support::JsonTextMember(param, "dpId") == dpID) {
              add(support::JsonTextMember(other, "cdId"));
              break;
            }
          }
        }
      }
    }
    // Inverts the links: when P1 and P2 both point at C, the entry of C becomes [P1, P2], in page
    // order.
    for (const std::string& id : downstream) parents[id].push_back(p);
  }
  return parents;
}

// FIRST_PICK goes to the server even with a stored value, MAX only when its value is absent, null
// or []. So MAX with ["7"] is read locally, and so is a default that is not an object, such as a
// macro name or a plain list.
bool selectorNeedsRuntimeDefault(const Json& card, const Json& content) {
  if (!fpEvaluableType(card)) return false;
  const Json* dv = support::JsonObjectMember(content, "defaultValue");
  if (dv == nullptr) return false;
  std::string valueType = support::ToUpper(support::JsonTextMember(*dv, "valueType"));
  if (valueType == "FIRST_PICK") return true;
  if (valueType != "MAX") return false;
  const Json* value = support::JsonMember(*dv, "value");
  return value == nullptr || value->is_null() || (value->is_array() && value->empty());
}

const std::vector<Json>& selectorDefaultResolver::parentsOf(const Json& card) const {
  // Handed out by reference for selectors without parents, so it has to outlive the call.
  static const std::vector<Json> none;
  auto it = cascadeParents_.find(support::JsonTextMember(card, "cdId"));
  return it == cascadeParents_.end() ? none : it->second;
}

Error selectorDefaultResolver::prepare(const std::vector<Json>& cards) {
  // 1. Walk upstream, first in first out.
  std::deque<Json> queue(cards.begin(), cards.end());
  // Stops repeats, and with them an endless walk when selectors point at each other; such a loop
  // is reported in step 3.
  std::set<std::string> taken;
  std::vector<Json> pending;
  while (!queue.empty()) {
    Json card = std::move(queue.front());
    queue.pop_front();
    const std::string id = support::JsonTextMember(card, "cdId");
    if (!taken.insert(id).second) continue;
    // Settled by an earlier call, so its parents need no second walk.
    if (resolved_.count(id)) continue;
    const Json& content = selectorContent(card);
    if (selectorNeedsRuntimeDefault(card, content)) {
      // Parents are queued only for server defaults, since a stored default does not depend on
      // them. They are looked up before the move, after which neither `card` nor `content` may be
      // read.
      for (const Json& parent : parentsOf(card)) queue.push_back(parent);
      pending.push_back(std::move(card));
      continue;
    }
    auto value = resolveSelectorDefaultValue(content);
    if (!value.ok()) return fpSelectorError(card, value.error());
    // A default that is not effective is stored too, so that children can tell a parent without a
    // value from one not resolved yet.
    resolved_[id] = std::move(*value);
  }

  // 2. Cap, before any request.
  if (pending.size() > kMaxRuntimeSelectors) {
    return support::NewError(fmt::format("需要运行态求值的选择器过多（{} 个，上限 {}），请检查页面级联配置",
                                         pending.size(), kMaxRuntimeSelectors));
  }

  // 3. Passes: every selector whose parents are all known goes in one batch.
  while (!pending.empty()) {
    // Example: A has a stored default, B has A as parent and C has B, both with server defaults.
    // Seeding C leaves C and B pending; the first pass sends B, the second sends C.
    std::vector<Json> ready;
    std::vector<Json> waiting;
    for (Json& card : pending) {
      bool known = true;
      for (const Json& parent : parentsOf(card)) {
        if (!resolved_.count(support::JsonTextMember(parent, "cdId"))) known = false;
      }
      (known ? ready : waiting).push_back(std::move(card));
    }
    // Each parent is by now either resolved or pending, so a pass with nothing ready means that
    // the waiting selectors depend on one another or on such a loop. Without this exit the outer
    // loop would not end.
    if (ready.empty()) {
      std::vector<std::string> names;
      for (const Json& card : waiting) names.push_back(selectorDisplayName(card));
      return support::NewError("选择器级联存在循环依赖，无法确定求值顺序: " + support::Join(names, ", "));
    }
    // Success stores a value for each ready selector, which is what lets the next pass advance.
    if (Error err = evaluateFirstPickBatch(ready)) return err;
    pending = std::move(waiting);
  }
  return {};
}

Result<selectorDefaultValue> selectorDefaultResolver::resolve(const Json& card) {
  const std::string id = support::JsonTextMember(card, "cdId");
  if (auto it = resolved_.find(id); it != resolved_.end()) return it->second;
  // Seeds a single card, so a server default that was not prepared before costs requests of its
  // own. Callers with several selectors do better to prepare them together first.
  if (Error err = prepare({card})) return err;
  if (auto it = resolved_.find(id); it != resolved_.end()) return it->second;
  return support::NewError("选择器默认值未能解析");
}

Result<selectorDefaults> selectorDefaultResolver::upstreamFilters(const Json& card, const Json& content) {
  selectorDefaults out;
  const std::string cardID = support::JsonTextMember(card, "cdId");
  for (const Json& parent : parentsOf(card)) {
    const std::string name = selectorDisplayName(parent);
    if (!fpEvaluableType(parent)) {
      return support::NewError(fmt::format("级联上游选择器 {} 类型 {} 暂不支持", Quote(name), pageCardType(parent)));
    }
    // The child selector takes the role of the target card: its content is searched for matching
    // fields and parameters, and its cdId is the one the parent's mappings must name.
    selectorAssociation assoc = selectorAssociationForCard(parent, {&content}, cardID);
    if (assoc.incomplete) {
      return support::NewError(
          fmt::format("级联上游选择器 {} 缺少指向本选择器的 columnMappings.targetFields", Quote(name)));
    }
    if (!assoc.unsupportedMapping.empty()) {
      return support::NewError(
          fmt::format("级联上游选择器 {} 的 {} 映射暂不支持", Quote(name), assoc.unsupportedMapping));
    }
    if (assoc.targets.empty()) continue;
    auto it = resolved_.find(support::JsonTextMember(parent, "cdId"));
    if (it == resolved_.end()) return support::NewError(fmt::format("级联上游选择器 {} 尚未解析", Quote(name)));
    const selectorDefaultValue& value = it->second;
    const Json& parentContent = selectorContent(parent);
    // A parent without a value adds no filter, as if it were left empty. When canClear is
    // explicitly false it cannot be empty, so there is no state to evaluate the child against and
    // the run ends.
    if (!value.effective) {
      const Json* props = support::JsonObjectMember(parentContent, "props");
      if (props && support::JsonBoolMember(*props, "canClear") == std::optional<bool>(false)) {
        return support::NewError(fmt::format("级联上游必填选择器 {} 没有可确定的默认值", Quote(name)));
      }
      continue;
    }
    std::vector<Json> targets;
    // Fills a missing fdType on a copy, from the child's source field first and then from the
    // parent's, provided the fdId is the same. A type found here goes before the field type table,
    // which the builder consults only for a type still blank.
    for (const Json& target : assoc.targets) {
      Json t = target;
      if (support::IsBlank(support::JsonTextMember(t, "fdType")) && support::JsonTextMember(t, "dpId").empty()) {
        const std::string fdID = support::JsonTextMember(t, "fdId");
        std::string type = fpSourceFieldType(content, fdID);
        if (support::IsBlank(type)) type = fpSourceFieldType(parentContent, fdID);
        if (!support::IsBlank(type)) t["fdType"] = type;
      }
      targets.push_back(std::move(t));
    }
    // The resolved value is passed separately, because for a server default `parentContent` still
    // holds what the page stored.
    auto built = buildSelectorDefaultsForTargets(parent, parentContent, targets, &content, fieldTypes_, value);
    if (!built.ok()) return support::WrapPrefix(built.error(), fmt::format("级联上游选择器 {}", Quote(name)));
    for (auto& f : built->filters) out.filters.push_back(std::move(f));
    for (auto& p : built->dynamicParams) out.dynamicParams.push_back(std::move(p));
  }
  return out;
}

Error selectorDefaultResolver::evaluateFirstPickBatch(const std::vector<Json>& cards) {
  Json infos = Json::array();
  for (const Json& card : cards) {
    const Json& content = selectorContent(card);
    // Needs the parents in the cache already; a call ahead of them ends with the "尚未解析" error.
    auto upstream = upstreamFilters(card, content);
    if (!upstream.ok()) return fpSelectorError(card, upstream.error());
    Json info = Json::object();
    info["cdId"] = support::JsonTextMember(card, "cdId");
    const Json* source = support::JsonObjectMember(content, "source");
    // The dsId of the source wins over the one on the content. When both are blank the key is left
    // out of the request instead of being sent empty.
    std::string dsID = source ? support::JsonTextMember(*source, "dsId") : std::string();
    if (support::IsBlank(dsID)) dsID = support::JsonTextMember(content, "dsId");
    if (!support::IsBlank(dsID)) info["dsId"] = dsID;
    if (!upstream->filters.empty()) info["filters"] = upstream->filters;
    if (!upstream->dynamicParams.empty()) info["dynamicParams"] = upstream->dynamicParams;
    infos.push_back(std::move(info));
  }

  auto body = rt_.Do("POST", "/api/page/first-pick", support::WriteJson(Json{{"selectInfos", std::move(infos)}}));
  if (!body.ok()) return support::WrapPrefix(body.error(), "运行态求值选择器默认值失败");
  auto reply = support::ParseJson(unwrapEvalString(*body));
  if (!reply.ok()) return support::WrapPrefix(reply.error(), "解析 first-pick 响应失败");

  const Json* items = detail::replyList(*reply);
  // The pointers lead into `reply`, which must stay alive and unchanged until the loop below is
  // done. Items without a defaultValue object are skipped and so count as unanswered.
  std::map<std::string, const Json*> byID;
  if (items != nullptr) {
    for (const Json& item : *items) {
      const Json* itemContent = support::JsonObjectMember(item, "content");
      const Json* dv = itemContent ? support::JsonObjectMember(*itemContent, "defaultValue") : nullptr;
      if (dv != nullptr) byID[support::JsonTextMember(item, "cdId")] = dv;
    }
  }

  for (const Json& card : cards) {
    // Answers are matched by cdId and not by position, and one missing answer fails the batch.
    auto it = byID.find(support::JsonTextMember(card, "cdId"));
    if (it == byID.end()) {
      return support::NewError(
          fmt::format("选择器 {}: 服务端未返回该选择器的运行态默认值", Quote(selectorDisplayName(card))));
    }
    // Works on a copy and lays only three keys of the answer over the stored default; valueType,
    // granularity and the rest stay as the page has them. For FIRST_PICK and MAX an answer with a
    // null value thus replaces a stored one and gives a default that is not effective.
    Json content = selectorContent(card);
    const Json* stored = support::JsonObjectMember(content, "defaultValue");
    Json dv = stored ? *stored : Json::object();
    for (const char* key : {"value", "displayValue", "dvt"}) {
      if (auto m = it->second->find(key); m != it->second->end()) dv[key] = *m;
    }
    content["defaultValue"] = std::move(dv);
    auto value = resolveSelectorDefaultValue(content);
    if (!value.ok()) return fpSelectorError(card, value.error());
    resolved_[support::JsonTextMember(card, "cdId")] = std::move(*value);
    runtimeSelectors_.push_back(selectorDisplayName(card));
  }
  return {};
}

}  // namespace tessvar::cmdcore::card
