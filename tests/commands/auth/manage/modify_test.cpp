// `auth modify` end to end: by flags and by piped interactive answers.
#include "commands/auth/manage/fixture.h"
#include "config/config.h"

namespace tessvar::authmanage {
namespace {

// The refusal a base URL gets before it is stored.
std::string baseURLError(const std::string& url) {
  support::Error err = config::ValidateBaseURL(url);
  return err ? err.Message() : "";
}

std::string domainPage(const std::string& domain) {
  return "<html><body><div data-initial-state=\"{&quot;runtime&quot;:{&quot;defaultCompanyDomain&quot;:&quot;" +
         domain + "&quot;}}\"></div></body></html>";
}

class AuthModify : public ManageTest {
 protected:
  AuthModify() {
    conf.AddAccount("acme", "alice", "right-pw", {"acme", "alice", "alice@acme.test"}, "uid-alice");
    conf.AddAccount("acme", "bob", "bob-pw", {"acme", "bob", "bob@acme.test"}, "uid-bob");
  }

  // "dev": a password profile with a stored password; "pat": a personal
  // token profile; "sso": OIDC; "inner": external OAuth2.
  void writeStandardProfiles() {
    writeProfiles({{"dev",
                    {{"base_url", server.BaseURL()},
                     {"auth_method", "password"},
                     {"domain", "acme"},
                     {"login_id", "alice"},
                     {"usage_stats_user_name", "Alice"},
                     {"usage_stats_user_name_attempt_at", 1700000000},
                     {"is_default", true}}},
                   {"pat",
                    {{"base_url", "http://127.0.0.1:1/old"},
                     {"auth_method", "personal_token"},
                     {"usage_stats_user_name", "Pat"}}},
                   {"sso", {{"base_url", server.BaseURL()}, {"auth_method", "oidc"}}},
                   {"inner", {{"base_url", server.BaseURL()}, {"auth_method", "oauth2"}}}});
    writeSecrets({{"profile:dev", R"({"password":"right-pw","token":"old-token"})"},
                  {"profile:pat", R"({"token":"pat-token"})"}});
  }

  std::string devSecret(const char* key) {
    json entry = json::parse(secrets()["profile:dev"].get<std::string>());
    return entry.value(key, "");
  }
};

TEST_F(AuthModify, PersonalTokenProfileTakesANewAddressOnly) {
  writeStandardProfiles();
  for (const char* alias : {"modify", "edit", "update"}) {
    RunResult r = run({"auth", alias, "pat", "--url", server.BaseURL() + "//"});
    ASSERT_EQ(r.exitCode, 0) << alias << ": " << r.err;
    EXPECT_EQ(r.out, "环境 'pat' 配置已更新。\n");
    EXPECT_NE(r.err.find("🔒 密码不会保存到配置文件中"), std::string::npos);
  }
  json p = config()["profiles"]["pat"];
  EXPECT_EQ(p["base_url"], server.BaseURL());
  EXPECT_EQ(p["auth_method"], "personal_token");
  EXPECT_FALSE(p.contains("usage_stats_user_name"));
  EXPECT_EQ(json::parse(secrets()["profile:pat"].get<std::string>())["token"], "pat-token");
  EXPECT_EQ(conf.SignInCount(), 0);
}

TEST_F(AuthModify, ProfilesItCannotManageAreRefusedUnchanged) {
  writeStandardProfiles();
  const std::string before = configText();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"sso", "--url", server.BaseURL()},
       "OIDC 环境不支持 auth modify，请使用 tessvar auth login --profile sso --oidc 重新登录并更新环境或认证配置"},
      {{"inner"}, "OAuth2 环境不支持 auth modify；地址、Token 和用户身份只能由环境变量提供"},
      {{"pat"},
       "Personal Access Token 环境不支持交互式 auth modify，请使用 --url 修改地址，或使用 tessvar auth login "
       "--profile pat 更新认证配置"},
      // --save-password alone does not choose the flag-driven mode.
      {{"pat", "--save-password"},
       "Personal Access Token 环境不支持交互式 auth modify，请使用 --url 修改地址，或使用 tessvar auth login "
       "--profile pat 更新认证配置"},
      {{"pat", "--url", server.BaseURL(), "--domain", "acme"},
       "Personal Access Token 环境不支持修改登录身份或密码，请使用 tessvar auth login --profile pat 更新认证配置"},
      {{"pat", "--relogin"},
       "Personal Access Token 环境不支持修改登录身份或密码，请使用 tessvar auth login --profile pat 更新认证配置"},
      {{"ghost", "--url", server.BaseURL()}, "未找到环境 'ghost'。可用环境: dev, inner, pat, sso"},
      {{"dev", "--relogin", "--domain", "", "--login-id", ""},
       "重新登录需要 domain/login-id/password 都已设置 (可通过 flags 或已保存配置提供)"},
      {{"dev", "--url", server.BaseURL() + "/?tenant=1"}, baseURLError(server.BaseURL() + "/?tenant=1")},
      {{"dev", "--relogin", "--password", "wrong-pw"}, "登录失败: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"auth", "modify"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args, "\n\n\n\n\n\n");
    EXPECT_EQ(r.exitCode, 1) << c.want;
    EXPECT_NE(r.err.find("Error: " + c.want), std::string::npos) << r.err;
    EXPECT_EQ(configText(), before) << c.want;
  }
  EXPECT_FALSE(baseURLError(server.BaseURL() + "/?tenant=1").empty());
  EXPECT_FALSE(baseURLError("ftp://bi.example.com").empty());
  EXPECT_EQ(devSecret("token"), "old-token");
  EXPECT_EQ(conf.SignInCount(), 1);  // only the wrong password reached the server
}

