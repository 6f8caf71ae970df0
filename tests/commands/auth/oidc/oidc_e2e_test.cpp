// `auth login` on its OIDC roads end to end: the real binary against the
// fake BI server and its fake identity provider, with the test playing the
// browser through the opener program named by TESSVAR_BROWSER.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "commands/auth/oidc/files.h"
#include "fakebi/idp.h"
#include "fakebi/server.h"
#include "http/http.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::RunResult;

using authoidc_test::readFile;

// Runs the built program in a child process while the test thread plays the browser, and checks
// the output, the files left behind and the fake provider's counters. The program passes its
// authorization URL to a small script, the script writes it to a file, and the test polls that
// file and requests the URL, which completes the login. `browsed` keeps the last URL and stays
// empty when no browser was needed, so tests use it to tell a browser login from other outcomes.
// Server, provider and configuration directory live for one test, so successive runs inside it
// build on each other's state.
class OIDCLoginE2E : public ::testing::Test {
 protected:
  // The provider is built on `server`, so `server` must stay declared before `idp`, as members are
  // constructed in declaration order. The secret is a parameter so that a derived fixture can
  // register a different one.
  explicit OIDCLoginE2E(const std::string& clientSecret = "s3cret") : idp(server, "cli-app", clientSecret) {
    env.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);  // the file credential store
    urlFile = tools.Join("authorization-url");
    // The script writes to a temporary name and then renames it. The rename puts the file in place
    // in one step, so the polling test does not read half a URL.
    opener = tools.WriteFile("open-browser.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + urlFile + ".tmp' && mv '" +
                                                    urlFile + ".tmp' '" + urlFile + "'\n");
    ::chmod(opener.c_str(), 0755);
  }

  // Runs the binary; once it hands the authorization URL to the opener the
  // test follows it like a browser, which lands on the loopback callback.
  RunResult runWithBrowser(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                           std::map<std::string, std::string> extraEnv = {}) {
    // A URL left by an earlier run would be followed at once and would answer the wrong login, so
    // the file and `browsed` are reset before the child starts.
    std::remove(urlFile.c_str());
    browsed.clear();
    testutil::RunOptions opts;
    opts.configDir = dir.path();
    opts.stdinText = std::move(input);
    opts.env = std::move(extraEnv);
    opts.env["TESSVAR_BROWSER"] = opener;
    // The child blocks until the callback arrives, so it needs its own thread while this one acts
    // as the browser. The arguments are captured by copy, so the thread shares no data with this
    // function.
    auto child = std::async(std::launch::async, [args, opts] { return testutil::RunTessvar(args, opts); });
    // The loop also ends when the child exits without having asked for a browser, as it does on a
    // refusal. Otherwise such a run would wait for ever.
    while (child.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      std::string url = readFile(urlFile);
      // A missing file reads as empty. The newline added by the script marks a complete URL and is
      // stripped before use.
      if (url.empty() || url.back() != '\n') continue;
      url.pop_back();
      browsed = url;
      http::Client browser(http::Client::Options{std::chrono::seconds(10)});
      http::Request req;
      req.url = url;
      auto page = browser.Do(req);
      // A failed request is noted without leaving the function, because the child must still be
      // collected below.
      EXPECT_TRUE(page.ok()) << page.error().Message();
      if (page.ok()) callbackPage = page->body;
      break;
    }
    return child.get();
  }

  std::string configText() const { return readFile(dir.Join("config.json")); }
  json config() const { return json::parse(configText()); }
  std::string secrets() const { return readFile(dir.Join("credentials.json")); }

  testutil::EnvGuard env;
  fakebi::Server server;
  fakebi::FakeIdP idp;
  testutil::TempDir dir;
  testutil::TempDir tools;
  std::string urlFile;
  std::string opener;
  std::string browsed;
  std::string callbackPage;
};

