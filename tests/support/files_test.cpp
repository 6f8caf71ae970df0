#include "support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tessvar::support {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessvar-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void writePlain(const std::string& p, const std::string& data) const { std::ofstream(p, std::ios::binary) << data; }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static mode_t modeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  std::string dir_;
};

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
    EXPECT_EQ(IsNotExist(e), c.err == ENOENT);
    ASSERT_NE(As<FileError>(e), nullptr);
    EXPECT_EQ(As<FileError>(e)->errnum(), c.err);
  }
  Error wrapped = WrapPrefix(PathError("open", "/x", ENOENT), "读取配置失败");
  EXPECT_TRUE(IsNotExist(wrapped));
  EXPECT_EQ(wrapped.Message(), "读取配置失败: open /x: no such file or directory");
  EXPECT_FALSE(IsNotExist(NewError("no such file or directory")));
  EXPECT_FALSE(IsNotExist(Error()));
}

TEST_F(FilesTest, ReadFile) {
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

TEST_F(FilesTest, WriteFileAtomicCreatesAndReplaces) {
  const std::string target = path("config.json");
  ASSERT_FALSE(WriteFileAtomic(target, "first", 0600, ".config-", ".tmp"));
  EXPECT_EQ(*ReadFile(target), "first");
  EXPECT_EQ(modeOf(target), 0600u);
  ASSERT_FALSE(WriteFileAtomic(target, std::string(200000, 'z'), 0644, ".config-", ".tmp"));
  EXPECT_EQ(ReadFile(target)->size(), 200000u);
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_EQ(entries(), std::vector<std::string>{"config.json"});  // no temporary left

  // A bare name writes into the working directory.
  std::string cwd = fs::current_path().string();
  fs::current_path(dir_);
  Error rel = WriteFileAtomic("rel.txt", "r", 0600, ".t-", "");
  fs::current_path(cwd);
  ASSERT_FALSE(rel) << rel.Message();
  EXPECT_EQ(*ReadFile(path("rel.txt")), "r");
}

TEST_F(FilesTest, WriteFileAtomicFailureLeavesTargetAlone) {
  // The target is a non-empty directory: the rename must fail.
  const std::string target = path("target");
  fs::create_directory(target);
  writePlain(target + "/keep", "kept");
  Error e = WriteFileAtomic(target, "new", 0600, ".w-", ".tmp");
  ASSERT_TRUE(e);
  EXPECT_THAT(e.Message(), ::testing::StartsWith("rename "));
  EXPECT_EQ(*ReadFile(target + "/keep"), "kept");
  EXPECT_EQ(entries(), std::vector<std::string>{"target"});

  // The target's directory is missing.
  Error missing = WriteFileAtomic(path("nodir/file"), "x", 0600, ".w-", ".tmp");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(IsNotExist(missing));
}

TEST_F(FilesTest, ReplaceFile) {
  writePlain(path("from"), "new");
  writePlain(path("to"), "old");
  ASSERT_FALSE(ReplaceFile(path("from"), path("to")));
  EXPECT_EQ(*ReadFile(path("to")), "new");
  EXPECT_FALSE(fs::exists(path("from")));
  Error e = ReplaceFile(path("gone"), path("to"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(IsNotExist(e));
  EXPECT_EQ(*ReadFile(path("to")), "new");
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
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired.load());
  FileLock moved = std::move(*first);  // moving keeps the lock
  EXPECT_FALSE(first->held());
  EXPECT_TRUE(FileLock::TryAcquire(lockPath).error());
  moved.Release();
  waiter.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_TRUE(fs::exists(lockPath));  // never removed

  auto again = FileLock::TryAcquire(lockPath);
  EXPECT_TRUE(again.ok());

  auto bad = FileLock::Acquire(path("nodir/lock"));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(IsNotExist(bad.error()));
}

TEST_F(FilesTest, LockExcludesOtherProcesses) {
  const std::string lockPath = path("proc.lock");
  auto held = FileLock::Acquire(lockPath);
  ASSERT_TRUE(held.ok());
  // 0: busy as expected; 1: got the lock; 2: other failure.
  auto childTry = [&]() {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto r = FileLock::TryAcquire(lockPath);
      ::_exit(r.ok() ? 1 : (Is(r.error(), ErrLockBusy()) ? 0 : 2));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(childTry(), 0);
  held->Release();
  EXPECT_EQ(childTry(), 1);
}

TEST_F(FilesTest, WriteOutputFileReplacesKeepingTheModeAndWritesPipesInPlace) {
  // New: created with the data, nothing else left in the directory.
  ASSERT_TRUE(WriteOutputFile(path("out.csv"), "a,b\n").ok());
  EXPECT_EQ(ReadFile(path("out.csv")).value(), "a,b\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"out.csv"});

  // Existing: replaced (a new inode), mode kept even beyond the umask.
  ASSERT_EQ(::chmod(path("out.csv").c_str(), 0664), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path("out.csv").c_str(), &before), 0);
  ASSERT_TRUE(WriteOutputFile(path("out.csv"), "new").ok());
  struct stat after {};
  ASSERT_EQ(::stat(path("out.csv").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(modeOf(path("out.csv")), 0664u);
  EXPECT_EQ(ReadFile(path("out.csv")).value(), "new");

  // Through a link the linked file is replaced and the link stays a link.
  writePlain(path("real.txt"), "old");
  ASSERT_EQ(::symlink("real.txt", path("link.txt").c_str()), 0);
  ASSERT_TRUE(WriteOutputFile(path("link.txt"), "via link").ok());
  EXPECT_TRUE(fs::is_symlink(path("link.txt")));
  EXPECT_EQ(ReadFile(path("real.txt")).value(), "via link");

  // A FIFO is written in place.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    std::ifstream in(path("fifo"), std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), {});
  });
  ASSERT_TRUE(WriteOutputFile(path("fifo"), "through the pipe").ok());
  reader.join();
  EXPECT_EQ(got, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
}

TEST_F(FilesTest, WriteOutputFileFailureLeavesTheOldFile) {
  writePlain(path("keep.txt"), "precious");
  // A file size limit makes the write of the new text fail (EFBIG), for
  // root as for anyone.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  Error err = WriteOutputFile(path("keep.txt"), "a text longer than four bytes");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(ReadFile(path("keep.txt")).value(), "precious");
  EXPECT_EQ(entries(), std::vector<std::string>{"keep.txt"});
}

}  // namespace
}  // namespace tessvar::support
