/*
 * Exercises the whole life of the configuration file: loading, saving, updating, and the split
 * between plain settings in JSON and secrets in a credential store. Most tests save a Config,
 * disturb the file, the store or the environment, then check the error as well as what is left on
 * disk. FlakyKeyring and ChmodFailure inject failures that are hard to provoke otherwise. The
 * fixture supplies the directory and the default in-memory store, and the tests rely on Load
 * recording the state that a later Save compares against.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "config/config.h"
#include "config/internal.h"
#include "config_fixture.h"
#include "support/files.h"
#include "support/outfile.h"
#include "support/unicode.h"

namespace tessvar::config {
namespace {

using testing::ConfigDirTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The service half of a credential key; the account half is "profile:" followed by the profile
// name.
const std::string kService = "tessvar";

// The profile carries no secrets, so saving it creates no credential entry until a test sets a
// password, a token or OIDC credentials.
Profile makeProfile(const std::string& name, const std::string& baseURL) {
  Profile p;
  p.Name = name;
  p.BaseURL = baseURL;
  p.AuthMethod = "password";
  return p;
}

// A credential store that can be told to refuse reads or writes.
class FlakyKeyring : public keyring::MemoryKeyring {
 public:
  bool failGet = false;
  bool failSet = false;
  // Counts attempts, not successes: the increment comes before the failSet check.
  int sets = 0;
  int deletes = 0;
  // Counts calls whether or not the entry existed, so a needless delete shows up as well.
  support::Error Delete(const std::string& s, const std::string& a) override {
    ++deletes;
    return MemoryKeyring::Delete(s, a);
  }
  support::Result<std::string> Get(const std::string& s, const std::string& a) override {
    if (failGet) return support::NewError("keyring locked");
    return MemoryKeyring::Get(s, a);
  }
  support::Error Set(const std::string& s, const std::string& a, const std::string& v) override {
    ++sets;
    if (failSet) return support::NewError("write refused");
    return MemoryKeyring::Set(s, a, v);
  }
};

using ConfigFileTest = ConfigDirTest;

TEST_F(ConfigFileTest, MissingFileLoadsEmptyAndSaveCreatesPrivateDirectoryAndFile) {
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_TRUE(cfg->Profiles.empty());
  EXPECT_EQ(cfg->TokenRefreshInterval, 600);
  EXPECT_EQ(cfg->SourcePath, configPath());
  // An empty name asks for the default profile, and with no profiles there is none.
  EXPECT_EQ(cfg->GetProfile(""), nullptr);

  ASSERT_FALSE(cfg->Save());
  EXPECT_EQ(modeOf(dir_), 0700u);
  EXPECT_EQ(modeOf(configPath()), 0600u);
  // The exact text matters: empty maps are still written, the interval that Load filled in is
  // kept, and there is no newline at the end.
  EXPECT_EQ(readConfigFile(),
            "{\n  \"profiles\": {},\n  \"token_refresh_interval_seconds\": 600,\n  \"usage_stats\": {}\n}");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/.config.lock"));
  EXPECT_THAT(strayFiles(), ::testing::IsEmpty());
}

TEST_F(ConfigFileTest, FileFormatKeepsSecretsOutAndInTheCredentialStore) {
  Config cfg;  // built in memory: never refused
  Profile prod = makeProfile("prod", "https://bi.example.com");
  prod.Domain = "acme";
  prod.LoginID = "u<1>&";
  prod.Password = "pw";
  prod.Token = "tok";
  prod.IssuedAt = 100;
  prod.IsDefault = true;
  prod.OIDCScopes = {"openid", "email"};
  prod.OIDCCredentials.emplace();
  prod.OIDCCredentials->AccessToken = "a";
  prod.OIDCCredentials->ExpiresAt = 5;
  cfg.SetProfile(prod);
  Profile dev = makeProfile("a-dev", "http://dev.local:8080/bi");
  dev.AuthMethod = "token";
  cfg.SetProfile(dev);
  cfg.PendingOIDCCleanupRefs = {"r1"};
  cfg.AppDefaultPath = "/apps";
  cfg.UsageStats.AnonymousID = "abc";
  ASSERT_FALSE(cfg.Save());

  // Profiles are written in name order, so "a-dev" comes first although "prod" was added first.
  // Unset fields are left out, and the password, token and OIDC credentials of "prod" do not
  // appear.
  EXPECT_EQ(readConfigFile(), R"({
  "profiles": {
    "a-dev": {
      "name": "a-dev",
      "base_url": "http://dev.local:8080/bi",
      "auth_method": "token"
    },
    "prod": {
      "name": "prod",
      "base_url": "https://bi.example.com",
      "domain": "acme",
      "login_id": "u\u003c1\u003e\u0026",
      "auth_method": "password",
      "issued_at": 100,
      "is_default": true,
      "oidc_scopes": [
        "openid",
        "email"
      ]
    }
  },
  "pending_oidc_cleanup_refs": [
    "r1"
  ],
  "app_default_path": "/apps",
  "usage_stats": {
    "anonymous_id": "abc"
  }
})");
  auto entries = keyring_->Entries();
  // Only "prod" has secrets; "a-dev" must not leave an empty entry behind.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at({kService, "profile:prod"}),
            R"({"password":"pw","token":"tok","oidc_credentials":{"access_token":"a","expires_at":5}})");

  auto back = Load();
  ASSERT_TRUE(back.ok()) << back.error().Message();
  ASSERT_EQ(back->Profiles.size(), 2u);
  Profile want = prod;
  // Comparing the whole profile proves that the two halves, file and store, are joined again
  // without loss.
  EXPECT_EQ(*back->GetProfile("prod"), want);
  EXPECT_EQ(*back->GetProfile("a-dev"), dev);
  // The empty name finds "prod" through its is_default flag, not through name order, which would
  // give "a-dev".
  EXPECT_EQ(back->GetProfile("")->Name, "prod");
  EXPECT_EQ(back->PendingOIDCCleanupRefs, std::vector<std::string>{"r1"});
  // The file above holds no interval, so this 600 is supplied by Load.
  EXPECT_EQ(back->TokenRefreshInterval, 600);
  EXPECT_EQ(back->UsageStats.AnonymousID, "abc");
}

TEST_F(ConfigFileTest, LegacySecretsInTheFileMigrateOnTheNextSave) {
  // Secrets sit directly in the JSON here, and the interval is 0, which Load must turn into 600
  // before the next save writes it.
  writeConfigFile(R"({"profiles":{"old":{"name":"old","base_url":"https://h","auth_method":"password",
    "password":"p1","token":"t1","oidc_credentials":{"refresh_token":"r","expires_at":9}}},
    "token_refresh_interval_seconds":0})");
  // A stale entry: what the file holds wins.
  ASSERT_FALSE(keyring_->Set(kService, "profile:old", R"({"password":"other","token":"other"})"));
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  auto p = cfg->GetProfile("old");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Password, "p1");
  EXPECT_EQ(p->Token, "t1");
  ASSERT_TRUE(p->OIDCCredentials.has_value());
  EXPECT_EQ(p->OIDCCredentials->RefreshToken, "r");

  ASSERT_FALSE(cfg->Save());
  std::string text = readConfigFile();
  // The search includes the quotes and the colon because "password" also occurs as the value of
  // auth_method and must not count as a leak.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("\"password\":")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("\"token\":")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("oidc_credentials")));
  EXPECT_THAT(text, HasSubstr("\"token_refresh_interval_seconds\": 600"));
  EXPECT_NE(text.back(), '\n');
  // The stale entry has been replaced by the values from the file, so removing them from the JSON
  // loses nothing.
  EXPECT_EQ(keyring_->Entries().at({kService, "profile:old"}),
            R"({"password":"p1","token":"t1","oidc_credentials":{"refresh_token":"r","expires_at":9}})");

  auto again = Load();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again->GetProfile("old"), *p);
}

// The merge works field by field: the token "file" beats "kt" from the store, while the password,
// absent from the file, becomes "kp".
TEST_F(ConfigFileTest, SecretsFillOnlyWhatTheFileLacks) {
  writeConfigFile(R"({"profiles":{"a":{"name":"a","base_url":"https://h","auth_method":"token","token":"file"}}})");
  ASSERT_FALSE(keyring_->Set(kService, "profile:a", R"({"password":"kp","token":"kt"})"));
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->GetProfile("a")->Token, "file");
  EXPECT_EQ(cfg->GetProfile("a")->Password, "kp");
}

TEST_F(ConfigFileTest, ReadingIsLenientOnKeysAndStrictOnTypes) {
  // Keys match regardless of case, unknown keys are ignored, and a null profile is treated as
  // absent.
  writeConfigFile(R"({"Profiles":{"a":{"NAME":"a","Base_URL":"https://h","auth_method":"token","extra":[1]},
    "gone":null},"unknown":{"x":1},"Token_Refresh_Interval_Seconds":-5})");
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->GetProfile("a")->BaseURL, "https://h");
  EXPECT_EQ(cfg->GetProfile("gone"), nullptr);
  // No profile is flagged as default, so the only usable one is chosen.
  EXPECT_EQ(cfg->DefaultProfileName(), "a");
  // A negative interval is kept as read, unlike 0, and RefreshInterval replaces it with 600
  // seconds when asked.
  EXPECT_EQ(cfg->TokenRefreshInterval, -5);
  EXPECT_EQ(cfg->RefreshInterval(), std::chrono::seconds(600));

  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"empty file", ""},
      {"not JSON", "{"},
      {"top level list", "[]"},
      {"string for a number", R"({"token_refresh_interval_seconds":"600"})"},
      {"fraction for an integer", R"({"profiles":{"a":{"issued_at":1.5}}})"},
      {"number for a string", R"({"profiles":{"a":{"base_url":1}}})"},
      {"profile not an object", R"({"profiles":{"a":"x"}})"},
      {"scopes not a list", R"({"profiles":{"a":{"oidc_scopes":"openid"}}})"},
      {"string for a flag", R"({"profiles":{"a":{"is_default":"true"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfigFile(c.text);
    auto bad = Load();
    ASSERT_FALSE(bad.ok());
    EXPECT_THAT(bad.error().Message(), StartsWith("解析配置文件失败: "));
    // Something must follow the prefix, so the user gets a cause and not just the fact of failure.
    EXPECT_GT(bad.error().Message().size(), std::string("解析配置文件失败: ").size());
  }
}

TEST_F(ConfigFileTest, CredentialStoreFailuresOnLoad) {
  writeConfigFile(R"({"profiles":{"a":{"name":"a","base_url":"https://h","auth_method":"token"}}})");
  auto flaky = std::make_shared<FlakyKeyring>();
  // A refused read must fail the load. Treating it as "no secrets" would let a later save drop
  // credentials that still exist.
  flaky->failGet = true;
  auto cfg = Load(flaky);
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().Message(), "读取系统钥匙串失败: keyring locked");

  // Broken JSON, a list and a number in place of a string each count as a parse failure, with the
  // same prefix as a broken file.
  for (const char* value : {"not json", "[1]", R"({"token":5})"}) {
    SCOPED_TRACE(value);
    ASSERT_FALSE(keyring_->Set(kService, "profile:a", value));
    auto bad = Load();
    ASSERT_FALSE(bad.ok());
    EXPECT_THAT(bad.error().Message(), StartsWith("解析配置文件失败: "));
  }
}

TEST_F(ConfigFileTest, UnreadableFileAndUncreatableDirectory) {
  // Reading a directory fails with something other than "not found", so Load must report it and
  // not return an empty configuration.
  std::filesystem::create_directories(configPath());  // a directory where the file should be
  auto cfg = Load();
  ASSERT_FALSE(cfg.ok());
  EXPECT_THAT(cfg.error().Message(), StartsWith("读取配置文件失败: "));

  // The configuration directory would have to live under a regular file.
  std::string blocker = root_ + "/file";
  ASSERT_FALSE(support::WriteFileAtomic(blocker, "x", 0600, ".t-", ".tmp"));
  ::setenv("TESSVAR_CONFIG_DIR", (blocker + "/sub").c_str(), 1);
  // A regular file in the middle of the path blocks directory creation even for root, which a test
  // based on permissions would not.
  Config mem;
  mem.SetProfile(makeProfile("a", "https://h"));
  auto err = mem.Save();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), StartsWith("创建配置目录失败: "));
  // The callback itself succeeds, so the error has to come from preparing the directory.
  auto upd = Update([](Config&) { return support::Error(); });
  ASSERT_FALSE(upd.ok());
  EXPECT_THAT(upd.error().Message(), StartsWith("创建配置目录失败: "));
}

TEST_F(ConfigFileTest, RefusedCredentialWriteLeavesTheFileAsItWas) {
  auto flaky = std::make_shared<FlakyKeyring>();
  Config cfg;
  cfg.SetKeyring(flaky);
  cfg.SetProfile(makeProfile("a", "https://h"));
  ASSERT_FALSE(cfg.Save());
  const std::string before = readConfigFile();

  auto loaded = Load(flaky);
  ASSERT_TRUE(loaded.ok());
  // Both a secret and a plain field change. If the file were replaced despite the refused
  // credential write, the new base_url would show up in the comparison with the earlier text.
  loaded->GetProfile("a")->Token = "secret";
  loaded->GetProfile("a")->BaseURL = "https://changed";
  flaky->failSet = true;
  auto err = loaded->Save();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "保存系统钥匙串失败: write refused");
  EXPECT_EQ(readConfigFile(), before);
  EXPECT_THAT(strayFiles(), ::testing::IsEmpty());
}

TEST_F(ConfigFileTest, RemovedProfileLosesItsCredentialEntry) {
  Config cfg;
  Profile a = makeProfile("a", "https://h");
  a.Token = "ta";
  Profile b = makeProfile("b", "https://h");
  b.Token = "tb";
  cfg.SetProfile(a);
  cfg.SetProfile(b);
  ASSERT_FALSE(cfg.Save());
  ASSERT_EQ(keyring_->Entries().size(), 2u);

  auto loaded = Load();
  ASSERT_TRUE(loaded.ok());
  // Two ways to lose an entry: "a" disappears as a profile, while "b" stays but has no secrets
  // left. Both entries must be deleted.
  loaded->Profiles.erase("a");
  loaded->GetProfile("b")->Token.clear();
  ASSERT_FALSE(loaded->Save());
  EXPECT_TRUE(keyring_->Entries().empty());
  // The recorded state is the saved one: a second save goes through.
  ASSERT_FALSE(loaded->Save());
}

// Three outside changes, each made between a load and a save, must lead to the same refusal. The
// credential case leaves the file untouched, so comparing the file alone would miss it.
TEST_F(ConfigFileTest, SaveRefusesAChangedFileOrStore) {
  Config seed;
  seed.SetProfile(makeProfile("a", "https://h"));
  ASSERT_FALSE(seed.Save());

  struct Case {
    const char* name;
    std::function<void()> interfere;
  } cases[] = {
      {"file rewritten",
       [&] {
         auto other = Load();
         ASSERT_TRUE(other.ok());
         other->SetProfile(makeProfile("b", "https://h2"));
         ASSERT_FALSE(other->Save());
       }},
      {"credential entry changed", [&] { ASSERT_FALSE(keyring_->Set(kService, "profile:a", R"({"token":"new"})")); }},
      {"file removed", [&] { ASSERT_EQ(::unlink(configPath().c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(seed.Save());  // start from a known state, recorded in `seed`
    auto stale = Load();
    ASSERT_TRUE(stale.ok());
    c.interfere();
    // Taken after the interference, so the check below proves that the refused save changed
    // nothing. For the removed file both reads fail, which shows that the save did not recreate
    // it.
    auto after = support::ReadFile(configPath());
    stale->GetProfile("a")->Domain = "mine";
    auto err = stale->Save();
    ASSERT_TRUE(err);
    EXPECT_TRUE(support::Is(err, ErrConfigModified()));
    EXPECT_EQ(err.Message(), "配置文件已被其他进程修改，请重新执行命令");
    auto now = support::ReadFile(configPath());
    EXPECT_EQ(now.ok(), after.ok());
    if (now.ok() && after.ok()) {
      EXPECT_EQ(*now, *after);
    }
    (void)keyring_->Delete(kService, "profile:a");
    seed.SourcePath.clear();  // rewrite unconditionally next round
  }
}

TEST_F(ConfigFileTest, SaveRefusesAFileThatAppearedOrAMovedDirectory) {
  // Load records that the file was absent; a file that appears later therefore counts as a change.
  auto fresh = Load();  // no file yet
  ASSERT_TRUE(fresh.ok());
  Config other;
  other.SetProfile(makeProfile("b", "https://h"));
  ASSERT_FALSE(other.Save());
  fresh->SetProfile(makeProfile("a", "https://h"));
  auto err = fresh->Save();
  ASSERT_TRUE(err);
  EXPECT_TRUE(support::Is(err, ErrConfigModified()));
  EXPECT_EQ(err.Message(), "配置文件已被其他进程修改，请重新执行命令");

  auto loaded = Load();
  ASSERT_TRUE(loaded.ok());
  ::setenv("TESSVAR_CONFIG_DIR", (root_ + "/elsewhere").c_str(), 1);
  // Saving into a different directory from the one loaded is refused with its own message, and
  // nothing is written at the new path.
  err = loaded->Save();
  ASSERT_TRUE(err);
  EXPECT_TRUE(support::Is(err, ErrConfigModified()));
  EXPECT_EQ(err.Message(), "配置文件已被其他进程修改：配置路径已变化，请重新执行命令");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/elsewhere/config.json"));
}

TEST_F(ConfigFileTest, UpdateStartsFromTheCurrentFile) {
  auto stale = Load();
  ASSERT_TRUE(stale.ok());
  Config other;
  other.SetProfile(makeProfile("first", "https://h"));
  ASSERT_FALSE(other.Save());

  // Update reads the current file before calling the function, so "first", saved after the stale
  // load, is kept beside "second".
  auto updated = Update([](Config& c) {
    Profile p = makeProfile("second", "https://h2");
    p.Token = "t2";
    c.SetProfile(p);
    return support::Error();
  });
  ASSERT_TRUE(updated.ok()) << updated.error().Message();
  EXPECT_EQ(updated->Profiles.size(), 2u);
  auto back = Load();
  ASSERT_TRUE(back.ok());
  EXPECT_NE(back->GetProfile("first"), nullptr);
  EXPECT_EQ(back->GetProfile("second")->Token, "t2");
  // The returned configuration can be saved again; the stale one cannot.
  ASSERT_FALSE(updated->Save());
  EXPECT_TRUE(support::Is(stale->Save(), ErrConfigModified()));

  const std::string before = readConfigFile();
  auto failing = support::NewError("change refused");
  // The callback empties the profiles before failing; the unchanged file shows that its edits are
  // dropped when it returns an error.
  auto refused = Update([&](Config& c) {
    c.Profiles.clear();
    return failing;
  });
  ASSERT_FALSE(refused.ok());
  // The callback's own error comes back as it is, so callers can recognise it.
  EXPECT_EQ(refused.error(), failing);
  EXPECT_EQ(readConfigFile(), before);

  auto none = Update(nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "配置更新函数不能为空");
}

TEST_F(ConfigFileTest, OnlyChangedCredentialEntriesAreWritten) {
  auto counting = std::make_shared<FlakyKeyring>();
  Config cfg;
  cfg.SetKeyring(counting);
  for (const char* name : {"a", "b", "c"}) {
    Profile p = makeProfile(name, "https://h");
    p.Token = std::string("t-") + name;
    cfg.SetProfile(p);
  }
  ASSERT_FALSE(cfg.Save());
  EXPECT_EQ(counting->sets, 3);

  auto loaded = Load(counting);
  ASSERT_TRUE(loaded.ok());
  // Reset after the load, so the counts cover only the saves that follow.
  counting->sets = counting->deletes = 0;
  loaded->GetProfile("b")->UpdateToken("rotated");
  ASSERT_FALSE(loaded->Save());
  // Only "b" changed: the untouched entries of "a" and "c" must not be written again.
  EXPECT_EQ(counting->sets, 1);
  EXPECT_EQ(counting->deletes, 0);
  loaded->GetProfile("c")->Token.clear();
  ASSERT_FALSE(loaded->Save());
  // The counters run on across both saves, so sets stays at 1 and the second save adds just one
  // delete, for the entry of "c" that no longer holds a secret.
  EXPECT_EQ(counting->sets, 1);
  EXPECT_EQ(counting->deletes, 1);
  auto back = Load(counting);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->GetProfile("b")->Token, "rotated");
  EXPECT_EQ(back->GetProfile("c")->Token, "");
}

// Makes the mode change fail for paths that satisfy a predicate.
class ChmodFailure {
 public:
  // Remembers the current hook and installs one that consults the predicate. The failure lasts as
  // long as this object, so tests put it in a block of its own.
  explicit ChmodFailure(bool (*fails)(const char*)) : saved_(detail::ChmodHook()) {
    predicate() = fails;
    detail::ChmodHook() = [](const char* path, mode_t mode) {
      if (predicate()(path)) {
        // The hook must set errno as chmod does, since the caller builds its message from it;
        // EPERM gives the "operation not permitted" expected below.
        errno = EPERM;
        return -1;
      }
      return ::chmod(path, mode);
    };
  }
  ~ChmodFailure() { detail::ChmodHook() = saved_; }

 private:
  // A static slot, because the hook is a lambda without captures and cannot reach the object.
  // Instances share it, so only one may be live at a time.
  static bool (*&predicate())(const char*) {
    static bool (*p)(const char*) = nullptr;
    return p;
  }
  detail::ChmodFunc saved_;
};

TEST_F(ConfigFileTest, ModeFailures) {
  Config cfg;
  Profile a = makeProfile("a", "https://h");
  a.Token = "ta";
  cfg.SetProfile(a);
  cfg.SetProfile(makeProfile("b", "https://h"));
  ASSERT_FALSE(cfg.Save());
  const std::string before = readConfigFile();

  {
    // Before the replacement: nothing changes.
    ChmodFailure fail([](const char* path) { return std::string(path).find("/.config-") != std::string::npos; });
    // Gives the save something to write; the file must still lack this value after the failure.
    cfg.GetProfile("b")->Domain = "x";
    auto err = cfg.Save();
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), StartsWith("设置配置临时文件权限失败: "));
    EXPECT_EQ(readConfigFile(), before);
    EXPECT_THAT(strayFiles(), ::testing::IsEmpty());
  }
  {
    // After the replacement the new state stands: it is recorded, and the
    // removed profile's secrets are gone all the same.
    ChmodFailure fail([](const char* path) { return support::HasSuffix(path, "/config.json"); });
    cfg.Profiles.erase("a");
    auto err = cfg.Save();
    ASSERT_TRUE(err);
    // An error is returned even though the file has been replaced, so a failed Save does not by
    // itself mean that the old file is still there.
    EXPECT_EQ(err.Message(), "chmod " + configPath() + ": operation not permitted");
    EXPECT_THAT(readConfigFile(), ::testing::Not(HasSubstr("\"a\"")));
    // "b" has no secrets, so an empty store means that the entry of "a" was deleted in spite of
    // the error.
    EXPECT_TRUE(keyring_->Entries().empty());
  }
  cfg.GetProfile("b")->Domain = "y";
  // Succeeds only if the previous save recorded the new file before returning its error; otherwise
  // the file would look as if another process had changed it.
  EXPECT_FALSE(cfg.Save());
}

}  // namespace
}  // namespace tessvar::config
