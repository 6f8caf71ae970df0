// The fatal-signal registry: each case runs in a child process that
// registers paths and then gets a signal, so that the test sees what a
// shell sees (how the process ended) and what is left on disk.
#include "support/signalcleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace tessvar::support {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary directory and a way to run code in a forked child. The child
// inherits dir_ from before the fork and works on the same disk, so what it registers, releases or
// leaves behind can be read by the parent through Entries() once InChild has returned. Memory is
// not shared: a child reports back only through its wait status, which is why the bodies leave
// with distinct exit codes.
class SignalCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tessvar-sigclean-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in tmpl, so dir_ can be taken from tmpl only
    // after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `body` in a child process; how it ended (the wait status).
  static int InChild(const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // A body that returns counts as exit code 0. Leaving by _exit keeps the child from running
      // on into the rest of the test program and from flushing output buffers copied from the
      // parent.
      body();
      ::_exit(0);
    }
    int status = 0;
    // An interrupted wait is tried again; giving up would leave status at 0, which reads as a
    // clean exit.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted to let tests compare them by
    // position.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

// A registered folder with files, nested folders, many entries, and a link
// that leads out of it.
SignalGuardedTempDir MakeTree(const std::string& parent, const std::string& outside) {
  auto made = MakeTempDirRemovedOnSignal(parent, ".work-");
  // This runs in the child, where a gtest failure would not reach the parent. Exit code 2 does,
  // since the parent expects death by a signal.
  if (!made.ok()) ::_exit(2);
  const std::string root = made->path;
  fs::create_directories(root + "/a/b/c");
  std::ofstream(root + "/top.txt") << "top";
  std::ofstream(root + "/a/b/c/deep.txt") << "deep";
  for (int i = 0; i < 300; ++i) std::ofstream(root + "/a/many-" + std::to_string(i)) << i;
  // A removal that followed this link would delete kept.txt in the outside folder, which the
  // parent looks for afterwards.
  fs::create_symlink(outside, root + "/a/link");
  return std::move(*made);
}

TEST_F(SignalCleanupTest, AFatalSignalRemovesWhatIsRegisteredAndEndsTheProcessByIt) {
  const std::string keep = dir_ + "/target.bin";
  std::ofstream(keep) << "existing";
  const std::string outside = dir_ + "/outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/kept.txt") << "kept";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    int status = InChild([&] {
      auto part = CreateTempFileRemovedOnSignal(dir_, "target.bin.part-", "", 0600);
      if (!part.ok()) ::_exit(2);
      SignalGuardedTempDir tree = MakeTree(dir_, outside);
      // The guard was moved out of MakeTree, so the registration must have moved with it or the
      // tree would outlive the signal.
      if (!tree.onSignal.Registered()) ::_exit(2);
      // One that was released before the signal stays.
      auto released = CreateTempFileRemovedOnSignal(dir_, "released-", "", 0600);
      if (!released.ok()) ::_exit(2);
      released->onSignal.Release();
      ::kill(::getpid(), sig);
      ::_exit(3);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    std::vector<std::string> left = Entries();
    // The survivors sort as outside, released-..., target.bin. A leftover part file or .work-
    // folder would make four.
    ASSERT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
    EXPECT_EQ(left[0], "outside");
    EXPECT_EQ(left[1].rfind("released-", 0), 0u) << left[1];
    EXPECT_EQ(left[2], "target.bin");
    // The next signal's round starts from the same two entries; with this file still there it
    // would count four.
    fs::remove(dir_ + "/" + left[1]);
    EXPECT_EQ(*ReadFile(keep), "existing");
    EXPECT_TRUE(fs::exists(outside + "/kept.txt")) << "the link was removed, not followed";
  }
}

