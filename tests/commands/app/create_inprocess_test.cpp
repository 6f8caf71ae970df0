// app create's pieces in process: the name rule, the template settings,
// the port search and test, the development port in .env, the wait for the
// server and the stop of one that never answers, and the preparation's
// hints with the process, port, wait and browser seams replaced.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "commands/app/app.h"
#include "commands/app/internal.h"
#include "create_fixture.h"

namespace tessvar::apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace app = commands::app;
using namespace std::chrono_literals;

TEST(AppCreateNameTest, ValidateAppName) {
  struct Case {
    std::string in;
    std::string want;  // the accepted name, or else
    std::string error;
  };
  const std::string rule = "--name 仅支持英文字母、汉字、数字、- 和 _";
  std::vector<Case> cases = {
      {"销售看板", "销售看板", ""},
      {"  my-app_2  ", "my-app_2", ""},
      {"2024", "2024", ""},
      {"数据-Board_1", "数据-Board_1", ""},
      {"", "", "--name 不能为空"},
      {" \t\u3000", "", "--name 不能为空"},
      {"a b", "", rule},
      {".", "", rule},
      {"a.b", "", rule},
      {"a/b", "", rule},
      {"..", "", rule},
      {"ｆｕｌｌ", "", rule},  // full-width letters are not ASCII
      {"한국어", "", rule},    // another script
      {"emoji😀", "", rule},
      {std::string("a\xff"), "", rule},  // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    ExpectOutcome(app::validateAppName(c.in), c.want, c.error);
  }
}

TEST(AppCreateTemplateTest, SourceFromTheSettings) {
  const std::string digest(64, 'a');
  const std::string origin = "TESSVAR_APP_TEMPLATE_HOST 必须是只含协议、主机和端口的地址，如 https://cdn.example.com";
  const std::string https = "TESSVAR_APP_TEMPLATE_HOST 必须使用 https（仅本机回环地址可用 http）";
  const std::string hex = "TESSVAR_APP_TEMPLATE_SHA256 必须是 64 位十六进制的 SHA-256";
  struct Case {
    std::string host, sha;
    std::string url;  // when accepted
    std::string error;
  };
  std::vector<Case> cases = {
      {"https://cdn.example.com", digest, "https://cdn.example.com/cdn/orvelle-studio-startup-master.zip", ""},
      {" https://cdn.example.com:8443/ ", " " + std::string(64, 'A') + " ",
       "https://cdn.example.com:8443/cdn/orvelle-studio-startup-master.zip", ""},
      {"http://127.0.0.1:9", digest, "http://127.0.0.1:9/cdn/orvelle-studio-startup-master.zip", ""},
      {"http://[::1]:9", digest, "http://[::1]:9/cdn/orvelle-studio-startup-master.zip", ""},
      {"http://localhost", digest, "http://localhost/cdn/orvelle-studio-startup-master.zip", ""},
      {"http://cdn.example.com", digest, "", https},
      {"ftp://cdn.example.com", digest, "", origin},
      {"https://cdn.example.com/other", digest, "", origin},
      {"https://cdn.example.com?x=1", digest, "", origin},
      {"https://cdn.example.com#x", digest, "", origin},
      {"https://user:secret@cdn.example.com", digest, "", origin},
      {"cdn.example.com", digest, "", origin},
      {"https://cdn.example.com", std::string(63, 'a'), "", hex},
      {"https://cdn.example.com", std::string(63, 'a') + "g", "", hex},
  };
  testutil::EnvGuard env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.sha);
    env.Set("TESSVAR_APP_TEMPLATE_HOST", c.host);
    env.Set("TESSVAR_APP_TEMPLATE_SHA256", c.sha);
    auto got = app::templateSourceFromEnv();
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got->url, c.url);
      EXPECT_EQ(got->sha256, std::string(64, 'a'));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.error);
      EXPECT_THAT(got.error().Message(), ::testing::Not(HasSubstr("secret")));
    }
  }
}

