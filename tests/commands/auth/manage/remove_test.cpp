// `auth remove` end to end, plus the save-then-delete rule in process.
#include <sys/stat.h>

#include "commands/auth/manage.h"
#include "commands/auth/manage/fixture.h"

namespace tessvar::authmanage {
namespace {

// Drives `auth remove`, also under the names `rm` and `delete`, through the inherited `run`, then
// checks the exit code, the printed lines and the configuration and secrets read back afterwards.
// Every test seeds its own starting state first, so the tests do not depend on each other. The
// plain tests at the end skip the command and call its helpers directly, one with a save function
// and a store under the test's control, the other with hand-built profiles. The order they all
// defend is save first, then delete the credential, and delete nothing when the save failed.
class AuthRemove : public ManageTest {
 protected:
  // Staging is the default and has both a password and a token, while prod is not the default and
  // has a token alone. Removing staging therefore exercises the choice of a new default and the
  // loss of two secrets at once, and removing prod exercises neither.
  void writeTwoPasswordProfiles() {
    writeProfiles({{"staging", {{"base_url", server.BaseURL()}, {"auth_method", "password"}, {"is_default", true}}},
                   {"prod", {{"base_url", server.BaseURL()}, {"auth_method", "password"}}}});
    writeSecrets(
        {{"profile:staging", R"({"password":"pw-s","token":"tok-s"})"}, {"profile:prod", R"({"token":"tok-p"})"}});
  }
};

TEST_F(AuthRemove, RemovingTheDefaultNamesANewDefaultAfterTheSave) {
  writeTwoPasswordProfiles();
  RunResult r = run({"auth", "rm", "staging"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The whole output is compared, so the order counts: the new default is named before the
  // deletion is confirmed. With staging gone, prod is the one candidate left.
  EXPECT_EQ(r.out, "已将 'prod' 设为新的默认环境\n已删除环境 'staging'\n");
  json cfg = config();
  EXPECT_FALSE(cfg["profiles"].contains("staging"));
  EXPECT_EQ(cfg["profiles"]["prod"]["is_default"], true);
  json s = secrets();
  EXPECT_FALSE(s.contains("profile:staging")) << s.dump();  // its password and token go with it
  EXPECT_TRUE(s.contains("profile:prod"));
}

TEST_F(AuthRemove, RemovingAnotherProfileKeepsTheDefault) {
  writeTwoPasswordProfiles();
  RunResult r = run({"auth", "delete", "prod"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已删除环境 'prod'\n");
  // Prod was not the default, so staging must keep its flag and the output above must not contain
  // a line about a new default.
  EXPECT_EQ(config()["profiles"]["staging"]["is_default"], true);
  EXPECT_FALSE(config()["profiles"].contains("prod"));
}

TEST_F(AuthRemove, RemovingTheLastProfileLeavesNoneAndNoDefaultLine) {
  writeProfiles({{"only", {{"base_url", server.BaseURL()}, {"auth_method", "token"}, {"is_default", true}}}});
  RunResult r = run({"auth", "remove", "only"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已删除环境 'only'\n");
  json profiles = config()["profiles"];
  // Indexing a missing `profiles` key yields null, while an emptied one yields an empty object.
  // Both count as no profiles left.
  EXPECT_TRUE(profiles.is_null() || profiles.empty()) << profiles.dump();
}

TEST_F(AuthRemove, KeyringOIDCProfileLosesItsStoredTokensEvenWhenAlreadyGone) {
  json oidcProfile = {{"base_url", server.BaseURL()},
                      {"auth_method", "oidc"},
                      {"oidc_token_store", "keyring"},
                      {"credential_ref", "oidc:sso:ref-1"}};
  writeProfiles({{"sso", oidcProfile}, {"other", {{"base_url", server.BaseURL()}, {"auth_method", "token"}}}});
  // The tokens sit under the profile's `credential_ref`, not under a `profile:` key. The second
  // entry shares the `oidc:` prefix, so a removal that matched by prefix instead of by exact
  // reference would be caught.
  writeSecrets({{"oidc:sso:ref-1", R"({"access_token":"at-1","refresh_token":"rt-1"})"},
                {"oidc:unrelated", R"({"access_token":"at-2"})"}});
  RunResult r = run({"auth", "remove", "sso"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json s = secrets();
  EXPECT_FALSE(s.contains("oidc:sso:ref-1")) << s.dump();
  EXPECT_TRUE(s.contains("oidc:unrelated"));
  EXPECT_TRUE(server.RequestsTo("POST", "/oauth2/revoke").empty());  // removal revokes nothing

  // The same profile again, its credential already deleted elsewhere.
  writeProfiles({{"sso", oidcProfile}});
  // The profile is written back but its secret is not, so the reference now points at nothing.
  // Exit code 0 shows that a missing credential counts as already deleted and does not block the
  // removal.
  RunResult again = run({"auth", "remove", "sso"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "已删除环境 'sso'\n");
}

TEST_F(AuthRemove, UnknownNameOrMissingArgumentChangesNothing) {
  writeTwoPasswordProfiles();
  // The raw text is kept, not parsed JSON, so even a rewrite with equal content but other
  // formatting would fail the comparison at the end.
  const std::string before = configText();

  RunResult unknown = run({"auth", "remove", "nope"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("Error: 未找到环境 'nope'"), std::string::npos) << unknown.err;

  RunResult bare = run({"auth", "remove"});
  EXPECT_EQ(bare.exitCode, 1);
  EXPECT_NE(bare.err.find("accepts 1 arg(s), received 0"), std::string::npos) << bare.err;

  EXPECT_EQ(configText(), before);
}

TEST_F(AuthRemove, FailedSaveDeletesNoCredentialAndAnnouncesNoDefault) {
  json oidcProfile = {{"base_url", server.BaseURL()},
                      {"auth_method", "oidc"},
                      {"oidc_token_store", "keyring"},
                      {"credential_ref", "oidc:sso:ref"},
                      {"is_default", true}};
  writeProfiles({{"sso", oidcProfile}, {"other", {{"base_url", server.BaseURL()}, {"auth_method", "token"}}}});
  writeSecrets({{"oidc:sso:ref", R"({"access_token":"at"})"}});
  const std::string before = configText();
  // The configuration lock cannot be taken, so the save fails.
  ASSERT_EQ(::mkdir(dir.Join(".config.lock").c_str(), 0700), 0);

  RunResult r = run({"auth", "remove", "sso"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error: 保存配置失败: "), std::string::npos) << r.err;
  // The removed profile was the default and `other` would have taken over, so a promotion
  // announced before the save would show up here.
  EXPECT_EQ(r.out.find("设为新的默认环境"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("已删除环境"), std::string::npos);
  EXPECT_EQ(configText(), before);
  // The profile on disk still refers to this entry. Deleting it would leave a profile that can no
  // longer log in.
  EXPECT_TRUE(secrets().contains("oidc:sso:ref"));
}

// A store that records deletions and may refuse them.
class RecordingStore : public credentials::Store {
 public:
  support::Error Delete(const support::Context&, const std::string& ref) override {
    // The reference is recorded before the outcome is decided, so `deleted` lists attempts,
    // refused ones included. That is why the failed deletion case still expects `ref-1`.
    deleted.push_back(ref);
    return failDelete ? support::NewError("store locked") : support::Error();
  }
  support::Result<credentials::TokenSet> Load(const support::Context&, const std::string&) override {
    return credentials::ErrCredentialNotFound();
  }
  support::Error Save(const support::Context&, const std::string&, const credentials::TokenSet&) override { return {}; }

  std::vector<std::string> deleted;
  bool failDelete = false;
};

TEST(SaveConfigThenDeleteCredential, DeletesOnlyAfterASuccessfulSave) {
  auto ctx = support::Context::Background();
  const support::Error diskFull = support::NewError("disk full");
  struct Case {
    const char* name;
    bool saveFails;
    bool deleteFails;
    bool withStore;
    std::string ref;
    std::vector<std::string> wantDeleted;
    std::string wantError;  // empty: success
  };
  const std::vector<Case> cases = {
      {"saved then deleted", false, false, true, "ref-1", {"ref-1"}, ""},
      {"failed save deletes nothing", true, false, true, "ref-1", {}, "保存配置失败: disk full"},
      {"failed deletion after the save",
       false,
       true,
       true,
       "ref-1",
       {"ref-1"},
       "配置已保存，但删除旧 OIDC 钥匙串凭据失败: store locked"},
      {"empty reference", false, false, true, "", {}, ""},
      {"no store", false, false, false, "ref-1", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore store;
    store.failDelete = c.deleteFails;
    int saves = 0;
    auto save = [&]() -> support::Error {
      // Counting the calls shows that the save runs exactly once in each case, also when there is
      // no store or no reference to delete.
      ++saves;
      return c.saveFails ? diskFull : support::Error();
    };
    support::Error err =
        commands::auth::saveConfigThenDeleteCredential(ctx, save, c.withStore ? &store : nullptr, c.ref);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(store.deleted, c.wantDeleted);
    EXPECT_EQ(err ? err.Message() : "", c.wantError);
    // The message gains a prefix, but the original error must stay findable inside it, so that
    // callers can still test for the cause.
    if (c.saveFails) {
      EXPECT_TRUE(support::Is(err, diskFull));
    }
  }
}

TEST(OIDCKeyringCleanup, OnlyKeyringStoredOIDCProfilesWithAReference) {
  struct Case {
    std::string method, store, ref;
    bool want;
  };
  // Each row after the first changes one field of it. The last row shows that the store name is
  // compared exactly: `Keyring` does not match `keyring`.
  const std::vector<Case> cases = {
      {"oidc", "keyring", "r", true},      {"oidc", "file", "r", false},      {"oidc", "keyring", "", false},
      {"password", "keyring", "r", false}, {"oauth2", "keyring", "r", false}, {"oidc", "Keyring", "r", false},
  };
  for (const Case& c : cases) {
    config::Profile p;
    p.AuthMethod = c.method;
    p.OIDCTokenStore = c.store;
    p.CredentialRef = c.ref;
    auto target = commands::auth::oidcKeyringCleanup(p);
    EXPECT_EQ(target.has_value(), c.want) << c.method << "/" << c.store << "/" << c.ref;
    if (target) {
      EXPECT_EQ(target->ref, c.ref);
      auto* keyring = dynamic_cast<credentials::KeyringStore*>(target->store.get());
      // The cast yields null for another kind of store, so the test stops here before it reads
      // `Service`.
      ASSERT_NE(keyring, nullptr);
      EXPECT_TRUE(keyring->Service.empty() || keyring->Service == "tessvar");
    }
  }
}

}  // namespace
}  // namespace tessvar::authmanage
