// The OIDC and external-token roads of `auth login` run in process, with the
// browser login replaced by a function of the test and the credential store
// kept in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "commands/auth/auth.h"
#include "commands/auth/oidc/files.h"
#include "commands/auth/oidc_login.h"
#include "commands/auth/options.h"
#include "keyring/keyring.h"
#include "testutil/testutil.h"

namespace tessvar::commands::auth {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

using authoidc_test::readFile;

// Runs `auth login` inside the test process and checks what it prints, what it writes to the
// configuration file and what it leaves in a memory keyring. The fixture injects a fake browser
// login and a fake opener, and tests steer them through members such as `loginError`, `openError`
// and `beforeReturn` before they call `login`. The fake numbers its tokens by call, so an
// assertion can tell which login wrote an entry. Later tests leave the command aside and call the
// save routine for external OAuth2 profiles and the duration parser directly.
struct RunResult {
  support::Error err;
  std::string out;
  std::string errText;
};

class OIDCLoginRoad : public ::testing::Test {
 protected:
  OIDCLoginRoad() {
    // This must come before any command runs, as it keeps the tests away from the user's own
    // configuration.
    env.Set("TESSVAR_CONFIG_DIR", dir.path());
    // Variables set on the developer's machine would change the outcome: an upstream token, for
    // example, sends a plain login down the external road. An unset value removes the variable
    // instead of leaving it empty.
    for (const char* name : {"TESSVAR_OIDC_BASE_URL", "TESSVAR_OIDC_ACCESS_TOKEN", "TESSVAR_OAUTH2_BASE_URL",
                             "TESSVAR_OAUTH2_ACCESS_TOKEN", "TESSVAR_OAUTH2_UID", "TESSVAR_OAUTH2_LOGIN_ID",
                             "TESSVAR_OIDC_CLIENT_ID", "TESSVAR_OIDC_CLIENT_SECRET", "TESSVAR_BROWSER"}) {
      env.Set(name, std::nullopt);
    }
    keyring = std::make_shared<keyring::MemoryKeyring>();
    // The default keyring belongs to the process, so the previous one is kept and the destructor
    // puts it back for the tests that follow.
    previousKeyring = config::SetDefaultKeyring(keyring);
    deps.ctx = NewContext(&globals);
    deps.oidcLogin = [this](const support::Context&, const oidclogin::Options& o) { return fakeLogin(o); };
    deps.openBrowser = [this](const std::string& url) {
      openedURLs.push_back(url);
      // A default-constructed error means success, so the browser opens without complaint unless a
      // test sets `openError`.
      return openError;
    };
  }
  ~OIDCLoginRoad() override { config::SetDefaultKeyring(previousKeyring); }

  // What the browser login would return after a successful callback.
  support::Result<oidclogin::Result> fakeLogin(const oidclogin::Options& o) {
    // The count rises before anything can fail, so a failed attempt uses up a number too. The
    // third call yields `acc-3` whatever became of the first two.
    ++loginCalls;
    seen = o;
    // This runs after the command has worked out its options and before it saves. Tests use the
    // gap to change the disk as if another process had acted while the browser was open.
    if (beforeReturn) beforeReturn();
    // The URL is reported before `loginError` is looked at, so the opener is called even in a
    // login that then fails.
    if (o.AuthorizationURL) o.AuthorizationURL("https://idp.test/authorize?state=s1");
    if (loginError) return loginError;
    oidclogin::Result r;
    r.Credential.AccessToken = "acc-" + std::to_string(loginCalls);
    r.Credential.RefreshToken = "refresh-" + std::to_string(loginCalls);
    r.Credential.IDToken = "idtoken-" + std::to_string(loginCalls);
    r.Credential.ClientID = o.ClientID;
    r.Credential.ClientSecret = o.ClientSecret;
    // A fixed time keeps the expiry comparable in assertions. With `unknownExpiry` the field stays
    // unset, as when a provider names no lifetime.
    if (!unknownExpiry) r.Credential.ExpiresAt = credentials::FromUnixSeconds(2000000000);
    r.Issuer = "https://idp.test";
    // The address carries a port, unlike the one passed in. Tests can thus see which of the two
    // the profile keeps.
    r.RedirectURI = "http://127.0.0.1:45678/auth/oidc/callback";
    return r;
  }

