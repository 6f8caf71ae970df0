// `auth list`, `auth use` and `auth whoami` end to end against the fake BI
// server, plus the usage-statistics hand-over of `auth use` in process.
#include <gmock/gmock.h>

#include <sstream>

#include "cli/command.h"
#include "commands/auth/auth.h"
#include "commands/auth/status/fixture.h"

namespace tessvar::authstatus_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Drives the auth commands as a user would: profiles are written into a private configuration
// directory, the real binary runs there against the fake server, and the exit code, the two output
// streams and the rewritten configuration are compared with exact text. Data flows from
// writeProfiles through run to the assertions, so profiles have to be on disk before the command
// starts, and loadConfig or configText is read after it. The list and use tests work from stored
// data, while whoami needs the server's answer. One test calls the command tree in process
// instead, because hooks inside a child process could not be observed.
const fakebi::User kAlice{"acme", "alice", "alice@acme.test"};

class ProfileCommands : public CommandFixture {
 protected:
  // The fixture's fake server has to know one good token; tok-valid is the value tests use when a
  // sign-in should hold, and the tokens made by at() are not registered here.
  ProfileCommands() { bi.AddUIDToken("tok-valid", kAlice); }

  // The token is derived from the name, so a test can tell whose secret it reads back: "bi" gets
  // "tok-bi". Since that token is not empty, profile() also stamps it as issued now.
  config::Profile at(const std::string& name, const std::string& baseURL) const {
    config::Profile p = profile(name, "token", "tok-" + name);
    p.BaseURL = baseURL;
    return p;
  }
};

// ---------------------------------------------------------------------------
// auth list

