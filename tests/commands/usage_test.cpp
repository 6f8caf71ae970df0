/*
 * Checks how the user name sent with usage statistics is found, stored and handed on. The reply
 * parser and the retry limit are called directly; the fixture tests run UsageStats on a
 * configuration in a temporary directory, with the fetch, the clock and the sender replaced. A
 * look-up starts from the stored profile, fetches and parses a reply if one is needed, and writes
 * back either the name or the time of the attempt. Most checks therefore load the file again
 * instead of trusting the configuration in memory.
 */
#include "commands/usage.h"

#include <gtest/gtest.h>

#include "commands/root.h"
#include "config/config.h"
#include "keyring/keyring.h"
#include "testutil/testutil.h"
#include "usagestats/usagestats.h"

namespace tessvar::commands {
namespace {

using support::Error;

// The order is name, then userName inside "response", then the same two at the top level. A blank
// or non-string member is passed over, so {"name":5} under "response" falls through to "Top". A
// reply that is itself a JSON string is parsed once more, and unusable input gives an empty name,
// not an error.
TEST(UsageUserNameParse, ReadsTheFirstUsableMember) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"response":{"name":"Ann","userName":"ann1"},"name":"Top"})", "Ann"},
      {R"({"response":{"name":"  ","userName":" ann1 "}})", "ann1"},
      {R"({"response":{"name":5},"name":"Top"})", "Top"},
      {R"({"response":"text","name":"Whole"})", "Whole"},
      {R"({"name":"","userName":"u2"})", "u2"},
      {R"("{\"response\":{\"name\":\"Inner\"}}")", "Inner"},
      {R"({"response":{}})", ""},
      {"not json", ""},
      {"[1,2]", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(parseUsageStatsUserName(c.body), c.want) << c.body;
}

TEST(UsageUserNameRetry, BacksOffSixHours) {
  config::Profile p;
  // Neither a missing profile nor an attempt time of 0, the default, holds a fetch back.
  EXPECT_TRUE(usageStatsUserNameRetryAllowed(nullptr, 100));
  EXPECT_TRUE(usageStatsUserNameRetryAllowed(&p, 100));
  p.UsageStatsUserNameAttemptAt = 1000;
  // Six hours are 21600 seconds: after an attempt at 1000 a retry is refused at 22599 and allowed
  // from 22600 on.
  EXPECT_FALSE(usageStatsUserNameRetryAllowed(&p, 1000 + 6 * 3600 - 1));
  EXPECT_TRUE(usageStatsUserNameRetryAllowed(&p, 1000 + 6 * 3600));
}

class UsageCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("TESSVAR_CONFIG_DIR", dir_.path());
    env_.Set("TESSVAR_USAGE_STATS", "1");
    // Credentials from the environment suppress the fetch, so values set on the machine running
    // the tests would change the results.
    for (const char* name : {"TESSVAR_OAUTH2_BASE_URL", "TESSVAR_OAUTH2_ACCESS_TOKEN", "TESSVAR_OAUTH2_UID",
                             "TESSVAR_OIDC_BASE_URL", "TESSVAR_OIDC_ACCESS_TOKEN"})
      env_.Set(name, std::nullopt);
    // Keeps the tests off the system's keyring; the previous one is put back in TearDown.
    previousKeyring_ = config::SetDefaultKeyring(std::make_shared<keyring::MemoryKeyring>());
    // The hook runs while the fetch is under way, so what it saves lands between the command's
    // reading of the profile and its storing of the name. An empty answer_ stands for a failed
    // fetch.
    usage_.fetchProfile = [this](const config::Config&, const std::string& name,
                                 std::chrono::milliseconds timeout) -> support::Result<std::string> {
      fetches_.push_back({name, timeout});
      if (onFetch_) onFetch_();
      if (answer_.empty()) return support::NewError("unreachable");
      return answer_;
    };
    // The time is read at each call, so a test moves the clock by changing now_.
    usagestats::SetNowFunc([this] { return now_; });
  }
  void TearDown() override {
    // The clock function holds a pointer to this fixture and must be gone before the fixture is.
    usagestats::SetNowFunc(nullptr);
    config::SetDefaultKeyring(previousKeyring_);
  }

  // Loads before it saves, so a second call adds a profile beside the first. Save returns an error
  // object, which is false on success.
  void writeProfile(const std::string& name, const std::string& storedUserName, int64_t attemptAt = 0) {
    auto cfg = config::Load();
    ASSERT_TRUE(cfg.ok());
    config::Profile p;
    p.Name = name;
    p.BaseURL = "https://bi.example.com";
    p.AuthMethod = "password";
    p.Domain = "acme";
    p.LoginID = "alice";
    p.UsageStatsUserName = storedUserName;
    p.UsageStatsUserNameAttemptAt = attemptAt;
    cfg->SetProfile(p);
    ASSERT_FALSE(cfg->Save());
  }
  // Reads the file anew on each call, so it shows what was really saved; null if it cannot be
  // loaded.
  config::ProfilePtr stored(const std::string& name) {
    auto cfg = config::Load();
    EXPECT_TRUE(cfg.ok());
    return cfg.ok() ? cfg->GetProfile(name) : nullptr;
  }

  struct Fetch {
    std::string profile;
    std::chrono::milliseconds timeout;
  };
  testutil::TempDir dir_;
  testutil::EnvGuard env_;
  std::shared_ptr<keyring::KeyringBackend> previousKeyring_;
  UsageStats usage_;
  std::vector<Fetch> fetches_;
  std::string answer_;
  std::function<void()> onFetch_;
  int64_t now_ = 1700000000;
};