  RunResult login(std::vector<std::string> args) {
    // A new command tree for each call keeps the flags of an earlier login from leaking into the
    // next.
    cli::Command root("tessvar");
    root.AddCommand(NewAuthCmd(deps));
    std::ostringstream out, err;
    root.SetOut(&out);
    root.SetErr(&err);
    args.insert(args.begin(), {"auth", "login"});
    root.SetArgs(args);
    RunResult r;
    r.err = root.Execute().err;
    r.out = out.str();
    r.errText = err.str();
    return r;
  }

  // A browser login with every setting on the command line, so nothing is
  // asked on standard input.
  RunResult browserLogin(const std::string& profile, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--oidc",
                                     "--profile",
                                     profile,
                                     "--url",
                                     "https://bi.test",
                                     "--client-id",
                                     "cli-app",
                                     "--client-secret",
                                     "s3cret",
                                     "--redirect-uri",
                                     "http://127.0.0.1/auth/oidc/callback"};
    // The extra flags go after the complete standard set, so a case only has to state what it
    // adds.
    args.insert(args.end(), extra.begin(), extra.end());
    return login(args);
  }

  std::string configText() const { return readFile(dir.Join("config.json")); }
  json config() const { return json::parse(configText()); }
  std::optional<std::string> keyringEntry(const std::string& account) const {
    auto entries = keyring->Entries();
    // Entries are keyed by service name and account together. An absent account gives no value,
    // which tests use to show that a credential was deleted.
    auto it = entries.find({"tessvar", account});
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }

  testutil::TempDir dir;
  testutil::EnvGuard env;
  std::shared_ptr<keyring::MemoryKeyring> keyring;
  std::shared_ptr<keyring::KeyringBackend> previousKeyring;
  GlobalOptions globals;
  Deps deps;
  int loginCalls = 0;
  oidclogin::Options seen;
  // Optional: when empty, the fake login skips it.
  std::function<void()> beforeReturn;
  bool unknownExpiry = false;
  support::Error loginError;
  support::Error openError;
  std::vector<std::string> openedURLs;
};

TEST_F(OIDCLoginRoad, KeyringLoginKeepsTokensAndClientOutOfTheFile) {
  // The domain flag is passed on purpose. An OIDC profile must not store it, which is checked
  // further down.
  RunResult r = browserLogin("prod", {"--domain", "ignored-domain"});
  ASSERT_FALSE(r.err) << r.err.Message() << r.errText;
  ASSERT_EQ(loginCalls, 1);
  EXPECT_EQ(seen.BaseURL, "https://bi.test");
  EXPECT_EQ(seen.ClientID, "cli-app");
  EXPECT_EQ(seen.ClientSecret, "s3cret");
  // No scope, listen address or timeout was given, so this line and the ones below pin the
  // defaults. Port 0 lets the system pick a free port.
  EXPECT_EQ(seen.Scopes, (std::vector<std::string>{"openid", "profile", "email"}));
  EXPECT_EQ(seen.RedirectURI, "http://127.0.0.1/auth/oidc/callback");
  EXPECT_EQ(seen.CallbackListen, "127.0.0.1:0");
  EXPECT_EQ(seen.CallbackTimeout, std::chrono::minutes(5));
  EXPECT_FALSE(seen.HTTPClient.has_value());

  EXPECT_EQ(openedURLs, (std::vector<std::string>{"https://idp.test/authorize?state=s1"}));
  EXPECT_THAT(r.out, HasSubstr("OIDC 登录 URL：\nhttps://idp.test/authorize?state=s1\n已打开系统默认浏览器。\n"
                               "正在等待浏览器回调...\nOIDC 登录成功，Token 已安全保存。\n"));
  EXPECT_THAT(r.out, HasSubstr("\n配置已保存到 " + dir.Join("config.json") +
                               "\n当前使用环境已切换为刚登录的 'prod' "
                               "(https://bi.test)\n"));

  json p = config()["profiles"]["prod"];
  EXPECT_EQ(p["auth_method"], "oidc");
  EXPECT_EQ(p["oidc_token_owner"], "cli");
  EXPECT_EQ(p["oidc_token_store"], "keyring");
  EXPECT_EQ(p["oidc_issuer"], "https://idp.test");
  // The address as requested is saved, not the one with port 45678 that the login returned.
  EXPECT_EQ(p["oidc_redirect_uri"], "http://127.0.0.1/auth/oidc/callback");
  EXPECT_EQ(p["oidc_callback_listen"], "127.0.0.1:0");
  EXPECT_EQ(p["oidc_scopes"], json::array({"openid", "profile", "email"}));
  EXPECT_FALSE(p.contains("oidc_client_id"));
  EXPECT_FALSE(p.contains("domain"));
  EXPECT_EQ(p["is_default"], true);
  std::string ref = p["credential_ref"];
  // The pattern fixes the prefix, the alphabet and the length, so the reference cannot carry the
  // readable profile name or client id.
  EXPECT_THAT(ref, MatchesRegex("oidc:[A-Za-z0-9_-]{43}"));

  std::string text = configText();
  for (const char* secret : {"acc-1", "refresh-1", "idtoken-1", "s3cret", "cli-app"}) {
    EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
  }
  auto stored = keyringEntry(ref);
  ASSERT_TRUE(stored.has_value());
  auto set = credentials::TokenSet::FromJson(*stored);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->AccessToken, "acc-1");
  EXPECT_EQ(set->RefreshToken, "refresh-1");
  EXPECT_EQ(set->ClientID, "cli-app");
  EXPECT_EQ(set->ClientSecret, "s3cret");
  // Neither the profile's secret record holds the tokens.
  auto profileSecrets = keyringEntry("profile:prod");
  // The record may be missing or may hold other things. It is checked only when it exists.
  if (profileSecrets) {
    EXPECT_THAT(*profileSecrets, Not(HasSubstr("acc-1")));
  }
}

