/*
 * Generates insights for a dashboard page or for one card on it, and builds the `insight` command
 * group. Both commands first parse their options locally, then load the page as a map from card id
 * to card type and check the request against it; only when these checks pass is the generate call
 * sent. A page run also reads the page's insight settings, which a card run does not. The requests
 * share one fetch helper with a time limit per request, and generate failures are turned into
 * advice according to their HTTP status, business status or time-out. Results are printed as plain
 * text when the answer has the expected shape and as JSON otherwise.
 */
#include "commands/insight/insight.h"

#include <ostream>

#include <fmt/format.h>

#include "apiclient/api_error.h"
#include "cmdcore/runtime.h"
#include "commands/common/apifetch.h"
#include "commands/insight/internal.h"
#include "http/http.h"
#include "support/context.h"
#include "support/encoding.h"
#include "support/json.h"
#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::insight {

using support::Error;
using support::Json;
using support::OrderedJson;
using support::Quote;
using support::Result;

namespace {

// Compared exactly with pgType and cdType from the page's JSON, and also quoted in the messages
// that refuse other types.
constexpr std::string_view kInsightPageType = "PAGE";
constexpr std::string_view kInsightCardType = "INTELLIGENT_INSIGHT";

// One preset of a page selector, in command-line order of its values.
struct insightSelectorValue {
  // Unique within one parsed list: a repeated id adds to DefaultValue instead of making a second
  // entry.
  std::string SelectorID;
  std::vector<std::string> DefaultValue;
};

// Turns the --selector texts into presets, grouped by id in order of first appearance: "a=1",
// "b=2", "a=3" become a with [1, 3] and b with [2]. One bad text fails the whole list. No request
// is made, so it can run ahead of the page lookup.
Result<std::vector<insightSelectorValue>> parseInsightSelectorValues(const std::vector<std::string>& texts) {
  std::vector<insightSelectorValue> presets;
  std::map<std::string, size_t> index;
  for (const std::string& text : texts) {
    // Only the first '=' separates, so "region=a=b" gives the id "region" and the value "a=b".
    const size_t eq = text.find('=');
    std::string id, value;
    if (eq != std::string::npos) {
      id = support::TrimmedCopy(std::string_view(text).substr(0, eq));
      value = support::TrimmedCopy(std::string_view(text).substr(eq + 1));
    }
    // A text without '=' leaves both parts empty and is caught here too, together with "a=" and
    // "=1".
    if (id.empty() || value.empty()) {
      return support::NewError(fmt::format("无效的 --selector {}，格式应为 <selector_id>=<value>", Quote(text)));
    }
    // The index holds positions, not pointers, because presets may reallocate as it grows. For a
    // new id the stored position is the size before the push, which is where the entry lands; for
    // a known id emplace changes nothing and returns the old position.
    auto [it, added] = index.emplace(id, presets.size());
    if (added) presets.push_back({id, {}});
    presets[it->second].DefaultValue.push_back(std::move(value));
  }
  return presets;
}

// Tells two mistakes apart: a card that the page's answer does not list, and one that is listed
// with another type. The second message names the actual type, so the user can see which kind of
// card was picked.
Error validateInsightCard(const insightPageContext& page, const std::string& cardID) {
  auto it = page.CardTypes.find(cardID);
  if (it == page.CardTypes.end()) {
    return support::NewError(fmt::format("仪表板 {} 中不存在或当前用户不可见卡片 {}，请确认 --page-id 与 cdId 匹配",
                                         Quote(page.PageID), Quote(cardID)));
  }
  if (it->second != kInsightCardType) {
    return support::NewError(fmt::format("卡片 {} 不是智能洞察卡片：仅支持 cdType={}，当前 cdType={}", Quote(cardID),
                                         kInsightCardType, it->second));
  }
  return {};
}

// Each preset must name a card on this page whose type is one of the four selector types. The
// first one that fails ends the check; an empty list passes.
Error validateInsightSelectorValues(const insightPageContext& page, const std::vector<insightSelectorValue>& presets) {
  static constexpr std::string_view kSelectorTypes[] = {"SELECTOR", "TREE_SELECTOR", "MERGE_SELECTOR",
                                                        "CUSTOM_SELECTOR"};
  for (const insightSelectorValue& preset : presets) {
    auto it = page.CardTypes.find(preset.SelectorID);
    if (it == page.CardTypes.end()) {
      return support::NewError(
          fmt::format("仪表板 {} 中不存在筛选器 {}", Quote(page.PageID), Quote(preset.SelectorID)));
    }
    bool selector = false;
    for (std::string_view t : kSelectorTypes) selector = selector || it->second == t;
    if (!selector) {
      return support::NewError(
          fmt::format("卡片 {} 不是页面筛选器（cdType={}）", Quote(preset.SelectorID), it->second));
    }
  }
  return {};
}

// Passes when no analysis was asked for. Otherwise an exact match on id or name is needed, case
// included. runInsightPage refuses the two options together, so at most one of them is set here.
Error validateInsightAnalysis(const std::string& pageID, const std::vector<insightAnalysis>& analyses,
                              const std::string& analysisID, const std::string& analysisName) {
  if (analysisID.empty() && analysisName.empty()) return {};
  for (const insightAnalysis& a : analyses) {
    // The emptiness tests matter because a settings entry may itself lack an id or a name; an
    // option that was not given must not match such an entry.
    if (!analysisID.empty() && a.ID == analysisID) return {};
    if (!analysisName.empty() && a.Name == analysisName) return {};
  }
  if (!analysisID.empty()) {
    return support::NewError(fmt::format("仪表板 {} 中不存在 analysisId={}", Quote(pageID), Quote(analysisID)));
  }
  return support::NewError(fmt::format("仪表板 {} 中不存在 analysisName={}", Quote(pageID), Quote(analysisName)));
}

// The body of both generate calls; empty members are left out.
struct insightGenerateRequest {
  // Set only for a card, whose path does not name the page. The analysis members are set only for
  // a page.
  std::string PgID;
  std::vector<insightSelectorValue> SelectorValues;
  std::string AnalysisID;
  std::string AnalysisName;
  std::string Locale;

