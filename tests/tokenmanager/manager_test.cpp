/*
 * Checks when a credential manager uses a stored token as it is, refreshes it, logs in again or
 * reports an error. The ManagerTest fixture gives one Manager a fixed clock and in-memory versions
 * of the store, the lock, the refresh and the login. A test there typically stores a token set
 * with a chosen expiry, calls the manager, and compares the returned token, the stored set and the
 * counters. The last tests exercise the functions made by NewOIDCAutomaticLoginFunc and
 * NewOIDCRefreshFunc, directly or through a Manager they set up themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "oidc/oidc.h"
#include "tokenmanager/manager.h"

namespace tessvar::tokenmanager {
namespace {

using credentials::TokenSet;
using ::testing::HasSubstr;
using ::testing::StartsWith;
const support::Context kCtx = support::Context::Background();
// Expiry times are given relative to this instant, and the managers' Now is based on it, so the
// outcome does not depend on the real clock.
const credentials::TimePoint kNow = credentials::FromUnixSeconds(1700000000);

// Token sets in memory; Save can be made to fail.
class MemoryStore : public credentials::Store {
 public:
  std::map<std::string, TokenSet> sets;
  // While this is set, Save fails before it touches `sets`, so the earlier token set stays stored.
  support::Error saveErr;
  int saves = 0;

  support::Error Delete(const support::Context&, const std::string& ref) override {
    sets.erase(ref);
    return {};
  }
  support::Result<TokenSet> Load(const support::Context&, const std::string& ref) override {
    auto it = sets.find(ref);
    if (it == sets.end()) return credentials::ErrCredentialNotFound();
    return it->second;
  }
  support::Error Save(const support::Context&, const std::string& ref, const TokenSet& set) override {
    ++saves;
    if (saveErr) return saveErr;
    sets[ref] = set;
    return {};
  }
};

// Grants the lock at once and counts. Equal counts after a call show that the lock was given back,
// on error paths too. The release function refers to this object, which therefore has to outlive
// it.
class CountingLock : public RefreshLock {
 public:
  int acquired = 0;
  int released = 0;
  support::Result<ReleaseFunc> Acquire(const support::Context&) override {
    ++acquired;
    return ReleaseFunc([this] {
      ++released;
      return support::Error();
    });
  }
};

// The client is "cli" with "secret" unless a test changes it afterwards. An expiry of nullopt
// means that none is known, and an empty `refresh` that there is no refresh token.
TokenSet Set(const std::string& access, std::optional<credentials::TimePoint> exp,
             const std::string& refresh = "rt-old") {
  TokenSet s;
  s.AccessToken = access;
  s.RefreshToken = refresh;
  s.ClientID = "cli";
  s.ClientSecret = "secret";
  s.ExpiresAt = exp;
  return s;
}

// The refresh and login functions read the members below at the time of the call, so a test can
// change refreshErr_, loginErr_ or refreshAnswerRT_ after SetUp, even between two calls.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = std::make_shared<config::Profile>();
    profile_->Name = "work";
    profile_->CredentialRef = "ref-1";
    store_ = std::make_shared<MemoryStore>();
    lock_ = std::make_shared<CountingLock>();
    m_.Profile = profile_;
    // Reports each variable as unset, so the environment of whoever runs the tests cannot supply a
    // token.
    m_.Resolver.LookupEnv = [](const std::string&) { return std::optional<std::string>(); };
    m_.Resolver.CLIStore = store_;
    // The same store as the resolver's: what the manager saves here is what its next call loads.
    m_.CLIStore = store_;
    m_.RefreshLock = lock_;
    m_.Now = [] { return kNow; };
    m_.Warnings = &warnings_;
    m_.Refresh = [this](const support::Context&, const TokenSet& cur) -> support::Result<TokenSet> {
      ++refreshes_;
      refreshedWith_ = cur.RefreshToken;
      if (refreshErr_) return refreshErr_;
      // The number in the token name tells which refresh produced it, so "refreshed-2" proves a
      // second one.
      return Set("refreshed-" + std::to_string(refreshes_), kNow + std::chrono::hours(1), refreshAnswerRT_);
    };
    m_.Login = [this](const support::Context&) -> support::Result<TokenSet> {
      ++logins_;
      if (loginErr_) return loginErr_;
      // Comes without a refresh token, so one found in the result must have been kept from the
      // earlier set.
      return Set("logged-in", kNow + std::chrono::hours(1), "");
    };
  }

  void Store(const TokenSet& s) { store_->sets["ref-1"] = s; }

  config::ProfilePtr profile_;
  std::shared_ptr<MemoryStore> store_;
  std::shared_ptr<CountingLock> lock_;
  std::ostringstream warnings_;
  Manager m_;
  int refreshes_ = 0;
  int logins_ = 0;
  std::string refreshedWith_;
  std::string refreshAnswerRT_ = "rt-new";
  support::Error refreshErr_;
  support::Error loginErr_;
};

TEST_F(ManagerTest, FreshTokenIsUsedAsItIs) {
  // 31 seconds left is one more than the 30 at which the next test sees a refresh; together they
  // fix the edge of the window.
  Store(Set("a", kNow + std::chrono::seconds(31)));
  auto c = m_.Credential(kCtx);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Token.AccessToken, "a");
  EXPECT_EQ(c->Owner, "cli");
  EXPECT_EQ(refreshes_, 0);
  EXPECT_EQ(lock_->acquired, 0);
}

TEST_F(ManagerTest, TokenWithinTheWindowIsRefreshedAndSaved) {
  // Exactly 30 seconds left already counts as within the window.
  Store(Set("a", kNow + std::chrono::seconds(30)));
  auto c = m_.Credential(kCtx);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->Token.AccessToken, "refreshed-1");
  EXPECT_EQ(refreshedWith_, "rt-old");
  EXPECT_EQ(store_->sets["ref-1"].AccessToken, "refreshed-1");
  // The refresh token is replaced as well: the answer's "rt-new" takes the place of the "rt-old"
  // that was sent.
  EXPECT_EQ(store_->sets["ref-1"].RefreshToken, "rt-new");
  EXPECT_EQ(lock_->acquired, 1);
  EXPECT_EQ(lock_->released, 1);
}

TEST_F(ManagerTest, AfterUnauthorized) {
  // Token B already replaced the rejected A: no refresh, no lock.
  Store(Set("B", kNow + std::chrono::hours(1)));
  auto b = m_.RefreshAfterUnauthorized(kCtx, "A");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->Token.AccessToken, "B");
  EXPECT_EQ(refreshes_, 0);
  EXPECT_EQ(lock_->acquired, 0);

  // A is still stored and fresh: a refresh is forced.
  Store(Set("A", kNow + std::chrono::hours(1)));
  // The token has an hour left, but it is the very one the server rejected, so its expiry does not
  // count.
  auto forced = m_.RefreshAfterUnauthorized(kCtx, "A");
  ASSERT_TRUE(forced.ok());
  EXPECT_EQ(forced->Token.AccessToken, "refreshed-1");

  // No rejected token: always forced.
  auto always = m_.RefreshAfterUnauthorized(kCtx, "");
  // The store held "refreshed-1" with an hour left, and it was refreshed all the same.
  ASSERT_TRUE(always.ok());
  EXPECT_EQ(always->Token.AccessToken, "refreshed-2");
  // Two, not three: the first call found token B and took no lock.
  EXPECT_EQ(lock_->released, 2);
}

TEST_F(ManagerTest, TokenWithoutExpiryIsRefreshedOnlyAfterUnauthorized) {
  Store(Set("a", std::nullopt));
  // Without an expiry there is nothing to compare with the clock, so the token is used until a
  // server rejects it.
  EXPECT_EQ(m_.Credential(kCtx)->Token.AccessToken, "a");
  EXPECT_EQ(refreshes_, 0);
  EXPECT_EQ(m_.RefreshAfterUnauthorized(kCtx, "a")->Token.AccessToken, "refreshed-1");
}

TEST_F(ManagerTest, ExternalTokensAreNeverRefreshed) {
  auto external = std::make_shared<MemoryStore>();
  // A store of its own, read under the profile's external reference. "external" as the owner below
  // shows that the token came from here and not from the CLI's store.
  m_.Resolver.ExternalStore = external;
  profile_->ExternalCredentialRef = "ext";
  external->sets["ext"] = Set("X", kNow + std::chrono::seconds(10));
  // Within the window but not expired: still used.
  auto c = m_.Credential(kCtx);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Owner, "external");
  // The external store still holds the rejected token and the manager may not renew it, so the
  // result is the expiry error even though X has 10 seconds left.
  EXPECT_TRUE(support::Is(m_.RefreshAfterUnauthorized(kCtx, "X").error(), ErrExternalAccessTokenExpired()));
  // A different token has appeared in the meantime, so that one is returned, as with token B in
  // AfterUnauthorized.
  external->sets["ext"] = Set("Y", kNow + std::chrono::hours(1));
  EXPECT_EQ(m_.RefreshAfterUnauthorized(kCtx, "X")->Token.AccessToken, "Y");
  // One second past its expiry; now the plain and the cached lookup both refuse it.
  external->sets["ext"] = Set("Z", kNow - std::chrono::seconds(1));
  EXPECT_TRUE(support::Is(m_.Credential(kCtx).error(), ErrExternalAccessTokenExpired()));
  EXPECT_TRUE(support::Is(m_.CachedCredential(kCtx).error(), ErrExternalAccessTokenExpired()));
  EXPECT_EQ(refreshes_, 0);
  EXPECT_EQ(lock_->acquired, 0);
}

TEST_F(ManagerTest, CachedCredentialNeverRefreshes) {
  // 5 seconds left would make Credential refresh; the cached lookup returns the token as it is.
  Store(Set("a", kNow + std::chrono::seconds(5)));
  EXPECT_EQ(m_.CachedCredential(kCtx)->Token.AccessToken, "a");
  // An expiry equal to the current time counts as expired.
  Store(Set("a", kNow));
  EXPECT_TRUE(support::Is(m_.CachedCredential(kCtx).error(), ErrCachedCredentialExpired()));
  EXPECT_EQ(refreshes_, 0);
  store_->sets.clear();
  EXPECT_TRUE(support::Is(m_.CachedCredential(kCtx).error(), credentials::ErrCredentialNotFound()));
}

TEST_F(ManagerTest, InvalidGrantFallsBackToLoginKeepingTheRefreshToken) {
  // invalid_grant is the OAuth code for a refresh token the provider no longer accepts. It leads
  // to a login, unlike the error in OtherRefreshFailuresDoNotLogIn.
  refreshErr_ = support::MakeError<oidc::OAuthError>("invalid_grant", "gone", 400);
  Store(Set("a", kNow));
  auto c = m_.Credential(kCtx);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->Token.AccessToken, "logged-in");
  EXPECT_EQ(c->Token.RefreshToken, "rt-old");  // the login's set had none
  EXPECT_EQ(store_->sets["ref-1"].AccessToken, "logged-in");
  EXPECT_EQ(logins_, 1);

  loginErr_ = support::NewError("user closed the browser");
  // The login above stored a set that is good for an hour. Without putting the expired one back,
  // this call would return that set and never reach the failing login; refreshErr_ is still in
  // force.
  Store(Set("a", kNow));
  auto failed = m_.Credential(kCtx);
  EXPECT_EQ(failed.error().Message(), "重新进行 OIDC 登录失败: user closed the browser");
  EXPECT_EQ(store_->sets["ref-1"].AccessToken, "a");  // unchanged after the failure
  // The failed login left the expired "a" in the store, so the next call takes the same path and
  // finds no login function.
  m_.Login = nullptr;
  EXPECT_EQ(m_.Credential(kCtx).error().Message(), "OIDC Refresh Token 不可用，请重新执行 auth login --oidc");
}

TEST_F(ManagerTest, OtherRefreshFailuresDoNotLogIn) {
  refreshErr_ = support::NewError("connection refused");
  Store(Set("a", kNow));
  auto c = m_.Credential(kCtx);
  EXPECT_EQ(c.error().Message(), "刷新 OIDC Token 失败: connection refused");
  // The message gains a prefix, yet the original error can still be recognised inside the wrapped
  // one.
  EXPECT_TRUE(support::Is(c.error(), refreshErr_));
  EXPECT_EQ(logins_, 0);
  // The lock is given back when the refresh fails, too.
  EXPECT_EQ(lock_->released, 1);
}

TEST_F(ManagerTest, NoRefreshTokenLogsInAtOnce) {
  // With an empty refresh token there is nothing to send, so the refresh function is not called at
  // all.
  Store(Set("a", kNow, ""));
  EXPECT_EQ(m_.Credential(kCtx)->Token.AccessToken, "logged-in");
  EXPECT_EQ(refreshes_, 0);
  EXPECT_EQ(logins_, 1);
}

TEST_F(ManagerTest, MissingStoreIsFoundBeforeRefreshing) {
  Store(Set("a", kNow));
  // Only the store for saving is taken away; the resolver keeps its own pointer, so the expired
  // token is still found and the call gets as far as needing a refresh.
  m_.CLIStore = nullptr;
  EXPECT_EQ(m_.Credential(kCtx).error().Message(), "OIDC CLI credential store 未配置");
  EXPECT_EQ(refreshes_, 0);
}

TEST_F(ManagerTest, FailedSaveStillUsesTheNewTokens) {
  Store(Set("a", kNow));
  // The refresh itself succeeds and only the saving fails: the caller gets the new token, and the
  // failure becomes a warning instead of an error.
  store_->saveErr = support::NewError("keyring locked");
  auto c = m_.Credential(kCtx);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Token.AccessToken, "refreshed-1");
  EXPECT_EQ(warnings_.str(), "警告: 保存刷新后的 OIDC Token 失败: keyring locked\n");
  // The warning must not give away the token it is about.
  EXPECT_THAT(warnings_.str(), ::testing::Not(HasSubstr("refreshed-1")));
}

// When saving reports that the profile's reference has changed, the manager drops its own new
// token and loads the set under the new reference: "theirs" is returned, not "mine", and no
// warning is written.
TEST_F(ManagerTest, ChangedReferenceHandsOverToTheOtherLogin) {
  Store(Set("a", kNow));
  // Another process moved the profile to a new reference meanwhile.
  store_->saveErr = credentials::ErrCredentialReferenceChanged();
  // The switch happens inside the refresh, after the manager has loaded "ref-1" and before it
  // saves. MemoryStore does not compare references itself, so saveErr supplies the error.
  m_.Refresh = [this](const support::Context&, const TokenSet&) -> support::Result<TokenSet> {
    profile_->CredentialRef = "ref-2";
    store_->sets["ref-2"] = Set("theirs", kNow + std::chrono::hours(1));
    return Set("mine", kNow + std::chrono::hours(1));
  };
  auto c = m_.Credential(kCtx);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Token.AccessToken, "theirs");
  EXPECT_EQ(warnings_.str(), "");
}

TEST_F(ManagerTest, LockFailureIsWrapped) {
  class Refusing : public RefreshLock {
   public:
    support::Result<ReleaseFunc> Acquire(const support::Context&) override { return support::ErrCanceled(); }
  };
  m_.RefreshLock = std::make_shared<Refusing>();
  // The token has to be expired, since a fresh one is returned without asking for the lock.
  Store(Set("a", kNow));
  auto c = m_.Credential(kCtx);
  EXPECT_EQ(c.error().Message(), "等待 OIDC Token 刷新锁失败: context canceled");
  EXPECT_TRUE(support::Is(c.error(), support::ErrCanceled()));
}

// ---------------------------------------------------------------------------
// Automatic login and the refresh function

TEST(AutomaticLoginTest, LinuxNeverOpensABrowserFromAnOrdinaryCommand) {
  auto profile = std::make_shared<config::Profile>();
  profile->Name = "work";
  bool called = false;
  // The platform is an argument, so the rule for Linux can be checked on any system. The login
  // function must not be reached; `called` would show it.
  auto login = NewOIDCAutomaticLoginFunc(
      "linux", profile,
      [&](const support::Context&, const oidclogin::Options&) -> support::Result<oidclogin::Result> {
        called = true;
        return support::NewError("unreachable");
      },
      std::make_shared<MemoryStore>(), http::Client());
  Manager m;
  m.Profile = profile;
  profile->CredentialRef = "ref-1";
  auto store = std::make_shared<MemoryStore>();
  store->sets["ref-1"] = Set("a", kNow, "rt");
  m.Resolver.LookupEnv = [](const std::string&) { return std::optional<std::string>(); };
  m.Resolver.CLIStore = store;
  m.CLIStore = store;
  m.Now = [] { return kNow; };
  // Fails with invalid_grant so that the manager turns to the login function under test.
  m.Refresh = [](const support::Context&, const TokenSet&) -> support::Result<TokenSet> {
    return support::MakeError<oidc::OAuthError>("invalid_grant", "", 400);
  };
  m.Login = login;
  EXPECT_EQ(m.Credential(kCtx).error().Message(),
            "重新进行 OIDC 登录失败: OIDC Refresh Token 已失效；当前平台 linux 不会在普通 CLI 请求中自动打开浏览器，"
            "请执行 tessvar auth login --profile work --oidc");
  EXPECT_FALSE(called);
  // The automatic login depends on the platform name: "darwin" has it, "freebsd" does not.
  EXPECT_TRUE(SupportsAutomaticOIDCRelogin("darwin"));
  EXPECT_FALSE(SupportsAutomaticOIDCRelogin("freebsd"));
}

TEST(AutomaticLoginTest, WindowsPromptsOpensAndUsesTheStoredClient) {
  auto profile = std::make_shared<config::Profile>();
  profile->Name = "work";
  profile->BaseURL = "https://bi.example.com";
  profile->CredentialRef = "ref-1";
  profile->OIDCClientID = "profile-client";
  profile->OIDCScopes = {"openid"};
  profile->OIDCRedirectURI = "http://127.0.0.1:9000/auth/oidc/callback";
  auto store = std::make_shared<MemoryStore>();
  TokenSet stored = Set("a", kNow, "rt");
  // The stored set lacks a client id, so the profile's has to be used, while the secret is taken
  // from the store with its surrounding blanks removed.
  stored.ClientID = "";
  stored.ClientSecret = "  secret  ";
  store->sets["ref-1"] = stored;
  std::ostringstream err;
  std::vector<std::string> opened;
  oidclogin::Options seen;
  auto login = NewOIDCAutomaticLoginFunc(
      "windows", profile,
      [&](const support::Context&, const oidclogin::Options& o) -> support::Result<oidclogin::Result> {
        seen = o;
        // Calling this hook is what prints the prompt and opens the browser, so the fake login has
        // to call it as a real one would.
        o.AuthorizationURL("https://idp.example.com/authorize?x=1");
        oidclogin::Result r;
        // This set names the client "cli". The "profile-client" expected further down shows that
        // the result is given the client the login was made with.
        r.Credential = Set("new", kNow + std::chrono::hours(1), "");
        r.Issuer = "https://idp.example.com";
        return r;
      },
      store, http::Client(), PromptHooks{&err, [&](const std::string& url) {
                                           opened.push_back(url);
                                           return support::Error();
                                         }});
  auto set = login(kCtx);
  ASSERT_TRUE(set.ok()) << set.error().Message();
  EXPECT_EQ(set->AccessToken, "new");
  EXPECT_EQ(set->ClientID, "profile-client");
  EXPECT_EQ(set->ClientSecret, "secret");
  EXPECT_EQ(seen.ClientID, "profile-client");
  EXPECT_EQ(seen.ClientSecret, "secret");
  EXPECT_EQ(seen.RedirectURI, profile->OIDCRedirectURI);
  EXPECT_EQ(seen.CallbackTimeout, std::chrono::seconds(300));
  // The issuer reported by the login is written into the shared profile object.
  EXPECT_EQ(profile->OIDCIssuer, "https://idp.example.com");
  EXPECT_EQ(opened, std::vector<std::string>{"https://idp.example.com/authorize?x=1"});
  EXPECT_EQ(
      err.str(),
      "OIDC Refresh Token 已失效，正在重新登录：\nhttps://idp.example.com/authorize?x=1\n已打开系统默认浏览器。\n");

  // A browser that cannot be opened leaves the URL to copy by hand.
  std::ostringstream err2;
  auto failing = NewOIDCAutomaticLoginFunc(
      "windows", profile,
      [&](const support::Context&, const oidclogin::Options& o) -> support::Result<oidclogin::Result> {
        o.AuthorizationURL("https://idp/x");
        return support::NewError("timed out");
      },
      store, http::Client(), PromptHooks{&err2, [](const std::string&) { return support::NewError("no display"); }});
  // Called directly, the function returns the login's own error; the prefix seen in the Linux test
  // is added by the manager.
  EXPECT_EQ(failing(kCtx).error().Message(), "timed out");
  EXPECT_EQ(
      err2.str(),
      "OIDC Refresh Token 已失效，正在重新登录：\nhttps://idp/x\n警告: no display，请手动复制上面的 URL 到浏览器。\n");

  // With nothing stored there is no client secret to read, so the function fails while loading the
  // credential.
  store->sets.clear();
  EXPECT_THAT(login(kCtx).error().Message(), StartsWith("OIDC 自动重新登录前读取凭据失败: OIDC credential not found"));
  // No login function is given, and this is reported even on a platform that supports automatic
  // login.
  auto unconfigured = NewOIDCAutomaticLoginFunc("darwin", profile, nullptr, store, http::Client());
  EXPECT_EQ(unconfigured(kCtx).error().Message(), "OIDC 自动重新登录未配置");
}

TEST(RefreshFuncTest, ClientChecksComeFirst) {
  auto profile = std::make_shared<config::Profile>();
  // The .invalid domain is reserved and never resolves, so the exact messages below show that the
  // client checks come before any request.
  profile->BaseURL = "https://bi.invalid";
  auto refresh = NewOIDCRefreshFunc(profile, http::Client());
  TokenSet s = Set("a", kNow);
  // A value made only of blanks counts as missing, for the id here and for the secret below.
  s.ClientID = " ";
  EXPECT_EQ(refresh(kCtx, s).error().Message(),
            "OIDC confidential client 缺少 client_id，请重新执行 tessvar auth login");
  // The id is filled in again so that the check of the secret is the one that fails.
  s.ClientID = "cli";
  s.ClientSecret = "   ";
  EXPECT_EQ(refresh(kCtx, s).error().Message(),
            "OIDC confidential client 缺少 client secret，请重新执行 tessvar auth login");

  // Wrapped as a refresh failure by the manager.
  Manager m;
  m.Profile = profile;
  profile->CredentialRef = "ref-1";
  auto store = std::make_shared<MemoryStore>();
  store->sets["ref-1"] = s;
  m.Resolver.LookupEnv = [](const std::string&) { return std::optional<std::string>(); };
  m.Resolver.CLIStore = store;
  m.CLIStore = store;
  m.Refresh = refresh;
  // An hour after the expiry of the stored token, so Credential has to refresh.
  m.Now = [] { return kNow + std::chrono::hours(1); };
  // A missing secret is not an invalid_grant, so the manager reports a failed refresh and does not
  // turn to a login.
  EXPECT_EQ(m.Credential(kCtx).error().Message(),
            "刷新 OIDC Token 失败: OIDC confidential client 缺少 client secret，请重新执行 tessvar auth login");
}

}  // namespace
}  // namespace tessvar::tokenmanager