TEST_F(UsageCommandTest, StoredNameNeedsNoFetch) {
  // The empty name passed below selects this profile, and the stored name is returned trimmed.
  writeProfile("default", "  Stored  ");
  EXPECT_EQ(usage_.EnsureUserName(""), "Stored");
  EXPECT_TRUE(fetches_.empty());
}

TEST_F(UsageCommandTest, LazyFetchStoresNameAndFailureBacksOff) {
  writeProfile("work", "");
  // A failed fetch records the attempt.
  EXPECT_EQ(usage_.EnsureUserName("work"), "");
  ASSERT_EQ(fetches_.size(), 1u);
  EXPECT_EQ(fetches_[0].profile, "work");
  // A lazy fetch may hold up a command for one second only; the login capture below allows three.
  EXPECT_EQ(fetches_[0].timeout, std::chrono::milliseconds(1000));
  EXPECT_EQ(stored("work")->UsageStatsUserNameAttemptAt, now_);

  // Within six hours nothing is fetched again.
  now_ += 6 * 3600 - 1;
  // The answer would now succeed, so the empty result below comes from the waiting time and not
  // from another failure.
  answer_ = R"({"response":{"name":"Dora"}})";
  EXPECT_EQ(usage_.EnsureUserName("work"), "");
  EXPECT_EQ(fetches_.size(), 1u);

  // After that the next command fetches and stores the name.
  now_ += 1;
  EXPECT_EQ(usage_.EnsureUserName("work"), "Dora");
  EXPECT_EQ(fetches_.size(), 2u);
  EXPECT_EQ(stored("work")->UsageStatsUserName, "Dora");
  // Success clears the recorded attempt.
  EXPECT_EQ(stored("work")->UsageStatsUserNameAttemptAt, 0);
}

// The fetch began for alice, but the profile belongs to mallory when it ends. The name is then
// neither returned nor stored.
TEST_F(UsageCommandTest, NameOfAProfileChangedMeanwhileIsDropped) {
  writeProfile("default", "");
  answer_ = R"({"name":"Eve"})";
  onFetch_ = [] {
    // Another process signs in as someone else while the fetch runs.
    auto updated = config::Update([](config::Config& c) -> Error {
      c.GetProfile("default")->LoginID = "mallory";
      return {};
    });
    ASSERT_TRUE(updated.ok());
  };
  EXPECT_EQ(usage_.EnsureUserName(""), "");
  EXPECT_EQ(stored("default")->UsageStatsUserName, "");
}

TEST_F(UsageCommandTest, NoFetchWhenOffOrUnderEnvironmentCredentials) {
  // No name and no attempt are stored, so a fetch would be due if nothing prevented it.
  writeProfile("default", "");
  env_.Set("TESSVAR_USAGE_STATS", "off");
  EXPECT_EQ(usage_.EnsureUserName(""), "");
  env_.Set("TESSVAR_USAGE_STATS", "1");
  env_.Set("TESSVAR_OIDC_BASE_URL", "https://oidc.example");
  env_.Set("TESSVAR_OIDC_ACCESS_TOKEN", "t");
  EXPECT_EQ(usage_.EnsureUserName(""), "");
  EXPECT_EQ(usage_.EnsureUserName("missing"), "");
  EXPECT_TRUE(fetches_.empty());
}