  // Builds the JSON text. With one selector a holding 1 and 3 and nothing else set, it is
  // {"stream":false,"selectorValues":[{"selectorId":"a","defaultValue":["1","3"]}]}.
  std::string encode() const {
    OrderedJson body = OrderedJson::object();
    // Sent in every request, since printInsightResult reads the answer from one JSON document.
    body["stream"] = false;
    if (!PgID.empty()) body["pgId"] = PgID;
    if (!SelectorValues.empty()) {
      OrderedJson list = OrderedJson::array();
      for (const insightSelectorValue& v : SelectorValues) {
        OrderedJson item = OrderedJson::object();
        item["selectorId"] = v.SelectorID;
        // Stays an array even when the selector has a single value.
        item["defaultValue"] = v.DefaultValue;
        list.push_back(std::move(item));
      }
      body["selectorValues"] = std::move(list);
    }
    if (!AnalysisID.empty()) body["analysisId"] = AnalysisID;
    if (!AnalysisName.empty()) body["analysisName"] = AnalysisName;
    if (!Locale.empty()) body["locale"] = Locale;
    return support::WriteJson(body);
  }
};

// The generated text ("choices"[0]."message"."content") and a line break;
// anything else, and everything with --raw, as the server's JSON.
void printInsightResult(const Context& ctx, std::ostream& out, std::string_view body) {
  if (!ctx.flags().raw) {
    auto parsed = unwrapEvalResult(body);
    if (parsed.ok()) {
      // Kept in a local because choices, message and content all point into it.
      const Json answer = cmdcore::unwrapAPIResponse(std::move(*parsed));
      const Json* choices = support::JsonMember(answer, "choices");
      // The emptiness test has to come before front(), which is undefined on an empty array.
      if (choices != nullptr && choices->is_array() && !choices->empty() && choices->front().is_object()) {
        const Json* message = support::JsonMember(choices->front(), "message");
        const std::string* content = message != nullptr ? support::JsonStringMember(*message, "content") : nullptr;
        // Only the presence of the text counts: an empty string prints a bare line break and does
        // not fall back to the JSON.
        if (content != nullptr) {
          writeInsightText(out, *content);
          out << "\n";
          return;
        }
      }
    }
  }
  printAPIJSON(ctx, out, body);
}

// By the time of the generate call the page, and for a card run the card, has been found, so these
// two statuses are taken to mean that the server does not offer the endpoint.
bool isInsightGenerateEndpointUnavailableError(const Error& err) {
  return apiclient::IsStatusCode(err, 404) || apiclient::IsStatusCode(err, 405);
}

// Both the HTTP status and the business status must match; another 403 gets the general message,
// as a different login would not necessarily help there.
bool isInsightPATRequiredError(const Error& err) {
  return apiclient::IsStatusCode(err, 403) && apiclient::IsBusinessStatus(err, 1030);
}

// A time-out can surface as the HTTP client's own error or as a spent context deadline, so both
// are recognised.
bool isInsightTimeoutError(const Error& err) {
  return support::Is(err, http::ErrClientTimeout()) || support::Is(err, support::ErrDeadlineExceeded());
}

// These are both the noun in the messages and the key by which formatInsightGenerateError picks
// the endpoint, so callers should pass the constants and not their own text.
constexpr std::string_view kInsightKindCard = "卡片";
constexpr std::string_view kInsightKindPage = "仪表板";

// Turns a failed generate call into a message with advice, trying the specific causes first and
// ending with a general form. The ref names the ids concerned, and each variant closes with the
// text of the cause, so the server's own words are kept.
Error formatInsightGenerateError(std::string_view kind, const std::string& ref, const Error& cause) {
  const std::string text = cause.Message();
  if (isInsightGenerateEndpointUnavailableError(cause)) {
    const std::string_view endpoint = kind == kInsightKindCard ? "/api/card/{cdId}/intelligent-insight/generate"
                                                               : "/api/page/{pgId}/intelligent-insight/generate";
    return support::Wrap(
        cause, fmt::format("生成{}洞察失败（{}）：当前 BI 不支持{}智能洞察生成接口 {}，请升级 BI 后重试: {}", kind, ref,
                           kind, endpoint, text));
  }
  if (isInsightPATRequiredError(cause)) {
    return support::Wrap(cause,
                         fmt::format("生成{}洞察失败（{}）：服务端要求使用 Personal Access Token (PAT)（HTTP 403，"
                                     "业务状态 1030），请使用 PAT 登录后重试: {}",
                                     kind, ref, text));
  }
  // The message states that the resource checks have passed, which holds only because both callers
  // reach this function after their preflight. A call from an earlier step would make it untrue.
  if (isInsightTimeoutError(cause)) {
    return support::Wrap(
        cause,
        fmt::format("生成{}洞察超时（{}；资源预检已通过，请检查页面渲染、PDF 服务或 LLM 请求）: {}", kind, ref, text));
  }
  return support::Wrap(cause, fmt::format("生成{}洞察失败（{}）: {}", kind, ref, text));
}

// The values as typed; trimming and checking are left to runInsightPage.
struct insightPageOptions {
  std::vector<std::string> selectors;
  std::string analysisID;
  std::string analysisName;
  std::string locale;
};

// Has no analysis fields, since only the page command can choose one.
struct insightCardOptions {
  std::string pageID;
  std::vector<std::string> selectors;
  std::string locale;
};

// The steps go from cheap to costly: option syntax, then the page, then its settings, and last the
// generate call. The first failure stops the run, so nothing is generated for a request that
// cannot succeed.
Error runInsightPage(const Context& ctx, const Limits& limits, std::ostream& out, const insightPageOptions& o,
                     const std::string& arg) {
  auto presets = parseInsightSelectorValues(o.selectors);
  if (!presets.ok()) return presets.error();
  const std::string analysisID = support::TrimmedCopy(o.analysisID);
  const std::string analysisName = support::TrimmedCopy(o.analysisName);
  // Compared after trimming, so an option of spaces only counts as not given and causes no
  // conflict.
  if (!analysisID.empty() && !analysisName.empty()) {
    return support::NewError("--analysis-id 和 --analysis-name 不能同时使用");
  }

  // Marks failures from before the generate call, so the user can tell them from a failed
  // generation.
  auto precheck = [](const Error& err) { return support::WrapPrefix(err, "仪表板洞察预检失败"); };
  auto page = loadInsightPageContext(ctx, limits, arg);
  if (!page.ok()) return precheck(page.error());
  // Type and selectors are checked from the page already loaded, which spares the settings request
  // when either is wrong.
  if (Error err = validateInsightPageType(*page)) return precheck(err);
  if (Error err = validateInsightSelectorValues(*page, *presets)) return precheck(err);
  auto settings = loadInsightPageSettings(ctx, limits, *page);
  if (!settings.ok()) return precheck(settings.error());
  if (!settings->Enabled) {
    // There is no underlying error to wrap here, so the prefix of precheck is written out; the two
    // texts should stay alike.
    return support::NewError(fmt::format("仪表板洞察预检失败: 仪表板 {} 未开启智能洞察", Quote(page->PageID)));
  }
  if (Error err = validateInsightAnalysis(page->PageID, settings->Analyses, analysisID, analysisName)) {
    return precheck(err);
  }

  insightGenerateRequest req;
  // The presets have been validated above and are not used again, so they can be moved out.
  req.SelectorValues = std::move(*presets);
  req.AnalysisID = analysisID;
  req.AnalysisName = analysisName;
  req.Locale = support::TrimmedCopy(o.locale);
  // The path takes the checked segment, while the messages use the id as the user knows it.
  auto body = fetchInsightAPIData(ctx, limits, "POST",
                                  "/api/page/" + page->PageSegment + "/intelligent-insight/generate", req.encode());
  if (!body.ok()) {
    return formatInsightGenerateError(kInsightKindPage, "pgId=" + Quote(page->PageID), body.error());
  }
  printInsightResult(ctx, out, *body);
  return {};
}

// Takes the page id as well as the card id, because the page's card list is what shows that the
// card exists there and has the right type. The page's settings are not read, so its insight
// switch plays no part in this check.
Error runInsightCard(const Context& ctx, const Limits& limits, std::ostream& out, const insightCardOptions& o,
                     const std::string& arg) {
  const std::string cardID = support::TrimmedCopy(arg);
  if (cardID.empty()) return support::NewError("卡片 ID 不能为空");
  // The card id becomes part of the path, so it is checked before the first request is made.
  auto cardSegment = support::PathSegmentID(cardID);
  if (!cardSegment.ok()) return cardSegment.error();
  auto presets = parseInsightSelectorValues(o.selectors);
  if (!presets.ok()) return presets.error();

  auto precheck = [](const Error& err) { return support::WrapPrefix(err, "卡片洞察预检失败"); };
  auto page = loadInsightPageContext(ctx, limits, o.pageID);
  if (!page.ok()) return precheck(page.error());
  if (Error err = validateInsightPageType(*page)) return precheck(err);
  if (Error err = validateInsightCard(*page, cardID)) return precheck(err);
  if (Error err = validateInsightSelectorValues(*page, *presets)) return precheck(err);

  insightGenerateRequest req;
  // The path names only the card, so the page goes into the body.
  req.PgID = page->PageID;
  req.SelectorValues = std::move(*presets);
  req.Locale = support::TrimmedCopy(o.locale);
  auto body = fetchInsightAPIData(ctx, limits, "POST", "/api/card/" + *cardSegment + "/intelligent-insight/generate",
                                  req.encode());
  if (!body.ok()) {
    return formatInsightGenerateError(kInsightKindCard, "cdId=" + Quote(cardID) + ", pgId=" + Quote(page->PageID),
                                      body.error());
  }
  printInsightResult(ctx, out, *body);
  return {};
}

// Shared by the page and card commands, so that the same flag reads alike in both.
constexpr const char* kInsightSelectorUsage = "页面筛选器 <selector_id>=<value>，同一 ID 可重复传入多个值";
constexpr const char* kInsightLocaleUsage = "洞察语言区域，例如 zh-CN";

std::unique_ptr<cli::Command> newInsightPageCmd(const Context& ctx, const Limits& limits) {
  auto cmd = std::make_unique<cli::Command>("page <pg_id>", "生成仪表板智能洞察");
  cmd->longHelp =
      "生成已开启智能洞察的普通仪表板页面洞察。\n\n"
      "仅支持 pgType=PAGE 的页面。数据大屏、智能归因、分析报告等其他页面类型不支持。";
  cmd->example =
      "  tessvar insight page <pg_id>\n"
      "  tessvar insight page <pg_id> --analysis-id <analysis_id>\n"
      "  tessvar insight page <pg_id> --selector \"<selector_id>=<value>\"";
  cmd->args = cli::ExactArgs(1);
  // The flags write into this object and the run function reads it later; shared ownership keeps
  // it alive for as long as the command holds the lambda.
  auto o = std::make_shared<insightPageOptions>();
  cli::FlagSet& f = cmd->Flags();
  // May be repeated; each use adds one text, and parseInsightSelectorValues does the grouping.
  f.StringArray(&o->selectors, "selector", "", {}, kInsightSelectorUsage);
  f.String(&o->analysisID, "analysis-id", "", "", "指定分析 ID");
  f.String(&o->analysisName, "analysis-name", "", "", "指定分析名称");
  f.String(&o->locale, "locale", "", "", kInsightLocaleUsage);
  // ctx and limits are captured by value, as the references passed in need not last until the
  // command runs.
  cmd->run = [ctx, limits, o](cli::Command& self, const std::vector<std::string>& args) -> Error {
    return runInsightPage(ctx, limits, self.Out(), *o, args.at(0));
  };
  return cmd;
}

std::unique_ptr<cli::Command> newInsightCardCmd(const Context& ctx, const Limits& limits) {
  auto cmd = std::make_unique<cli::Command>("card <cd_id>", "生成卡片智能洞察");
  cmd->longHelp =
      "生成页面中的智能洞察卡片结果。\n\n"
      "仅支持 cdType=INTELLIGENT_INSIGHT 的智能洞察卡片。普通图表、表格、筛选器等卡片不支持。\n"
      "可先执行 tessvar page get <page_id> --brief 查找智能洞察卡片 ID。";
  cmd->example =
      "  tessvar insight card <cd_id> --page-id <page_id>\n"
      "  tessvar insight card <cd_id> --page-id <page_id> --selector \"<selector_id>=<value>\"";
  cmd->args = cli::ExactArgs(1);
  auto o = std::make_shared<insightCardOptions>();
  cli::FlagSet& f = cmd->Flags();
  // Required because a card is checked against the cards of its page. A blank value gets past the
  // mark and is refused by loadInsightPageContext.
  f.String(&o->pageID, "page-id", "", "", "卡片所属仪表板 ID").MarkRequired();
  f.StringArray(&o->selectors, "selector", "", {}, kInsightSelectorUsage);
  f.String(&o->locale, "locale", "", "", kInsightLocaleUsage);
  cmd->run = [ctx, limits, o](cli::Command& self, const std::vector<std::string>& args) -> Error {
    return runInsightCard(ctx, limits, self.Out(), *o, args.at(0));
  };
  return cmd;
}

}  // namespace

