// The insight group in process, with a request time-out lowered from its
// 300 seconds: a generate call that outlives it is reported as a time-out,
// while the same limit on a read stays an ordinary read failure.
#include "apiclient/client.h"
#include "commands/insight/fixture.h"
#include "commands/insight/insight.h"
#include "config/config.h"
#include "http/http.h"
#include "keyring/keyring.h"

namespace tessvar::insighttest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds the insight command group inside the test, since the request time-out is passed in
// through Limits. Run makes a new command over the shared config and hands back the error object,
// so a test can look for its cause and not just its text. server_ is declared ahead of bi_ and
// insight_, which are constructed from it and so must be built after it and destroyed before it.
class InsightInProcess : public ::testing::Test {
 protected:
  InsightInProcess() {
    cfg_->SetKeyring(std::make_shared<keyring::MemoryKeyring>());
    cfg_->SetProfile(commandtest::AcmeProfile("prod", server_.BaseURL(), "password", "tok-1"));
    bi_.AddUIDToken("tok-1", fakebi::User{"dom-9", "alice", ""});
  }

  // Runs the group with a request time-out of `timeout`.
  support::Error Run(std::chrono::milliseconds timeout, const std::vector<std::string>& args) {
    commands::Context ctx;
    ctx.globals = &globals_;
    auto cfg = cfg_;
    // A copy of the pointer, so the client factory shares ownership of the config and needs no
    // access to the fixture.
    ctx.client = [cfg]() {
      return apiclient::Client::New(cfg, "prod", [](const std::string&) { return std::optional<std::string>(); });
    };
    auto cmd = commands::insight::NewInsightCmd(ctx, commands::insight::Limits{timeout});
    cmd->SetOut(&out_);
    cmd->SetErr(&err_);
    cmd->SetSilenceUsage(true);
    cmd->SetArgs(args);
    return cmd->Execute().err;
  }

  commands::GlobalOptions globals_;
  std::shared_ptr<config::Config> cfg_ = std::make_shared<config::Config>();
  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
  // 4000 ms is longer than the 2500 ms limit of the generate test; the reads of the pre-check are
  // not held back by it.
  fakebi::InsightService insight_{server_, {.generateDelayMs = 4000}};
  std::ostringstream out_, err_;
};

TEST_F(InsightInProcess, AGenerateCallPastTheRequestTimeOutIsATimeOut) {
  support::Error err = Run(std::chrono::milliseconds(2500), {"page", "pg-insight"});
  ASSERT_TRUE(err);
  EXPECT_THAT(
      err.Message(),
      StartsWith("生成仪表板洞察超时（pgId=\"pg-insight\"；资源预检已通过，请检查页面渲染、PDF 服务或 LLM 请求）: "
                 "请求失败: "));
  EXPECT_TRUE(support::Is(err, http::ErrClientTimeout())) << "the cause stays reachable";
  EXPECT_EQ(out_.str(), "");

  err = Run(std::chrono::milliseconds(2500), {"card", "cd-insight", "--page-id", "pg-insight"});
  EXPECT_THAT(err.Message(), StartsWith("生成卡片洞察超时（cdId=\"cd-insight\", pgId=\"pg-insight\"；"));
}

TEST_F(InsightInProcess, TheSameLimitBoundsTheReads) {
  // The handler sleeps 4000 ms against a limit of 1000 ms, so here it is the page read that runs
  // out of time.
  server_.Route("GET", "/api/page/pg-insight", [](const fakebi::Request&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    return fakebi::JSON(R"({"pgType":"PAGE","cards":[]})");
  });
  support::Error err = Run(std::chrono::milliseconds(1000), {"inspect", "pg-insight"});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), StartsWith("仪表板洞察检查失败: 读取仪表板 \"pg-insight\" 失败: 请求失败: "));
  EXPECT_THAT(err.Message(), HasSubstr("client timeout exceeded"));
  // inspect stops at the failed page read and does not go on to the settings.
  EXPECT_TRUE(server_.RequestsTo("GET", "/api/prompt-setting/PAGE/pg-insight").empty());
}

}  // namespace
}  // namespace tessvar::insighttest