TEST_F(AuthModify, PasswordWithReloginSignsInWithoutKeepingThePassword) {
  writeStandardProfiles();
  writeSecrets({{"profile:dev", R"({"token":"old-token"})"}});
  RunResult r = run({"auth", "modify", "dev", "--password", "right-pw", "--relogin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "正在登录...\n登录成功！Token 已更新。\n环境 'dev' 配置已更新。\n");
  EXPECT_EQ(devSecret("token"), "uid-alice");
  EXPECT_EQ(devSecret("password"), "");
  EXPECT_EQ(configText().find("right-pw"), std::string::npos);
  EXPECT_FALSE(config()["profiles"]["dev"].contains("usage_stats_user_name"));
  EXPECT_EQ(conf.SignInCount(), 1);
}

TEST_F(AuthModify, ReloginWithNewIdentityAndSavedPassword) {
  writeStandardProfiles();
  RunResult r = run({"auth", "modify", "--login-id", "bob", "--password", "bob-pw", "--save-password", "--relogin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;  // the default profile: dev
  EXPECT_NE(r.err.find("🔑 密码将保存到配置文件中"), std::string::npos);
  EXPECT_EQ(
      r.out,
      "密码已保存，token 失效时将自动重新登录。\n正在登录...\n登录成功！Token 已更新。\n环境 'dev' 配置已更新。\n");
  EXPECT_EQ(config()["profiles"]["dev"]["login_id"], "bob");
  EXPECT_EQ(devSecret("password"), "bob-pw");
  EXPECT_EQ(devSecret("token"), "uid-bob");
  EXPECT_EQ(configText().find("bob-pw"), std::string::npos);
}

TEST_F(AuthModify, ReloginNeedsADomainFromFlagsOrTheProfile) {
  writeProfiles({{"nodom", {{"base_url", server.BaseURL()}, {"auth_method", "password"}, {"login_id", "alice"}}}});
  const std::string before = configText();
  RunResult r = run({"auth", "modify", "nodom", "--password", "right-pw", "--relogin"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error: 重新登录需要 domain/login-id/password 都已设置"), std::string::npos) << r.err;
  EXPECT_EQ(configText(), before);
  EXPECT_EQ(conf.SignInCount(), 0);

  RunResult given = run({"auth", "modify", "nodom", "--domain", "acme", "--password", "right-pw", "--relogin"});
  ASSERT_EQ(given.exitCode, 0) << given.err;
  EXPECT_EQ(config()["profiles"]["nodom"]["domain"], "acme");
}

TEST_F(AuthModify, InteractiveEmptyAnswersKeepEverythingAndSignInAgain) {
  writeStandardProfiles();
  RunResult r = run({"auth", "modify", "dev"}, "");  // end of input: every default
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "正在修改环境 'dev' 的配置 (直接回车保持当前值):\n\n"
            "URL [" +
                server.BaseURL() +
                "]: Domain [acme]: Login ID [alice]: 密码 [****]: "
                "是否继续保存密码 (启用 401 自动重新登录)? [Y/n]: "
                "\n是否立即用当前信息重新登录获取新 token? [Y/n]: 正在登录...\n登录成功！Token 已更新。\n"
                "配置已保存到 " +
                dir.Join("config.json") + "\n");
  json p = config()["profiles"]["dev"];
  EXPECT_EQ(p["base_url"], server.BaseURL());
  EXPECT_EQ(p["domain"], "acme");
  EXPECT_EQ(p["login_id"], "alice");
  EXPECT_EQ(p["usage_stats_user_name"], "Alice");  // same identity: the name stays
  EXPECT_EQ(devSecret("password"), "right-pw");
  EXPECT_EQ(devSecret("token"), "uid-alice");
}

TEST_F(AuthModify, InteractiveAnswersFillADetectedDomainAndSaveTheTypedPassword) {
  server.Route("GET", "/auth/index", fakebi::Text(domainPage("acme")));
  writeProfiles(
      {{"fresh",
        {{"base_url", "http://127.0.0.1:1"}, {"auth_method", "password"}, {"usage_stats_user_name", "Someone"}}}});
  std::string answers = server.BaseURL() +
                        "/\n"         // URL, trailing "/" dropped
                        "\n"          // Domain: detect
                        "\n"          // accept the detected domain
                        "alice\n"     // Login ID
                        "right-pw\n"  // password
                        "y\n"         // save it
                        "\n";         // sign in again
  RunResult r = run({"auth", "modify", "fresh"}, answers);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("URL [http://127.0.0.1:1]: Domain (留空自动探测默认域): 检测到默认域，确认使用 [acme]: "
                       "Login ID: 密码 [未设置]: 是否保存密码到配置中 (启用 401 自动重新登录)? [y/N]: 密码已保存。\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("正在探测默认域...\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("登录成功！Token 已更新。\n"), std::string::npos) << r.out;
  json p = config()["profiles"]["fresh"];
  EXPECT_EQ(p["base_url"], server.BaseURL());
  EXPECT_EQ(p["domain"], "acme");
  EXPECT_EQ(p["login_id"], "alice");
  EXPECT_FALSE(p.contains("usage_stats_user_name"));
  json entry = json::parse(secrets()["profile:fresh"].get<std::string>());
  EXPECT_EQ(entry["password"], "right-pw");
  EXPECT_EQ(entry["token"], "uid-alice");
  EXPECT_EQ(configText().find("right-pw"), std::string::npos);
}

TEST_F(AuthModify, InteractiveCanDropTheStoredPasswordAndSkipTheSignIn) {
  writeStandardProfiles();
  RunResult r = run({"auth", "modify", "dev"}, "\n\n\n\nn\nn\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("密码已清除。\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("正在登录"), std::string::npos);
  EXPECT_EQ(devSecret("password"), "");
  EXPECT_EQ(devSecret("token"), "old-token");
  EXPECT_EQ(conf.SignInCount(), 0);
}

TEST_F(AuthModify, InteractiveFailedSignInStillSavesTheOtherChanges) {
  writeStandardProfiles();
  // New login id, a wrong new password that replaces the stored one, sign in.
  RunResult r = run({"auth", "modify", "dev"}, "\n\ncarol\nwrong-pw\n\n\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("密码已更新。\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("正在登录...\n登录失败: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n仅保存配置修改。\n配置已保存到 "), std::string::npos) << r.out;
  json p = config()["profiles"]["dev"];
  EXPECT_EQ(p["login_id"], "carol");
  EXPECT_FALSE(p.contains("usage_stats_user_name"));
  EXPECT_EQ(devSecret("token"), "old-token");
  EXPECT_EQ(devSecret("password"), "wrong-pw");
}

TEST_F(AuthModify, InteractiveWithoutCredentialsSavesWithoutSigningIn) {
  writeProfiles({{"bare", {{"base_url", server.BaseURL()}, {"auth_method", "token"}, {"domain", "acme"}}}});
  RunResult r = run({"auth", "modify", "bare"}, "\n\n\n\n\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("缺少 domain/login-id/password，无法登录。仅保存配置。\n配置已保存到 "), std::string::npos)
      << r.out;
  EXPECT_EQ(conf.SignInCount(), 0);
}

TEST_F(AuthModify, InteractiveRefusesAnAddressRequestsCannotBeBuiltOn) {
  writeStandardProfiles();
  const std::string before = configText();
  RunResult r = run({"auth", "modify", "dev"}, "ftp://bi.example.com\n\n\n\n\n\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error: " + baseURLError("ftp://bi.example.com")), std::string::npos) << r.err;
  EXPECT_EQ(configText(), before);
}

}  // namespace
}  // namespace tessvar::authmanage