TEST(AppCreateEnvTest, UpdateEnvDevPort) {
  struct Case {
    std::string before, after;
  };
  std::vector<Case> cases = {
      {"A=1\n", "A=1\n\nVITE_DEV_PORT=8000\n"},
      {"A=1", "A=1\nVITE_DEV_PORT=8000\n"},
      {"VITE_DEV_PORT=8009\r\n", "VITE_DEV_PORT=8000\n"},
      {"VITE_DEV_PORT =5173\n", "VITE_DEV_PORT =5173\n\nVITE_DEV_PORT=8000\n"},
      {"A=1\nVITE_DEV_PORT=1\nVITE_DEV_PORT=2\n", "A=1\nVITE_DEV_PORT=8000\nVITE_DEV_PORT=2\n"},
      {"", "\nVITE_DEV_PORT=8000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    testutil::TempDir dir;
    dir.WriteFile(".env", c.before);
    fs::permissions(dir.Join(".env"), fs::perms(0600));
    ASSERT_FALSE(app::updateEnvDevPort(dir.path(), 8000));
    EXPECT_EQ(ReadFile(dir.Join(".env")), c.after);
    EXPECT_EQ(fs::status(dir.Join(".env")).permissions(), fs::perms(0600)) << "the file keeps its mode";
    EXPECT_THAT(FilesBelow(dir.path()), ElementsAre(".env")) << "no temporary file is left";
  }
  testutil::TempDir none;
  EXPECT_EQ(app::updateEnvDevPort(none.path(), 8000).Message(),
            "open " + none.Join(".env") + ": no such file or directory");
  EXPECT_THAT(FilesBelow(none.path()), IsEmpty());
}

// Seams that record what the preparation does, with the ports, the wait and
// the browser under the test's control.
class FakeServer final : public app::BackgroundProcess {
 public:
  explicit FakeServer(std::vector<std::string>* log) : log_(log) {}
  void Stop(std::chrono::milliseconds grace) override { log_->push_back("stop " + app::formatDuration(grace)); }

 private:
  std::vector<std::string>* log_;
};

struct PrepareProbe {
  std::vector<std::string> log;
  std::map<int, support::Result<bool>> ports;  // unlisted ports are busy
  support::Error waitErr, browserErr;

  app::Seams Seams() {
    app::Seams s = app::DefaultSeams();
    s.lookPathFunc = [](const std::string& name) -> support::Result<std::string> {
      if (name == "npm") return std::string("/opt/npm");
      return support::NewError("exec: \"" + name + "\": executable file not found in $PATH");
    };
    s.runCommandQuietFunc = [this](const std::string& program, const app::ProgramArgs& args, const std::string&) {
      log.push_back(program + " " + support::Join(args, " "));
      return support::Error();
    };
    s.isPortAvailableFunc = [this](const app::Seams&, int port) -> support::Result<bool> {
      auto it = ports.find(port);
      return it == ports.end() ? support::Result<bool>(false) : it->second;
    };
    s.startCommandFunc = [this](
                             const std::string& program, const app::ProgramArgs& args, const std::string& dir,
                             const std::string& logPath) -> support::Result<std::shared_ptr<app::BackgroundProcess>> {
      log.push_back("start " + program + " " + support::Join(args, " ") + " in " + dir + " > " + logPath);
      return std::shared_ptr<app::BackgroundProcess>(std::make_shared<FakeServer>(&log));
    };
    s.waitForURLFunc = [this](const app::Seams&, const std::string& url, std::chrono::milliseconds limit) {
      log.push_back("wait " + url + " " + app::formatDuration(limit));
      return waitErr;
    };
    s.openBrowserFunc = [this](const std::string& url) {
      log.push_back("browser " + url);
      return browserErr;
    };
    return s;
  }
};

class AppPrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile(".env.template", "A=1\n");
    dir_.WriteFile("package.json", "{\"name\":\"x\"}");
  }
  std::string Prepare(PrepareProbe& probe) {
    std::ostringstream out;
    app::prepareProjectAfterCreate(probe.Seams(), out, dir_.path());
    return out.str();
  }
  // The lines every run here starts with: no git, no setup.sh, npm install.
  std::string Start() const {
    return "提醒: 当前环境未安装 git，建议安装 git 以便后续进行版本管理。\n"
           "提醒: 无默认初始化脚本，将使用 npm 进行初始化。\n"
           "检测到 npm，正在执行 npm install...\n"
           "npm install 执行成功\n";
  }
  testutil::TempDir dir_;
};

