// What a command-layer group is handed: the run's one configuration and
// client, the flags as they are when a handler runs, and the locks in the
// configuration directory.
#include "commands/common/context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "commands/command_layer_fixture.h"
#include "support/files.h"

namespace tessvar::commands {
namespace {

class ContextTest : public commandtest::CommandLayerTest {};

TEST_F(ContextTest, AFailedBuildIsTriedAgainOnTheNextCall) {
  Context ctx = NewContext(globals_.get());
  ASSERT_FALSE(ctx.client().ok()) << "no profile yet";
  Store("prod", "password", "tok-1");
  auto client = ctx.client();
  ASSERT_TRUE(client.ok()) << client.error().Message();
  EXPECT_EQ(*ctx.client(), *client);
}

// Calls from several threads of one run get the one client, over the
// configuration as it was when it was built.
TEST_F(ContextTest, OneRunSharesOneClientAndConfigurationAcrossThreads) {
  Store("prod", "password", "tok-1");
  Context ctx = NewContext(globals_.get());
  std::vector<std::shared_ptr<apiclient::Client>> got(6);
  std::vector<std::thread> workers;
  for (size_t i = 0; i < got.size(); ++i) {
    workers.emplace_back([&ctx, &got, i] {
      auto c = getAPIClient(ctx);
      if (c.ok()) got[i] = *c;
    });
  }
  for (auto& w : workers) w.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto& c : got) EXPECT_EQ(c, got[0]);

  std::ostringstream trace;
  auto first = globals_->session->Get(*globals_, trace);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->client, got[0]);
  Store("other", "password", "tok-2");
  auto again = globals_->session->Get(*globals_, trace);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->config, first->config) << "read once per run";
  EXPECT_EQ(again->config->GetProfile("other"), nullptr);
}

// The context reads the flags when a handler runs, not when it is made.
TEST_F(ContextTest, FlagsAreReadWhenTheClientIsFirstAskedFor) {
  Store("prod", "password", "tok-1");
  Context ctx = NewContext(globals_.get());
  globals_->profile = "nope";
  globals_->raw = true;
  EXPECT_TRUE(ctx.flags().raw);
  auto client = ctx.client();
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().Message(), "未找到配置 'nope'，请先执行 auth login");
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(ContextTest, LockFileHoldsTheNamedLockInTheConfigurationDirectory) {
  Context ctx = NewContext(globals_.get());
  const std::string path = dir_.Join(".form-subrow-test.lock");
  {
    auto lock = ctx.lockFile(".form-subrow-test.lock");
    ASSERT_TRUE(lock.ok()) << lock.error().Message();
    EXPECT_TRUE(lock->held());
    EXPECT_TRUE(std::filesystem::exists(path));
    auto other = support::FileLock::TryAcquire(path);
    ASSERT_FALSE(other.ok()) << "held while the lock lives";
    EXPECT_TRUE(support::Is(other.error(), support::ErrLockBusy()));
  }
  auto after = support::FileLock::TryAcquire(path);
  EXPECT_TRUE(after.ok()) << "released when the lock goes";
}

}  // namespace
}  // namespace tessvar::commands