TEST_F(UsageCommandTest, LoginCaptureStoresNameOrAttempt) {
  writeProfile("default", "");
  auto cfg = config::Load();
  ASSERT_TRUE(cfg.ok());
  config::ProfilePtr p = cfg->GetProfile("default");
  usage_.CaptureLoginUserName(&*cfg, p);
  ASSERT_EQ(fetches_.size(), 1u);
  EXPECT_EQ(fetches_[0].timeout, std::chrono::milliseconds(3000));
  EXPECT_EQ(stored("default")->UsageStatsUserNameAttemptAt, now_);

  answer_ = R"({"userName":"Finn"})";
  cfg = config::Load();
  ASSERT_TRUE(cfg.ok());
  // The failed attempt was recorded at this very second, yet the login fetches again: the six-hour
  // wait does not apply to it.
  usage_.CaptureLoginUserName(*cfg, *cfg->GetProfile("default"));
  EXPECT_EQ(stored("default")->UsageStatsUserName, "Finn");
}

// The login's name lands in the file as it is when the fetch is over: what
// other commands saved meanwhile stays, and a profile that another login
// replaced meanwhile does not get this login's name.
TEST_F(UsageCommandTest, LoginCaptureKeepsWhatOthersSavedMeanwhile) {
  writeProfile("default", "");
  writeProfile("work", "");
  answer_ = R"({"name":"Gus"})";
  auto cfg = config::Load();
  ASSERT_TRUE(cfg.ok());
  // These changes reach the file after cfg was loaded, so writing cfg back whole would undo them.
  onFetch_ = [] {
    auto updated = config::Update([](config::Config& c) -> Error {
      c.AppDefaultPath = "/projects";
      c.GetProfile("work")->LoginID = "mallory";
      return {};
    });
    ASSERT_TRUE(updated.ok());
  };
  config::ProfilePtr p = cfg->GetProfile("default");
  usage_.CaptureLoginUserName(&*cfg, p);
  // The caller's own profile object gets the name too, not just the file.
  EXPECT_EQ(p->UsageStatsUserName, "Gus");
  EXPECT_EQ(stored("default")->UsageStatsUserName, "Gus");
  EXPECT_EQ(stored("work")->LoginID, "mallory");
  auto now = config::Load();
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now->AppDefaultPath, "/projects");

  cfg = config::Load();
  ASSERT_TRUE(cfg.ok());
  // A copy, which keeps the sign-in the name is fetched for while the hook changes the stored one.
  const config::Profile before = *cfg->GetProfile("work");
  onFetch_ = [] {
    auto updated = config::Update([](config::Config& c) -> Error {
      c.GetProfile("work")->LoginID = "trent";
      return {};
    });
    ASSERT_TRUE(updated.ok());
  };
  usage_.CaptureLoginUserName(*cfg, before);
  EXPECT_EQ(stored("work")->UsageStatsUserName, "") << "the name was fetched for another sign-in";
  EXPECT_EQ(stored("work")->LoginID, "trent");
}

TEST_F(UsageCommandTest, RecordHandsOverridesToTheObserver) {
  struct Seen {
    const cli::Command* cmd;
    std::string version, profile, domain, trial, user;
  };
  std::vector<Seen> seen;
  usage_.send = [&](const cli::Command* cmd, std::string_view v, std::string_view profile, std::string_view domain,
                    std::string_view trial, std::string_view user) {
    // The views are copied into strings, as they need not outlive the call.
    seen.push_back(
        {cmd, std::string(v), std::string(profile), std::string(domain), std::string(trial), std::string(user)});
  };
  writeProfile("work", "Stored");
  cli::Command cmd("tessvar");

  // A command that failed is not reported.
  usage_.Record(&cmd, support::NewError("failed"));
  EXPECT_TRUE(seen.empty());

  usage_.globals = std::make_shared<GlobalOptions>(GlobalOptions{.profile = "work"});
  usage_.Record(&cmd, {});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].cmd, &cmd);
  EXPECT_EQ(seen[0].version, "1.0.61");
  EXPECT_EQ(seen[0].profile, "work");
  EXPECT_EQ(seen[0].user, "Stored");
  // Empty although writeProfile stored a domain: here the domain is filled only by an override.
  EXPECT_EQ(seen[0].domain, "");

  usage_.SetProfileOverride("  removed  ");
  config::Profile removed;
  removed.BaseURL = "https://Old.Example:8443/x";
  removed.UsageStatsUserName = "  Gone  ";
  usage_.SetRemovedProfileOverrides(removed);
  usage_.Record(&cmd, {});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].profile, "removed");
  EXPECT_EQ(seen[1].domain, "old.example");
  EXPECT_EQ(seen[1].trial, "");
  EXPECT_EQ(seen[1].user, "Gone");
  EXPECT_TRUE(fetches_.empty());

  // Blank values never replace an override.
  usage_.SetProfileOverride("   ");
  usage_.SetUserNameOverride("  ");
  EXPECT_EQ(usage_.overrides.profile, "removed");
  EXPECT_EQ(usage_.overrides.userName, "Gone");
}

}  // namespace
}  // namespace tessvar::commands
