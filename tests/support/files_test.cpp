/*
 * Checks file errors, complete writes, whole-file reads, temporary files and lock files against
 * the real file system. Tests that create files run on a fixture with a folder of its own; the
 * others use a pipe, a device or made-up paths. The write and lock tests bring in threads, signals
 * and a child process, so the order in which they close, release and join decides whether they end
 * at all.
 */
#include "support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "support/files_fixture.h"

namespace tessvar::support {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

TEST(PathError, MessagesAndNotExist) {
  struct Case {
    int err;
    const char* want;
  };
  const Case cases[] = {
      {ENOENT, "open /x/config.json: no such file or directory"},
      {EACCES, "open /x/config.json: permission denied"},
      {EEXIST, "open /x/config.json: file exists"},
      {EISDIR, "open /x/config.json: is a directory"},
      {ENOTDIR, "open /x/config.json: not a directory"},
  };
  for (const auto& c : cases) {
    Error e = PathError("open", "/x/config.json", c.err);
    EXPECT_EQ(e.Message(), c.want);
    // ENOENT alone counts as not existing; the other codes in the table do not.
    EXPECT_EQ(IsNotExist(e), c.err == ENOENT);
    ASSERT_NE(As<FileError>(e), nullptr);
    EXPECT_EQ(As<FileError>(e)->errnum(), c.err);
  }
  Error wrapped = WrapPrefix(PathError("open", "/x", ENOENT), "读取配置失败");
  // The code is found through a wrapper, but an error that merely has the same text does not
  // count.
  EXPECT_TRUE(IsNotExist(wrapped));
  EXPECT_EQ(wrapped.Message(), "读取配置失败: open /x: no such file or directory");
  EXPECT_FALSE(IsNotExist(NewError("no such file or directory")));
  EXPECT_FALSE(IsNotExist(Error()));
}

// Must be a real handler, though empty: ignoring SIGUSR1 would not interrupt a blocked write, and
// its default action would end the process.
void noteSignal(int) {}

// Interrupted calls and short writes are carried on until all is written;
// a descriptor that takes no more says why in errno.
TEST(WriteAllTest, WritesEverythingThroughInterruptsAndReportsTheFailure) {
  struct sigaction quiet {};
  quiet.sa_handler = noteSignal;  // no SA_RESTART: a blocked write is interrupted
  sigemptyset(&quiet.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &saved), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // One MiB is well beyond the default capacity of a Linux pipe, 64 KiB, so the write cannot
  // finish before the reader starts.
  std::string data(size_t{1} << 20, '\0');
  // Varied bytes make a swapped or shifted piece visible, which the length alone would miss.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  std::string got;
  std::atomic<bool> done{false};
  // The signals are aimed at this thread, the one that calls WriteAll; a signal sent to the
  // process could land on another thread.
  const pthread_t writer = ::pthread_self();
  std::thread interrupter([&] {
    while (!done.load()) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread reader([&] {
    // The pipe fills first, so the writer blocks and is interrupted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buf[4096];
    ssize_t n;
    // Zero means that the write end is closed; a negative result is just tried again.
    while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
  });
  // Runs on the test's own thread while the other two signal and drain. The write end is closed
  // before reader.join(), because the reader stops on end of file alone and join would otherwise
  // wait for good.
  const bool ok = WriteAll(fds[1], data);
  ::close(fds[1]);
  reader.join();
  // The interrupter is stopped and joined before the saved SIGUSR1 action is put back; a late
  // signal could otherwise meet the default action and end the process.
  done = true;
  interrupter.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);

  // Linux fails writes to /dev/full with ENOSPC, which gives a real write error without filling a
  // disk.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // Cleared so that the ENOSPC seen below comes from this call.
  errno = 0;
  EXPECT_FALSE(WriteAll(full, "x"));
  EXPECT_EQ(errno, ENOSPC);
  ::close(full);
}

TEST_F(FilesTest, ReadFile) {
  // The explicit length, 15, keeps the NUL byte and what follows it.
  std::string data("bytes\0and\xff more", 15);
  writePlain(path("a.bin"), data);
  auto r = ReadFile(path("a.bin"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, data);
  auto missing = ReadFile(path("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().Message(), "open " + path("missing") + ": no such file or directory");
}

TEST_F(FilesTest, CreateTempFileNameModeAndExclusive) {
  // Under this umask a plain create with mode 0644 would end up as 0600. The old mask is put back
  // before the first ASSERT, so a failure cannot pass it on to later tests.
  mode_t old = ::umask(077);
  auto a = CreateTempFile(dir_, ".config-", ".tmp", 0644);
  auto b = CreateTempFile(dir_, ".config-", ".tmp", 0644);
  ::umask(old);
  ASSERT_TRUE(a.ok()) << a.error().Message();
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a->path, b->path);
  EXPECT_THAT(a->path, MatchesRegex(dir_ + "/\\.config-[0-9]+\\.tmp"));
  EXPECT_EQ(modeOf(a->path), 0644u);  // exact mode in spite of the umask
  ASSERT_EQ(::write(a->fd, "x", 1), 1);
  // The descriptor must not be inherited by a program started with exec.
  EXPECT_EQ(::fcntl(a->fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ::close(a->fd);
  ::close(b->fd);

  auto sep = CreateTempFile(dir_, "../evil", "", 0600);
  ASSERT_FALSE(sep.ok());
  EXPECT_THAT(sep.error().Message(), ::testing::HasSubstr("pattern contains path separator"));

  auto noDir = CreateTempFile(path("nodir"), "p", "", 0600);
  ASSERT_FALSE(noDir.ok());
  EXPECT_TRUE(IsNotExist(noDir.error()));
}

TEST_F(FilesTest, LockExcludesOtherDescriptorsAndThreads) {
  const std::string lockPath = path(".config.lock");
  auto first = FileLock::TryAcquire(lockPath);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_TRUE(first->held());
  EXPECT_EQ(modeOf(lockPath), 0600u);

  // Same process, even the same thread: a second holder is refused.
  auto second = FileLock::TryAcquire(lockPath);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(Is(second.error(), ErrLockBusy()));

  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    auto l = FileLock::Acquire(lockPath);
    ASSERT_TRUE(l.ok());
    acquired = true;
  });
  // Gives the waiter time to reach the blocking Acquire. If it starts later the check below still
  // passes, so a slow machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired.load());
  FileLock moved = std::move(*first);  // moving keeps the lock
  EXPECT_FALSE(first->held());
  EXPECT_TRUE(FileLock::TryAcquire(lockPath).error());
  // The release has to come before join, since the waiter returns only once it has the lock.
  moved.Release();
  waiter.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_TRUE(fs::exists(lockPath));  // never removed

  // The waiter's lock ended with its scope, so the name can be locked again although the file is
  // still there.
  auto again = FileLock::TryAcquire(lockPath);
  EXPECT_TRUE(again.ok());

  auto bad = FileLock::Acquire(path("nodir/lock"));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(IsNotExist(bad.error()));
}

// A link under a lock's name is refused, dangling or not: its target is
// neither made nor locked.
TEST_F(FilesTest, LockIsNeverTakenThroughALink) {
  const std::string existing = path("existing");
  ASSERT_TRUE(std::ofstream(existing) << "kept");
  for (const std::string& target : {path("missing"), existing}) {
    SCOPED_TRACE(target);
    const std::string lockPath = path("linked.lock");
    fs::remove(lockPath);
    fs::create_symlink(target, lockPath);
    // Both calls must fail in open itself; ELOOP is what open gives for a symbolic link when told
    // not to follow it.
    for (auto take : {&FileLock::Acquire, &FileLock::TryAcquire}) {
      auto lock = take(lockPath);
      ASSERT_FALSE(lock.ok());
      const auto* fe = As<FileError>(lock.error());
      ASSERT_NE(fe, nullptr) << lock.error().Message();
      EXPECT_EQ(fe->op(), "open");
      EXPECT_EQ(fe->errnum(), ELOOP);
    }
    EXPECT_EQ(fs::exists(target), target == existing);
    EXPECT_TRUE(fs::is_symlink(lockPath)) << "the link stays as it was";
  }
  auto kept = ReadFile(existing);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, "kept");
  EXPECT_TRUE(FileLock::TryAcquire(existing).ok()) << "the target itself was never locked";
}

TEST_F(FilesTest, LockExcludesOtherProcesses) {
  const std::string lockPath = path("proc.lock");
  auto held = FileLock::Acquire(lockPath);
  ASSERT_TRUE(held.ok());
  // 0: busy as expected; 1: got the lock; 2: other failure.
  auto childTry = [&]() {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child reports through its exit status alone. It leaves by _exit, so it runs none of
      // the exit handlers, static destructors or fixture teardown that belong to the parent.
      auto r = FileLock::TryAcquire(lockPath);
      ::_exit(r.ok() ? 1 : (Is(r.error(), ErrLockBusy()) ? 0 : 2));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that did not exit normally gives -1, which matches neither expectation.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(childTry(), 0);
  held->Release();
  EXPECT_EQ(childTry(), 1);
}

}  // namespace
}  // namespace tessvar::support
