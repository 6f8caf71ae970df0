// `insight inspect`: how a page's insight is set up — switched on or not,
// its analysis approaches, and the LLM configuration it uses (its own, or
// the system default of the insight feature).
#include <ostream>

#include <fmt/format.h>

#include "commands/common/apifetch.h"
#include "commands/insight/internal.h"
#include "support/json.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::insight {

using support::Error;
using support::Json;
using support::OrderedJson;
using support::Quote;
using support::Result;

namespace {

// Matched against "featureCode" in the defaults list without regard to case or surrounding blanks.
constexpr std::string_view kInsightFeatureCode = "intelligent_insight";
// Stands in for an empty configuration name, in the text output and in the raw JSON alike.
constexpr std::string_view kInsightUnsetName = "未设置";

// The JSON value an answer carries: a body that is one JSON string is read
// inside; of an object its "response", else its "data", else the whole; an
// empty value or null is nothing (nullopt).
Result<std::optional<Json>> decodeInsightAPIResponse(std::string_view body) {
  // Trimming comes after the unwrapping, so a JSON string holding only blanks also counts as an
  // empty answer further down.
  std::string text = support::TrimmedCopy(unwrapEvalString(body));
  auto parsed = support::ParseJson(text);
  if (parsed.ok() && parsed->is_object()) {
    // The order decides: when "response" is there, "data" is not looked at, even if "response" is
    // null. So {"response":null,"data":[1]} gives nullopt, while {"data":[1]} gives the array.
    for (const char* key : {"response", "data"}) {
      if (const Json* member = support::JsonMember(*parsed, key)) {
        if (member->is_null()) return std::optional<Json>();
        return std::optional<Json>(*member);
      }
    }
  }
  // Has to come before the parse error is returned, so that an empty body reads as "nothing
  // configured" and not as malformed JSON.
  if (text.empty() || text == "null") return std::optional<Json>();
  if (!parsed.ok()) return parsed.error();
  return std::optional<Json>(std::move(*parsed));
}

// Text members of one record; null leaves the member empty, another kind
// fails the decoding.
Result<std::map<std::string, std::string>> decodeInsightRecord(const Json& value,
                                                               const std::vector<std::string_view>& keys) {
  std::map<std::string, std::string> out;
  if (value.is_null()) return out;
  if (!value.is_object()) return support::NewError(fmt::format("无法将 JSON {} 解析为对象", value.type_name()));
  for (std::string_view key : keys) {
    const Json* member = support::JsonMember(value, key);
    if (member == nullptr || member->is_null()) continue;
    if (!member->is_string()) {
      return support::NewError(fmt::format("字段 {} 应为字符串，实际为 JSON {}", key, member->type_name()));
    }
    out[std::string(key)] = member->get<std::string>();
  }
  return out;
}

// A list of records; nothing, or a null list, is an empty list.
Result<std::vector<std::map<std::string, std::string>>> decodeInsightRecordList(
    const std::optional<Json>& value, const std::vector<std::string_view>& keys) {
  std::vector<std::map<std::string, std::string>> out;
  if (!value) return out;
  if (!value->is_array()) return support::NewError(fmt::format("无法将 JSON {} 解析为数组", value->type_name()));
  for (const Json& item : *value) {
    // A null item still adds an empty record, while one item of a wrong kind fails the whole list;
    // no partial list is returned.
    auto record = decodeInsightRecord(item, keys);
    if (!record.ok()) return record.error();
    out.push_back(std::move(*record));
  }
  return out;
}

// The LLM configuration as it is shown. LLMConfigID is empty when the feature has no default
// either; Name and DisplayName are never empty once newInsightLLMConfig has built the value.
struct insightLLMConfig {
  std::string LLMConfigID;
  std::string Name;
  bool FollowSystemDefault = false;
  std::string DisplayName;
};

// Trims both values and derives DisplayName from the name. With an empty id, an empty name and
// followDefault true, Name becomes "未设置" and DisplayName "跟随系统默认（未设置）".
insightLLMConfig newInsightLLMConfig(std::string_view id, std::string_view name, bool followDefault) {
  insightLLMConfig c;
  c.LLMConfigID = support::TrimmedCopy(id);
  c.Name = support::TrimmedCopy(name);
  // Must run before DisplayName is built, which would otherwise show empty brackets.
  if (c.Name.empty()) c.Name = kInsightUnsetName;
  c.FollowSystemDefault = followDefault;
  c.DisplayName = followDefault ? fmt::format("跟随系统默认（{}）", c.Name) : c.Name;
  return c;
}

// Finds the system default in two requests: the feature defaults give the configuration id for the
// insight feature, then the configuration list gives that id its name. pageName is the name from
// the page's own record and serves only when the list has no entry for the id. pageID is used just
// for the error messages.
Result<insightLLMConfig> loadInsightDefaultLLMConfig(const Context& ctx, const Limits& limits,
                                                     const std::string& pageID, const std::string& pageName) {
  const std::string quoted = Quote(pageID);
  auto body = fetchInsightAPIData(ctx, limits, "GET", "/api/llm-config/feature-default/list", "");
  if (!body.ok())
    return support::WrapPrefix(body.error(), fmt::format("读取仪表板 {} 的默认 LLM 配置关系失败", quoted));
  auto value = decodeInsightAPIResponse(*body);
  // A decoding error is carried over into the list's result, so a body that is not JSON and a list
  // of the wrong shape end in the same message below.
  auto defaults = value.ok() ? decodeInsightRecordList(*value, {"featureCode", "llmConfigId"})
                             : Result<std::vector<std::map<std::string, std::string>>>(value.error());
  if (!defaults.ok()) {
    return support::WrapPrefix(defaults.error(), fmt::format("解析仪表板 {} 的默认 LLM 配置关系失败", quoted));
  }

  std::string defaultID;
  for (auto& d : *defaults) {
    if (support::EqualFold(support::TrimSpace(d["featureCode"]), kInsightFeatureCode)) {
      defaultID = support::TrimmedCopy(d["llmConfigId"]);
      // The first entry for the feature decides, even when its id is blank; later entries for the
      // same feature are not consulted.
      break;
    }
  }
  // Without a default id there is nothing to look up, so the second request is skipped and
  // pageName is dropped: the result shows as unset.
  if (defaultID.empty()) return newInsightLLMConfig("", "", true);

  body = fetchInsightAPIData(ctx, limits, "GET", "/api/llm-config/list", "");
  if (!body.ok()) return support::WrapPrefix(body.error(), fmt::format("读取仪表板 {} 的 LLM 配置列表失败", quoted));
  value = decodeInsightAPIResponse(*body);
  auto configs = value.ok() ? decodeInsightRecordList(*value, {"llmConfigId", "name"})
                            : Result<std::vector<std::map<std::string, std::string>>>(value.error());
  if (!configs.ok()) {
    return support::WrapPrefix(configs.error(), fmt::format("解析仪表板 {} 的 LLM 配置列表失败", quoted));
  }
  std::string name = pageName;
  for (auto& c : *configs) {
    // Unlike the feature code, ids are compared with case; defaultID was trimmed above, so only
    // the listed id needs trimming here.
    if (support::TrimSpace(c["llmConfigId"]) == defaultID) {
      // A listed configuration with a blank name replaces pageName as well, and is then shown as
      // "未设置".
      name = support::TrimmedCopy(c["name"]);
      break;
    }
  }
  return newInsightLLMConfig(defaultID, name, true);
}

// Asks for the configuration bound to the page first and turns to the system default only when the
// page has none. pageSegment is the escaped id for the request path, pageID the readable one for
// messages.
Result<insightLLMConfig> loadInsightLLMConfig(const Context& ctx, const Limits& limits, const std::string& pageID,
                                              const std::string& pageSegment) {
  const std::string quoted = Quote(pageID);
  auto body = fetchInsightAPIData(ctx, limits, "GET", "/api/llm-config/resource/" + pageSegment, "");
  if (!body.ok()) return support::WrapPrefix(body.error(), fmt::format("读取仪表板 {} 的 LLM 配置失败", quoted));
  auto value = decodeInsightAPIResponse(*body);
  // An answer of nothing becomes a null value, which decodes to an empty record; both members then
  // read as empty and the default is loaded instead of an error being raised.
  auto own = value.ok() ? decodeInsightRecord(value->value_or(Json()), {"llmConfigId", "name"})
                        : Result<std::map<std::string, std::string>>(value.error());
  if (!own.ok()) return support::WrapPrefix(own.error(), fmt::format("解析仪表板 {} 的 LLM 配置失败", quoted));
  const std::string id = support::TrimmedCopy((*own)["llmConfigId"]);
  const std::string name = support::TrimmedCopy((*own)["name"]);
  // A page follows the system default when its id is blank or exactly "default" in lower case. An
  // id such as "c1" ends the search here with no further request.
  if (!id.empty() && id != "default") return newInsightLLMConfig(id, name, false);
  return loadInsightDefaultLLMConfig(ctx, limits, pageID, name);
}

// Writes the collected data once, as JSON with --raw and as Markdown-like text otherwise. It makes
// no requests and cannot fail, so whatever needs checking has to be done before the call.
void printInsightInspectResult(const Context& ctx, std::ostream& out, const insightPageContext& page,
                               const insightPageSettings& settings, const insightLLMConfig& llm) {
  if (ctx.flags().raw) {
    // The ordered JSON type keeps members in the order they are inserted, so the order of the
    // assignments below is the order of the output.
    OrderedJson analyses = OrderedJson::array();
    for (const insightAnalysis& a : settings.Analyses) {
      OrderedJson item = OrderedJson::object();
      item["id"] = a.ID;
      item["name"] = a.Name;
      analyses.push_back(std::move(item));
    }
    OrderedJson prompt = OrderedJson::object();
    prompt["enabled"] = settings.Enabled;
    prompt["analysis"] = std::move(analyses);
    OrderedJson config = OrderedJson::object();
    // The raw form keeps this member even when the id is empty, whereas the text form leaves out
    // its line; a script can rely on the key being there.
    config["llmConfigId"] = llm.LLMConfigID;
    config["name"] = llm.Name;
    config["followSystemDefault"] = llm.FollowSystemDefault;
    config["displayName"] = llm.DisplayName;
    OrderedJson result = OrderedJson::object();
    result["pageId"] = page.PageID;
    result["pageType"] = page.PageType;
    result["promptSetting"] = std::move(prompt);
    result["llmConfig"] = std::move(config);
    out << support::WriteJsonIndent(result) << "\n";
    return;
  }
  std::string text = "# 仪表板智能洞察配置\n\n";
  text += fmt::format("- 页面 ID: {}\n", page.PageID);
  text += fmt::format("- 页面类型: {}\n", page.PageType);
  text += fmt::format("- 已开启: {}\n", settings.Enabled ? "true" : "false");
  text += fmt::format("- LLM 配置: {}\n", llm.DisplayName);
  if (!llm.LLMConfigID.empty()) text += fmt::format("- LLM 配置 ID: {}\n", llm.LLMConfigID);
  text += fmt::format("- LLM 配置名称: {}\n", llm.Name);
  text += "\n## 分析思路\n";
  for (const insightAnalysis& a : settings.Analyses) text += fmt::format("\n- ID: {}\n  名称: {}\n", a.ID, a.Name);
  if (settings.Analyses.empty()) text += "\n- 无\n";
  writeInsightText(out, text);
}

// Loads the page, checks its type, then loads the settings and the LLM configuration. Printing
// waits until all of them succeeded, so a failure leaves no partial output, and each error gets
// the same prefix.
Error runInsightInspect(const Context& ctx, const Limits& limits, std::ostream& out, const std::string& arg) {
  auto inspectFailed = [](const Error& err) { return support::WrapPrefix(err, "仪表板洞察检查失败"); };
  auto page = loadInsightPageContext(ctx, limits, arg);
  if (!page.ok()) return inspectFailed(page.error());
  // Checked before the settings and LLM requests, so an unsupported page type costs no further
  // calls. An Error converts to true when it holds a failure.
  if (Error err = validateInsightPageType(*page)) return inspectFailed(err);
  auto settings = loadInsightPageSettings(ctx, limits, *page);
  if (!settings.ok()) return inspectFailed(settings.error());
  auto llm = loadInsightLLMConfig(ctx, limits, page->PageID, page->PageSegment);
  if (!llm.ok()) return inspectFailed(llm.error());
  printInsightInspectResult(ctx, out, *page, *settings, *llm);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newInsightInspectCmd(const Context& ctx, const Limits& limits) {
  auto cmd = std::make_unique<cli::Command>("inspect <pg_id>", "查看仪表板智能洞察配置");
  cmd->longHelp =
      "查看普通仪表板的智能洞察开关、分析思路 ID/名称和 LLM 配置。\n\n"
      "筛选器列表、配置和可选值不在此命令中输出，请使用 tessvar page get 或 tessvar card get 查看。";
  cmd->args = cli::ExactArgs(1);
  // ctx and limits are captured by value because the handler runs after this builder has returned
  // and its reference parameters may be gone. ExactArgs(1) above is what lets the handler take
  // args.at(0).
  cmd->run = [ctx, limits](cli::Command& self, const std::vector<std::string>& args) -> Error {
    return runInsightInspect(ctx, limits, self.Out(), args.at(0));
  };
  return cmd;
}

}  // namespace tessvar::commands::insight
