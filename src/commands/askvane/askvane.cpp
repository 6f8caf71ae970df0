/*
 * Builds the commands that send questions to the chat service and print its answers. Each handler
 * first gets a client from newAskvaneClient, which picks the credentials; the two question
 * commands then settle the theme, send the request and turn the reply into Markdown. Errors return
 * at the step where they occur, so standard output gets nothing until a complete result is there.
 * Options live in shared objects that flag parsing fills in and the handler reads afterwards.
 */
#include "commands/askvane/askvane.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "apiclient/client.h"
#include "askvane/markdown.h"
#include "auth/signin.h"
#include "config/config.h"
#include "credentials/credentials.h"
#include "http/http.h"
#include "render/progress.h"
#include "support/terminal.h"
#include "support/unicode.h"

namespace tessvar::commands::askvane {

namespace chat = ::tessvar::askvane;

using support::Error;
using support::Result;

namespace {

std::string askvaneLongHelp() {
  return "通过当前 profile 的 uIdToken 或 OIDC Access Token 调用 Askvane Public API。\n"
         "\n"
         "配置规则:\n"
         "  1. 统一复用 profile.base_url 和当前 uIdToken\n"
         "  2. Askvane Public API 地址由 tessvar 内部自动推导和探测，默认优先尝试 /api/chat/public-api\n"
         "\n"
         "常用示例:\n"
         "  tessvar askvane list-theme\n"
         "  tessvar askvane list-theme --insight\n"
         "  tessvar askvane query --theme-name \"经营主题\" --message \"最近30天营业收入是多少？\"\n"
         "  tessvar askvane insight --theme-id \"<theme_id>\" --message \"分析最近30天营业收入变化原因\"";
}

// The OIDC access token of the API client of the run.
chat::BearerTokenProvider oidcTokenProvider(std::shared_ptr<apiclient::Client> api) {
  // The closure owns a share of the API client, so the provider stays usable after
  // newAskvaneClient has returned and dropped its own.
  return [api](const support::Context& ctx, bool forceRefresh, const std::string& staleToken) {
    return api->OIDCAccessToken(ctx, forceRefresh, staleToken);
  };
}

// The answer on standard output, with its line break.
void printMarkdown(const cli::Command& cmd, const std::string& markdown) {
  cmd.Out() << support::ForTerminal(cmd.Out(), markdown) << "\n";
}

// The flags `query` and `insight` share.
struct QuestionOptions {
  std::string themeID;
  std::string themeName;
  std::string message;
  std::string sessionID;
  std::string externalContext;

  // The flags are bound to the addresses of these members, so the object must stay where it is
  // until the handler has run. Only `message` is marked as required; the theme may come by id or
  // by name.
  void bind(cli::Command& cmd) {
    cli::FlagSet& f = cmd.Flags();
    f.String(&themeID, "theme-id", "", "", "主题 ID");
    f.String(&themeName, "theme-name", "", "", "主题名称");
    f.String(&message, "message", "", "", "问题内容").MarkRequired();
    f.String(&sessionID, "session-id", "", "", "会话 ID");
    f.String(&externalContext, "external-context", "", "", "外部上下文");
  }
};

struct InsightOptions {
  QuestionOptions question;
  std::string analysisExpertID;
  std::string agentMode;
  // 300000 ms at one poll every 2000 ms leaves room for about 150 intervals in five minutes. The
  // flag registrations in newAskvaneInsightCmd repeat both defaults, so change them together.
  int pollIntervalMs = 2000;
  int timeoutMs = 300000;
};

// The theme id a question goes to, after pinning a base URL that answers:
// with --theme-id the theme list serves only the pinning, with --theme-name
// the one listing serves both.
Result<std::string> resolveTheme(chat::Client& client, const QuestionOptions& o, bool insight) {
  support::Context ctx = support::Context::Background();
  // A blank id counts as not given here and goes straight to ResolveThemeID, which gets both
  // options unchanged on either path.
  if (!support::IsBlank(o.themeID)) {
    if (Error err = client.ResolveBaseURL(ctx, insight)) return err;
  }
  return client.ResolveThemeID(ctx, o.themeID, o.themeName, insight);
}

std::unique_ptr<cli::Command> newAskvaneListThemeCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("list-theme", "列出可用 Askvane 主题");
  struct Options {
    bool insight = false;
  };
  auto o = std::make_shared<Options>();
  cmd->Flags().Bool(&o->insight, "insight", "", false, "仅列出洞察主题");
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>&) -> Error {
    auto client = newAskvaneClient(ctx);
    if (!client.ok()) return client.error();
    // "is_insight" goes out only when the flag was given, false included.
    std::optional<bool> insight;
    // --insight gives true, --insight=false gives false, and no flag leaves the optional empty, a
    // state that the plain bool in the options cannot express.
    if (self.Flags().Changed("insight")) insight = o->insight;
    auto themes = client->ListThemes(support::Context::Background(), insight);
    if (!themes.ok()) return themes.error();
    printMarkdown(self, chat::FormatThemeListMarkdown(*themes));
    return {};
  };
  return cmd;
}