TEST_F(OIDCLoginRoad, SecondLoginReusesStoredSettingsAndDeletesTheOldEntry) {
  // These values differ from the defaults, so the second login can show that it took them from the
  // profile and did not fall back.
  ASSERT_FALSE(browserLogin("prod", {"--scope", "openid offline_access", "--callback-listen", "127.0.0.1:5001"}).err);
  std::string oldRef = config()["profiles"]["prod"]["credential_ref"];

  // Only the client id: the secret comes from the stored credential, scopes
  // and listen address from the profile.
  RunResult r = login({"--oidc", "--profile", "prod", "--url", "https://bi.test", "--client-id", "cli-app",
                       "--redirect-uri", "http://127.0.0.1/cb"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(seen.ClientSecret, "s3cret");
  // The single scope argument was split at the space, and the saved list comes back in the same
  // order.
  EXPECT_EQ(seen.Scopes, (std::vector<std::string>{"openid", "offline_access"}));
  EXPECT_EQ(seen.CallbackListen, "127.0.0.1:5001");
  // The flag wins over the saved address, and the new value is stored for the next login.
  EXPECT_EQ(seen.RedirectURI, "http://127.0.0.1/cb");

  json p = config()["profiles"]["prod"];
  std::string newRef = p["credential_ref"];
  EXPECT_NE(newRef, oldRef);
  EXPECT_FALSE(keyringEntry(oldRef).has_value()) << "the superseded entry must go once the save succeeded";
  ASSERT_TRUE(keyringEntry(newRef).has_value());
  EXPECT_THAT(*keyringEntry(newRef), HasSubstr("acc-2"));
  EXPECT_EQ(p["oidc_redirect_uri"], "http://127.0.0.1/cb");
}

TEST_F(OIDCLoginRoad, FileStoreKeepsClientIdInTheFileAndTokensAmongSecrets) {
  // The padded upper-case value must be trimmed and lowered before it is compared, since it ends
  // up stored as `file`.
  RunResult r = browserLogin("dev", {"--token-store", " FILE "});
  ASSERT_FALSE(r.err) << r.err.Message();
  json p = config()["profiles"]["dev"];
  EXPECT_EQ(p["oidc_token_store"], "file");
  EXPECT_EQ(p["oidc_client_id"], "cli-app");
  EXPECT_THAT(std::string(p["credential_ref"]), MatchesRegex("oidc:[A-Za-z0-9_-]{43}"));
  // A reference exists for the file store as well, but no keyring entry may stand behind it.
  EXPECT_FALSE(keyringEntry(p["credential_ref"]).has_value());
  std::string text = configText();
  EXPECT_THAT(text, Not(HasSubstr("acc-1")));
  EXPECT_THAT(text, Not(HasSubstr("s3cret")));

  // Loading joins the profile with its secrets again, so the tokens missing from the configuration
  // text above must reappear here.
  auto loaded = config::Load();
  ASSERT_TRUE(loaded.ok());
  config::ProfilePtr dev = loaded->GetProfile("dev");
  ASSERT_TRUE(dev && dev->OIDCCredentials);
  EXPECT_EQ(dev->OIDCCredentials->AccessToken, "acc-1");
  EXPECT_EQ(dev->OIDCCredentials->RefreshToken, "refresh-1");
  EXPECT_EQ(dev->OIDCCredentials->IDToken, "idtoken-1");
  EXPECT_EQ(dev->OIDCCredentials->ClientID, "cli-app");
  EXPECT_EQ(dev->OIDCCredentials->ClientSecret, "s3cret");
  EXPECT_EQ(dev->OIDCCredentials->ExpiresAt, 2000000000);

  // The stored choice of "file" stands at the next login without the flag,
  // and a token set without expiry reads back as one without expiry (not
  // as one that expired in 1970).
  unknownExpiry = true;
  // The store flag is left out, so the saved choice has to carry over. This login also returns a
  // token set without expiry.
  ASSERT_FALSE(browserLogin("dev").err);
  EXPECT_EQ(config()["profiles"]["dev"]["oidc_token_store"], "file");
  auto reloaded = config::Load();
  ASSERT_TRUE(reloaded.ok());
  credentials::ProfileStore store;
  store.Config = std::make_shared<config::Config>(reloaded.value());
  // The profile is taken from the configuration object that the store itself holds, so the two
  // cannot disagree.
  store.Profile = store.Config->GetProfile("dev");
  ASSERT_TRUE(store.Profile);
  auto set = store.Load(support::Context::Background(), store.Profile->CredentialRef);
  ASSERT_TRUE(set.ok()) << set.error().Message();
  EXPECT_EQ(set->AccessToken, "acc-2");
  EXPECT_EQ(set->ClientSecret, "s3cret");
  EXPECT_FALSE(set->ExpiresAt.has_value());
  // Expiry is tested with a margin of 30 seconds. A missing time read back as zero would mean 1970
  // and count as expired, which would force a needless refresh.
  EXPECT_FALSE(set->Expired(std::chrono::system_clock::now(), std::chrono::seconds(30)));
}

TEST_F(OIDCLoginRoad, FailedSaveRemovesTheNewKeyringEntry) {
  ASSERT_FALSE(browserLogin("prod").err);
  std::string oldRef = config()["profiles"]["prod"]["credential_ref"];
  // Another process saves a profile of its own while the browser is open:
  // the login lands beside it.
  beforeReturn = [this] {
    // The whole file is replaced, so `prod` vanishes from disk as well. To end with both profiles,
    // the login has to save on top of what is there now and not on top of what it read at the
    // start.
    std::ofstream(dir.Join("config.json"))
        << R"({"profiles":{"other":{"name":"other","base_url":"https://o.test","auth_method":"token"}}})";
  };
  RunResult landed = browserLogin("prod");
  ASSERT_FALSE(landed.err) << landed.err.Message();
  EXPECT_TRUE(config()["profiles"].contains("other"));
  // The reference of the second login. It is the working credential that the failing third login
  // must leave alone.
  std::string keptRef = config()["profiles"]["prod"]["credential_ref"];
  EXPECT_TRUE(keyringEntry(keptRef).has_value());

  // The configuration cannot be locked while the browser is open: the save
  // fails, and the credential of this login goes again.
  beforeReturn = [this] {
    // Earlier saves may have left a lock file, and a directory cannot be created over a file, so
    // the file is removed first.
    std::filesystem::remove(dir.Join(".config.lock"));
    std::filesystem::create_directory(dir.Join(".config.lock"));
  };
  RunResult r = browserLogin("prod");
  ASSERT_TRUE(r.err);
  // Only the fixed beginning is compared, as the reason after it comes from the system.
  EXPECT_THAT(r.err.Message(), ::testing::StartsWith("保存配置失败: 锁定配置文件失败: "));
  // The reference of the failed login is unknown to the test, so all values are searched for
  // `acc-3`, the token of the third call.
  for (const auto& [key, value] : keyring->Entries()) {
    EXPECT_THAT(value, Not(HasSubstr("acc-3"))) << key.second;
  }
  EXPECT_TRUE(keyringEntry(keptRef).has_value()) << "a failed login keeps the working credential";
}

TEST_F(OIDCLoginRoad, RefusalsBeforeTheBrowserOpens) {
  // `extra` is added to an otherwise valid login. The timeout rows separate two refusals: `0s` and
  // `-1m` parse but are not positive, while `10` has no unit and fails to parse.
  struct Case {
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {{"--token-store", "vault"}, "--token-store 必须是 file 或 keyring"},
      {{"--callback-timeout", "0s"}, "--callback-timeout 必须大于 0"},
      {{"--callback-timeout", "-1m"}, "--callback-timeout 必须大于 0"},
      {{"--callback-timeout", "10"},
       "invalid argument \"10\" for \"--callback-timeout\" flag: time: missing unit in duration \"10\""},
      {{"--token", "uid"}, "--oidc 不能与 password、uIdToken 或 Personal Access Token 参数同时使用"},
      {{"--pat", "p"}, "--oidc 不能与 password、uIdToken 或 Personal Access Token 参数同时使用"},
      {{"--password", "pw"}, "--oidc 不能与 password、uIdToken 或 Personal Access Token 参数同时使用"},
  };
  for (const Case& c : cases) {
    RunResult r = browserLogin("prod", c.extra);
    ASSERT_TRUE(r.err) << c.extra[0];
    EXPECT_EQ(r.err.Message(), c.message) << c.extra[0];
  }
  // The refusals must come before the login function is called, so neither a browser nor a stored
  // credential is involved.
  EXPECT_EQ(loginCalls, 0);
  EXPECT_TRUE(openedURLs.empty());
  EXPECT_TRUE(configText().empty());
}

TEST_F(OIDCLoginRoad, LoginAndBrowserFailures) {
  // The browser cannot be started: a warning, and the login goes on.
  openError = support::NewError("打开系统默认浏览器失败: exec: \"xdg-open\": not found");
  RunResult r = browserLogin("prod");
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_THAT(r.errText, HasSubstr("警告: 打开系统默认浏览器失败: exec: \"xdg-open\": not found，请手动复制上面的 URL "
                                   "到浏览器。\n"));
  // The line about the opened browser must be missing, but the waiting line stays, since the user
  // can still open the URL by hand.
  EXPECT_THAT(r.out, Not(HasSubstr("已打开系统默认浏览器。")));
  EXPECT_THAT(r.out, HasSubstr("正在等待浏览器回调..."));

  // A failed browser login writes nothing.
  std::string before = configText();
  // A copy of all entries from the first, successful login. Comparing it whole catches both a new
  // entry and the loss of the old one.
  auto entriesBefore = keyring->Entries();
  loginError = support::NewError("浏览器未完成 OIDC 回调");
  r = browserLogin("prod");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "浏览器未完成 OIDC 回调");
  EXPECT_EQ(configText(), before);
  EXPECT_EQ(keyring->Entries(), entriesBefore);
}

TEST_F(OIDCLoginRoad, ClientCredentialsFromTheEnvironment) {
  // The spaces around both values must be trimmed, as the assertions below expect the bare text.
  env.Set("TESSVAR_OIDC_CLIENT_ID", " env-app ");
  env.Set("TESSVAR_OIDC_CLIENT_SECRET", " env-secret ");
  RunResult r = login({"--oidc", "--profile", "p", "--url", "https://bi.test", "--redirect-uri", ""});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(seen.ClientID, "env-app");
  EXPECT_EQ(seen.ClientSecret, "env-secret");
  EXPECT_EQ(seen.RedirectURI, "http://127.0.0.1/auth/oidc/callback") << "an empty redirect URI means the default";
  // A flag wins over the environment.
  r = login({"--oidc", "--profile", "p", "--url", "https://bi.test", "--redirect-uri", "http://127.0.0.1/cb",
             "--client-id", "flag-app"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(seen.ClientID, "flag-app");
  EXPECT_EQ(seen.ClientSecret, "env-secret");
}

TEST_F(OIDCLoginRoad, ExternalOIDCEnvironmentSavesAnExternalProfileWithoutToken) {
  // An ordinary login comes first, so that the external one has a credential of the program's own
  // to clean up.
  ASSERT_FALSE(browserLogin("prod").err);
  std::string oldRef = config()["profiles"]["prod"]["credential_ref"];
  ASSERT_TRUE(keyringEntry(oldRef).has_value());

  env.Set("TESSVAR_OIDC_BASE_URL", "https://upstream.test/");
  env.Set("TESSVAR_OIDC_ACCESS_TOKEN", "upstream-token-xyz");
  // No `--oidc` here: the two variables alone select the external road. The trailing slash of the
  // address is dropped before it is printed and saved.
  RunResult r = login({"--profile", "prod"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(loginCalls, 1) << "no browser login with an upstream token";
  EXPECT_THAT(r.out, HasSubstr("使用 TESSVAR_OIDC_BASE_URL: https://upstream.test\n"));
  EXPECT_THAT(r.out,
              HasSubstr("检测到 TESSVAR_OIDC_ACCESS_TOKEN，已使用上游托管 OIDC Access Token；Token 不会写入配置，"
                        "CLI 不会刷新或自动重新登录。\n"));
  json p = config()["profiles"]["prod"];
  EXPECT_EQ(p["auth_method"], "oidc");
  EXPECT_EQ(p["oidc_token_owner"], "external");
  EXPECT_EQ(p["base_url"], "https://upstream.test");
  // These keys were set by the first login or belong to a login run by the program. Leaving them
  // would mix two owners of the token in one profile.
  for (const char* key : {"credential_ref", "oidc_token_store", "oidc_scopes", "oidc_issuer", "oidc_redirect_uri",
                          "oidc_callback_listen", "token"}) {
    EXPECT_FALSE(p.contains(key)) << key;
  }
  EXPECT_THAT(configText(), Not(HasSubstr("upstream-token-xyz")));
  for (const auto& [key, value] : keyring->Entries()) EXPECT_THAT(value, Not(HasSubstr("upstream-token-xyz")));
  EXPECT_FALSE(keyringEntry(oldRef).has_value()) << "the program's own earlier credential is cleaned up";
}

TEST_F(OIDCLoginRoad, ExternalOAuth2EnvironmentSavesProfileAndCleansPendingReferences) {
  ASSERT_FALSE(browserLogin("p").err);
  std::string oldRef = config()["profiles"]["p"]["credential_ref"];
  // The second login makes `other` the default, so the switch back to `p` below is a real change
  // and not a leftover.
  ASSERT_FALSE(browserLogin("other").err);

  // Both trailing slashes must go, as the saved address ends at the host.
  env.Set("TESSVAR_OAUTH2_BASE_URL", "https://oauth.test//");
  env.Set("TESSVAR_OAUTH2_ACCESS_TOKEN", "oauth-token-abc");
  env.Set("TESSVAR_OAUTH2_UID", "uid-42");
  RunResult r = login({"--profile", "p", "--default"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_THAT(r.out, HasSubstr("使用 TESSVAR_OAUTH2_BASE_URL: https://oauth.test\n"));
  EXPECT_THAT(r.out,
              HasSubstr("检测到 TESSVAR_OAUTH2_ACCESS_TOKEN，已使用上游托管 OAuth2 Access Token；Token 与用户身份"
                        "不会写入配置，CLI 不会置换或刷新 Token。\n\n配置已保存到 "));
  EXPECT_THAT(r.out, HasSubstr("当前使用环境已切换为刚登录的 'p' (https://oauth.test)\n"));
  json cfg = config();
  json p = cfg["profiles"]["p"];
  EXPECT_EQ(p["auth_method"], "oauth2");
  EXPECT_EQ(p["base_url"], "https://oauth.test");
  EXPECT_EQ(p["is_default"], true);
  EXPECT_FALSE(cfg["profiles"]["other"].contains("is_default"));
  for (const char* key : {"credential_ref", "oidc_token_owner", "oidc_token_store", "oidc_scopes", "token"}) {
    EXPECT_FALSE(p.contains(key)) << key;
  }
  // Pending references are credentials still waiting to be deleted. After a successful cleanup the
  // list may be absent or empty.
  EXPECT_FALSE(cfg.contains("pending_oidc_cleanup_refs") && !cfg["pending_oidc_cleanup_refs"].empty());
  EXPECT_FALSE(keyringEntry(oldRef).has_value());
  std::string text = configText();
  EXPECT_THAT(text, Not(HasSubstr("oauth-token-abc")));
  // The user identity counts as private as well and must stay in the environment.
  EXPECT_THAT(text, Not(HasSubstr("uid-42")));
  for (const auto& [key, value] : keyring->Entries()) {
    EXPECT_THAT(value, Not(HasSubstr("oauth-token-abc"))) << key.second;
  }
}

TEST_F(OIDCLoginRoad, ExternalOAuth2RefusesAddressAndCredentialFlags) {
  env.Set("TESSVAR_OAUTH2_BASE_URL", "https://oauth.test");
  env.Set("TESSVAR_OAUTH2_ACCESS_TOKEN", "t");
  env.Set("TESSVAR_OAUTH2_LOGIN_ID", "alice");
  struct Case {
    std::vector<std::string> args;
    // The flag name without dashes. One row passes two forbidden flags and expects a message that
    // names just one of them.
    std::string flag;
  } cases[] = {
      {{"--url", "https://x.test"}, "url"},         {{"--save-password"}, "save-password"},
      {{"--oauth2", "--scope", "openid"}, "scope"}, {{"--callback-timeout", "1m"}, "callback-timeout"},
      {{"--token-store", "file"}, "token-store"},   {{"--client-secret", "x", "--redirect-uri", "y"}, "client-secret"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--profile", "p"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = login(args);
    ASSERT_TRUE(r.err) << c.flag;
    EXPECT_EQ(r.err.Message(), "内部认证不能设置 --" + c.flag + "；地址、Token 和用户身份只能来自环境变量");
  }
  // Checked after all the refusals and before the accepted login, so any write by a refused case
  // would show.
  EXPECT_TRUE(configText().empty());
  // --oauth2 itself is allowed.
  RunResult r = login({"--profile", "p", "--oauth2"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(config()["profiles"]["p"]["auth_method"], "oauth2");
}

// A store whose deletions fail for chosen references.
class FlakyStore : public credentials::Store {
 public:
  std::set<std::string> failing;
  std::vector<std::string> deleted;
  support::Error Delete(const support::Context&, const std::string& ref) override {
    // A refused reference is not recorded, so `deleted` lists successful deletions only.
    if (failing.count(ref)) return support::NewError("钥匙串不可用");
    deleted.push_back(ref);
    return {};
  }
  support::Result<credentials::TokenSet> Load(const support::Context&, const std::string&) override {
    return credentials::ErrCredentialNotFound();
  }
  support::Error Save(const support::Context&, const std::string&, const credentials::TokenSet&) override { return {}; }
};

TEST_F(OIDCLoginRoad, UndeletableReferencesStayPendingUntilALaterLogin) {
  auto loaded = config::Load();
  ASSERT_TRUE(loaded.ok());
  config::Config cfg = std::move(loaded.value());
  // One reference is left from an earlier failure, and the profile saved below brings a second.
  // The save has to deal with both in one go.
  cfg.PendingOIDCCleanupRefs = {"oidc:left-over"};
  auto previous = std::make_shared<config::Profile>();
  previous->Name = "p";
  previous->BaseURL = "https://bi.test";
  previous->AuthMethod = "oidc";
  previous->OIDCTokenStore = "keyring";
  previous->CredentialRef = "oidc:previous";
  cfg.SetProfile(previous);
  // What an earlier run left in the file.
  ASSERT_FALSE(cfg.Save());

  config::Profile next = *previous;
  next.BaseURL = "https://oauth.test";
  // `next` begins as a copy of the old OIDC profile and is turned into an external OAuth2 one, as
  // a real change of method would do.
  configureExternalOAuth2Profile(next);
  next.IsDefault = true;

  FlakyStore store;
  store.failing = {"oidc:previous"};
  support::Error e = saveOAuth2ProfileWithStore(support::Context::Background(), cfg, next, previous, store);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(),
            "配置已保存，但删除旧 OIDC 钥匙串凭据失败；清理引用已保留，可重试: oidc:previous: 钥匙串不可用");
  // One failing reference does not stop the other from being deleted.
  EXPECT_EQ(store.deleted, (std::vector<std::string>{"oidc:left-over"}));
  EXPECT_EQ(cfg.PendingOIDCCleanupRefs, (std::vector<std::string>{"oidc:previous"}));
  // The file still lists both references, though memory has dropped the deleted one. They are
  // written before any deletion is tried, so an interruption cannot lose track of a credential.
  EXPECT_EQ(config()["pending_oidc_cleanup_refs"], json::array({"oidc:left-over", "oidc:previous"}));
  // The new profile stands although an error was returned: the error concerns the cleanup and not
  // the save.
  EXPECT_EQ(config()["profiles"]["p"]["auth_method"], "oauth2");

  // The next OAuth2 login (previous profile now OAuth2) retries and clears.
  auto again = config::Load();
  ASSERT_TRUE(again.ok());
  config::Config cfg2 = std::move(again.value());
  config::ProfilePtr prev2 = cfg2.GetProfile("p");
  store.failing.clear();
  store.deleted.clear();
  e = saveOAuth2ProfileWithStore(support::Context::Background(), cfg2, next, prev2, store);
  ASSERT_FALSE(e) << e.Message();
  // `oidc:left-over` is deleted a second time, so deleting an entry that is already gone has to be
  // harmless for this retry to work.
  EXPECT_EQ(store.deleted, (std::vector<std::string>{"oidc:left-over", "oidc:previous"}));
  json after = config();
  EXPECT_TRUE(!after.contains("pending_oidc_cleanup_refs") || after["pending_oidc_cleanup_refs"].empty());
}

TEST(ParseDuration, GoStyleDurations) {
  using std::chrono::nanoseconds;
  struct Case {
    std::string text;
    int64_t nanos;
  } ok[] = {
      {"0", 0},
      {"90s", 90'000'000'000},
      {"5m0s", 300'000'000'000},
      {"1h", 3'600'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"1h30m", 5'400'000'000'000},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"300ms", 300'000'000},
      {"2us", 2'000},
      {"2\u00b5s", 2'000},
      {"7ns", 7},
      {"+1m", 60'000'000'000},
      {"-2s", -2'000'000'000},
      {"-0", 0},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"0.000000001s", 1},
  };
  // Parts add up, so `1h30m` equals `1.5h`, and digits may be missing on one side of the point.
  // Zero needs no unit. The smallest value has a magnitude one larger than the greatest, so it
  // cannot be read as a positive number and then negated.
  for (const Case& c : ok) {
    auto d = parseDuration(c.text);
    ASSERT_TRUE(d.ok()) << c.text << ": " << d.error().Message();
    EXPECT_EQ(d.value(), nanoseconds(c.nanos)) << c.text;
  }
  struct Bad {
    std::string text, message;
  } bad[] = {
      {"", "time: invalid duration \"\""},
      {"abc", "time: invalid duration \"abc\""},
      {"-", "time: invalid duration \"-\""},
      {".s", "time: invalid duration \".s\""},
      {"5", "time: missing unit in duration \"5\""},
      {"1m5", "time: missing unit in duration \"1m5\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"5 s", "time: unknown unit \" s\" in duration \"5 s\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"2562048h", "time: invalid duration \"2562048h\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
  };
  // The limit is that of a signed 64-bit count of nanoseconds. For example, `2562048h` is
  // 9223372800 seconds, just above the limit of about 9223372036 seconds, so it is rejected
  // instead of wrapping round.
  for (const Bad& b : bad) {
    auto d = parseDuration(b.text);
    ASSERT_FALSE(d.ok()) << b.text;
    // The message quotes the whole input and, for an unknown unit, everything between the number
    // and the next digit. That is why `5 s` reports the unit with its leading space.
    EXPECT_EQ(d.error().Message(), b.message);
  }
}

}  // namespace
}  // namespace tessvar::commands::auth