TEST_F(ProfileCommands, ListSortsByNameMarksTheDefaultAndShowsTokenStates) {
  config::Profile b = profile("b", "token", "tok-valid");
  b.Domain = "acme";
  config::Profile a = profile("a", "personal_token", "");
  config::Profile c = profile("c", "password", "tok-old");
  c.Domain = "acme";
  // 3600 seconds is well past the 600-second refresh interval that writeProfiles stores by
  // default, so c is listed as 已过期, while b, issued now, is 有效.
  c.IssuedAt = nowUnix() - 3600;
  c.IsDefault = true;
  config::Profile sso = profile("生产环境", "oidc", "");
  // No token is stored here, just a reference to a credential. That is enough for 已配置, unlike
  // profile a, which has neither and shows 无.
  sso.CredentialRef = "ref-1";
  sso.OIDCTokenStore = "file";
  // Handed over as b, a, c so that the expected a, b, c can't come from keeping this order.
  writeProfiles({b, a, c, sso});
  auto r = run({"auth", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string u = server.BaseURL();
  // Names are padded to 15 characters and followed by two spaces. The padding counts characters,
  // not bytes: 生产环境 has four characters, so 11 spaces of padding and the two separators make the
  // 13 seen here.
  EXPECT_EQ(r.out,
            "已配置的环境:\n"
            "  a                " +
                u +
                "  [personal_token] (Domain=未设置, PAT=无)\n"
                "  b                " +
                u +
                "  [token] (Domain=acme, uIdToken=有效)\n"
                "* c                " +
                u +
                "  [password] (Domain=acme, uIdToken=已过期)\n"
                "  生产环境             " +
                u +
                "  [oidc] (Domain=未设置, AccessToken=已配置)\n"
                "\n* 表示默认环境\n");
  // The token states come from stored times and fields alone; listing must work without reaching
  // the server.
  EXPECT_EQ(server.RequestCount(), 0u);
  // Both stored tokens begin with "tok-", so this one fragment catches a leak of either.
  EXPECT_THAT(r.out, Not(HasSubstr("tok-")));
}

TEST_F(ProfileCommands, ListStoredTokenPastItsExpiryIsExpiredWhateverTheMethod) {
  config::Profile pat = profile("pat", "personal_token", "pat-1");
  // profile() has just set the issue time to now, so the token is fresh by age; the expiry one
  // second back must win over that, for a personal token too.
  pat.ExpiresAt = nowUnix() - 1;
  config::Profile longName = profile("a-very-long-profile-name", "token", "tok-x");
  writeProfiles({pat, longName});
  auto r = run({"auth", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("  pat              " + server.BaseURL() + "  [personal_token] (Domain=未设置, PAT=已过期)\n"));
  // A name of 24 characters overflows the 15-character column. It is printed whole and keeps the
  // two separating spaces, so the URL never runs into it. The star appears although neither
  // profile sets IsDefault.
  EXPECT_THAT(r.out, HasSubstr("* a-very-long-profile-name  " + server.BaseURL() + "  [token]"));
}

TEST_F(ProfileCommands, ListFiltersByDomainIgnoringCaseAndByURL) {
  config::Profile one = at("one", server.BaseURL());
  one.Domain = "acme";
  config::Profile two = at("two", server.BaseURL() + "/bi");
  // Stored with spaces and mixed case, so matching "ACME" needs both trimming and case folding on
  // the stored side.
  two.Domain = " Acme ";
  config::Profile three = at("three", "http://127.0.0.1:1");
  three.Domain = "other";
  writeProfiles({one, two, three});

  auto r = run({"auth", "list", "--domain", "ACME"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(" one "));
  EXPECT_THAT(r.out, HasSubstr(" two "));
  EXPECT_THAT(r.out, Not(HasSubstr("three")));

  // The server's bare address is also a prefix of this URL, but the filter keeps the profile with
  // the longer base path, so "two" is listed and "one" is not.
  r = run({"auth", "list", "--url", server.BaseURL() + "/bi/page/1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(" two "));
  EXPECT_THAT(r.out, Not(HasSubstr(" one ")));

  // An empty filter result is a normal answer with exit code 0; `auth use` treats the same
  // situation as an error.
  r = run({"auth", "list", "--domain", "nobody"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "未找到匹配条件的环境。\n");

  r = run({"auth", "list", "--domain", "acme", "--url", server.BaseURL()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: --domain 和 --url 不能同时指定"));
}

TEST_F(ProfileCommands, ListWithoutProfiles) {
  auto r = run({"auth", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "尚未配置任何环境。请执行: tessvar auth login\n");

  // Address and token together make a complete external OIDC setup, which is usable with no saved
  // profile. The token's value is replaced by 上游托管 in the listing.
  r = run({"auth", "list"}, {{"TESSVAR_OIDC_BASE_URL", server.BaseURL()}, {"TESSVAR_OIDC_ACCESS_TOKEN", "ext-at"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "当前进程已启用外部 OIDC 覆盖，所有 API 请求将忽略本地 profile:\n"
            "> external-oidc    " +
                server.BaseURL() +
                "  [oidc] (Domain=未设置, AccessToken=上游托管, admin=无)\n"
                "\n尚未保存本地环境；当前 external 环境可直接使用。\n");
  EXPECT_THAT(r.out, Not(HasSubstr("ext-at")));

  // One variable from each family is enough to count as a conflict, even though neither set is
  // complete. The listing still exits with 0, since it reports the state and sends no API request.
  r = run({"auth", "list"}, {{"TESSVAR_OIDC_ACCESS_TOKEN", "ext-at"}, {"TESSVAR_OAUTH2_UID", "u-1"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "当前进程同时检测到外部 OIDC 与 OAuth2 环境变量；所有 API 请求都会失败，请只保留一种认证方式。\n"
            "\n尚未保存本地环境；请补齐外部认证配置后重试。\n");
}

TEST_F(ProfileCommands, ListUnderExternalVariables) {
  config::Profile ext = profile("ext", "oidc", "");
  // An external owner means the token is expected from the environment, so the profile stores none
  // and is listed as waiting for it.
  ext.OIDCTokenOwner = "external";
  config::Profile app = profile("app", "oauth2", "");
  writeProfiles({ext, app});

  auto r = run({"auth", "list"}, {{"TESSVAR_OIDC_ACCESS_TOKEN", "ext-at"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // rfind with position 0 tries a match at the very start and nowhere else, so this is a prefix
  // test: the warning has to come before the profile list.
  EXPECT_EQ(r.out.rfind("当前进程外部 OIDC 配置不完整：检测到 TESSVAR_OIDC_ACCESS_TOKEN", 0), 0u) << r.out;
  EXPECT_THAT(r.out, HasSubstr("；所有 API 请求都会失败，本地 profile 不会回退使用。\n"
                               "\n已配置的环境（当前进程不用于 API 请求）:\n"));
  EXPECT_THAT(r.out, HasSubstr("[oidc] (Domain=未设置, AccessToken=等待上游注入)"));
  EXPECT_THAT(r.out, HasSubstr("[oauth2] (Domain=未设置, AccessToken=等待上游注入)"));

  // With address, token and login ID all present, the override is active, and the saved oauth2
  // profile changes from 等待上游注入 to 上游托管.
  r = run({"auth", "list"}, {{"TESSVAR_OAUTH2_BASE_URL", server.BaseURL()},
                             {"TESSVAR_OAUTH2_ACCESS_TOKEN", "app-at"},
                             {"TESSVAR_OAUTH2_LOGIN_ID", "bob"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("当前进程已启用外部 OAuth2 覆盖，所有 API 请求将忽略本地 profile:\n"
                        "> external-oauth2  " +
                            server.BaseURL() +
                            "  [oauth2] (loginId=bob, AccessToken=上游托管)\n"
                            "\n已配置的环境（当前进程不用于 API 请求）:\n",
                        0),
            0u)
      << r.out;
  EXPECT_THAT(r.out, HasSubstr("[oauth2] (Domain=未设置, AccessToken=上游托管)"));
  EXPECT_THAT(r.out, Not(HasSubstr("app-at")));

  // An address alone does not fall back to the saved profiles; the message names the missing
  // access token.
  r = run({"auth", "list"}, {{"TESSVAR_OAUTH2_BASE_URL", server.BaseURL()}});
  EXPECT_EQ(
      r.out.rfind("当前进程外部 OAuth2 配置不完整：检测到 OAuth2 环境变量，但缺少 TESSVAR_OAUTH2_ACCESS_TOKEN；", 0),
      0u)
      << r.out;
}

// ---------------------------------------------------------------------------
// auth use

TEST_F(ProfileCommands, UseByURLPicksTheLongestBasePath) {
  config::Profile root = at("root", server.BaseURL());
  root.IsDefault = true;
  // "root" and "bi" both cover the URL used below, and "/bi" wins as the longer base path.
  // "elsewhere" has the same path on another host and port, so a comparison of paths alone would
  // produce a tie.
  writeProfiles({root, at("bi", server.BaseURL() + "/bi"), at("elsewhere", "http://127.0.0.1:1/bi")});
  auto r = run({"auth", "use", "--url", server.BaseURL() + "/bi/dashboard/page/pg_1?x=1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已切换默认环境为 'bi' (" + server.BaseURL() + "/bi)\n");
  config::Config cfg = loadConfig();
  EXPECT_TRUE(cfg.GetProfile("bi")->IsDefault);
  EXPECT_FALSE(cfg.GetProfile("root")->IsDefault);
  EXPECT_FALSE(cfg.GetProfile("elsewhere")->IsDefault);
  // The secrets survive the rewrite, and stay out of config.json.
  EXPECT_EQ(cfg.GetProfile("bi")->Token, "tok-bi");
  EXPECT_EQ(cfg.GetProfile("root")->Token, "tok-root");
  EXPECT_THAT(configText(), Not(HasSubstr("tok-bi")));
  EXPECT_EQ(server.RequestCount(), 0u);

  // "/dashboard" is not under "/bi", so "root" is the match that remains and becomes the default
  // again.
  r = run({"auth", "use", "--url", server.BaseURL() + "/dashboard"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已切换默认环境为 'root' (" + server.BaseURL() + ")\n");
}

TEST_F(ProfileCommands, UseByURLRefusesATieAndChangesNothing) {
  // Two equal base paths leave no longest one, so the command must name both candidates rather
  // than pick by order.
  writeProfiles({at("bi", server.BaseURL() + "/bi"), at("bi2", server.BaseURL() + "/bi")});
  // The raw text is kept, not the parsed profiles, so even a rewrite with the same meaning would
  // show up as a change.
  const std::string before = configText();
  auto r = run({"auth", "use", "--url", server.BaseURL() + "/bi/x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: URL 匹配多个环境: bi, bi2；请使用 profile 名称明确选择"));
  EXPECT_EQ(configText(), before);

  r = run({"auth", "use", "--url", "ftp://host/x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: 非法 URL"));

  r = run({"auth", "use", "--url", "http://127.0.0.1:1/bi"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: 未找到匹配 URL 的环境。可用环境: bi, bi2"));
  EXPECT_EQ(configText(), before);
}

TEST_F(ProfileCommands, UseByNameAndDomainAndItsRefusals) {
  config::Profile a = at("a", server.BaseURL());
  a.Domain = "acme";
  a.IsDefault = true;
  config::Profile b = at("b", server.BaseURL() + "/b");
  b.Domain = "beta";
  writeProfiles({a, b});
  const std::string before = configText();

  // Each row is one refused command line. In the first, "b" exists and the URL matches "a", so
  // either selector would work alone and it is the combination that is refused.
  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {{"auth", "use", "b", "--url", server.BaseURL()}, "Error: profile 名称不能与 --domain 或 --url 同时指定"},
      {{"auth", "use", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"auth", "use"}, "Error: 请指定 profile 名称、--domain 或 --url"},
      {{"auth", "use", "--domain", "x", "--url", server.BaseURL()}, "Error: --domain 和 --url 不能同时指定"},
      {{"auth", "use", "staging"}, "Error: 未找到环境 'staging'。可用环境: a, b"},
      {{"auth", "use", "--domain", "gamma"}, "Error: 未找到匹配 登录 Domain 的环境。可用环境: a, b"},
  };
  for (const Refusal& c : refusals) {
    auto r = run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  // Checked once after all the rows: a single refusal that touched the file would be enough to
  // fail here.
  EXPECT_EQ(configText(), before);

  auto r = run({"auth", "use", "--domain", " BETA "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已切换默认环境为 'b' (" + server.BaseURL() + "/b)\n");
  r = run({"auth", "use", "a"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(loadConfig().GetProfile("a")->IsDefault);
  EXPECT_FALSE(loadConfig().GetProfile("b")->IsDefault);
}

// The usage-statistics overrides that `auth use` and `auth status` hand
// over, seen in process.
TEST_F(ProfileCommands, UseAndStatusHandTheProfileToUsageStatistics) {
  config::Profile bi = at("bi", server.BaseURL());
  // The spaces are deliberate: the value must reach the hook untouched. "plain" leaves the field
  // empty, which must produce no call at all.
  bi.UsageStatsUserName = " Alice ";
  writeProfiles({bi, at("plain", server.BaseURL() + "/p")});

  testutil::EnvGuard env;
  // run() passes its settings to a child process; here the commands read the test's own
  // environment, so it has to point at the private directory itself.
  env.Set("TESSVAR_CONFIG_DIR", dir.path());
  env.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // Declared before deps because the hooks stored in it capture these vectors by reference.
  std::vector<std::string> profiles, userNames;
  commands::GlobalOptions globals;
  commands::auth::Deps deps;
  deps.ctx = commands::NewContext(&globals);
  deps.hooks.usageProfileOverride = [&](const std::string& n) { profiles.push_back(n); };
  deps.hooks.userNameOverride = [&](const std::string& n) { userNames.push_back(n); };

  // A new command tree is built for each call, so flags and arguments parsed in one run can't
  // carry over to the next, while the shared deps let the hooks collect calls across all four.
  auto runInProcess = [&deps](std::vector<std::string> args) {
    cli::Command root("tessvar");
    root.AddCommand(commands::auth::NewAuthCmd(deps));
    std::ostringstream out, err;
    root.SetOut(&out);
    root.SetErr(&err);
    root.SetArgs(std::move(args));
    return root.Execute().err;
  };
  EXPECT_FALSE(runInProcess({"auth", "use", "bi"}));
  EXPECT_FALSE(runInProcess({"auth", "use", "plain"}));
  // The command fails because no such profile exists, yet the trimmed name "ghost" is still handed
  // over, so a failed switch is also attributed to the name that was asked for.
  EXPECT_TRUE(runInProcess({"auth", "use", " ghost "}));
  EXPECT_FALSE(runInProcess({"auth", "status", "--profile", " plain "}));

  // Four commands give four entries in call order, with the surrounding spaces removed from "
  // ghost " and " plain ".
  EXPECT_EQ(profiles, (std::vector<std::string>{"bi", "plain", "ghost", "plain"}));
  EXPECT_EQ(userNames, (std::vector<std::string>{" Alice "}));  // normalised by the receiver
}

// ---------------------------------------------------------------------------
// auth whoami

constexpr const char* kUserBody = R"({"response":{"domainId":"acme","loginId":"alice","userName":"Alice","uId":"u-1",)"
                                  R"("role":["admin",3,"editor"],"groupNames":[],"extra":{"z":1,"a":"<b>"}}})";

// Adds a profile route that answers by cookie: tok-valid gets the fixed user body, and other
// tokens get a 401. The tests can thus choose success or failure just by the token they store.
class WhoamiCommand : public ProfileCommands {
 protected:
  WhoamiCommand() {
    server.Route("GET", "/api/user/profile", [](const fakebi::Request& r) {
      if (r.Header("Cookie").find("uIdToken=tok-valid") == std::string::npos) {
        return fakebi::ErrorBody(401, 401, "未登录或登录已过期");
      }
      return fakebi::JSON(kUserBody);
    });
  }
};

TEST_F(WhoamiCommand, PrintsTheLabelledLines) {
  writeProfiles({profile("prod", "token", "tok-valid")});
  auto r = run({"auth", "whoami"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The role array holds "admin", 3 and "editor"; the number is skipped in the labelled form,
  // which joins the strings alone.
  EXPECT_EQ(r.out, "Server:     " + server.BaseURL() +
                       "\n"
                       "Domain:     acme\n"
                       "Login ID:   alice\n"
                       "用户名:     Alice\n"
                       "用户ID:     u-1\n"
                       "角色:       admin, editor\n");
  EXPECT_EQ(server.RequestsTo("GET", "/api/user/profile").size(), 1u);
}

TEST_F(WhoamiCommand, JsonFormatAndRawPrintTheServerAnswer) {
  writeProfiles({profile("prod", "token", "tok-valid")});
  auto r = run({"auth", "whoami", "-f", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"response\": {\n"
            "    \"domainId\": \"acme\",\n"
            "    \"extra\": {\n"
            "      \"a\": \"\\u003cb\\u003e\",\n"
            "      \"z\": 1\n"
            "    },\n"
            "    \"groupNames\": [],\n"
            "    \"loginId\": \"alice\",\n"
            "    \"role\": [\n"
            "      \"admin\",\n"
            "      3,\n"
            "      \"editor\"\n"
            "    ],\n"
            "    \"uId\": \"u-1\",\n"
            "    \"userName\": \"Alice\"\n"
            "  }\n"
            "}\n");

  r = run({"auth", "whoami", "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Raw output keeps the server's key order and its unescaped "<b>"; the one addition is the
  // closing newline.
  EXPECT_EQ(r.out, std::string(kUserBody) + "\n");
}

TEST_F(WhoamiCommand, SelectsTheGlobalProfileAndReportsFailures) {
  writeProfiles({profile("good", "token", "tok-valid"), profile("bad", "token", "tok-revoked")});
  auto r = run({"auth", "whoami", "--profile", "good"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Login ID:   alice\n"));

  r = run({"auth", "whoami", "--profile", "bad"});
  EXPECT_EQ(r.exitCode, 1);
  // The match stops after the colon, so it fixes the status, method and path but not the server's
  // own wording that follows.
  EXPECT_THAT(r.err, HasSubstr("Error: 获取用户信息失败: API 401 Unauthorized (GET /api/user/profile): "));
  // The rejected token was sent in the request, and must not be echoed in the error.
  EXPECT_THAT(r.err, Not(HasSubstr("tok-revoked")));

  r = run({"auth", "whoami", "--profile", "nope"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: 未找到配置 'nope'，请先执行 auth login"));
}

}  // namespace
}  // namespace tessvar::authstatus_test
