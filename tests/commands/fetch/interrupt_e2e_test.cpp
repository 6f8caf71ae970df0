// fetch downloads interrupted while the answer still streams in: the
// temporary file beside the target goes, an existing target keeps its
// bytes, and the process ends by the signal it got.
#include <signal.h>
#include <string.h>

#include "fixture.h"

namespace tessvar::fetchtest {
namespace {

using testutil::RunResult;

TEST_F(FetchE2E, AnInterruptedDownloadLeavesNoPartFileAndKeepsTheTarget) {
  const std::string target = work_.Join("out.bin");
  const std::string earlier = "the previous download\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
  };
  const std::vector<Case> cases = {
      {"--output", {"fetch", "get", "/api/fetch/slow-binary", "--output", target}, std::nullopt},
      {"a batch line's output",
       {"fetch", "--batch"},
       R"({"id":"a","method":"GET","path":"/api/fetch/slow-binary","output":")" + target + "\"}\n"},
  };
  for (const Case& c : cases) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(c.name) + ", " + ::strsignal(sig));
      work_.WriteFile("out.bin", earlier);
      testutil::RunOptions opts = Options();
      opts.stdinText = c.input;
      bool streaming = false;
      opts.whileRunning = [&](pid_t pid) {
        streaming = testutil::WaitForDirEntry(work_.path(), ".part-");
        ::kill(pid, sig);
      };
      RunResult r = testutil::RunTessvar(c.args, opts);
      EXPECT_TRUE(streaming) << "the download had begun";
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.termSignal, sig) << r.err;
      EXPECT_EQ(testutil::DirEntries(work_.path()), std::vector<std::string>{"out.bin"});
      EXPECT_EQ(testutil::ReadFile(target), earlier);
    }
  }
}

}  // namespace
}  // namespace tessvar::fetchtest