// Errors come back without a prefix, since each caller adds what it was reading. The limit applies
// to one request, not to the command: a page run makes three in turn and may take up to three
// times requestTimeout, a card run two.
Result<std::string> fetchInsightAPIData(const Context& ctx, const Limits& limits, std::string_view method,
                                        std::string_view path, std::string_view body) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  return (*client)->DoWithTimeout(method, path, body, limits.requestTimeout);
}

// Trims and checks the id, reads the page and keeps just its type and the types of its cards. It
// does not judge the type; that is left to validateInsightPageType, so a page of any type can be
// loaded.
Result<insightPageContext> loadInsightPageContext(const Context& ctx, const Limits& limits, std::string_view pageID) {
  insightPageContext page;
  page.PageID = support::TrimmedCopy(pageID);
  if (page.PageID.empty()) return support::NewError("页面 ID 不能为空");
  auto segment = support::PathSegmentID(page.PageID);
  if (!segment.ok()) return segment.error();
  // Kept beside the id so that later requests for this page reuse the checked form.
  page.PageSegment = std::move(*segment);
  const std::string quoted = Quote(page.PageID);

  auto body = fetchInsightAPIData(ctx, limits, "GET", "/api/page/" + page.PageSegment, "");
  if (!body.ok()) return support::WrapPrefix(body.error(), fmt::format("读取仪表板 {} 失败", quoted));
  auto parsed = unwrapEvalResult(*body);
  if (!parsed.ok()) return support::WrapPrefix(parsed.error(), fmt::format("解析仪表板 {} 响应失败", quoted));
  const Json detail = cmdcore::unwrapAPIResponse(std::move(*parsed));

  page.PageType = support::JsonTextMember(detail, "pgType");
  if (page.PageType.empty()) return support::NewError(fmt::format("仪表板 {} 响应中缺少 pgType", quoted));
  const Json* cards = support::JsonMember(detail, "cards");
  // An absent list is an error and not an empty map; otherwise the later checks would tell the
  // user that a card does not exist when the answer simply could not be read. An empty array is
  // accepted.
  if (cards == nullptr || !cards->is_array()) {
    return support::NewError(fmt::format("仪表板 {} 响应中缺少 cards", quoted));
  }
  for (const Json& card : *cards) {
    if (!card.is_object()) continue;
    std::string id = support::JsonTextMember(card, "cdId");
    if (id.empty()) continue;
    // A card without a type stays in the map with an empty one, so it is reported as the wrong
    // type and not as absent. If an id occurs twice, the last entry counts.
    page.CardTypes[std::move(id)] = support::JsonTextMember(card, "cdType");
  }
  return page;
}

