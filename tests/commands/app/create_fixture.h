// app create under test: a template host (a second fake server on
// 127.0.0.1), a parent folder for the projects, stand-in programs that
// record every call in one file, and the development servers those
// stand-ins leave running, stopped when the test ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "fakebi/apptemplate.h"
#include "fixture.h"
#include "support/unicode.h"

namespace tessvar::apptest {

// One recorded call of a stand-in: its name, its working folder, its
// arguments.
struct StandInCall {
  std::string program;
  std::string dir;
  std::vector<std::string> args;
  bool operator==(const StandInCall&) const = default;
};

inline void PrintTo(const StandInCall& c, std::ostream* os) {
  *os << c.program << " in " << c.dir << ":";
  for (const auto& a : c.args) *os << " [" << a << "]";
}

inline std::vector<StandInCall> ReadCalls(const std::string& recordFile) {
  std::vector<StandInCall> calls;
  std::istringstream lines(ReadFile(recordFile));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> parts = support::Split(line, "|");
    if (parts.size() < 2) continue;
    calls.push_back(StandInCall{parts[0], parts[1], std::vector<std::string>(parts.begin() + 2, parts.end())});
  }
  return calls;
}

// Ends the process group a stand-in development server leads (its id in
// `pidFile`), SIGTERM then SIGKILL, and reaps the leader when it is ours.
// Returns whether the group is gone.
inline bool StopDevServerGroup(const std::string& pidFile) {
  std::string text = support::TrimmedCopy(ReadFile(pidFile));
  if (text.empty()) return true;
  pid_t pid = static_cast<pid_t>(std::stol(text));
  if (pid <= 1) return true;
  auto gone = [pid] {
    while (::waitpid(pid, nullptr, WNOHANG) > 0) {
    }
    return ::kill(-pid, 0) != 0 && errno == ESRCH;
  };
  for (int sig : {SIGTERM, SIGKILL}) {
    if (gone()) return true;
    ::kill(-pid, sig);
    for (int i = 0; i < 150 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return gone();
}

// Whether no process of the group `pid` leads is left, waiting up to 5 s.
inline bool GroupEnds(pid_t pid) {
  for (int i = 0; i < 250; ++i) {
    if (::kill(-pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The development ports 8000-8009 are the machine's: tests that start a
// real server on one of them take turns, across all test processes.
class DevPortTurn {
 public:
  DevPortTurn() {
    fd_ =
        ::open((fs::temp_directory_path() / "tessvar-app-dev-ports.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
  }
  ~DevPortTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  DevPortTurn(const DevPortTurn&) = delete;
  DevPortTurn& operator=(const DevPortTurn&) = delete;

 private:
  int fd_ = -1;
};

class CreateTestBase : public AppTestBase {
 protected:
  void SetUp() override {
    AppTestBase::SetUp();
    // Development servers outlive the tessvar that started them: as their
    // new parent this process can reap them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    oldUmask_ = ::umask(022);
    fs::create_directories(tools_.path());
  }
  void TearDown() override {
    EXPECT_TRUE(StopDevServerGroup(devPidFile())) << "a development server was left running";
    ::umask(oldUmask_);
    AppTestBase::TearDown();
  }

  // Puts a stand-in on the PATH of the runs (source "editor" for codex,
  // cursor and code).
  void Tool(const std::string& name) {
    bool editor = name == "codex" || name == "cursor" || name == "code";
    InstallStandIn(tools_.path(), editor ? "editor" : name, name);
  }

  // Serves an archive built from `entries` (or the startup template) and
  // makes its digest the expected one.
  void ServeTemplateEntries(const std::vector<fakebi::ArchiveEntry>& entries) {
    ServeTemplateBytes(fakebi::BuildZipArchive(entries));
  }
  void ServeTemplate(const fakebi::AppTemplateOptions& options = {}) {
    ServeTemplateEntries(fakebi::StartupTemplateEntries(options));
  }
  void ServeTemplateBytes(const std::string& bytes, int status = 200, int pieceDelayMs = 0) {
    host_.ClearRoutes();
    fakebi::AddAppTemplateFixtures(host_, bytes, status, pieceDelayMs);
    digest_ = fakebi::HexSHA256(bytes);
  }
  size_t TemplateRequests() const { return host_.RequestsTo("GET", fakebi::kAppTemplatePath).size(); }

  // Runs tessvar with only the chosen stand-ins on PATH, the template
  // settings pointing at the host, HOME a folder of the test's.
  testutil::RunResult Create(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                             std::function<void(pid_t)> whileRunning = {}) {
    std::map<std::string, std::string> all = {
        {"PATH", tools_.path()},
        {"HOME", home_.path()},
        {"TESSVAR_APP_TEMPLATE_HOST", host_.BaseURL()},
        {"TESSVAR_APP_TEMPLATE_SHA256", digest_},
        {"STAND_IN_RECORD", recordFile()},
        {"STAND_IN_DEV_PID", devPidFile()},
        {"STAND_IN_DEV_SERVER", StandInSource("dev-server.py")},
    };
    for (auto& [k, v] : env) all[k] = v;
    std::vector<std::string> full = {"app", "create"};
    full.insert(full.end(), args.begin(), args.end());
    return Run(full, all, std::nullopt, std::move(whileRunning));
  }

  std::string recordFile() const { return scratch_.Join("calls"); }
  std::string devPidFile() const { return scratch_.Join("dev.pid"); }
  std::vector<StandInCall> StandInCalls() const { return ReadCalls(recordFile()); }
  std::string ConfigText() const { return ReadFile(config_.Join("config.json")); }

  testutil::TempDir tools_, scratch_, home_, parent_;
  fakebi::Server host_;
  std::string digest_ = std::string(64, '0');
  mode_t oldUmask_ = 022;
};

}  // namespace tessvar::apptest