std::unique_ptr<cli::Command> newAskvaneQueryCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("query", "执行 Askvane L1 问数");
  auto o = std::make_shared<QuestionOptions>();
  o->bind(*cmd);
  // Capturing `o` by value shares ownership of the options, which keeps the addresses bound to the
  // flags valid for as long as the command can run.
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>&) -> Error {
    auto client = newAskvaneClient(ctx);
    if (!client.ok()) return client.error();
    auto themeID = resolveTheme(*client, *o, false);
    if (!themeID.ok()) return themeID.error();
    auto answer = client->Query(support::Context::Background(), *themeID, o->message, o->sessionID, o->externalContext);
    if (!answer.ok()) return answer.error();
    printMarkdown(self, chat::FormatQueryMarkdown(&*answer));
    return {};
  };
  return cmd;
}

std::unique_ptr<cli::Command> newAskvaneInsightCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("insight", "执行 Askvane L2 洞察");
  auto o = std::make_shared<InsightOptions>();
  o->question.bind(*cmd);
  cli::FlagSet& f = cmd->Flags();
  f.String(&o->analysisExpertID, "analysis-expert-id", "", "", "指定分析专家 ID");
  f.String(&o->agentMode, "agent-mode", "", "", "智能体模式");
  f.Int(&o->pollIntervalMs, "poll-interval-ms", "", 2000, "轮询间隔，毫秒");
  f.Int(&o->timeoutMs, "timeout-ms", "", 300000, "超时时间，毫秒");
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>&) -> Error {
    auto client = newAskvaneClient(ctx);
    if (!client.ok()) return client.error();
    auto themeID = resolveTheme(*client, o->question, true);
    if (!themeID.ok()) return themeID.error();
    chat::InsightRequest req;
    req.ThemeID = *themeID;
    req.Message = o->question.message;
    req.SessionID = o->question.sessionID;
    req.ExternalContext = o->question.externalContext;
    req.AnalysisExpertID = o->analysisExpertID;
    req.AgentMode = o->agentMode;
    // Goes to the error stream, so redirected standard output holds the answer alone.
    render::ProgressLine progress(self.Err(), "等待回答");
    auto poll = client->Insight(support::Context::Background(), req, std::chrono::milliseconds(o->timeoutMs),
                                std::chrono::milliseconds(o->pollIntervalMs));
    // Called before the result is checked, so the progress line ends on failure as well as on
    // success and does not run into the text that follows.
    progress.Finish();
    if (!poll.ok()) return poll.error();
    printMarkdown(self, chat::FormatInsightMarkdown(&*poll));
    return {};
  };
  return cmd;
}

}  // namespace

