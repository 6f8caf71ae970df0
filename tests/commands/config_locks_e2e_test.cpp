// The lock files of the configuration directory through the real binary: a
// symbolic link planted under a lock's name is never followed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "commands/signed_in_server.h"
#include "fakebi/forms.h"
#include "support/encoding.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class ConfigLocksE2E : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    fakebi::AddFormFixtures(server_);
    bi_.AddAccount("acme", "alice", "right-pw", {"dom-9", "alice", "alice@example.com"}, "uid-alice");
  }

  // The names in the configuration directory and the bytes of its files.
  std::map<std::string, std::string> DirState() const {
    std::map<std::string, std::string> state;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      state[name] = entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry.path()).string()
                                       : testutil::ReadFile(entry.path().string());
    }
    return state;
  }
};

// A link in place of any lock file fails the command with that lock's error
// before anything is written; the link's target is not made.
TEST_F(ConfigLocksE2E, ALinkInPlaceOfALockFailsTheCommandAndWritesNothing) {
  struct Case {
    std::string lock;  // the lock file's name in the configuration directory
    std::vector<std::string> args;
    std::string error;  // the error line up to the lock file's path
  };
  const std::string subRowLock =
      ".form-subrow-" + support::HexEncode(support::Sha256(std::string("fd_tasks") + '\0' + "p1")) + ".lock";
  const std::vector<Case> cases = {
      {subRowLock,
       {"form", "add", "fd_tasks", "--parent-row", "p1", "--set", "任务名=验收"},
       "Error: 锁定子表失败: open "},
      {".config.lock", {"auth", "use", "prod"}, "Error: 保存配置失败: 锁定配置文件失败: open "},
      {".oidc-refresh.lock",
       {"auth", "remove", "prod"},
       "Error: 等待 OIDC 凭据变更锁失败: 打开 OIDC Token 刷新锁失败: open "},
      // The file credential store's lock shares the helper.
      {".credentials.lock",
       {"auth", "login", "--url", server_.BaseURL(), "--domain", "acme", "--login-id", "alice", "--password",
        "right-pw", "--profile", "second"},
       "锁定凭据文件失败: open "},
  };
  testutil::TempDir elsewhere;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    const std::string target = elsewhere.Join(c.lock + ".target");
    const std::string link = dir_.Join(c.lock);
    std::filesystem::remove(link);  // an earlier save may have made the lock file
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const auto before = DirState();
    server_.ClearRequests();

    testutil::RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out.find("✓"), std::string::npos) << r.out;
    EXPECT_THAT(r.err, HasSubstr(c.error + link + ": "));
    if (c.error.rfind("Error: ", 0) == 0) {
      EXPECT_THAT(r.err, StartsWith(c.error));
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target))) << "the link's target is not made";
    EXPECT_EQ(DirState(), before) << "nothing in the configuration directory changed";
    for (const fakebi::Request& sent : server_.Requests()) {
      EXPECT_THAT(sent.path, ::testing::Not(HasSubstr("/update"))) << "no write reached the server";
    }
    // The lock file as the command would have left it, for the next cases.
    ASSERT_EQ(::unlink(link.c_str()), 0);
    dir_.WriteFile(c.lock, "");
  }

  // Without the links, the same commands go through.
  testutil::RunResult sub = Run(cases[0].args);
  EXPECT_EQ(sub.exitCode, 0) << sub.err;
  EXPECT_EQ(sub.out, "✓ 子行已插入 (parentRow: p1)\n");
}

}  // namespace
}  // namespace tessvar