TEST_F(OIDCLoginE2E, MenuChoiceFourRunsTheBrowserLoginAndKeepsTokensInTheKeyring) {
  // The input answers the prompts in turn: 4 picks the OIDC login, then come the client id and
  // secret, and the blank line accepts the offered callback address.
  RunResult r = runWithBrowser({"auth", "login", "--url", server.BaseURL()}, "4\ncli-app\ns3cret\n\n");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  // The prompts run together on one line because the answers arrive through standard input and are
  // not echoed.
  EXPECT_THAT(r.out, HasSubstr("请选择 [1/2/3/4] (默认 1): OIDC Client ID（从 BI OIDC 应用管理获取）: "
                               "OIDC Client Secret: OIDC 回调地址 [http://127.0.0.1/auth/oidc/callback]: "));
  EXPECT_THAT(r.out, HasSubstr("OIDC 登录 URL：\n" + browsed + "\n已打开系统默认浏览器。\n正在等待浏览器回调...\n"));
  EXPECT_THAT(r.out, HasSubstr("OIDC 登录成功，Token 已安全保存。\n"));
  EXPECT_THAT(r.out, HasSubstr("当前使用环境已切换为刚登录的 'default' (" + server.BaseURL() + ")\n"));
  EXPECT_THAT(browsed, HasSubstr(server.BaseURL() + "/oauth2/authorize?"));
  EXPECT_THAT(browsed, HasSubstr("code_challenge_method=S256"));
  EXPECT_EQ(idp.CodeExchangeCount(), 1);

  json p = config()["profiles"]["default"];
  EXPECT_EQ(p["auth_method"], "oidc");
  EXPECT_EQ(p["oidc_issuer"], idp.Issuer());
  EXPECT_EQ(p["oidc_token_store"], "keyring");
  EXPECT_FALSE(p.contains("oidc_client_id"));
  std::string ref = p["credential_ref"];
  std::string text = configText();
  // With the keyring store even the client id stays out of the configuration file. The `access-`
  // and `refresh-` entries are prefixes, so they match whatever token numbers the provider handed
  // out.
  for (const char* secret : {"s3cret", "access-", "refresh-", "cli-app"}) {
    EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
  }
  std::string store = secrets();
  EXPECT_THAT(store, HasSubstr(ref));
  EXPECT_THAT(store, HasSubstr("access-"));
  EXPECT_THAT(store, HasSubstr("s3cret"));
  // The secret was typed at a prompt, so it must not come back in either output stream.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("s3cret")));

  // Again with flags: the stored client secret and token store are reused,
  // no prompt appears, and the superseded entry leaves the store.
  r = runWithBrowser({"auth", "login", "--oidc", "--profile", "default", "--url", server.BaseURL(), "--client-id",
                      "cli-app", "--redirect-uri", "http://127.0.0.1/cb2", "--domain", "ignored"});
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("OIDC Client Secret: ")));
  EXPECT_EQ(idp.CodeExchangeCount(), 2);
  json p2 = config()["profiles"]["default"];
  std::string ref2 = p2["credential_ref"];
  // Each login stores its tokens under a fresh reference. The old entry can then stay valid until
  // the configuration that names the new one has been saved.
  EXPECT_NE(ref2, ref);
  EXPECT_FALSE(p2.contains("domain"));
  store = secrets();
  EXPECT_THAT(store, Not(HasSubstr(ref)));
  EXPECT_THAT(store, HasSubstr(ref2));

  // Without --redirect-uri the callback address is asked, offering the one
  // of the last login; an empty answer takes it.
  r = runWithBrowser(
      {"auth", "login", "--oidc", "--profile", "default", "--url", server.BaseURL(), "--client-id", "cli-app"}, "\n");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_THAT(r.out, HasSubstr("OIDC 回调地址 [http://127.0.0.1/cb2]: "));
  auto query = fakebi::ParseForm(browsed.substr(browsed.find('?') + 1));
  // The request carries the port that was really opened, while the profile keeps the address
  // without one. A saved port would tie the next login to a number that may be taken by then.
  EXPECT_THAT(query["redirect_uri"], ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/cb2"));
  EXPECT_EQ(config()["profiles"]["default"]["oidc_redirect_uri"], "http://127.0.0.1/cb2");
}

