// Standard output that cannot be written: a full device, or a pipe whose
// reader has gone while SIGPIPE is ignored (as many launchers start
// programs). Every command fails then, with one line that says so, and a
// download going to standard output stops at the first write that fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "commands/signed_in_server.h"
#include "fakebi/cards.h"
#include "fakebi/fetch.h"
#include "fakebi/fetch_stream.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using testutil::RunOptions;
using testutil::RunResult;

const std::string kStdoutFailedLine = "Error: write /dev/stdout: 写入标准输出失败\n";
// A body many times what the loopback connection and the pipe buffer hold
// together, so a client that stops early has been sent far less of it.
const size_t kStdoutBigMB = 64;
const std::string kStdoutBigPath = "/api/fetch/big?mb=" + std::to_string(kStdoutBigMB);

class StdoutFailureE2E : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    fakebi::AddCardFixtures(server_);
    fakebi::AddFetchFixtures(server_);
    fakebi::AddFetchStreamFixtures(server_, {}, nullptr, meter_);
  }

  RunOptions Options() const {
    RunOptions opts;
    opts.configDir = dir_.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    return opts;
  }

  struct Destination {
    std::string name;
    std::string file;  // the device standard output is opened on, or ""
    bool closedPipe = false;
  };
  static std::vector<Destination> Destinations() {
    return {{"a full device", "/dev/full", false}, {"a pipe without a reader", "", true}};
  }

  testutil::TempDir work_;
  std::shared_ptr<fakebi::FetchMeter> meter_ = std::make_shared<fakebi::FetchMeter>();
};

TEST_F(StdoutFailureE2E, EveryCommandFailsWithOneLine) {
  const std::string table = work_.WriteFile("t.csv", "k,v\na,1\nb,2\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole of standard error
    std::string stdinText;
  };
  const std::vector<Case> cases = {
      {{"version"}, kStdoutFailedLine, ""},
      {{"--help"}, kStdoutFailedLine, ""},
      {{"auth", "status"}, kStdoutFailedLine, ""},
      {{"card", "preview", "cd-orders", "-f", "csv", "--limit", "5"}, kStdoutFailedLine, ""},
      {{"card", "preview", "cd-orders", "-f", "table", "--limit", "900"}, kStdoutFailedLine, ""},
      {{"fetch", "get", "/api/fetch/object"}, kStdoutFailedLine, ""},
      {{"fetch", "get", "/api/fetch/string"}, kStdoutFailedLine, ""},
      {{"fetch", "get", "/api/fetch/big?rows=30000"}, kStdoutFailedLine, ""},
      {{"fetch", "get", "/api/fetch/escapes?rows=30000"}, kStdoutFailedLine, ""},
      {{"analyze", "normalize", table}, kStdoutFailedLine, ""},
      {{"fetch", "--batch"},
       "Error: 写入批量响应失败: write /dev/stdout: 写入标准输出失败\n",
       R"({"id":"a","method":"GET","path":"/api/fetch/string"})"},
  };
  for (const Destination& d : Destinations()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "") + " into " + d.name);
      RunOptions opts = Options();
      opts.stdoutFile = d.file;
      opts.stdoutClosed = d.closedPipe;
      opts.ignoreSigpipe = true;
      if (!c.stdinText.empty()) opts.stdinText = c.stdinText;
      RunResult r = testutil::RunTessvar(c.args, opts);
      EXPECT_EQ(r.termSignal, 0);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST_F(StdoutFailureE2E, AStreamedDownloadStopsAtTheFirstFailedWrite) {
  const size_t body = fakebi::FetchBigBodyLength(fakebi::FetchBigRowsForMB(kStdoutBigMB));
  for (const Destination& d : Destinations()) {
    SCOPED_TRACE(d.name);
    const size_t before = meter_->Sent();
    RunOptions opts = Options();
    opts.stdoutFile = d.file;
    opts.stdoutClosed = d.closedPipe;
    opts.ignoreSigpipe = true;
    RunResult r = testutil::RunTessvar({"fetch", "get", kStdoutBigPath}, opts);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kStdoutFailedLine);
    const size_t sent = meter_->Sent() - before;
    EXPECT_LT(sent, body / 4) << "the server sent " << sent << " of " << body << " bytes";
  }
}

TEST_F(StdoutFailureE2E, AtItsDefaultSigpipeStillEndsTheProcess) {
  const size_t body = fakebi::FetchBigBodyLength(fakebi::FetchBigRowsForMB(kStdoutBigMB));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"version"}, {"fetch", "get", "/api/fetch/object"}, {"fetch", "get", kStdoutBigPath}}) {
    SCOPED_TRACE(args.back());
    const size_t before = meter_->Sent();
    RunOptions opts = Options();
    opts.stdoutClosed = true;
    RunResult r = testutil::RunTessvar(args, opts);
    EXPECT_EQ(r.termSignal, SIGPIPE);
    EXPECT_EQ(r.err, "");
    EXPECT_LT(meter_->Sent() - before, body / 4);
  }
}

}  // namespace
}  // namespace tessvar