TEST_F(SignalCleanupTest, TheHandlerIsThereOnlyWhileSomethingIsRegistered) {
  int status = InChild([&] {
    auto disposition = [](int sig) {
      // With a null new action, sigaction only reports the current one and changes nothing.
      struct sigaction sa {};
      ::sigaction(sig, nullptr, &sa);
      return sa.sa_handler;
    };
    if (disposition(SIGTERM) != SIG_DFL) ::_exit(10);
    {
      auto one = CreateTempFileRemovedOnSignal(dir_, "one-", "", 0600);
      auto two = CreateTempFileRemovedOnSignal(dir_, "two-", "", 0600);
      if (!one.ok() || !two.ok()) ::_exit(11);
      if (disposition(SIGTERM) == SIG_DFL) ::_exit(12);
      one->onSignal.Release();
      if (disposition(SIGTERM) == SIG_DFL) ::_exit(13);  // two is still registered
    }
    // One path was released by the call and the other by leaving the scope, so by now both signals
    // must be back at their default.
    if (disposition(SIGTERM) != SIG_DFL || disposition(SIGINT) != SIG_DFL) ::_exit(14);
    ::_exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SignalCleanupTest, AnIgnoredSignalStaysIgnored) {
  int status = InChild([&] {
    ::signal(SIGINT, SIG_IGN);
    auto part = CreateTempFileRemovedOnSignal(dir_, "part-", "", 0600);
    if (!part.ok()) ::_exit(2);
    ::kill(::getpid(), SIGINT);
    ::_exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ignored, as before";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child left by _exit, so no destructor ran for the file; if it were gone, the signal would
  // have removed it.
  ASSERT_EQ(Entries().size(), 1u) << "the process went on, and so did its file";
}

TEST_F(SignalCleanupTest, ASignalDuringMakeIsTakenOnceThePathIsRegistered) {
  int status = InChild([&] {
    // The signal is sent while the file exists but its path has not yet been returned to Make.
    // Acting on it at that moment would leave the file on disk.
    auto made = RemovedOnSignal::Make(RemovedOnSignal::Kind::File, [&]() -> Result<std::string> {
      const std::string path = dir_ + "/made-in-hold";
      std::ofstream(path) << "x";
      ::kill(::getpid(), SIGTERM);  // held back until the path is registered
      return path;
    });
    (void)made;
    ::_exit(3);  // not reached: the held signal arrives when Make returns
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(Entries().empty());
}

// What the child wrote on a pipe in place of a terminal, and how it ended.
struct LineRun {
  int status = 0;
  std::string written;
};

LineRun RunLineChild(const std::function<void(int fd)>& body) {
  int fds[2];
  // An empty run has status 0, which is not death by a signal, so the caller's assertion fails.
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  LineRun run;
  char buf[256];
  // Reading ends at 0, when the last write end is closed; that is why the parent closes its own
  // copy first. Draining the pipe before waiting also keeps a child from blocking on a full one.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.written.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

TEST_F(SignalCleanupTest, AFatalSignalErasesADrawnLineOnlyWhileItIsDrawn) {
  constexpr std::string_view kErase = "\r\x1b[K";
  // In the drawn cases the final erase comes from the signal. In the cleared case the only
  // separate erase is the child's own, and nothing may follow "message", or that text would be
  // wiped.
  struct Case {
    const char* name;
    int sig;
    bool clearedFirst;  // the line was cleared and other text followed
    std::string want;
  } cases[] = {
      {"drawn", SIGINT, false, "\rwaiting 3 s\x1b[K\r\x1b[K"},
      {"drawn, SIGTERM", SIGTERM, false, "\rwaiting 3 s\x1b[K\r\x1b[K"},
      {"cleared before other text", SIGINT, true, "\rwaiting 3 s\x1b[K\r\x1b[Kmessage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineRun run = RunLineChild([&](int fd) {
      ClearedOnSignal line;
      if (!line.Register(fd, kErase)) ::_exit(2);
      ClearedOnSignal second;
      if (second.Register(fd, kErase) || second.Registered()) ::_exit(4);  // one line at a time
      // The flag says whether the line counts as drawn after this write: true here makes the
      // signal erase it, false below stops that.
      if (!line.Write("\rwaiting 3 s\x1b[K", true)) ::_exit(5);
      if (c.clearedFirst) {
        line.Write(kErase, false);
        if (::write(fd, "message", 7) != 7) ::_exit(6);
      }
      ::kill(::getpid(), c.sig);
      ::_exit(3);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    EXPECT_EQ(WTERMSIG(run.status), c.sig);
    EXPECT_EQ(run.written, c.want);
  }
}

TEST_F(SignalCleanupTest, AReleasedLineGivesTheSignalsBack) {
  int status = InChild([&] {
    {
      // There is no Release call here; leaving the scope alone has to restore the default action.
      ClearedOnSignal line;
      if (!line.Register(STDERR_FILENO, "\r\x1b[K")) ::_exit(2);
      struct sigaction sa {};
      ::sigaction(SIGINT, nullptr, &sa);
      if (sa.sa_handler == SIG_DFL) ::_exit(3);
    }
    struct sigaction sa {};
    ::sigaction(SIGINT, nullptr, &sa);
    if (sa.sa_handler != SIG_DFL) ::_exit(4);
    // Released, it is free for the next line.
    ClearedOnSignal next;
    ::_exit(next.Register(STDERR_FILENO, "\r\x1b[K") ? 0 : 5);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SignalCleanupTest, AFailedMakeRegistersNothing) {
  // This test runs in the test process itself, so a registration left by either failure would show
  // in the SIGTERM check at the end.
  auto failed = RemovedOnSignal::Make(RemovedOnSignal::Kind::File,
                                      [] { return Result<std::string>(NewError("cannot make it")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "cannot make it");
  auto missing = MakeTempDirRemovedOnSignal(dir_ + "/no/such/parent", ".tessvar-create-");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "mkdir " + dir_ + "/no/such/parent/.tessvar-create-*: no such file or directory");
  struct sigaction sa {};
  ::sigaction(SIGTERM, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace tessvar::support
