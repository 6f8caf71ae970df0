// `auth list`, `auth use` and `auth whoami`: the saved profiles, the
// switch of the default one, and the signed-in user.
#include <initializer_list>
#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "apiclient/client.h"
#include "cmdcore/runtime.h"
#include "commands/auth/check.h"
#include "commands/auth/options.h"
#include "credentials/credentials.h"
#include "support/terminal.h"
#include "support/unicode.h"

namespace tessvar::commands::auth {

namespace {

constexpr std::string_view kBothFiltersMessage = "--domain 和 --url 不能同时指定";

// What the external-credential variables of this process say.
struct ExternalEnv {
  // Each resolution separates three states: nothing set, set but faulty (Present with Err), and
  // complete. The helpers below rest on that difference.
  credentials::EnvironmentResolution oidc;
  credentials::OAuth2Resolution oauth2;

  // Both sources are read together, once per listing, so the banner, the empty-list hint and the
  // token states all describe the same values.
  static ExternalEnv Read() { return {credentials::ResolveEnvironment(), credentials::ResolveOAuth2Environment()}; }
  bool oidcComplete() const { return oidc.Present && !oidc.Err && oidc.Credential.has_value(); }
  bool oauth2Complete() const { return oauth2.Present && !oauth2.Err; }
  bool anyPresent() const { return oidc.Present || oauth2.Present; }
  // Holds when exactly one source is present and that one is complete. Two complete sources give
  // false, because the banner reports that combination as failing every request.
  bool usable() const { return (oidcComplete() && !oauth2.Present) || (oauth2Complete() && !oidc.Present); }
};

// Prints nothing when neither source is present. OAuth2 alone is handled first, then both
// together, so the code after those returns deals with OIDC alone.
void describeExternalEnv(std::ostream& out, const ExternalEnv& env) {
  if (env.oauth2.Present && !env.oidc.Present) {
    if (!env.oauth2Complete()) {
      out << "当前进程外部 OAuth2 配置不完整：" << env.oauth2.Err.Message()
          << "；所有 API 请求都会失败，本地 profile 不会回退使用。\n";
      return;
    }
    const credentials::OAuth2Environment& e = env.oauth2.Env;
    // The UID wins when both identities are set; the login ID is shown only when the UID is empty.
    // The access token itself is never written.
    std::string who = !e.UID.empty() ? "uId=" + e.UID : "loginId=" + e.LoginID;
    out << "当前进程已启用外部 OAuth2 覆盖，所有 API 请求将忽略本地 profile:\n";
    out << "> external-oauth2  " << e.BaseURL << "  [oauth2] (" << who << ", AccessToken=上游托管)\n";
    return;
  }
  if (env.oauth2.Present && env.oidc.Present) {
    out << "当前进程同时检测到外部 OIDC 与 OAuth2 环境变量；所有 API 请求都会失败，请只保留一种认证方式。\n";
    return;
  }
  if (!env.oidc.Present) return;
  if (env.oidcComplete()) {
    out << "当前进程已启用外部 OIDC 覆盖，所有 API 请求将忽略本地 profile:\n";
    out << "> external-oidc    " << env.oidc.BaseURL << "  [oidc] (Domain=未设置, AccessToken=上游托管, admin=无)\n";
  } else {
    out << "当前进程外部 OIDC 配置不完整：" << env.oidc.Err.Message()
        << "；所有 API 请求都会失败，本地 profile 不会回退使用。\n";
  }
}

// The credential part of a profile line; never the credential itself.
std::string tokenState(const config::Profile& p, const ExternalEnv& env, std::chrono::seconds interval) {
  // Starts from the "none" text of the token methods, which stands only if nothing below replaces
  // it. The OIDC and OAuth2 branches then choose by who holds the credential.
  std::string state = p.AuthMethod == config::kAuthPersonalToken ? "PAT=无" : "uIdToken=无";
  if (p.AuthMethod == config::kAuthOIDC) {
    if (p.OIDCTokenOwner == credentials::kOwnerExternal) {
      // For an externally owned token, either a complete environment or a stored external
      // reference is enough to show it as managed upstream; with neither, the line says it is
      // still awaited.
      state =
          env.oidcComplete() || !p.ExternalCredentialRef.empty() ? "AccessToken=上游托管" : "AccessToken=等待上游注入";
    } else {
      state = !p.CredentialRef.empty() ? "AccessToken=已配置" : "AccessToken=无";
    }
  } else if (p.AuthMethod == config::kAuthOAuth2) {
    // OAuth2 also needs the OIDC variables to be absent, in line with the banner's rule that the
    // two sources together fail.
    state = env.oauth2Complete() && !env.oidc.Present ? "AccessToken=上游托管" : "AccessToken=等待上游注入";
  }
  // Runs last on purpose: a token stored in the profile overrides whatever the method branches
  // chose, and its validity is judged with the configured refresh interval.
  if (!p.Token.empty()) state = tokenLabel(p.AuthMethod) + (p.IsTokenExpired(interval) ? "=已过期" : "=有效");
  return state;
}

// The name padded with blanks to 15 characters (code points); longer names
// are kept whole.
std::string padName(const std::string& name) {
  // Counts code points, not bytes: "生产" is 2 code points in 6 bytes and gets 13 blanks. Testing
  // for 15 first keeps the unsigned subtraction from wrapping on longer names.
  size_t runes = support::RuneCount(name);
  return runes >= 15 ? name : name + std::string(15 - runes, ' ');
}

std::vector<std::string> allProfileNames(const config::Config& cfg) {
  std::vector<std::string> names;
  for (const auto& [name, profile] : cfg.Profiles) {  // std::map: byte order
    // A null map entry is no profile, so a configuration holding only such entries is treated as
    // empty by the caller.
    if (profile) names.push_back(name);
  }
  return names;
}

// The text elements of a list member joined with ", "; nullopt when the
// member holds none.
std::optional<std::string> joinTexts(const support::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const support::Json& item : *it) {
    // Elements that are not strings are dropped without an error: ["a", 3, "b"] yields "a, b", and
    // [3] yields nullopt just like a missing member.
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  if (texts.empty()) return std::nullopt;
  return support::Join(texts, ", ");
}

}  // namespace

// A filter of blanks counts as not given, so two blank filters list everything. The result type
// carries an error for the conflict of both filters and for a URL lookup that fails.
support::Result<std::vector<std::string>> authListProfileNames(std::string_view domain, std::string_view url,
                                                               const config::Config& cfg) {
  domain = support::TrimSpace(domain);
  url = support::TrimSpace(url);
  if (!domain.empty() && !url.empty()) return support::NewError(std::string(kBothFiltersMessage));
  if (!domain.empty()) return cfg.ProfileNamesByDomain(domain);
  if (!url.empty()) return cfg.ProfileNamesByURL(url);
  return allProfileNames(cfg);
}

support::Error runAuthList(cli::Command& cmd, const Deps& d, const ProfileFilterOptions& m) {
  auto loaded = d.loadConfig();
  if (!loaded.ok()) return loaded.error();
  const config::Config& cfg = loaded.value();
  std::ostream& out = cmd.Out();
  ExternalEnv env = ExternalEnv::Read();
  // Printed before the profiles are looked at, so the state of the environment shows even when
  // nothing is saved or the filters are refused.
  describeExternalEnv(out, env);

  // Tested without the filters, to tell "nothing saved" from "nothing matches". With no saved
  // profile the filters are not examined at all, not even for being given together.
  if (allProfileNames(cfg).empty()) {
    if (env.usable()) {
      out << "\n尚未保存本地环境；当前 external 环境可直接使用。\n";
    } else if (!env.anyPresent()) {
      out << "尚未配置任何环境。请执行: " << programName(cmd) << " auth login\n";
    } else {
      out << "\n尚未保存本地环境；请补齐外部认证配置后重试。\n";
    }
    return {};
  }

  auto names = authListProfileNames(m.domain, m.url, cfg);
  if (!names.ok()) return names.error();
  if (names->empty()) {
    out << "未找到匹配条件的环境。\n";
    return {};
  }
  // One external variable set is enough for the second heading, even if the set is incomplete,
  // since requests then fail instead of falling back to a profile.
  out << (env.anyPresent() ? "\n已配置的环境（当前进程不用于 API 请求）:\n" : "已配置的环境:\n");
  const std::string defaultName = cfg.DefaultProfileName();
  const std::chrono::seconds interval = cfg.RefreshInterval();
  for (const std::string& name : names.value()) {
    config::ProfilePtr p = cfg.GetProfile(name);
    if (!p) continue;
    out << (name == defaultName ? "* " : "  ") << padName(name) << "  " << p->BaseURL << "  [" << p->AuthMethod
        << "] (Domain=" << (p->Domain.empty() ? "未设置" : p->Domain) << ", " << tokenState(*p, env, interval) << ")\n";
  }
  out << "\n* 表示默认环境\n";
  return {};
}

// Picks a name by argument, domain or URL, and insists on a single match because only one profile
// can become the default. A name given as argument comes back unchecked and untrimmed; runAuthUse
// looks it up.
support::Result<std::string> resolveAuthUseProfile(const std::vector<std::string>& args, std::string_view domain,
                                                   std::string_view url, const config::Config& cfg) {
  domain = support::TrimSpace(domain);
  url = support::TrimSpace(url);
  if (!args.empty()) {
    if (!domain.empty() || !url.empty()) return support::NewError("profile 名称不能与 --domain 或 --url 同时指定");
    return args.front();
  }
  if (!domain.empty() && !url.empty()) return support::NewError(std::string(kBothFiltersMessage));
  std::string label;
  std::vector<std::string> matches;
  if (!domain.empty()) {
    label = "登录 Domain";
    matches = cfg.ProfileNamesByDomain(domain);
  } else if (!url.empty()) {
    label = "URL";
    auto byURL = cfg.ProfileNamesByURL(url);
    if (!byURL.ok()) return byURL.error();
    matches = std::move(byURL.value());
  } else {
    return support::NewError("请指定 profile 名称、--domain 或 --url");
  }
  if (matches.empty()) {
    return support::NewError(fmt::format("未找到匹配 {} 的环境。可用环境: {}", label, availableProfiles(cfg)));
  }
  if (matches.size() > 1) {
    return support::NewError(
        fmt::format("{} 匹配多个环境: {}；请使用 profile 名称明确选择", label, support::Join(matches, ", ")));
  }
  return matches.front();
}

// The profile is looked up twice: first in the configuration as loaded, for early errors and the
// hooks, then again inside the save, where the file may have changed.
support::Error runAuthUse(cli::Command& cmd, const std::vector<std::string>& args, const Deps& d,
                          const ProfileFilterOptions& m) {
  auto loaded = d.loadConfig();
  if (!loaded.ok()) return loaded.error();
  config::Config& cfg = loaded.value();
  auto chosen = resolveAuthUseProfile(args, m.domain, m.url, cfg);
  if (!chosen.ok()) return chosen.error();
  std::string name = chosen.value();
  // Called before the lookup, so the hook receives the name even when no such profile exists.
  if (std::string usage(support::TrimSpace(name)); !usage.empty() && d.hooks.usageProfileOverride) {
    d.hooks.usageProfileOverride(usage);
  }
  // Reached with an empty name only when the argument itself was an empty string; the default
  // profile is then chosen again.
  if (name.empty()) name = cfg.DefaultProfileName();
  auto it = cfg.Profiles.find(name);
  if (it == cfg.Profiles.end() || !it->second) {
    return support::NewError(fmt::format("未找到环境 '{}'。可用环境: {}", name, availableProfiles(cfg)));
  }
  config::Profile& chosenProfile = *it->second;
  if (!support::TrimSpace(chosenProfile.UsageStatsUserName).empty() && d.hooks.userNameOverride) {
    d.hooks.userNameOverride(chosenProfile.UsageStatsUserName);
  }
  std::string baseURL = chosenProfile.BaseURL;
  // The marks are moved in the file as it is now, so that a profile another
  // command saved meanwhile stays.
  support::Error gone;
  // Works on the configuration handed in by SaveChange, not on cfg. It reports back through two
  // captured variables: gone for a profile that has vanished, baseURL for the final message.
  auto markDefault = [&](config::Config& fresh) -> support::Error {
    auto chosen = fresh.Profiles.find(name);
    if (chosen == fresh.Profiles.end() || !chosen->second) {
      // Kept aside so that the caller can return this message as it is, without the "save failed"
      // prefix that other save errors get.
      gone = support::NewError(fmt::format("未找到环境 '{}'。可用环境: {}", name, availableProfiles(fresh)));
      return gone;
    }
    // Every mark is cleared before one is set, which leaves exactly one default even if the file
    // held several.
    for (auto& [other, profile] : fresh.Profiles) {
      if (profile) profile->IsDefault = false;
    }
    chosen->second->IsDefault = true;
    // Taken again here because the profile's URL may have been changed since the first load; the
    // message should name what was saved.
    baseURL = chosen->second->BaseURL;
    return {};
  };
  if (support::Error err = config::SaveChange(cfg, markDefault)) {
    if (gone) return gone;
    return support::WrapPrefix(err, "保存配置失败");
  }
  cmd.Out() << "已切换默认环境为 '" << name << "' (" << baseURL << ")\n";
  return {};
}

support::Error runAuthWhoami(cli::Command& cmd, const Deps& d) {
  auto loaded = d.loadConfig();
  if (!loaded.ok()) return loaded.error();
  // The configuration moves into shared ownership for clientFor; loaded must not be used for its
  // value after this.
  auto cfg = std::make_shared<config::Config>(std::move(loaded.value()));
  auto client = d.clientFor(cfg, d.flags().profile);
  if (!client.ok()) return client.error();
  auto body = client.value()->Do("GET", "/api/user/profile", "");
  if (!body.ok()) return support::WrapPrefix(body.error(), "获取用户信息失败");

  cmdcore::Runtime printer;
  printer.Out = &cmd.Out();
  printer.Raw = d.flags().raw;
  // Raw and JSON output hand over the response body before any unwrapping, so the field selection
  // below affects only the text form.
  if (printer.Raw || d.flags().format.text() == "json") return printer.printAPIJSON(body.value());
  auto parsed = cmdcore::unwrapEvalResult(body.value());
  // A body that cannot be unwrapped is printed as received instead of failing the command.
  if (!parsed.ok()) return printer.printAPIJSON(body.value());
  const support::Json user = cmdcore::unwrapAPIResponse(parsed.value());

  std::string text;
  // Leaves out the whole line when the value is empty, so the label never stands alone. Role and
  // group lines follow the same rule through nullopt.
  auto line = [&text](std::string_view label, const std::string& value) {
    if (!value.empty()) text += std::string(label) + value + "\n";
  };
  line("Server:     ", std::string(support::TrimSpace(client.value()->ProfileBaseURL())));
  line("Domain:     ", support::JsonFirstText(user, {"domId", "domainId"}));
  line("Login ID:   ", support::JsonFirstText(user, {"loginId"}));
  line("用户名:     ", support::JsonFirstText(user, {"name", "userName"}));
  line("用户ID:     ", support::JsonFirstText(user, {"uId", "userId"}));
  if (auto roles = joinTexts(user, "role")) text += "角色:       " + *roles + "\n";
  if (auto groups = joinTexts(user, "groupNames")) text += "用户组:     " + *groups + "\n";
  // The text is gathered first and passes through ForTerminal in one piece, since most of it comes
  // from the server.
  cmd.Out() << support::ForTerminal(cmd.Out(), text);
  return {};
}

}  // namespace tessvar::commands::auth