TEST_F(AppPrepareTest, AllPortsBusyStartsNothingAndLeavesEnvAlone) {
  PrepareProbe probe;
  std::string out = Prepare(probe);
  std::string busy;
  for (int p = 8000; p <= 8009; ++p) busy += "端口检测: " + std::to_string(p) + " 已占用\n";
  EXPECT_EQ(out,
            Start() + busy + "提醒: 启动本地开发服务失败，请稍后手动执行 npm run dev。错误: 8000-8009 端口均不可用\n");
  EXPECT_THAT(probe.log, ElementsAre("/opt/npm install"));
  EXPECT_EQ(ReadFile(dir_.Join(".env")), "A=1\n");
}

TEST_F(AppPrepareTest, APortTestErrorMovesOnToTheNextPort) {
  PrepareProbe probe;
  probe.ports = {{8000, support::NewError("exit status 2")}, {8001, true}};
  std::string out = Prepare(probe);
  EXPECT_EQ(out, Start() +
                     "提醒: 检查端口 8000 时出错，继续尝试下一个端口。错误: exit status 2\n"
                     "端口检测: 8001 可用\n"
                     "执行命令: npm run dev -- --port 8001\n"
                     "开发服务地址: http://localhost:8001\n");
  EXPECT_THAT(probe.log, ElementsAre("/opt/npm install",
                                     "start /opt/npm run dev -- --port 8001 in " + dir_.path() + " > " +
                                         dir_.Join(".tessvar-dev.log"),
                                     "wait http://localhost:8001 20s", "browser http://localhost:8001"));
  EXPECT_EQ(ReadFile(dir_.Join(".env")), "A=1\n\nVITE_DEV_PORT=8001\n");
}

TEST_F(AppPrepareTest, AServerThatNeverAnswersIsStoppedAndNoBrowserOpens) {
  PrepareProbe probe;
  probe.ports = {{8003, true}};
  probe.waitErr = support::NewError("服务在 20s 内未成功启动");
  std::string out = Prepare(probe);
  EXPECT_THAT(out, ::testing::EndsWith(
                       "端口检测: 8003 可用\n"
                       "执行命令: npm run dev -- --port 8003\n"
                       "提醒: 启动本地开发服务失败，请稍后手动执行 npm run dev。错误: 服务在 20s 内未成功启动\n"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("开发服务地址")));
  ASSERT_EQ(probe.log.size(), 4u);
  EXPECT_EQ(probe.log[2], "wait http://localhost:8003 20s");
  EXPECT_EQ(probe.log[3], "stop 3s") << "SIGTERM, then SIGKILL after 3 s";
}

TEST_F(AppPrepareTest, FileAndBrowserProblemsAreHints) {
  fs::remove(dir_.Join(".env.template"));
  dir_.WriteFile(".env", "KEEP=1\n");
  dir_.WriteFile("package.json", "[1]");
  PrepareProbe probe;
  probe.ports = {{8000, true}};
  probe.browserErr = support::NewError("打开系统默认浏览器失败: exec: \"xdg-open\": no such file or directory");
  std::string out = Prepare(probe);
  EXPECT_EQ(out, "提醒: 初始化 .env 失败，请稍后手动处理。错误: open " + dir_.Join(".env.template") +
                     ": no such file or directory\n"
                     "提醒: 更新 package.json 的 name 失败，请稍后手动处理。错误: json: cannot unmarshal array into an "
                     "object\n" +
                     Start() +
                     "端口检测: 8000 可用\n"
                     "执行命令: npm run dev -- --port 8000\n"
                     "开发服务地址: http://localhost:8000\n"
                     "提醒: 打开浏览器失败，请手动访问 http://localhost:8000。错误: 打开系统默认浏览器失败: exec: "
                     "\"xdg-open\": no such file or directory\n");
  EXPECT_EQ(ReadFile(dir_.Join(".env")), "KEEP=1\n\nVITE_DEV_PORT=8000\n")
      << "a missing template leaves .env as it was";
  EXPECT_EQ(ReadFile(dir_.Join("package.json")), "[1]");
}