TEST_F(OIDCLoginE2E, EarlyRefusalsAskNothingAndWriteNothing) {
  struct Case {
    std::vector<std::string> flags;
    // An empty string and a lone newline are different inputs: the first ends at once and gives
    // the EOF error, the second is an empty answer and gives the message about an empty value.
    std::optional<std::string> input;
    std::string error;
  } cases[] = {
      {{"--oidc", "--token", "x"},
       std::nullopt,
       "Error: --oidc 不能与 password、uIdToken 或 Personal Access Token 参数同时使用\n"},
      {{"--oidc"}, "\n", "Error: OIDC Client ID 不能为空，请先在 BI 环境注册 OIDC 应用\n"},
      {{"--oidc", "--client-id", "cli-app"}, "\n", "Error: Confidential Client Secret 不能为空\n"},
      {{"--oidc", "--client-id", "cli-app"}, std::string(), "Error: 读取 OIDC Client Secret 失败: EOF\n"},
      {{"--oidc", "--client-id", "cli-app", "--client-secret", "s3cret", "--callback-timeout", "0s"},
       "\n",
       "Error: --callback-timeout 必须大于 0\n"},
      {{"--oidc", "--callback-timeout", "5 minutes"},
       std::nullopt,
       "Error: invalid argument \"5 minutes\" for \"--callback-timeout\" flag: time: unknown unit \" minutes\" in "
       "duration \"5 minutes\"\n"},
  };
  for (const Case& c : cases) {
    // The address is supplied in every case, so each refusal comes from the flags or the input of
    // its row.
    std::vector<std::string> args = {"auth", "login", "--url", server.BaseURL()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = runWithBrowser(args, c.input);
    EXPECT_EQ(r.exitCode, 1) << c.error;
    EXPECT_THAT(r.err, HasSubstr(c.error)) << r.err;
    EXPECT_TRUE(browsed.empty()) << c.error;
  }
  // A configuration file that was not created reads as empty text, so this covers both no file and
  // no content.
  EXPECT_TRUE(configText().empty());
  EXPECT_EQ(idp.CodeExchangeCount(), 0);
}

TEST_F(OIDCLoginE2E, ExternalTokenProfilesNeverStoreTheToken) {
  std::map<std::string, std::string> oidcEnv = {{"TESSVAR_OIDC_BASE_URL", server.BaseURL()},
                                                {"TESSVAR_OIDC_ACCESS_TOKEN", "upstream-oidc-token"}};
  // The two variables are enough to choose the external road: no flag asks for it, and the empty
  // input could not answer a prompt.
  RunResult r = runWithBrowser({"auth", "login"}, std::string(), oidcEnv);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(browsed.empty());
  json p = config()["profiles"]["default"];
  EXPECT_EQ(p["oidc_token_owner"], "external");
  EXPECT_FALSE(p.contains("credential_ref"));

  std::map<std::string, std::string> oauthEnv = {{"TESSVAR_OAUTH2_BASE_URL", server.BaseURL()},
                                                 {"TESSVAR_OAUTH2_ACCESS_TOKEN", "upstream-oauth-token"},
                                                 {"TESSVAR_OAUTH2_LOGIN_ID", "alice@acme"}};
  // The address may come from the environment alone. The run below repeats the command without
  // `--url` and succeeds, so the flag is what caused the refusal.
  r = runWithBrowser({"auth", "login", "--profile", "ext", "--url", "https://x.test"}, std::nullopt, oauthEnv);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: 内部认证不能设置 --url；地址、Token 和用户身份只能来自环境变量\n"));
  r = runWithBrowser({"auth", "login", "--profile", "ext"}, std::nullopt, oauthEnv);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json cfg = config();
  EXPECT_EQ(cfg["profiles"]["ext"]["auth_method"], "oauth2");
  EXPECT_EQ(cfg["profiles"]["ext"]["is_default"], true);
  // The newest login becomes the default, and the former one loses the key altogether instead of
  // getting false.
  EXPECT_FALSE(cfg["profiles"]["default"].contains("is_default"));

  // Both files are searched together, so it does not matter which one a value leaked into. The
  // login id is treated like the tokens.
  std::string all = configText() + secrets();
  for (const char* secret : {"upstream-oidc-token", "upstream-oauth-token", "alice@acme"}) {
    EXPECT_THAT(all, Not(HasSubstr(secret))) << secret;
  }
}

// A client secret with the characters that form encoding changes: the
// provider decodes Basic credentials as RFC 6749 has it, at the login, the
// refresh and the revocation alike.
class OIDCFormEncodedSecretE2E : public OIDCLoginE2E {
 protected:
  // Form encoding turns `a+b%c:d` into `a%2Bb%25c%3Ad`. Sent unencoded, the plus would decode to a
  // space and the percent sign would start a broken escape, so the provider would see another
  // secret.
  OIDCFormEncodedSecretE2E() : OIDCLoginE2E("a+b%c:d") {}
};

TEST_F(OIDCFormEncodedSecretE2E, LoginRefreshAndLogoutAuthenticateTheClient) {
  fakebi::FakeIdP::Behaviour b = idp.GetBehaviour();
  b.expiresIn = 20;  // inside the refresh window: the next command refreshes
  idp.SetBehaviour(b);
  server.Route("GET", "/api/user/profile", fakebi::JSON(R"({"response":{"loginId":"alice"}})"));

  RunResult login = runWithBrowser({"auth", "login", "--oidc", "--profile", "sso", "--url", server.BaseURL(),
                                    "--client-id", "cli-app", "--client-secret", "a+b%c:d", "--redirect-uri",
                                    "http://127.0.0.1/auth/oidc/callback"});
  ASSERT_EQ(login.exitCode, 0) << login.err << login.out;
  EXPECT_EQ(idp.CodeExchangeCount(), 1);

  // No profile is named, since the login just made `sso` the current one. The short lifetime set
  // above makes this command refresh before it asks for the user.
  RunResult whoami = runWithBrowser({"auth", "whoami"});
  ASSERT_EQ(whoami.exitCode, 0) << whoami.err;
  EXPECT_TRUE(browsed.empty()) << "refreshed, not logged in again";
  EXPECT_EQ(idp.RefreshCount(), 1);

  // Read after the refresh and before the logout, so it holds the refresh token that the logout is
  // expected to revoke.
  const std::string stored = secrets();
  RunResult logout = runWithBrowser({"auth", "logout", "sso"});
  ASSERT_EQ(logout.exitCode, 0) << logout.err;
  EXPECT_THAT(logout.err, Not(HasSubstr("警告")));
  ASSERT_EQ(idp.RevokedTokens().size(), 1u);
  EXPECT_THAT(idp.RevokedTokens()[0], ::testing::StartsWith("refresh-"));
  // The token set is JSON text stored inside another JSON string, so its quotes appear with
  // backslashes. Matching the quotes too stops a token from passing as the beginning of a longer
  // one.
  EXPECT_THAT(stored, HasSubstr("\\\"" + idp.RevokedTokens()[0] + "\\\"")) << "the stored refresh token was revoked";
  // The code exchange and the refresh both post here, so the loop checks that they send the same
  // client header.
  for (const auto& r : server.RequestsTo("POST", "/oauth2/token")) {
    EXPECT_EQ(r.Header("Authorization"), "Basic " + std::string("Y2xpLWFwcDphJTJCYiUyNWMlM0Fk")) << r.body;
  }
}

}  // namespace
}  // namespace tessvar
