// `auth login` and `auth detect-domain` end to end: the real binary against
// the fake BI server, with a fresh configuration directory per test.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using json = nlohmann::json;
using testutil::RunResult;

// A file that cannot be opened reads as an empty string. The tests use this to check that a failed
// login wrote no configuration.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The state is JSON inside a double-quoted attribute, hence the &quot; in place of quotes. The
// domain is inserted as it is, so pass plain text without quotes or markup.
std::string domainPage(const std::string& domain) {
  return "<html><body><div id=\"app\" "
         "data-initial-state=\"{&quot;runtime&quot;:{&quot;defaultCompanyDomain&quot;:&quot;" +
         domain + "&quot;}}\"></div></body></html>";
}

// Gives each test its own server, accounts and configuration directory, so profiles and sign-in
// counts start from nothing.
class AuthLogin : public ::testing::Test {
 protected:
  // One password account, whose sign-in yields the token uid-alice, and two personal tokens. The
  // tokens belong to different domains, so the domain saved in a profile shows which of them was
  // used.
  AuthLogin() : conf(server) {
    env.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);  // the file credential store
    conf.AddAccount("acme", "alice", "right-pw", {"acme", "alice", "alice@acme.test"}, "uid-alice");
    conf.AddPersonalToken("pat-A", {"dom-a", "pat-user-a", ""});
    conf.AddPersonalToken("pat-B", {"dom-b", "pat-user-b", ""});
  }

  // `input` is the complete standard input of the run: once its lines are used up, the next prompt
  // meets the end of input.
  RunResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    testutil::RunOptions opts;
    opts.configDir = dir.path();
    opts.stdinText = std::move(input);
    return testutil::RunTessvar(args, opts);
  }

  // Parsing throws when the file is missing or empty, so check that the login succeeded before
  // calling this. Tests that expect no file use readFile instead.
  json config() const { return json::parse(readFile(dir.Join("config.json"))); }
  std::string configText() const { return readFile(dir.Join("config.json")); }
  std::string secrets() const { return readFile(dir.Join("credentials.json")); }

  testutil::EnvGuard env;
  // Has to stay ahead of conf, which is constructed from it: members are initialised in the order
  // of declaration.
  fakebi::Server server;
  fakebi::Conformance conf;
  testutil::TempDir dir;
};