TEST(AppPortTest, LsofExitStatusDecides) {
  testutil::TempDir bin, scratch;
  InstallStandIn(bin.path(), "lsof");
  testutil::EnvGuard env;
  env.Set("STAND_IN_RECORD", scratch.Join("calls"));
  env.Set("STAND_IN_LSOF_EXITS", "8000:0 8001:1 8002:2");
  app::Seams seams = app::DefaultSeams();
  seams.lookPathFunc = [&bin](const std::string& name) -> support::Result<std::string> {
    if (name == "lsof") return bin.Join("lsof");
    return support::NewError("not found");
  };
  auto busy = app::isPortAvailable(seams, 8000);
  ASSERT_TRUE(busy.ok()) << busy.error().Message();
  EXPECT_FALSE(*busy);
  auto free = app::isPortAvailable(seams, 8001);
  ASSERT_TRUE(free.ok()) << free.error().Message();
  EXPECT_TRUE(*free);
  auto broken = app::isPortAvailable(seams, 8002);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Message(), "exit status 2");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_THAT(ReadCalls(scratch.Join("calls")),
              ElementsAre(StandInCall{"lsof", cwd, {"-nP", "-iTCP:8000", "-sTCP:LISTEN"}},
                          StandInCall{"lsof", cwd, {"-nP", "-iTCP:8001", "-sTCP:LISTEN"}},
                          StandInCall{"lsof", cwd, {"-nP", "-iTCP:8002", "-sTCP:LISTEN"}}));
}