// Tries the credentials in a fixed order: an OAuth2 environment is refused, an external OIDC
// environment wins over any stored profile, and only then does the profile's own sign-in method
// decide. Moving the profile checks up would make runs fail that rely on the environment alone.
Result<chat::Client> newAskvaneClient(const Context& ctx) {
  auto loaded = ctx.loadConfig();
  if (!loaded.ok()) return loaded.error();
  // Shared because the client may keep it beyond this call. `profile` below points into this same
  // configuration, so a change made through one is seen through the other.
  auto cfg = std::make_shared<config::Config>(std::move(*loaded));

  if (credentials::ResolveOAuth2Environment().Present) {
    return support::NewError("askvane 命令暂不支持内部 OAuth2 应用 Token");
  }

  const std::string& flagProfile = ctx.flags().profile;
  std::string name = flagProfile.empty() ? cfg->DefaultProfileName() : flagProfile;
  config::ProfilePtr profile;
  // A missing profile is not an error yet, since an external OIDC environment needs none. With
  // --profile staging the name looked up is "staging"; without the flag it is the configured
  // default.
  if (auto it = cfg->Profiles.find(name); it != cfg->Profiles.end()) profile = it->second;

  credentials::EnvironmentResolution oidcEnv = credentials::ResolveEnvironment();
  if (oidcEnv.Err) return oidcEnv.Err;
  if (oidcEnv.Present) {
    // The external token alone: nothing to log in again with or to save.
    auto api = ctx.client();
    if (!api.ok()) return api.error();
    // The address comes from the API client because `profile` may be null on this path. The token
    // argument stays empty, as the bearer provider set below takes its place.
    auto client = chat::Client::NewFromBIBaseURLWithoutProbe((*api)->ProfileBaseURL(), "");
    if (!client.ok()) return client.error();
    client->SetRequestMetadata(ctx.requestMetadata());
    client->SetBearerTokenProvider(oidcTokenProvider(*api));
    return client;
  }

  if (!profile) return support::NewError(fmt::format("未找到配置 '{}'，请先执行 auth login", flagProfile));
  const std::string& profileName = profile->Name.empty() ? name : profile->Name;
  if (profile->BaseURL.empty()) return support::NewError(fmt::format("配置 '{}' 缺少 base_url", profileName));
  // Tested before the token checks below, which apply to uIdToken sessions and would give such a
  // profile the wrong reason for the refusal.
  if (profile->AuthMethod == config::kAuthPersonalToken) {
    return support::NewError("askvane 命令暂不支持 Personal Access Token，请使用 uIdToken 登录");
  }
  if (profile->AuthMethod == config::kAuthOIDC) {
    auto api = ctx.client();
    if (!api.ok()) return api.error();
    auto client = chat::Client::NewFromBIBaseURLWithoutProbe(profile->BaseURL, "");
    if (!client.ok()) return client.error();
    client->SetRequestMetadata(ctx.requestMetadata());
    // Unlike the environment path, this one has a stored profile, so the client also gets the
    // configuration and the profile that belongs to it.
    client->SetConfig(cfg);
    client->SetProfile(profile);
    client->SetBearerTokenProvider(oidcTokenProvider(*api));
    return client;
  }
  if (profile->Token.empty()) {
    return support::NewError(fmt::format("uIdToken 不存在，请先执行 auth login --profile {}", profileName));
  }
  if (profile->IsTokenExpired(cfg->RefreshInterval())) {
    Error refusal = support::NewError(
        fmt::format("uIdToken 已过期，请重新执行 auth login --profile {} 并重新提供用户名密码", profileName));
    // As on every other road, a kept password renews a session that ran
    // out here, once, before anything else is sent.
    if (!auth::CanRelogin(*profile)) return refusal;
    http::Client signIn(http::Client::Options{.timeout = chat::kRequestTimeout});
    auto renewed = auth::TryRelogin(cfg.get(), profile.get(), &signIn, ctx.requestMetadata());
    if (!renewed.ok()) return support::WrapPrefix(renewed.error(), refusal.Message());
  }
  // The token is read only after the renewal step, so the client starts with whatever the profile
  // holds by then. A copy taken before TryRelogin could be the expired one.
  auto client = chat::Client::NewFromBIBaseURLWithoutProbe(profile->BaseURL, profile->Token);
  if (!client.ok()) return client.error();
  client->SetRequestMetadata(ctx.requestMetadata());
  client->SetConfig(cfg);
  client->SetProfile(profile);
  return client;
}

// Each handler keeps its own copy of the context, so the returned group does not depend on the
// lifetime of this parameter.
std::unique_ptr<cli::Command> NewAskvaneCmd(Context ctx) {
  auto group = cli::NewGroupCommand("askvane", "调用 Askvane Public API", askvaneLongHelp());
  group->AddCommand(newAskvaneListThemeCmd(ctx));
  group->AddCommand(newAskvaneQueryCmd(ctx));
  group->AddCommand(newAskvaneInsightCmd(ctx));
  return group;
}

}  // namespace tessvar::commands::askvane
