/*
 * Changes a saved profile, either from command-line flags or through prompts. runAuthModify finds
 * the profile, refuses the kinds of login that cannot be edited here, and hands a Modify to one of
 * two runners. Both edit the profile in memory and write it once at the end through saveProfile,
 * so an error returned on the way leaves the file as it was. A failed sign-in ends the flag-driven
 * run, while the interactive run reports it and still saves the other changes.
 */
#include <chrono>
#include <ostream>

#include "auth/signin.h"
#include "commands/auth/manage.h"
#include "commands/auth/options.h"
#include "http/http.h"
#include "support/unicode.h"

namespace tessvar::commands::auth {

namespace {

constexpr std::string_view kPasswordSavedForRelogin = "密码已保存，token 失效时将自动重新登录。";

bool isYes(std::string_view answer) { return answer == "y" || answer == "Y"; }

// The state of one `auth modify` run.
struct Modify {
  // The references point at objects owned by runAuthModify and its caller, so a Modify must not
  // outlive that call.
  cli::Command& cmd;
  const Deps& d;
  const ModifyOptions& o;
  config::Config& cfg;
  config::Profile& profile;
  std::ostream& out;
  std::ostream& err;
  // The profile as loaded, before this command changed it.
  config::Profile before;
};

void clearUsageUserName(config::Profile& p) {
  p.UsageStatsUserName.clear();
  p.UsageStatsUserNameAttemptAt = 0;
}

// The base URL to store: trailing "/" removed, and only a form every request
// can be built on.
support::Result<std::string> acceptedBaseURL(std::string_view given) {
  // Trimming comes before validation, so the text checked is exactly the text stored.
  std::string url(trimTrailingSlashes(given));
  if (support::Error err = config::ValidateBaseURL(url)) return err;
  return url;
}

// The password is a parameter and not read from the profile, because a password the user chose not
// to save can still be used for this one sign-in.
support::Result<std::string> signIn(const config::Profile& p, const std::string& password,
                                    const requestmeta::Metadata& meta) {
  http::Client client(http::Client::Options{.timeout = kSignInTimeout});
  return ::tessvar::auth::SignIn(&client, p.BaseURL, p.Domain, p.LoginID, password, meta);
}

// Only this profile is written back: what other commands saved meanwhile
// into other profiles stays.
support::Error saveProfile(Modify& m) {
  // A separate copy, because the save replaces the records in the configuration and m.profile is
  // one of them.
  config::Profile after = m.profile;
  if (support::Error err = config::SaveProfileChange(m.cfg, m.before, after)) {
    return support::WrapPrefix(err, "保存配置失败");
  }
  return {};
}

bool flagDriven(const cli::Command& cmd) {
  // "save-password" is left out on purpose of the list's use: given alone it still leads to the
  // prompts, where it decides what happens to the password typed.
  for (std::string_view flag : {"url", "domain", "login-id", "password", "relogin"}) {
    if (cmd.Changed(flag)) return true;
  }
  return false;
}

support::Error runModifyNonInteractive(Modify& m) {
  const cli::Command& cmd = m.cmd;
  const ModifyOptions& o = m.o;
  config::Profile& p = m.profile;
  // Giving one of these flags is enough to drop the cached user name, even when the value is the
  // same as before; the interactive run compares values instead.
  if (cmd.Changed("url") || cmd.Changed("domain") || cmd.Changed("login-id") || o.relogin) {
    clearUsageUserName(p);
  }
  if (cmd.Changed("url")) {
    auto url = acceptedBaseURL(o.url);
    if (!url.ok()) return url.error();
    p.BaseURL = url.value();
  }
  if (cmd.Changed("domain")) p.Domain = o.domain;
  if (cmd.Changed("login-id")) p.LoginID = o.loginID;
  // Without --save-password, a password given by flag serves only the sign-in below and does not
  // reach the profile.
  if (o.savePassword && cmd.Changed("password")) {
    p.Password = o.password;
    m.out << kPasswordSavedForRelogin << "\n";
  }
  std::string password = o.password.empty() ? p.Password : o.password;
  if (o.relogin) {
    if (!o.domain.empty()) p.Domain = o.domain;
    if (!o.loginID.empty()) p.LoginID = o.loginID;
    // An explicitly empty flag counts as missing: an empty --domain with --relogin clears p.Domain
    // above and stops here, before anything is saved.
    if (p.Domain.empty() || p.LoginID.empty() || password.empty()) {
      return support::NewError("重新登录需要 domain/login-id/password 都已设置 (可通过 flags 或已保存配置提供)");
    }
    m.out << "正在登录...\n";
    m.out.flush();
    auto token = signIn(p, password, m.d.requestMetadata());
    if (!token.ok()) return support::WrapPrefix(token.error(), "登录失败");
    // The token is set before the save, so new settings and new token reach the file in one write.
    p.UpdateToken(token.value());
    m.out << "登录成功！Token 已更新。\n";
  }
  if (support::Error err = saveProfile(m)) return err;
  m.out << "环境 '" << p.Name << "' 配置已更新。\n";
  return {};
}

// Returns an empty string for Enter, blanks or end of input, and each caller decides what that
// means: keeping the password and signing in take it as yes, saving a new password takes it as no.
std::string readAnswer(LineReader& reader, std::ostream& out, std::string_view prompt) {
  out << prompt;
  out.flush();
  std::string line;
  (void)reader.ReadLine(&line);  // the end of the input is an empty answer
  return support::TrimmedCopy(line);
}

support::Error runModifyInteractive(Modify& m) {
  config::Profile& p = m.profile;
  std::ostream& out = m.out;
  LineReader reader(m.d.inputFd);
  // Copied before the prompts because p is edited in place; the comparison near the end needs the
  // old values.
  const std::string oldURL = p.BaseURL, oldDomain = p.Domain, oldLoginID = p.LoginID;

  out << "正在修改环境 '" << p.Name << "' 的配置 (直接回车保持当前值):\n\n";
  std::string url = promptWithDefault(reader, out, "URL", p.BaseURL);
  // An unchanged URL is not validated again. If the user only adds a trailing slash, the text
  // differs here, is trimmed back to the old value, and the cached user name survives the later
  // comparison.
  if (url != oldURL) {
    auto accepted = acceptedBaseURL(url);
    if (!accepted.ok()) return accepted.error();
    url = accepted.value();
  }
  p.BaseURL = url;

  if (!p.Domain.empty()) {
    p.Domain = promptWithDefault(reader, out, "Domain", p.Domain);
  } else {
    std::string domain = readAnswer(reader, out, "Domain (留空自动探测默认域): ");
    if (domain.empty()) {
      m.err << "正在探测默认域...\n";
      // Detection asks the server at the URL just accepted, so the URL has to be settled first.
      // The result is merely offered as a default, and an empty one leaves the domain blank.
      std::string detected = detectDefaultDomainQuietly(p.BaseURL, m.d.flags().verbose, m.err, m.d.requestMetadata());
      if (!detected.empty()) domain = promptWithDefault(reader, out, "检测到默认域，确认使用", detected);
    }
    p.Domain = domain;
  }
  p.LoginID = promptWithDefault(reader, out, "Login ID", p.LoginID);

  out << "密码 [" << maskPassword(p.Password) << "]: ";
  out.flush();
  std::string typed;
  (void)reader.ReadSecret(&typed, out);
  typed = support::TrimmedCopy(typed);
  // Kept apart from p.Password so that sign-in does not depend on the saving choice. With a saved
  // password, Enter at the prompt and then "n" to keeping it, p.Password is cleared but candidate
  // still holds the old password for the sign-in below.
  std::string candidate = typed.empty() ? p.Password : typed;

  if (m.o.savePassword) {
    if (!candidate.empty()) {
      p.Password = candidate;
      out << kPasswordSavedForRelogin << "\n";
    }
  } else if (!p.Password.empty()) {
    std::string keep = readAnswer(reader, out, "是否继续保存密码 (启用 401 自动重新登录)? [Y/n]: ");
    if (keep.empty() || isYes(keep)) {
      if (!typed.empty()) {
        p.Password = typed;
        out << "密码已更新。\n";
      }
    } else {
      p.Password.clear();
      out << "密码已清除。\n";
    }
  } else if (!typed.empty()) {
    if (isYes(readAnswer(reader, out, "是否保存密码到配置中 (启用 401 自动重新登录)? [y/N]: "))) {
      p.Password = typed;
      out << "密码已保存。\n";
    }
  }

  std::string relogin = readAnswer(reader, out, "\n是否立即用当前信息重新登录获取新 token? [Y/n]: ");
  if (relogin.empty() || isYes(relogin)) {
    if (!p.Domain.empty() && !p.LoginID.empty() && !candidate.empty()) {
      out << "正在登录...\n";
      out.flush();
      auto token = signIn(p, candidate, m.d.requestMetadata());
      // Not an error here: the token stays as it was and the edited settings are still saved.
      if (!token.ok()) {
        out << "登录失败: " << token.error().Message() << "\n仅保存配置修改。\n";
      } else {
        p.UpdateToken(token.value());
        out << "登录成功！Token 已更新。\n";
      }
    } else {
      out << "缺少 domain/login-id/password，无法登录。仅保存配置。\n";
    }
  }

  if (p.BaseURL != oldURL || p.Domain != oldDomain || p.LoginID != oldLoginID) clearUsageUserName(p);
  if (support::Error err = saveProfile(m)) return err;
  out << "配置已保存到 " << config::ConfigFilePath() << "\n";
  return {};
}

}  // namespace

support::Error runAuthModify(cli::Command& cmd, const std::vector<std::string>& args, const Deps& d,
                             const ModifyOptions& o) {
  auto loaded = d.loadConfig();
  if (!loaded.ok()) return loaded.error();
  config::Config& cfg = loaded.value();

  std::string name = args.empty() ? cfg.DefaultProfileName() : args[0];
  if (std::string usageName = support::TrimmedCopy(name); !usageName.empty() && d.hooks.usageProfileOverride) {
    d.hooks.usageProfileOverride(usageName);
  }
  // An argument that is present but empty also means the default profile.
  std::string lookup = name.empty() ? cfg.DefaultProfileName() : name;
  auto it = cfg.Profiles.find(lookup);
  if (it == cfg.Profiles.end() || !it->second) {
    return support::NewError("未找到环境 '" + name + "'。可用环境: " + availableProfiles(cfg));
  }
  // Held here: the save replaces the configuration's records.
  const config::ProfilePtr held = it->second;
  config::Profile& p = *held;
  const bool byFlags = flagDriven(cmd);

  if (p.AuthMethod == config::kAuthOIDC) {
    return support::NewError("OIDC 环境不支持 auth modify，请使用 tessvar auth login --profile " + p.Name +
                             " --oidc 重新登录并更新环境或认证配置");
  }
  if (p.AuthMethod == config::kAuthOAuth2) {
    return support::NewError("OAuth2 环境不支持 auth modify；地址、Token 和用户身份只能由环境变量提供");
  }
  if (p.AuthMethod == config::kAuthPersonalToken) {
    if (!byFlags) {
      return support::NewError(
          "Personal Access Token 环境不支持交互式 auth modify，请使用 --url 修改地址，或使用 tessvar auth login "
          "--profile " +
          p.Name + " 更新认证配置");
    }
    // --url is the one change this kind of profile accepts. Because save-password is listed here,
    // --url together with --save-password is refused.
    for (std::string_view flag : {"domain", "login-id", "password", "save-password", "relogin"}) {
      if (cmd.Changed(flag)) {
        return support::NewError(
            "Personal Access Token 环境不支持修改登录身份或密码，请使用 tessvar auth login --profile " + p.Name +
            " 更新认证配置");
      }
    }
  }

  printPasswordSaveHint(o.savePassword, cmd.Err());
  // The last initializer copies p into `before`, so p must not be edited above this line, or that
  // edit would be missing from the comparison made by the save.
  Modify m{cmd, d, o, cfg, p, cmd.Out(), cmd.Err(), p};
  return byFlags ? runModifyNonInteractive(m) : runModifyInteractive(m);
}

}  // namespace tessvar::commands::auth
