#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "credentials/config_dir_fixture.h"
#include "fakebi/idp.h"
#include "fakebi/server.h"
#include "support/files.h"
#include "support/outfile.h"
#include "tokenmanager/manager.h"

namespace tessvar::tokenmanager {
namespace {

using credentials::testing::ConfigDirFixture;
const support::Context kLockCtx = support::Context::Background();

// Runs `body` in a forked child; returns its exit code. The child's output
// line goes through a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child Fork(const std::function<std::string()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string line = body();
    (void)!::write(fds[1], line.data(), line.size());
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

std::string Collect(Child c, int* status) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(c.out, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(c.out);
  ::waitpid(c.pid, status, 0);
  return out;
}

class RefreshLockTest : public ConfigDirFixture {};

TEST_F(RefreshLockTest, AcquireReleaseAndWaitingForAnotherProcess) {
  const std::string path = dir_ + "/sub/.oidc-refresh.lock";
  FileLock lock(path);
  auto release = lock.Acquire(kLockCtx);
  ASSERT_TRUE(release.ok()) << release.error().Message();
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Another process cannot take it; its context ends the wait.
  int status = 0;
  auto child = Fork([&] {
    FileLock other(path);
    auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), std::chrono::milliseconds(120));
    auto r = other.Acquire(ctx);
    // It waited for the holder until its own deadline, not a moment less.
    const bool deadlinePassed = ctx.Done();
    cancel();
    return std::string(r.ok() ? "acquired" : r.error().Message()) + (deadlinePassed ? " after the deadline" : "");
  });
  EXPECT_EQ(Collect(child, &status), "context deadline exceeded after the deadline");

  // Released twice: once, and the same result both times.
  EXPECT_FALSE((*release)());
  EXPECT_FALSE((*release)());

  // A context that has already ended still takes a free lock.
  auto [done, cancel] = support::WithCancel(support::Context::Background());
  cancel();
  auto again = FileLock(path).Acquire(done);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_FALSE((*again)());
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);  // never removed

  EXPECT_EQ(FileLock("").Acquire(kLockCtx).error().Message(), "OIDC Token 刷新锁路径为空");
  EXPECT_EQ(DefaultRefreshLock()->Path, dir_ + "/.oidc-refresh.lock");
  ASSERT_FALSE(support::WriteFileAtomic(root_ + "/file", "x", 0600, ".t", ".tmp"));
  EXPECT_THAT(FileLock(root_ + "/file/x/.lock").Acquire(kLockCtx).error().Message(),
              ::testing::StartsWith("创建 OIDC Token 刷新锁目录失败: "));
}

// Two processes see one token 10 s before its expiry: one refresh in all.
TEST_F(RefreshLockTest, TwoProcessesShareOneRefresh) {
  fakebi::Server server;
  fakebi::FakeIdP idp(server, "cli", "secret");
  idp.AddRefreshToken("rt-shared");

  // A credential store shared between processes, in the configuration
  // directory.
  const std::string dir = dir_;
  auto fileStore = std::make_shared<keyring::FileKeyring>([dir] { return dir; });
  config::SetDefaultKeyring(fileStore);

  config::Profile p;
  p.Name = "work";
  p.BaseURL = server.BaseURL();
  p.AuthMethod = "oidc";
  p.OIDCTokenStore = "keyring";
  p.CredentialRef = "ref-1";
  SaveAndLoad(p);
  credentials::TokenSet set;
  set.AccessToken = "old-access";
  set.RefreshToken = "rt-shared";
  set.ClientID = "cli";
  set.ClientSecret = "secret";
  set.ExpiresAt = std::chrono::system_clock::now() + std::chrono::seconds(10);
  ASSERT_FALSE(credentials::KeyringStore().Save(kLockCtx, "ref-1", set));

  auto body = [] {
    auto cfg = config::Load();
    if (!cfg.ok()) return "load: " + cfg.error().Message();
    auto shared = std::make_shared<config::Config>(*cfg);
    auto m =
        NewOIDCTokenManagerForPlatform(shared, shared->GetProfile("work"),
                                       http::Client(http::Client::Options{std::chrono::seconds(20)}), "linux", nullptr);
    auto c = m->Credential(support::Context::Background());
    return c.ok() ? c->Token.AccessToken : "error: " + c.error().Message();
  };
  Child a = Fork(body);
  Child b = Fork(body);
  int sa = 0, sb = 0;
  std::string ra = Collect(a, &sa), rb = Collect(b, &sb);
  EXPECT_EQ(sa, 0);
  EXPECT_EQ(sb, 0);
  EXPECT_THAT(ra, ::testing::StartsWith("access-"));
  EXPECT_EQ(ra, rb);
  EXPECT_EQ(idp.RefreshCount(), 1);
  auto stored = credentials::KeyringStore().Load(kLockCtx, "ref-1");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->AccessToken, ra);
  EXPECT_NE(stored->RefreshToken, "rt-shared");  // rotated and kept
}

}  // namespace
}  // namespace tessvar::tokenmanager
