/*
 * Follows OIDC credentials from where they are found to where they are kept. The first tests cover
 * the environment variables and the JSON form and expiry of a token set; the resolver tests then
 * use fake stores to fix the order environment, external store, CLI store. The remaining tests run
 * the real stores, which keep a set in the keyring or inside the profile in the configuration
 * file. Stores tied to a profile must keep three things in step: the stored set, the profile in
 * memory and the profile on disk. Several tests therefore change the file through config::Update
 * after loading it, as another process would.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "credentials/config_dir_fixture.h"
#include "credentials/credentials.h"
#include "support/encoding.h"

namespace tessvar::credentials {
namespace {

using testing::ConfigDirFixture;
using ::testing::HasSubstr;

// Stands in for the process environment. The map is captured by value, so the lookup stays valid
// after the argument is gone. A missing name gives nullopt while a blank value is passed on as it
// is, which lets the tests tell unset from blank.
LookupEnvFunc Env(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Builds an unsigned token whose parts are Base64 without padding. The payload need not be JSON,
// so malformed claims can be tested too.
std::string JWTWithPayload(const std::string& payload) {
  auto b64 = [](const std::string& s) { return support::Base64Encode(s, support::Base64Alphabet::UrlSafe, false); };
  return b64(R"({"alg":"none"})") + "." + b64(payload) + ".sig";
}

const support::Context kCtx = support::Context::Background();

// ---------------------------------------------------------------------------
// Environment

TEST(EnvironmentTest, OIDCVariables) {
  struct Case {
    std::map<std::string, std::string> vars;
    bool present;
    std::string err;
    std::string baseURL;
  } cases[] = {
      {{}, false, "", ""},
      {{{"TESSVAR_OIDC_BASE_URL", "https://bi.example.com"}},
       true,
       "检测到 TESSVAR_OIDC_BASE_URL，但缺少 TESSVAR_OIDC_ACCESS_TOKEN",
       ""},
      {{{"TESSVAR_OIDC_ACCESS_TOKEN", " tok "}},
       true,
       "检测到 TESSVAR_OIDC_ACCESS_TOKEN，但缺少 TESSVAR_OIDC_BASE_URL",
       ""},
      // A base URL of only "/" counts as unset.
      {{{"TESSVAR_OIDC_ACCESS_TOKEN", "tok"}, {"TESSVAR_OIDC_BASE_URL", " / "}},
       true,
       "检测到 TESSVAR_OIDC_ACCESS_TOKEN，但缺少 TESSVAR_OIDC_BASE_URL",
       ""},
      {{{"TESSVAR_OIDC_ACCESS_TOKEN", "  "}, {"TESSVAR_OIDC_BASE_URL", ""}}, false, "", ""},
      {{{"TESSVAR_OIDC_ACCESS_TOKEN", " tok\n"}, {"TESSVAR_OIDC_BASE_URL", " https://bi.example.com/bi// "}},
       true,
       "",
       "https://bi.example.com/bi"},
  };
  for (const auto& c : cases) {
    auto r = ResolveEnvironment(Env(c.vars));
    EXPECT_EQ(r.Present, c.present);
    EXPECT_EQ(r.Err.Message(), c.err);
    EXPECT_EQ(r.BaseURL, c.baseURL);
    // The expected base URL also marks the rows that must yield a credential; in the others the
    // credential has to stay unset.
    if (!c.baseURL.empty()) {
      ASSERT_TRUE(r.Credential.has_value());
      EXPECT_EQ(r.Credential->Owner, "external");
      EXPECT_EQ(r.Credential->Token.AccessToken, "tok");
      // The environment supplies no expiry and "tok" is not a JWT, so there is nothing to infer
      // one from.
      EXPECT_FALSE(r.Credential->Token.ExpiresAt.has_value());
    } else {
      EXPECT_FALSE(r.Credential.has_value());
    }
  }
}

// The checks run in the order base URL, token, user identity, and the first gap is the one
// reported: a login id alone leads to the message about the base URL. Either form of identity is
// enough, and when both are set the login id comes back empty.
TEST(EnvironmentTest, OAuth2Variables) {
  const std::string base = "TESSVAR_OAUTH2_BASE_URL", token = "TESSVAR_OAUTH2_ACCESS_TOKEN", uid = "TESSVAR_OAUTH2_UID",
                    login = "TESSVAR_OAUTH2_LOGIN_ID";
  struct Case {
    std::map<std::string, std::string> vars;
    bool present;
    std::string err;
    OAuth2Environment env;
  } cases[] = {
      {{}, false, "", {}},
      {{{login, "alice"}}, true, "检测到 OAuth2 环境变量，但缺少 TESSVAR_OAUTH2_BASE_URL", {}},
      {{{base, "https://bi"}, {uid, "7"}}, true, "检测到 OAuth2 环境变量，但缺少 TESSVAR_OAUTH2_ACCESS_TOKEN", {}},
      {{{base, "https://bi"}, {token, "t"}},
       true,
       "检测到 OAuth2 环境变量，但缺少用户身份：请设置 TESSVAR_OAUTH2_UID 或 TESSVAR_OAUTH2_LOGIN_ID",
       {}},
      // The UID wins over the login id.
      {{{base, " https://bi/// "}, {token, " t "}, {uid, " 7 "}, {login, "alice"}},
       true,
       "",
       {"https://bi", "t", "7", ""}},
      {{{base, "https://bi"}, {token, "t"}, {login, "alice"}}, true, "", {"https://bi", "t", "", "alice"}},
      // Presence is judged before the trailing "/" is cut.
      {{{base, "/"}, {token, "t"}, {uid, "7"}}, true, "", {"", "t", "7", ""}},
  };
  for (const auto& c : cases) {
    auto r = ResolveOAuth2Environment(Env(c.vars));
    EXPECT_EQ(r.Present, c.present);
    EXPECT_EQ(r.Err.Message(), c.err);
    // The resolved values are compared only where the row expects success.
    if (c.err.empty() && c.present) {
      EXPECT_EQ(r.Env.BaseURL, c.env.BaseURL);
      EXPECT_EQ(r.Env.AccessToken, c.env.AccessToken);
      EXPECT_EQ(r.Env.UID, c.env.UID);
      EXPECT_EQ(r.Env.LoginID, c.env.LoginID);
    }
  }
}

// ---------------------------------------------------------------------------
// Token set

TEST(TokenSetTest, JSONFormIsCompactOrderedAndRoundTrips) {
  TokenSet set;
  set.AccessToken = "a<b";
  set.ClientSecret = "s";
  EXPECT_EQ(set.ToJson(), R"({"access_token":"a\u003cb","client_secret":"s","expires_at":"0001-01-01T00:00:00Z"})");

  set.RefreshToken = "r";
  set.IDToken = "i";
  set.ClientID = "c";
  // A quarter of a second is written as ".25", without trailing zeros, and must survive the round
  // trip exactly.
  set.ExpiresAt = FromUnixSeconds(1700000000) + std::chrono::milliseconds(250);
  const std::string json = set.ToJson();
  EXPECT_EQ(json, R"({"access_token":"a\u003cb","refresh_token":"r","id_token":"i","client_id":"c",)"
                  R"("client_secret":"s","expires_at":"2023-11-14T22:13:20.25Z"})");
  auto back = TokenSet::FromJson(json);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, set);

  // The counterpart of writing an unset expiry: the zero time reads back as no expiry, not as a
  // date long past.
  auto zero = TokenSet::FromJson(R"({"access_token":"x","expires_at":"0001-01-01T00:00:00Z"})");
  ASSERT_TRUE(zero.ok());
  EXPECT_FALSE(zero->ExpiresAt.has_value());
  // 06:13:20 at +08:00 is 22:13:20 UTC on the day before, which is 1700000000.
  auto offset = TokenSet::FromJson(R"({"access_token":"x","expires_at":"2023-11-15T06:13:20+08:00"})");
  ASSERT_TRUE(offset.ok());
  EXPECT_EQ(*offset->ExpiresAt, FromUnixSeconds(1700000000));

  // In turn: not an object, a field of the wrong type, a time that does not parse, and JSON that
  // is cut off.
  for (const char* bad : {"[1]", R"({"access_token":1})", R"({"expires_at":"yesterday"})", "{"}) {
    EXPECT_FALSE(TokenSet::FromJson(bad).ok()) << bad;
  }
}

// InferExpiry reports no failure: whatever it cannot use leaves ExpiresAt unset. Only a positive
// numeric exp in a token of three parts counts, and its fraction is dropped, so 1700000000.9 gives
// 1700000000.
TEST(TokenSetTest, ExpiryInferenceAndExpired) {
  const TimePoint exp = FromUnixSeconds(1700000000);
  struct Case {
    std::string token;
    std::optional<TimePoint> want;
  } cases[] = {
      {JWTWithPayload(R"({"exp":1700000000.9})"), exp},
      {JWTWithPayload(R"({"exp":0})"), std::nullopt},
      {JWTWithPayload(R"({"exp":"1700000000"})"), std::nullopt},
      {JWTWithPayload("not json"), std::nullopt},
      {"opaque-token", std::nullopt},
      {"a.b.c.d", std::nullopt},
  };
  for (const auto& c : cases) {
    TokenSet set;
    set.AccessToken = c.token;
    set.InferExpiry();
    EXPECT_EQ(set.ExpiresAt, c.want) << c.token;
  }
  // A known expiry is never replaced.
  TokenSet known;
  known.AccessToken = JWTWithPayload(R"({"exp":1700000000})");
  known.ExpiresAt = FromUnixSeconds(5);
  known.InferExpiry();
  EXPECT_EQ(known.ExpiresAt, FromUnixSeconds(5));

  TokenSet set;
  set.AccessToken = "opaque";
  // Without an expiry the set does not expire, however late the time or wide the margin.
  EXPECT_FALSE(set.Expired(FromUnixSeconds(4000000000), std::chrono::hours(1000)));
  set.ExpiresAt = exp;
  // A set is expired once the time plus the margin reaches the expiry. 31 seconds ahead with a
  // margin of 30 leaves one second; 30 seconds ahead leaves none and already counts as expired.
  EXPECT_FALSE(set.Expired(exp - std::chrono::seconds(31), std::chrono::seconds(30)));
  EXPECT_TRUE(set.Expired(exp - std::chrono::seconds(30), std::chrono::seconds(30)));
  EXPECT_TRUE(set.Expired(exp, Duration::zero()));
}

// ---------------------------------------------------------------------------
// Resolver

class FakeStore : public Store {
 public:
  // Starts as not found, the one error that lets the resolver go on to its next source. Tests
  // overwrite it to make the store succeed or break.
  support::Result<TokenSet> loadResult = ErrCredentialNotFound();
  std::vector<std::string> loads;

  support::Error Delete(const support::Context&, const std::string&) override { return {}; }
  support::Result<TokenSet> Load(const support::Context&, const std::string& ref) override {
    // Recorded before the result is returned, so lookups that fail are visible as well.
    loads.push_back(ref);
    return loadResult;
  }
  support::Error Save(const support::Context&, const std::string&, const TokenSet&) override { return {}; }
};

TokenSet SetWith(const std::string& access) {
  TokenSet s;
  s.AccessToken = access;
  return s;
}

// The steps build on each other: the same resolver and fakes are used throughout, and a result set
// in one step still holds in the next. Reordering them changes what they prove.
TEST(ResolverTest, OrderEnvironmentExternalThenCLI) {
  auto external = std::make_shared<FakeStore>();
  auto cli = std::make_shared<FakeStore>();
  config::Profile profile;
  profile.ExternalCredentialRef = "ext-ref";
  profile.CredentialRef = "cli-ref";
  // The resolver shares the two fakes, so changing their loadResult later takes effect in the next
  // Resolve.
  Resolver r{Env({}), external, cli};

  // Nothing anywhere.
  auto none = r.Resolve(kCtx, &profile);
  EXPECT_TRUE(support::Is(none.error(), ErrCredentialNotFound()));
  // Each store is asked once, with its own reference from the profile: not found in the external
  // store leads on to the CLI store.
  EXPECT_EQ(external->loads, std::vector<std::string>{"ext-ref"});
  EXPECT_EQ(cli->loads, std::vector<std::string>{"cli-ref"});

  // The CLI store, with the expiry inferred.
  cli->loadResult = SetWith(JWTWithPayload(R"({"exp":1700000000})"));
  auto fromCLI = r.Resolve(kCtx, &profile);
  ASSERT_TRUE(fromCLI.ok());
  EXPECT_EQ(fromCLI->Owner, "cli");
  // The fake returned a set without an expiry, so this value was read from the token by Resolve.
  EXPECT_EQ(fromCLI->Token.ExpiresAt, FromUnixSeconds(1700000000));

  // The external store comes first.
  external->loadResult = SetWith("ext-token");
  auto fromExternal = r.Resolve(kCtx, &profile);
  ASSERT_TRUE(fromExternal.ok());
  EXPECT_EQ(fromExternal->Owner, "external");
  EXPECT_EQ(fromExternal->Token.AccessToken, "ext-token");

  // The environment ignores the stores entirely.
  external->loads.clear();
  // Emptied so that the checks below show whether this call reached a store.
  cli->loads.clear();
  r.LookupEnv = Env({{"TESSVAR_OIDC_ACCESS_TOKEN", "env-token"}, {"TESSVAR_OIDC_BASE_URL", "https://bi"}});
  auto fromEnv = r.Resolve(kCtx, &profile);
  ASSERT_TRUE(fromEnv.ok());
  EXPECT_EQ(fromEnv->Owner, "external");
  EXPECT_EQ(fromEnv->Token.AccessToken, "env-token");
  EXPECT_TRUE(external->loads.empty());
  EXPECT_TRUE(cli->loads.empty());

  // A half-set environment is an error, whatever the stores hold.
  r.LookupEnv = Env({{"TESSVAR_OIDC_BASE_URL", "https://bi"}});
  // Both stores still hold a usable token here, so the error shows that an incomplete environment
  // ends the search instead of falling through to them.
  EXPECT_EQ(r.Resolve(kCtx, &profile).error().Message(),
            "检测到 TESSVAR_OIDC_BASE_URL，但缺少 TESSVAR_OIDC_ACCESS_TOKEN");

  // Without a profile only the environment counts.
  r.LookupEnv = Env({});
  // The stores could still deliver, but without a profile there is no reference to ask them for.
  EXPECT_TRUE(support::Is(r.Resolve(kCtx, nullptr).error(), ErrCredentialNotFound()));
}

// Only not found moves the search on; another store error ends it. The message names the source
// that failed, and the original error can still be matched with support::Is.
TEST(ResolverTest, StoreFailuresAreWrappedWithTheirSource) {
  const support::Error broken = support::NewError("store broken");
  config::Profile profile;
  profile.ExternalCredentialRef = "ext";
  profile.CredentialRef = "cli";
  auto external = std::make_shared<FakeStore>();
  auto cli = std::make_shared<FakeStore>();
  Resolver r{Env({}), external, cli};

  // The CLI store still answers not found, so skipping the broken store would show up as
  // ErrCredentialNotFound.
  external->loadResult = broken;
  auto e1 = r.Resolve(kCtx, &profile);
  EXPECT_EQ(e1.error().Message(), "读取上游 OIDC 凭据失败: store broken");
  EXPECT_TRUE(support::Is(e1.error(), broken));

  external->loadResult = ErrCredentialNotFound();
  cli->loadResult = broken;
  auto e2 = r.Resolve(kCtx, &profile);
  EXPECT_EQ(e2.error().Message(), "读取 tessvar OIDC 凭据失败: store broken");
  EXPECT_TRUE(support::Is(e2.error(), broken));
}

// ---------------------------------------------------------------------------
// KeyringStore

class FailingKeyring : public keyring::KeyringBackend {
 public:
  // A single error object serves the three operations, so a test can check that the wrapped error
  // still leads back to it.
  support::Error err = support::NewError("dbus down");
  support::Error Delete(const std::string&, const std::string&) override { return err; }
  support::Result<std::string> Get(const std::string&, const std::string&) override { return err; }
  support::Error Set(const std::string&, const std::string&, const std::string&) override { return err; }
};

TEST(KeyringStoreTest, LoadSaveDelete) {
  auto backend = std::make_shared<keyring::MemoryKeyring>();
  KeyringStore store{"", backend};

  EXPECT_TRUE(support::Is(store.Load(kCtx, "ref").error(), ErrCredentialNotFound()));
  EXPECT_FALSE(store.Delete(kCtx, "ref"));  // a missing entry is no failure

  TokenSet set = SetWith("a");
  set.ExpiresAt = FromUnixSeconds(1700000000);
  ASSERT_FALSE(store.Save(kCtx, "ref", set));
  // Read from the backend and not through Load, which pins the stored text itself. No client
  // secret was set, so its key is absent.
  EXPECT_EQ(backend->Entries().at({"tessvar", "ref"}), R"({"access_token":"a","expires_at":"2023-11-14T22:13:20Z"})");
  auto loaded = store.Load(kCtx, "ref");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, set);
  EXPECT_EQ(store.Save(kCtx, "", set).Message(), "保存系统钥匙串 OIDC 凭据所需参数不完整");

  // Written past the store to get contents that Save would not normally produce. An entry without
  // an access token counts as not found even though it has a refresh token, while text that does
  // not parse is an error of its own.
  ASSERT_FALSE(backend->Set("tessvar", "empty", R"({"access_token":"","refresh_token":"r"})"));
  EXPECT_TRUE(support::Is(store.Load(kCtx, "empty").error(), ErrCredentialNotFound()));
  ASSERT_FALSE(backend->Set("tessvar", "junk", "not json"));
  EXPECT_THAT(store.Load(kCtx, "junk").error().Message(), HasSubstr("解析系统钥匙串 OIDC 凭据失败: "));

  ASSERT_FALSE(store.Delete(kCtx, "ref"));
  EXPECT_EQ(backend->Entries().count({"tessvar", "ref"}), 0u);

  KeyringStore custom{"other", backend};
  ASSERT_FALSE(custom.Save(kCtx, "ref", set));
  // The entry of the same name under "tessvar" was deleted above, so this one can only come from
  // the store's own service name.
  EXPECT_EQ(backend->Entries().count({"other", "ref"}), 1u);

  auto failing = std::make_shared<FailingKeyring>();
  KeyringStore bad{"", failing};
  // Each operation puts its own prefix before the cause.
  EXPECT_EQ(bad.Load(kCtx, "r").error().Message(), "读取系统钥匙串失败: dbus down");
  EXPECT_EQ(bad.Save(kCtx, "r", set).Message(), "保存系统钥匙串失败: dbus down");
  EXPECT_EQ(bad.Delete(kCtx, "r").Message(), "删除系统钥匙串 OIDC 凭据失败: dbus down");
  EXPECT_TRUE(support::Is(bad.Delete(kCtx, "r"), failing->err));
}

// ---------------------------------------------------------------------------
// ProfileKeyringStore

class ProfileKeyringStoreTest : public ConfigDirFixture {
 protected:
  // The name has to be "work", because StoreFor looks the profile up by it. The client id carries
  // spaces on purpose, so the tests can see where it is trimmed.
  config::Profile OIDCProfile(const std::string& ref) {
    config::Profile p;
    p.Name = "work";
    p.BaseURL = "https://bi.example.com";
    p.AuthMethod = "oidc";
    p.OIDCTokenStore = "keyring";
    p.OIDCClientID = " client-1 ";
    p.CredentialRef = ref;
    return p;
  }

  // Complete except for the client id, which Save has to take from the profile.
  TokenSet Complete(const std::string& access) {
    TokenSet s = SetWith(access);
    s.ClientSecret = "secret";
    s.RefreshToken = "rt";
    return s;
  }

  ProfileKeyringStore StoreFor(std::shared_ptr<config::Config> cfg, bool reload) {
    ProfileKeyringStore s;
    s.Config = cfg;
    // Points at the record inside cfg and is not a copy, so a change made through the store is
    // also a change to the configuration. With reload the store goes by the file as it is now;
    // without it, by this possibly outdated configuration.
    s.Profile = cfg->GetProfile("work");
    s.ReloadFromDisk = reload;
    return s;
  }

  // Looks into the in-memory keyring directly. Tests that dereference the result rely on the entry
  // being there; those that expect none check has_value.
  std::optional<std::string> Entry(const std::string& ref) {
    auto entries = keyring_->Entries();
    auto it = entries.find({"tessvar", ref});
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
};

// Save completes the set with the trimmed client id, writes it to the keyring, and then clears the
// id from the profile in memory and on disk. The reference stays, since it is what leads back to
// the entry.
TEST_F(ProfileKeyringStoreTest, SaveMovesTheClientIDOutOfTheProfile) {
  auto cfg = SaveAndLoad(OIDCProfile("ref-1"));
  auto store = StoreFor(cfg, true);
  ASSERT_FALSE(store.Save(kCtx, "ref-1", Complete("a1")));

  auto saved = TokenSet::FromJson(*Entry("ref-1"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->ClientID, "client-1");  // taken from the profile, trimmed
  EXPECT_EQ(saved->AccessToken, "a1");
  EXPECT_EQ(store.Profile->OIDCClientID, "");
  EXPECT_EQ(OnDisk("work")->OIDCClientID, "");
  EXPECT_EQ(OnDisk("work")->CredentialRef, "ref-1");

  auto loaded = store.Load(kCtx, "ignored: the reloaded reference is used");
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->AccessToken, "a1");
}

// Two ways to be incomplete: a secret of only spaces, then a client id missing from both the set
// and the profile. Both are found before the keyring is touched, so no entry is left to clean up.
TEST_F(ProfileKeyringStoreTest, IncompleteClientFailsBeforeAnythingIsWritten) {
  auto cfg = SaveAndLoad(OIDCProfile("ref-1"));
  auto store = StoreFor(cfg, true);
  TokenSet noSecret = Complete("a1");
  noSecret.ClientSecret = "  ";
  EXPECT_EQ(store.Save(kCtx, "ref-1", noSecret).Message(),
            "OIDC confidential client 凭据不完整，请重新执行 tessvar auth login");
  store.Profile->OIDCClientID = "";
  TokenSet noClient = Complete("a1");
  EXPECT_EQ(store.Save(kCtx, "ref-1", noClient).Message(),
            "OIDC confidential client 凭据不完整，请重新执行 tessvar auth login");
  EXPECT_FALSE(Entry("ref-1").has_value());
}

// The loaded configuration still says "ref-1"; only the file knows about "ref-2". Save has to
// compare with the file and must not leave behind an entry that no profile refers to.
TEST_F(ProfileKeyringStoreTest, ReferenceChangedOnDiskLeavesNoEntry) {
  auto cfg = SaveAndLoad(OIDCProfile("ref-1"));
  auto store = StoreFor(cfg, true);
  // Another process logs the profile in afresh with a new reference.
  auto other = config::Update([](config::Config& c) {
    c.GetProfile("work")->CredentialRef = "ref-2";
    return support::Error();
  });
  ASSERT_TRUE(other.ok());

  auto err = store.Save(kCtx, "ref-1", Complete("a1"));
  EXPECT_TRUE(support::Is(err, ErrCredentialReferenceChanged()));
  EXPECT_FALSE(Entry("ref-1").has_value());
}

// Save writes the keyring first and the configuration second, so a refused second step has to undo
// the first. Here "new" replaces "old", the file rejects the cleanup because "work" itself has
// changed, and both "old" and the client id are put back.
TEST_F(ProfileKeyringStoreTest, FailedConfigCleanupRestoresThePreviousSet) {
  auto cfg = SaveAndLoad(OIDCProfile("ref-1"));
  // Uses the default keyring, which the fixture has replaced, so this entry is the one that Entry
  // reads.
  KeyringStore plain;
  ASSERT_FALSE(plain.Save(kCtx, "ref-1", Complete("old")));
  // Without reload the configuration in memory is saved, and that save is
  // refused because the file changed meanwhile (same reference).
  auto other = config::Update([](config::Config& c) {
    c.GetProfile("work")->Domain = "changed elsewhere";
    return support::Error();
  });
  ASSERT_TRUE(other.ok());
  // cfg was loaded before the change above and is not reloaded, which is what makes the later
  // write a conflict.
  auto store = StoreFor(cfg, false);

  auto err = store.Save(kCtx, "ref-1", Complete("new"));
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("OIDC 凭据已写入钥匙串，但清理配置中的 client_id 失败: "));
  EXPECT_TRUE(support::Is(err, config::ErrConfigModified()));
  EXPECT_EQ(TokenSet::FromJson(*Entry("ref-1"))->AccessToken, "old");
  EXPECT_EQ(store.Profile->OIDCClientID, " client-1 ");  // put back
}

// The client id leaves the profile in the file as it is now: a profile that
// another process saved meanwhile stays.
TEST_F(ProfileKeyringStoreTest, CleanupWithoutReloadKeepsWhatOthersSavedMeanwhile) {
  auto cfg = SaveAndLoad(OIDCProfile("ref-1"));
  auto other = config::Update([](config::Config& c) {
    config::Profile p;
    p.Name = "other";
    p.BaseURL = "https://other.example.com";
    p.AuthMethod = "token";
    p.Token = "t-other";
    c.SetProfile(p);
    return support::Error();
  });
  ASSERT_TRUE(other.ok());
  auto store = StoreFor(cfg, false);

  // Succeeds although the file is newer than cfg, because the other process touched a different
  // profile. A change to "work" itself would be refused.
  ASSERT_FALSE(store.Save(kCtx, "ref-1", Complete("a1")));
  EXPECT_EQ(TokenSet::FromJson(*Entry("ref-1"))->AccessToken, "a1");
  EXPECT_EQ(store.Profile->OIDCClientID, "");
  EXPECT_EQ(OnDisk("work")->OIDCClientID, "");
  EXPECT_EQ(OnDisk("work")->CredentialRef, "ref-1");
  ASSERT_NE(OnDisk("other"), nullptr);
  EXPECT_EQ(OnDisk("other")->Token, "t-other");
}

// The same conflict as with an earlier set, but now there is nothing to go back to. Save still
// reports the error, yet the entry it has just written stays in the keyring. Callers must not take
// the error to mean that nothing was stored.
TEST_F(ProfileKeyringStoreTest, FailedCleanupWithoutPreviousSetKeepsTheNewOne) {
  auto cfg = SaveAndLoad(OIDCProfile("ref-1"));
  auto other = config::Update([](config::Config& c) {
    c.GetProfile("work")->Domain = "changed elsewhere";
    return support::Error();
  });
  ASSERT_TRUE(other.ok());
  auto store = StoreFor(cfg, false);
  EXPECT_TRUE(support::Is(store.Save(kCtx, "ref-1", Complete("new")), config::ErrConfigModified()));
  EXPECT_EQ(TokenSet::FromJson(*Entry("ref-1"))->AccessToken, "new");
}

// With the profile gone from the file, nothing refers to the entry any more. Save therefore
// removes it altogether and does not bring back "old", unlike after a conflict on a profile that
// still exists.
TEST_F(ProfileKeyringStoreTest, ProfileGoneOnDiskRemovesTheWrittenEntry) {
  auto cfg = SaveAndLoad(OIDCProfile("ref-1"));
  KeyringStore plain;
  ASSERT_FALSE(plain.Save(kCtx, "ref-1", Complete("old")));
  auto other = config::Update([](config::Config& c) {
    c.Profiles.erase("work");
    return support::Error();
  });
  ASSERT_TRUE(other.ok());
  auto store = StoreFor(cfg, true);
  auto err = store.Save(kCtx, "ref-1", Complete("new"));
  EXPECT_TRUE(support::Is(err, ErrCredentialNotFound()));
  EXPECT_FALSE(Entry("ref-1").has_value());
}

// ---------------------------------------------------------------------------
// ProfileStore

class ProfileStoreTest : public ConfigDirFixture {};

// This store keeps the set inside the profile in the configuration file. Each step goes through
// the file: Save writes it there, Load reads it back, and Delete clears it.
TEST_F(ProfileStoreTest, SaveLoadDelete) {
  config::Profile p;
  p.Name = "work";
  p.AuthMethod = "oidc";
  p.OIDCTokenStore = "file";
  p.OIDCClientID = "profile-client";
  p.CredentialRef = "ref-1";
  auto cfg = SaveAndLoad(p);
  ProfileStore store;
  store.Config = cfg;
  store.Profile = cfg->GetProfile("work");
  store.ReloadFromDisk = true;

  // The profile has the right reference but no stored credentials yet, which counts as not found.
  EXPECT_TRUE(support::Is(store.Load(kCtx, "ref-1").error(), ErrCredentialNotFound()));

  // Without expiry, and back as the zero time.
  TokenSet set = SetWith("a1");
  set.RefreshToken = "r1";
  set.ClientSecret = "s";
  ASSERT_FALSE(store.Save(kCtx, "ref-1", set));
  // The Unix time of 0001-01-01T00:00:00Z, which stands for no expiry. Zero cannot be used for
  // that, as it is read as a real time, the epoch.
  EXPECT_EQ(OnDisk("work")->OIDCCredentials->ExpiresAt, -62135596800);
  auto loaded = store.Load(kCtx, "ref-1");
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_FALSE(loaded->ExpiresAt.has_value());
  // The set was saved without a client id, so Load fills it in from the profile.
  EXPECT_EQ(loaded->ClientID, "profile-client");
  EXPECT_EQ(loaded->RefreshToken, "r1");

  set.ExpiresAt = FromUnixSeconds(1700000000);
  ASSERT_FALSE(store.Save(kCtx, "ref-1", set));
  EXPECT_EQ(store.Load(kCtx, "ref-1")->ExpiresAt, FromUnixSeconds(1700000000));

  // A foreign reference is an error for Save, which would otherwise overwrite another login's
  // credentials, but not for Delete, which simply has nothing to do.
  EXPECT_TRUE(support::Is(store.Save(kCtx, "other-ref", set), ErrCredentialReferenceChanged()));
  EXPECT_EQ(store.Save(kCtx, "", set).Message(), "保存 OIDC profile 凭据所需参数不完整");

  // A reference that is not the profile's is left alone.
  ASSERT_FALSE(store.Delete(kCtx, "other-ref"));
  EXPECT_TRUE(OnDisk("work")->OIDCCredentials.has_value());
  ASSERT_FALSE(store.Delete(kCtx, "ref-1"));
  EXPECT_FALSE(OnDisk("work")->OIDCCredentials.has_value());
  // The reference goes together with the credentials, on disk and in the profile in memory, so
  // neither points to a set that is gone.
  EXPECT_EQ(OnDisk("work")->CredentialRef, "");
  EXPECT_EQ(store.Profile->CredentialRef, "");
}

TEST_F(ProfileStoreTest, StoredZeroExpiryReadsAsTheEpoch) {
  config::Profile p;
  p.Name = "work";
  p.CredentialRef = "ref-1";
  // The last value is the expiry in Unix seconds. Only the year 1 value means unset, so this zero
  // must come back as 1970 and count as expired.
  p.OIDCCredentials = config::OIDCCredentials{"a", "", "", "", "s", 0};
  auto cfg = std::make_shared<config::Config>();
  cfg->SetProfile(p);
  ProfileStore store;
  store.Config = cfg;
  store.Profile = cfg->GetProfile("work");
  auto loaded = store.Load(kCtx, "ref-1");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->ExpiresAt, FromUnixSeconds(0));
  EXPECT_TRUE(loaded->Expired(std::chrono::system_clock::now(), Duration::zero()));
}

// The configuration neither came from a file nor contains the profile. Save must then add the
// profile to the file instead of reporting it as removed.
TEST_F(ProfileStoreTest, InMemoryConfigurationGetsTheProfileAdded) {
  config::Profile p;
  p.Name = "fresh";
  p.CredentialRef = "ref-9";
  auto cfg = std::make_shared<config::Config>();  // never read from a file
  ProfileStore store;
  store.Config = cfg;
  // A separate object that cfg does not hold, so the store has to update it as well as write the
  // file.
  store.Profile = std::make_shared<config::Profile>(p);
  ASSERT_FALSE(store.Save(kCtx, "ref-9", SetWith("a9")));
  auto disk = OnDisk("fresh");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->OIDCCredentials->AccessToken, "a9");
  EXPECT_EQ(store.Profile->OIDCCredentials->AccessToken, "a9");
}

}  // namespace
}  // namespace tessvar::credentials
