// Saves from several real processes sharing one configuration directory and
// one file credential store.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "config/config.h"
#include "config_fixture.h"

namespace tessvar::config {
namespace {

using testing::ConfigDirTest;

class ConcurrentSaveTest : public ConfigDirTest {
 protected:
  // The base fixture runs first because the store path is built from root_. The store has to live
  // in files: a forked child gets its own copy of memory, so entries it put in an in-memory store
  // would not reach the parent.
  void SetUp() override {
    ConfigDirTest::SetUp();
    // A store that every process sees.
    store_ = std::make_shared<keyring::FileKeyring>([this] { return root_ + "/store"; });
    SetDefaultKeyring(store_);
  }

  // Runs `body` in a child process; its return value is the exit code.
  static pid_t spawn(const std::function<int()>& body) {
    pid_t pid = ::fork();
    // The child leaves through _exit, so it does not return into the test runner or run the
    // parent's exit handlers a second time.
    if (pid == 0) {
      int code = 99;
      code = body();
      ::_exit(code);
    }
    return pid;
  }

  // Failures map to negative values that no exit code can equal: -1 when waitpid fails, -2 when
  // the child did not exit normally, for example when a signal ended it.
  static int waitFor(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

  std::shared_ptr<keyring::FileKeyring> store_;
};

Profile named(const std::string& name) {
  Profile p;
  p.Name = name;
  p.BaseURL = "https://h";
  p.AuthMethod = "token";
  p.Token = "token-" + name;
  return p;
}

TEST_F(ConcurrentSaveTest, SecondSaverWaitsForTheLockThenIsRefused) {
  Config seed;
  seed.SetProfile(named("base"));
  ASSERT_FALSE(seed.Save());
  // Loaded before the child starts, so its recorded state is out of date once the child has saved.
  auto stale = Load();
  ASSERT_TRUE(stale.ok());

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t first = spawn([&] {
    ::close(ready[0]);
    auto res = Update([&](Config& c) {
      c.SetProfile(named("first"));
      char b = 'x';
      (void)!::write(ready[1], &b, 1);  // the lock is held now
      // Keeps the lock held while the parent tries to save. The parent is expected to wait at
      // least 250 ms, which leaves 150 ms of slack for it to wake up and start its clock.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      return support::Error();
    });
    return res.ok() ? 0 : 1;
  });
  ASSERT_GT(first, 0);
  ::close(ready[1]);
  char b = 0;
  // Blocks until the child is inside its Update callback. The parent has closed its own write end,
  // so a child that dies early gives end of file and a failed assertion, not a hang.
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  ::close(ready[0]);

  auto started = std::chrono::steady_clock::now();
  stale->SetProfile(named("second"));
  auto err = stale->Save();
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(waitFor(first), 0);

  ASSERT_TRUE(err);
  // Waiting for the lock is not enough: after getting it, Save must still notice that the file
  // changed since the load.
  EXPECT_TRUE(support::Is(err, ErrConfigModified()));
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  auto now = Load();
  ASSERT_TRUE(now.ok());
  EXPECT_NE(now->GetProfile("first"), nullptr);
  EXPECT_EQ(now->GetProfile("second"), nullptr);
  EXPECT_EQ(now->GetProfile("first")->Token, "token-first");
}

TEST_F(ConcurrentSaveTest, UpdatesFromManyProcessesAllSurvive) {
  Config seed;
  seed.SetProfile(named("base"));
  ASSERT_FALSE(seed.Save());
  constexpr int kProcesses = 6;
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    // The children run at the same time, and each makes three updates in turn. A child stops with
    // exit code 1 at its first failed update.
    pids.push_back(spawn([i] {
      for (int round = 0; round < 3; ++round) {
        auto res = Update([&](Config& c) {
          c.SetProfile(named("p" + std::to_string(i) + "-" + std::to_string(round)));
          return support::Error();
        });
        if (!res.ok()) return 1;
      }
      return 0;
    }));
    ASSERT_GT(pids.back(), 0);
  }
  for (pid_t pid : pids) EXPECT_EQ(waitFor(pid), 0);

  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  // One seeded profile plus 6 * 3 updates gives 19; a smaller number means that one process
  // overwrote the work of another.
  EXPECT_EQ(cfg->Profiles.size(), 1u + kProcesses * 3);
  for (int i = 0; i < kProcesses; ++i) {
    for (int round = 0; round < 3; ++round) {
      std::string name = "p" + std::to_string(i) + "-" + std::to_string(round);
      auto p = cfg->GetProfile(name);
      ASSERT_NE(p, nullptr) << name;
      EXPECT_EQ(p->Token, "token-" + name);
    }
  }
}

TEST_F(ConfigDirTest, LocksInTheConfigDirExcludeEachOther) {
  ASSERT_FALSE(std::filesystem::exists(dir_));
  auto held = LockInConfigDir(".x.lock");
  ASSERT_TRUE(held.ok()) << held.error().Message();
  EXPECT_EQ(modeOf(dir_), 0700u) << "a missing directory is made like the configuration's";
  // TryAcquire reports a busy lock at once where a blocking acquire would hang, since the holder
  // is this same process.
  auto busy = support::FileLock::TryAcquire(dir_ + "/.x.lock");
  ASSERT_FALSE(busy.ok());
  EXPECT_TRUE(support::Is(busy.error(), support::ErrLockBusy()));
  EXPECT_TRUE(support::FileLock::TryAcquire(dir_ + "/.y.lock").ok()) << "another name is another lock";
  held->Release();
  EXPECT_TRUE(support::FileLock::TryAcquire(dir_ + "/.x.lock").ok());

  // A lock name must be a plain file name: an empty name, the two dot names and a name with a
  // separator are refused.
  for (const char* name : {"", ".", "..", "a/b"}) {
    auto refused = LockInConfigDir(name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error().Message(), fmt::format("锁文件名无效: \"{}\"", name));
  }
}

}  // namespace
}  // namespace tessvar::config