// Kept apart from loading, so the caller decides whether the type matters. The comparison is
// exact, and the message shows the type that was found.
Error validateInsightPageType(const insightPageContext& page) {
  if (page.PageType == kInsightPageType) return {};
  return support::NewError(fmt::format("页面 {} 不支持智能洞察：仅支持 pgType={}，当前 pgType={}", Quote(page.PageID),
                                       kInsightPageType, page.PageType));
}

// Reads the insight switch and the list of analyses for a page that has already been loaded. Parts
// that are absent or of another kind are passed over; only a failed request or an unreadable body
// is an error.
Result<insightPageSettings> loadInsightPageSettings(const Context& ctx, const Limits& limits,
                                                    const insightPageContext& page) {
  const std::string quoted = Quote(page.PageID);
  auto body = fetchInsightAPIData(ctx, limits, "GET", "/api/prompt-setting/PAGE/" + page.PageSegment, "");
  if (!body.ok()) return support::WrapPrefix(body.error(), fmt::format("读取仪表板 {} 的智能洞察配置失败", quoted));
  auto parsed = unwrapEvalResult(*body);
  if (!parsed.ok()) return support::WrapPrefix(parsed.error(), fmt::format("解析仪表板 {} 的智能洞察配置失败", quoted));
  const Json setting = cmdcore::unwrapAPIResponse(std::move(*parsed));

  insightPageSettings out;
  // Without a resourceId the answer is taken as no settings at all, and out is returned as
  // constructed.
  if (support::IsBlank(support::JsonTextMember(setting, "resourceId"))) return out;
  const Json* enabled = support::JsonMember(setting, "enabled");
  // Only a JSON true switches it on; a missing member, the string "true" or the number 1 all read
  // as off.
  out.Enabled = enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
  const Json* content = support::JsonMember(setting, "content");
  const Json* analyses = content != nullptr ? support::JsonMember(*content, "analysis") : nullptr;
  if (analyses != nullptr && analyses->is_array()) {
    for (const Json& a : *analyses) {
      // Entries that lack an id or a name are kept with that part empty, so an analysis can still
      // be found by the part it has.
      if (a.is_object()) out.Analyses.push_back({support::JsonTextMember(a, "id"), support::JsonTextMember(a, "name")});
    }
  }
  return out;
}

// Used by both the insight and the agent output, so generated text reaches a stream only through
// ForTerminal. It adds no line break; the callers do.
void writeInsightText(std::ostream& out, std::string_view text) { out << support::ForTerminal(out, text); }

// Limits comes by value and is copied on into the run functions of page and card, so the caller
// need not keep its own. The agent group gets only the context.
std::unique_ptr<cli::Command> NewInsightCmd(const Context& ctx, Limits limits) {
  auto group = cli::NewGroupCommand("insight", "查看或生成仪表板、卡片智能洞察，或调用仪表板智能体", "");
  group->AddCommand(newInsightInspectCmd(ctx, limits));
  group->AddCommand(newInsightPageCmd(ctx, limits));
  group->AddCommand(newInsightCardCmd(ctx, limits));
  group->AddCommand(newInsightAgentCmd(ctx));
  return group;
}

}  // namespace tessvar::commands::insight