// A loopback TCP socket of the test's: listening, or only bound (nothing
// answers there, and nobody else can have the port meanwhile).
struct LoopbackSocket {
  int fd = -1;
  int port = 0;
  explicit LoopbackSocket(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && (!listening || ::listen(fd, 1) == 0) &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
  }
  ~LoopbackSocket() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(AppPortTest, WithoutLsofAListenerDecides) {
  app::Seams seams = app::DefaultSeams();
  seams.lookPathFunc = [](const std::string&) -> support::Result<std::string> { return support::NewError("none"); };
  for (bool listening : {true, false}) {
    LoopbackSocket taken(listening);
    ASSERT_NE(taken.port, 0);
    auto got = app::isPortAvailable(seams, taken.port);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_FALSE(*got) << "a port held by another socket is busy";
  }
  int port = 0;
  {
    LoopbackSocket released(true);
    port = released.port;
  }
  auto got = app::isPortAvailable(seams, port);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(*got);
}

TEST(AppWaitTest, AnyAnswerCountsAsStarted) {
  fakebi::Server server;
  server.Route("GET", "/dev", fakebi::Text("not here", 404));
  EXPECT_FALSE(app::waitForURL(app::DefaultSeams(), server.BaseURL() + "/dev", 10s));
  EXPECT_EQ(server.RequestsTo("GET", "/dev").size(), 1u) << "the first try comes at once and is enough";
}

TEST(AppWaitTest, TriesUntilTheDeadlineEachWithTheTimeLeft) {
  app::Seams seams = app::DefaultSeams();
  std::vector<std::chrono::milliseconds> timeouts;
  seams.getURLFunc =
      [&timeouts](const std::string& url, std::chrono::milliseconds timeout,
                  const std::function<http::BodySink(const http::Response&)>&) -> support::Result<http::Response> {
    EXPECT_EQ(url, "http://localhost:8000");
    timeouts.push_back(timeout);
    return support::NewError("connection refused");
  };
  support::Error err = app::waitForURL(seams, "http://localhost:8000", 1200ms);
  EXPECT_EQ(err.Message(), "服务在 1.2s 内未成功启动");
  ASSERT_GE(timeouts.size(), 2u) << "a failed try is followed by another after a pause";
  EXPECT_LE(timeouts.size(), 3u) << "500 ms apart";
  EXPECT_LE(timeouts[0], 1200ms);
  EXPECT_GT(timeouts[0], 700ms) << "the first try is made at once, with nearly all the time";
  for (size_t i = 1; i < timeouts.size(); ++i) EXPECT_LE(timeouts[i], timeouts[i - 1] - 400ms);
}

// The real start of the development server, with a stand-in npm that never
// answers: after the (shortened) wait, its whole group is ended.
TEST(AppDevServerTest, AServerThatNeverAnswersIsStopped) {
  for (const char* mode : {"silent", "stubborn"}) {
    SCOPED_TRACE(mode);
    testutil::TempDir bin, project, scratch;
    InstallStandIn(bin.path(), "npm");
    project.WriteFile(".tessvar-dev.log", "an earlier run\n");
    testutil::EnvGuard env;
    env.Set("STAND_IN_DEV", mode);
    env.Set("STAND_IN_DEV_PID", scratch.Join("pid"));
    env.Set("STAND_IN_RECORD", scratch.Join("calls"));
    app::Seams seams = app::DefaultSeams();
    seams.devServerStartLimit = 3s;
    seams.devServerStopGrace = 300ms;
    LoopbackSocket quiet(false);
    ASSERT_NE(quiet.port, 0);
    std::ostringstream out;
    auto url = app::startDevServer(seams, out, bin.Join("npm"), project.path(), quiet.port);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error().Message(), "服务在 3s 内未成功启动");
    EXPECT_EQ(out.str(), "执行命令: npm run dev -- --port " + std::to_string(quiet.port) + "\n");
    std::string pid = support::TrimmedCopy(ReadFile(scratch.Join("pid")));
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(GroupEnds(static_cast<pid_t>(std::stol(pid)))) << "no member of its group is left";
    EXPECT_EQ(ReadFile(project.Join(".tessvar-dev.log")),
              "an earlier run\nstand-in npm: dev on port " + std::to_string(quiet.port) + "\n")
        << "its output is appended to the log";
    EXPECT_THAT(
        ReadCalls(scratch.Join("calls")),
        ElementsAre(StandInCall{"npm", project.path(), {"run", "dev", "--", "--port", std::to_string(quiet.port)}}));
    (void)StopDevServerGroup(scratch.Join("pid"));
  }
}

TEST(AppDevServerTest, StartFailures) {
  testutil::TempDir project, other;
  app::Seams seams = app::DefaultSeams();
  seams.waitForURLFunc = [](const app::Seams&, const std::string&, std::chrono::milliseconds) {
    ADD_FAILURE() << "no wait without a server";
    return support::Error();
  };
  std::ostringstream out;
  auto missing = app::startDevServer(seams, out, project.Join("no-npm"), project.path(), 8000);
  EXPECT_EQ(missing.error().Message(), "fork/exec " + project.Join("no-npm") + ": no such file or directory");
  fs::create_directories(other.Join(".tessvar-dev.log"));
  auto noLog = app::startDevServer(seams, out, "/bin/true", other.path(), 8000);
  EXPECT_EQ(noLog.error().Message(), "open " + other.Join(".tessvar-dev.log") + ": is a directory");
}

TEST(AppDurationTest, FormatDuration) {
  std::vector<std::pair<std::chrono::milliseconds, std::string>> cases = {
      {0ms, "0s"},          {300ms, "300ms"}, {1s, "1s"},        {1200ms, "1.2s"}, {20s, "20s"},
      {90500ms, "1m30.5s"}, {60s, "1m0s"},    {3600s, "1h0m0s"}, {-2s, "-2s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(app::formatDuration(d), want);
}

}  // namespace
}  // namespace tessvar::apptest
