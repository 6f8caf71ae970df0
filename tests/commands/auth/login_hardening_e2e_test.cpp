// `auth login` where it meets other processes and unfit input: logins that
// run at the same time into one configuration directory, server tokens that
// no later request could carry, profile names that could never be named
// again, and a save that fails after the sign-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::RunResult;

class LoginHardening : public ::testing::Test {
 protected:
  LoginHardening() : conf(server) {
    env.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);  // the file credential store
    conf.AddAccount("acme", "alice", "right-pw", {"acme", "alice", "alice@acme.test"});
  }

  RunResult run(std::vector<std::string> args) {
    testutil::RunOptions opts;
    opts.configDir = dir.path();
    return testutil::RunTessvar(args, opts);
  }

  RunResult passwordLogin(const std::string& profile) {
    return run({"auth", "login", "--profile", profile, "--url", server.BaseURL(), "--domain", "acme", "--login-id",
                "alice", "--password", "right-pw", "--save-password"});
  }

  testutil::EnvGuard env;
  fakebi::Server server;
  fakebi::Conformance conf;
  testutil::TempDir dir;
};

TEST_F(LoginHardening, TwentyLoginsAtOnceAllLand) {
  constexpr int kLogins = 20;
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < kLogins; ++i) {
    runs.push_back(std::async(std::launch::async, [this, i] { return passwordLogin("p" + std::to_string(i)); }));
  }
  for (int i = 0; i < kLogins; ++i) {
    RunResult r = runs[static_cast<size_t>(i)].get();
    EXPECT_EQ(r.exitCode, 0) << "p" << i << ": " << r.err;
    EXPECT_THAT(r.out, HasSubstr("登录成功！Token 已保存。\n")) << "p" << i;
  }

  json cfg = json::parse(testutil::ReadFile(dir.Join("config.json")));
  ASSERT_EQ(cfg["profiles"].size(), static_cast<size_t>(kLogins)) << cfg.dump(2);
  int defaults = 0;
  for (const auto& [name, p] : cfg["profiles"].items()) defaults += p.value("is_default", false) ? 1 : 0;
  EXPECT_EQ(defaults, 1);
  json secrets = json::parse(testutil::ReadFile(dir.Join("credentials.json")));
  EXPECT_EQ(secrets["tessvar"].size(), static_cast<size_t>(kLogins));
  for (const auto& [account, value] : secrets["tessvar"].items())
    EXPECT_THAT(value.get<std::string>(), HasSubstr("right-pw"));

  struct stat st {};
  ASSERT_EQ(::stat(dir.Join("config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testutil::DirEntries(dir.path()),
            (std::vector<std::string>{".config.lock", ".credentials.lock", "config.json", "credentials.json"}))
      << "no temporary file is left";
}

// A token the Cookie header cannot carry would fail every later command;
// it is refused at the sign-in, and nothing is saved.
TEST_F(LoginHardening, ServerTokensThatCannotTravelAreRefused) {
  const std::string tokens[] = {"a;b", "a b", "a\tb", "a\x01z"};
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    fakebi::Server bad;
    fakebi::Conformance badConf(bad);
    badConf.AddAccount("acme", "alice", "right-pw", {"acme", "alice", ""}, token);
    badConf.SetTokenPlacement(fakebi::TokenPlacement::Body);
    RunResult r = run(
        {"auth", "login", "--url", bad.BaseURL(), "--domain", "acme", "--login-id", "alice", "--password", "right-pw"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("Error: 登录失败: uIdToken 包含分号、空白或控制字符，已拒绝放入 Cookie 请求头\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("登录成功")));
  }
  EXPECT_EQ(testutil::ReadFile(dir.Join("config.json")), "");
  EXPECT_EQ(testutil::ReadFile(dir.Join("credentials.json")), "");
}

TEST_F(LoginHardening, ProfileNamesThatCouldNotBeNamedAgainAreRefused) {
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"bad\xff", "Error: 环境名称 \"bad\\xff\" 不是有效的 UTF-8 文本，请换一个名称\n"},
      {"a\x1b]0;x\x07", "Error: 环境名称 \"a\\x1b]0;x\\a\" 含有控制字符，请换一个名称\n"},
      {"tab\there", "Error: 环境名称 \"tab\\there\" 含有控制字符，请换一个名称\n"},
      {"c1\xc2\x9b", "Error: 环境名称 \"c1\\u009b\" 含有控制字符，请换一个名称\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RunResult r = passwordLogin(c.name);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr(c.error));
  }
  EXPECT_EQ(conf.SignInCount(), 0) << "refused before the sign-in";
  EXPECT_EQ(testutil::ReadFile(dir.Join("config.json")), "");
  // Names in other scripts are fine.
  RunResult ok = passwordLogin("生产环境");
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_TRUE(json::parse(testutil::ReadFile(dir.Join("config.json")))["profiles"].contains("生产环境"));
}

// The success line comes only once the profile is on disk.
TEST_F(LoginHardening, NoSuccessLineWhenTheSaveFails) {
  std::filesystem::create_directory(dir.Join(".config.lock"));  // no lock can be taken
  RunResult r = passwordLogin("prod");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: 保存配置失败: 锁定配置文件失败: "));
  EXPECT_EQ(conf.SignInCount(), 1);
  EXPECT_THAT(r.out, Not(HasSubstr("登录成功")));
  EXPECT_THAT(r.out, Not(HasSubstr("Token 已保存")));
  EXPECT_EQ(testutil::ReadFile(dir.Join("config.json")), "");
}

}  // namespace
}  // namespace tessvar