TEST_F(AuthLogin, PasswordByFlagsSavesProfileAndKeepsSecretsOutOfTheFile) {
  // The slashes after the URL and the spaces around the profile name are deliberate; the checks
  // below expect the plain base URL and the name prod.
  RunResult r = run({"auth", "login", "--url", server.BaseURL() + "//", "--domain", "acme", "--login-id", "alice",
                     "--password", "right-pw", "--save-password", "--profile", " prod "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("🔑 密码将保存到配置文件中"), std::string::npos);
  EXPECT_NE(r.err.find("继续使用表示已阅读并同意Orvelle数据隐私协议 "), std::string::npos);
  EXPECT_NE(r.out.find("正在登录...\n登录成功！Token 已保存。\n密码已保存，token 失效时将自动重新登录。\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n配置已保存到 " + dir.Join("config.json") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("当前使用环境已切换为刚登录的 'prod' (" + server.BaseURL() + ")\n"), std::string::npos);

  json p = config()["profiles"]["prod"];
  EXPECT_EQ(p["base_url"], server.BaseURL());
  EXPECT_EQ(p["auth_method"], "password");
  EXPECT_EQ(p["domain"], "acme");
  EXPECT_EQ(p["login_id"], "alice");
  EXPECT_EQ(p["is_default"], true);
  // The password and the session token may appear in the credentials file but not in config.json,
  // so both files are searched for both texts.
  EXPECT_EQ(configText().find("right-pw"), std::string::npos);
  EXPECT_EQ(configText().find("uid-alice"), std::string::npos);
  EXPECT_NE(secrets().find("right-pw"), std::string::npos);
  EXPECT_NE(secrets().find("uid-alice"), std::string::npos);
  EXPECT_EQ(conf.SignInCount(), 1);
}

TEST_F(AuthLogin, PasswordWithoutSaveKeepsNoPasswordAnywhere) {
  // No --profile is given and no profile exists yet, so the login is stored under the name
  // default. The password then has to be absent from both files.
  RunResult r = run({"auth", "login", "--url", server.BaseURL(), "--domain", "acme", "--login-id", "alice",
                     "--password", "right-pw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("🔒 密码不会保存到配置文件中"), std::string::npos);
  EXPECT_EQ(r.out.find("密码已保存"), std::string::npos);
  EXPECT_EQ(config()["profiles"]["default"]["auth_method"], "password");
  EXPECT_EQ(secrets().find("right-pw"), std::string::npos);
  EXPECT_EQ(configText().find("right-pw"), std::string::npos);
}

// With all the values given by flags, a refusal ends the run at once: there is no second try as in
// the menu, and config.json is not created.
TEST_F(AuthLogin, WrongPasswordByFlagsFailsAndWritesNothing) {
  RunResult r = run(
      {"auth", "login", "--url", server.BaseURL(), "--domain", "acme", "--login-id", "alice", "--password", "wrong"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error: 登录失败: 登录失败 (HTTP 400)"), std::string::npos) << r.err;
  EXPECT_TRUE(readFile(dir.Join("config.json")).empty());
}

TEST_F(AuthLogin, DetectedDefaultDomainLetsLoginIdAndPasswordSignIn) {
  // The sign-in page names acme as its default domain. That fills in the missing --domain, so the
  // two remaining flags are enough and the menu is not shown.
  server.Route("GET", "/auth/index", fakebi::Text(domainPage("acme")));
  RunResult r = run({"auth", "login", "--url", server.BaseURL(), "--login-id", "alice", "--password", "right-pw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("未指定 --domain，正在探测默认域...\n检测到默认域: acme\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("选择登录方式"), std::string::npos);
  EXPECT_EQ(config()["profiles"]["default"]["domain"], "acme");
}

TEST_F(AuthLogin, TokenByFlagsTrimmedWithDomain) {
  // Trimming has to come before the check for blanks: "  uid-x  " is accepted here, while the next
  // test refuses a token with blanks inside it.
  RunResult r = run({"auth", "login", "--url", server.BaseURL(), "--domain", " acme ", "--token", "  uid-x  "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Token 已保存。\n"), std::string::npos);
  json p = config()["profiles"]["default"];
  EXPECT_EQ(p["auth_method"], "token");
  EXPECT_EQ(p["domain"], "acme");
  EXPECT_EQ(configText().find("uid-x"), std::string::npos);
  EXPECT_NE(secrets().find("uid-x"), std::string::npos);
}

TEST_F(AuthLogin, TokensThatCannotTravelInAHeaderAreRefused) {
  // Each pair is a flag and a bad value, one for either kind of token. The file is checked after
  // the loop, so it covers both runs.
  for (std::vector<std::string> flags :
       {std::vector<std::string>{"--token", "a;b"}, std::vector<std::string>{"--pat", "p a t"}}) {
    std::vector<std::string> args = {"auth", "login", "--url", server.BaseURL()};
    args.insert(args.end(), flags.begin(), flags.end());
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 1) << flags[1];
    EXPECT_NE(r.err.find("含有空白、控制字符或分号"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(readFile(dir.Join("config.json")).empty());
}

TEST_F(AuthLogin, TokenAndPersonalTokenTogetherFail) {
  RunResult r = run({"auth", "login", "--url", server.BaseURL(), "--token", "t", "--pat", "p"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error: --token 和 --personal-token 不能同时指定"), std::string::npos) << r.err;
}

// Both flags set the same value, so their order on the command line decides. The second case logs
// in over the profile left by the first, which means dom-a has to replace the stored dom-b.
TEST_F(AuthLogin, LaterOfPatAndPersonalTokenWinsAndDomainIsRefreshed) {
  struct Case {
    std::vector<std::string> flags;
    std::string token, domain;
  } cases[] = {
      {{"--pat", "pat-A", "--personal-token", "pat-B"}, "pat-B", "dom-b"},
      {{"--personal-token", "pat-B", "--pat", "pat-A"}, "pat-A", "dom-a"},
  };
  for (const Case& c : cases) {
    // Drops the requests of the previous case, so that the count of one profile request holds for
    // this login alone.
    server.ClearRequests();
    std::vector<std::string> args = {"auth", "login", "--url", server.BaseURL()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Personal Access Token 已保存。\n"), std::string::npos);
    auto reqs = server.RequestsTo("GET", "/api/user/profile");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Header("X-Personal-Token"), c.token);
    json p = config()["profiles"]["default"];
    EXPECT_EQ(p["auth_method"], "personal_token");
    EXPECT_EQ(p["domain"], c.domain);
    EXPECT_FALSE(p.contains("login_id"));
    EXPECT_EQ(configText().find(c.token), std::string::npos);
    EXPECT_NE(secrets().find(c.token), std::string::npos);
  }
}

TEST_F(AuthLogin, MenuPasswordRetriesAfterWrongPassword) {
  // Name prompt only appears once a profile exists.
  ASSERT_EQ(run({"auth", "login", "--url", server.BaseURL(), "--token", "old"}).exitCode, 0);
  // In order: profile name, URL, menu choice 1, domain, login id, the wrong password, y to save
  // it, then the right password. After the refusal only the password is asked again, so one more
  // line is enough.
  std::string input = "staging\n" + server.BaseURL() + "/\n1\nacme\nalice\nwrong\ny\nright-pw\n";
  RunResult r = run({"auth", "login"}, input);
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("环境名称 (回车使用 default): BI 系统 URL (例: "), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find("\n选择登录方式:\n  1. 用户名密码登录\n  2. 直接输入 uIdToken\n"
                 "  3. 直接输入 Personal Access Token，从 " +
                 server.BaseURL() + "/personal-access-token 获取\n  4. 浏览器 OIDC 登录\n请选择 [1/2/3/4] (默认 1): "),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("登录失败：账号或密码不正确，请重新输入密码（按 Ctrl+C 退出）。\nPassword: "),
            std::string::npos);
  // The save question is asked once, before the first attempt.
  size_t first = r.out.find("是否保存密码到配置中");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(r.out.find("是否保存密码到配置中", first + 1), std::string::npos);
  EXPECT_NE(r.out.find("密码已保存，token 失效时将自动重新登录。"), std::string::npos);
  // The wrong and the right password make two sign-ins; the token login at the start adds none.
  EXPECT_EQ(conf.SignInCount(), 2);

  json cfg = config();
  EXPECT_EQ(cfg["profiles"]["staging"]["auth_method"], "password");
  EXPECT_EQ(cfg["profiles"]["staging"]["is_default"], true);
  // The default mark moves to the profile just logged in. On the old one it may be false or left
  // out, and both are accepted.
  EXPECT_FALSE(cfg["profiles"]["default"].value("is_default", false));
  EXPECT_NE(secrets().find("right-pw"), std::string::npos);
  EXPECT_EQ(configText().find("right-pw"), std::string::npos);
}

// Two ways to run out of input. In the first run the input ends with the password itself, so the
// refusal by the server is the error reported. In the second the save question is still answered
// with n, the password is asked for again, and the failure to read it is reported instead.
TEST_F(AuthLogin, MenuWrongPasswordAsLastLineFails) {
  RunResult r = run({"auth", "login", "--url", server.BaseURL()}, "\nacme\nalice\nwrong");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error: 登录失败: "), std::string::npos) << r.err;
  RunResult eof = run({"auth", "login", "--url", server.BaseURL()}, "\nacme\nalice\nwrong\nn\n");
  EXPECT_EQ(eof.exitCode, 1);
  EXPECT_NE(eof.err.find("Error: 读取 Password 失败: EOF"), std::string::npos) << eof.err;
}

TEST_F(AuthLogin, MenuChoices) {
  struct Case {
    std::string input;
    int exit;
    std::string want;  // in stdout on success, in stderr on failure
  } cases[] = {
      {"5\n", 1, "Error: 无效选择: 5"},
      {" 2 \nuid-menu\n", 0, "\n请输入 uIdToken: Token 已保存。\n"},
      {"3\npat-A\n", 0, "\n请输入 Personal Access Token: Personal Access Token 已保存。\n"},
      {"2\n\n", 1, "Error: token 不能为空"},
      {"", 1, "Error: domain 不能为空"},  // empty answer: the password dialogue
  };
  for (const Case& c : cases) {
    // A fresh directory per case, because a profile saved by an earlier one would add the name
    // prompt and shift the answers by one line.
    testutil::TempDir fresh;
    testutil::RunOptions opts;
    opts.configDir = fresh.path();
    opts.stdinText = c.input;
    RunResult r = testutil::RunTessvar({"auth", "login", "--url", server.BaseURL()}, opts);
    // The menu choice is trimmed, so " 2 " works, while a number outside the menu ends the run
    // instead of being asked for again.
    EXPECT_EQ(r.exitCode, c.exit) << c.input << r.err;
    EXPECT_NE((c.exit == 0 ? r.out : r.err).find(c.want), std::string::npos) << c.input << r.out << r.err;
  }
}

// The prompts of the menu's password dialogue, and whether each one may be
// shown in a run.
constexpr const char* kMenuPrompt = "请选择 [1/2/3/4] (默认 1): ";
constexpr const char* kDomainPrompt = "Domain (留空自动探测默认域): ";
constexpr const char* kLoginIDPrompt = "Login ID: ";
constexpr const char* kPasswordPrompt = "Password: ";
constexpr const char* kSavePrompt = "是否保存密码到配置中 (启用 401 自动重新登录)? [y/N]: ";

// On a terminal the menu still appears when flags are given, and the dialogue after it skips what
// the flags supplied. With --domain acme, for example, the login id, the password and the save
// question remain. A password given by flag also drops the save question, and --save-password
// alone then decides whether it is kept.
TEST_F(AuthLogin, OnATerminalOnlyWhatTheFlagsLeftOutIsAsked) {
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    // Prompts to wait for, each with the text typed in reply.
    std::vector<testutil::TerminalAnswer> answers;
    // Prompts that must not appear anywhere in the output.
    std::vector<std::string> notAsked;
    // Whether the password has to be found in the credentials file after the run.
    bool passwordKept;
  } cases[] = {
      {"domain and login id",
       {"--domain", "acme", "--login-id", "alice"},
       {{kMenuPrompt, "\n"}, {kPasswordPrompt, "right-pw\n", true}, {kSavePrompt, "y\n"}},
       {kDomainPrompt, kLoginIDPrompt},
       true},
      {"domain",
       {"--domain", "acme"},
       {{kMenuPrompt, "1\n"}, {kLoginIDPrompt, "alice\n"}, {kPasswordPrompt, "right-pw\n", true}, {kSavePrompt, "n\n"}},
       {kDomainPrompt},
       false},
      // Without a default domain on the server the flags alone cannot sign
      // in; the password from the command line is neither asked for nor kept.
      {"login id and password",
       {"--login-id", "alice", "--password", "right-pw"},
       {{kMenuPrompt, "\n"}, {kDomainPrompt, "acme\n"}},
       {kLoginIDPrompt, kPasswordPrompt, kSavePrompt},
       false},
      {"login id, password kept on request",
       {"--login-id", "alice", "--password", "right-pw", "--save-password"},
       {{kMenuPrompt, "\n"}, {kDomainPrompt, "acme\n"}},
       {kLoginIDPrompt, kPasswordPrompt, kSavePrompt},
       true},
  };
  // The server is shared by the cases while the directories are not, so its count goes on growing:
  // after the four cases it is 4, one sign-in for each.
  int signIns = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir fresh;
    testutil::RunOptions opts;
    opts.configDir = fresh.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    opts.stdinTerminal = true;
    opts.answers = c.answers;
    // A prompt without a prepared answer would leave the program waiting; the limit turns that
    // into a failure with the output shown.
    opts.timeoutMs = 30000;
    std::vector<std::string> args = {"auth", "login", "--url", server.BaseURL()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = testutil::RunTessvar(args, opts);
    ASSERT_FALSE(r.timedOut) << "waited for an answer it was not given:\n" << r.out;
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("\n选择登录方式:\n  1. 用户名密码登录\n"), std::string::npos) << "the menu stays";
    for (const std::string& prompt : c.notAsked) EXPECT_EQ(r.out.find(prompt), std::string::npos) << prompt;
    EXPECT_NE(r.out.find("登录成功！Token 已保存。\n"), std::string::npos) << r.out;
    EXPECT_EQ(++signIns, conf.SignInCount());

    json p = json::parse(readFile(fresh.Join("config.json")))["profiles"]["default"];
    EXPECT_EQ(p["domain"], "acme");
    EXPECT_EQ(p["login_id"], "alice");
    EXPECT_EQ(readFile(fresh.Join("credentials.json")).find("right-pw") != std::string::npos, c.passwordKept);
  }
}

// An empty input takes the menu's default and then fails at the first value the flags did not
// give: the password in the first case, the login id in the second. In the third, the blank line
// answers the menu, and the password and the n for saving follow.
TEST_F(AuthLogin, WithoutATerminalTheFlagsStandAndTheErrorNamesWhatIsMissing) {
  struct Case {
    std::vector<std::string> flags;
    std::string input;
    int exit;
    std::string want;  // in stdout on success, in stderr on failure
  } cases[] = {
      {{"--domain", "acme", "--login-id", "alice"}, "", 1, "Error: 读取 Password 失败: EOF\n"},
      {{"--domain", "acme"}, "\n", 1, "Error: Login ID 不能为空\n"},
      {{"--domain", "acme", "--login-id", "alice"}, "\nright-pw\nn\n", 0, "登录成功！Token 已保存。\n"},
      {{"--domain", "acme"}, "2\nuid-menu\n", 0, "Token 已保存。\n"},  // the menu's uIdToken keeps the domain
  };
  for (const Case& c : cases) {
    testutil::TempDir fresh;
    testutil::RunOptions opts;
    opts.configDir = fresh.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    opts.stdinText = c.input;
    std::vector<std::string> args = {"auth", "login", "--url", server.BaseURL()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = testutil::RunTessvar(args, opts);
    SCOPED_TRACE(c.input);
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_NE((c.exit == 0 ? r.out : r.err).find(c.want), std::string::npos) << r.out << r.err;
    // --domain is given in all four cases, so a complaint about a missing domain would mean that
    // the dialogue had dropped the flag.
    EXPECT_EQ(r.err.find("domain 不能为空"), std::string::npos);
    if (c.exit == 0) {
      // Neither successful case may show these prompts: one has both values from its flags, the
      // other takes the token entry, which has no use for a login id.
      for (const char* prompt : {kDomainPrompt, kLoginIDPrompt}) {
        EXPECT_EQ(r.out.find(prompt), std::string::npos) << prompt;
      }
      EXPECT_EQ(json::parse(readFile(fresh.Join("config.json")))["profiles"]["default"]["domain"], "acme");
    }
  }
}

TEST_F(AuthLogin, NewProfileWithoutURLFailsAndExistingOneReusesIt) {
  // Without a profile there is no name prompt, so the blank line answers the URL prompt, and there
  // is no stored URL to fall back on.
  RunResult none = run({"auth", "login"}, "\n");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("Error: URL 不能为空"), std::string::npos) << none.err;
  ASSERT_EQ(run({"auth", "login", "--url", server.BaseURL(), "--token", "old"}).exitCode, 0);
  // Now a profile exists. The first blank line accepts the name default, the second keeps its
  // stored URL, then 2 chooses the token entry and the last line is the token.
  RunResult again = run({"auth", "login"}, "\n\n2\nnew-token\n");
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("使用已有 URL: " + server.BaseURL() + "\n"), std::string::npos) << again.out;
}

// Surplus positional arguments are ignored rather than refused. --oauth2 is hidden from the help
// but still exists, as the last case of EnvironmentRules shows by using it.
TEST_F(AuthLogin, ArgumentRules) {
  RunResult extra = run({"auth", "login", "extra", "--url", server.BaseURL(), "--token", "t", "--default"});
  EXPECT_EQ(extra.exitCode, 0) << extra.err;
  RunResult help = run({"auth", "login", "--help"});
  EXPECT_EQ(help.out.find("--oauth2"), std::string::npos);
  EXPECT_NE(help.out.find("--pat"), std::string::npos);
}

TEST_F(AuthLogin, EnvironmentRules) {
  testutil::RunOptions opts;
  opts.configDir = dir.path();
  // The profile variable does not name the profile a login writes: the result goes to default, and
  // no profile called other appears.
  opts.env = {{"TESSVAR_PROFILE", "other"}};
  RunResult named = testutil::RunTessvar({"auth", "login", "--url", server.BaseURL(), "--token", "t"}, opts);
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_TRUE(config()["profiles"].contains("default"));
  EXPECT_FALSE(config()["profiles"].contains("other"));

  // Sign-in settings from the environment that clash with the flags, or that --oauth2 needs and
  // does not find, end the login with an error. Even --domain alone counts as a password parameter
  // next to the OIDC variables.
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> flags;
    std::string want;
  } cases[] = {
      {{{"TESSVAR_OIDC_BASE_URL", server.BaseURL()}, {"TESSVAR_OIDC_ACCESS_TOKEN", "at"}},
       {"--domain", "x"},
       "Error: 已配置上游 OIDC 环境变量，不能同时使用 password、uIdToken 或 Personal Access Token 参数"},
      {{{"TESSVAR_OAUTH2_BASE_URL", server.BaseURL()},
        {"TESSVAR_OAUTH2_ACCESS_TOKEN", "at"},
        {"TESSVAR_OAUTH2_UID", "u1"}},
       {"--oidc"},
       "Error: 检测到 OAuth2 环境变量，不能同时使用 --oidc"},
      {{},
       {"--oauth2"},
       "Error: 内部认证需要环境变量 TESSVAR_OAUTH2_BASE_URL、TESSVAR_OAUTH2_ACCESS_TOKEN，以及 TESSVAR_OAUTH2_UID 或 "
       "TESSVAR_OAUTH2_LOGIN_ID"},
  };
  for (const Case& c : cases) {
    testutil::RunOptions o;
    o.configDir = dir.path();
    o.env = c.env;
    std::vector<std::string> args = {"auth", "login"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = testutil::RunTessvar(args, o);
    EXPECT_EQ(r.exitCode, 1) << c.want;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
  }
}

TEST_F(AuthLogin, ReplacingAKeyringOIDCProfileDeletesItsOldTokens) {
  // A stored OIDC profile whose credential_ref points at the entry written to the credentials file
  // below. Both have to use the same reference, or the login would have nothing to delete.
  json cfg = {{"profiles",
               {{"p",
                 {{"name", "p"},
                  {"base_url", server.BaseURL()},
                  {"auth_method", "oidc"},
                  {"oidc_token_store", "keyring"},
                  {"credential_ref", "oidc:p:ref-1"},
                  {"is_default", true}}}}}};
  dir.WriteFile("config.json", cfg.dump());
  // Entries are filed under the service name and then the reference. The value is itself JSON kept
  // as a string, hence the JSON text inside the JSON.
  std::string store =
      dir.WriteFile("credentials.json", json{{"tessvar", {{"oidc:p:ref-1", R"({"access_token":"old-at"})"}}}}.dump());
  ::chmod(store.c_str(), 0600);
  // Logs in under the same profile name by another method. The old entry has to go and the new
  // token has to be stored, and the profile must not keep a reference to the deleted entry.
  RunResult r = run({"auth", "login", "--profile", "p", "--url", server.BaseURL(), "--token", "uid-new"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(secrets().find("oidc:p:ref-1"), std::string::npos) << secrets();
  EXPECT_NE(secrets().find("uid-new"), std::string::npos);
  json p = config()["profiles"]["p"];
  EXPECT_EQ(p["auth_method"], "token");
  EXPECT_FALSE(p.contains("credential_ref"));
  EXPECT_EQ(p["oidc_token_store"], "keyring");  // OIDC settings stay for a later OIDC login
}

TEST_F(AuthLogin, DetectDomain) {
  server.Route("GET", "/auth/index", fakebi::Text(domainPage("acme")));
  // The trailing slashes must not reach the request path or the message, which shows the plain
  // base URL.
  RunResult r = run({"auth", "detect-domain", "--url", server.BaseURL() + "///"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The result goes to stdout and the progress message to stderr, so a script can read the domain
  // on its own.
  EXPECT_EQ(r.out, "默认域: acme\n");
  EXPECT_EQ(r.err, "正在探测 " + server.BaseURL() + " 的默认域配置...\n");
  auto reqs = server.RequestsTo("GET", "/auth/index");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Accept"), "text/html");
  // The page is fetched as an anonymous browser would fetch it, with no session cookie and without
  // the header for raw backend replies.
  EXPECT_FALSE(reqs[0].HasHeader("Cookie"));
  EXPECT_FALSE(reqs[0].HasHeader("raw-backend-response"));

  // A 404 page of an older server: no domain, success.
  server.Route("GET", "/auth/index", fakebi::Text("not found", 404));
  RunResult old = run({"auth", "detect-domain", "--url", server.BaseURL()});
  EXPECT_EQ(old.exitCode, 0);
  EXPECT_EQ(old.out, "未配置默认域 (登录页会显示 Domain 输入框)\n");

  // The configured profile's URL is used without --url.
  ASSERT_EQ(run({"auth", "login", "--url", server.BaseURL(), "--token", "t", "--profile", "p1"}).exitCode, 0);
  // The 404 page is still in place, so this run finds no domain either; its success shows that the
  // URL came from the stored profile.
  EXPECT_EQ(run({"auth", "detect-domain"}).exitCode, 0);

  // A profile name that does not exist is an error, even though the stored profile p1 could have
  // supplied a URL.
  RunResult unknown = run({"auth", "detect-domain", "--profile", "nope"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("Error: 未找到环境配置，请指定 --profile 或 --url"), std::string::npos);

  // No server is expected on port 1, so the request itself fails. Unlike the 404 above, which is
  // an answer and means no default domain, this ends with an error.
  RunResult down = run({"auth", "detect-domain", "--url", "http://127.0.0.1:1"});
  EXPECT_EQ(down.exitCode, 1);
  EXPECT_NE(down.err.find("Error: 探测默认域失败: 请求登录页失败: "), std::string::npos) << down.err;
}

}  // namespace
}  // namespace tessvar
