// app download and app create interrupted while their download still
// streams in: the temporary file or folder goes, an existing target keeps
// its bytes, and the process ends by the signal it got.
#include <signal.h>
#include <string.h>

#include "create_fixture.h"

namespace tessvar::apptest {
namespace {

using nlohmann::json;

class InterruptE2E : public CreateTestBase {};

TEST_F(InterruptE2E, AnInterruptedAppDownloadLeavesNoPartFileAndKeepsTheTarget) {
  fakebi::AppFixtureOptions opts;
  opts.apps = {json{{"appId", "slow"}}};
  opts.downloads = {{"slow", fakebi::AppDownload::Slow}};
  opts.slowPieceDelayMs = 2000;  // the package takes half a minute
  ServeApps(opts);
  fs::create_directories(work_.Join("dl"));
  const std::string target = work_.Join("dl/app.zip");
  const std::string earlier = "the previous package";
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sig));
    work_.WriteFile("dl/app.zip", earlier);
    bool streaming = false;
    auto r = Run({"app", "download", "slow", "--output", target}, {}, std::nullopt, [&](pid_t pid) {
      streaming = testutil::WaitForDirEntry(work_.Join("dl"), ".part-");
      ::kill(pid, sig);
    });
    EXPECT_TRUE(streaming) << "the download had begun";
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, sig) << r.err;
    EXPECT_EQ(testutil::DirEntries(work_.Join("dl")), std::vector<std::string>{"app.zip"});
    EXPECT_EQ(ReadFile(target), earlier);
  }
}

TEST_F(InterruptE2E, AnInterruptedCreateLeavesNoWorkFolder) {
  ServeTemplateBytes(fakebi::BuildZipArchive(fakebi::StartupTemplateEntries()), 200, 1000);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sig));
    bool partial = false;
    auto r = Create({"--name", "demo", "--path", parent_.path()}, {}, [&](pid_t pid) {
      // Part of the archive has arrived in the work folder.
      if (testutil::WaitForDirEntry(parent_.path(), ".tessvar-create-")) {
        auto work = testutil::DirEntriesContaining(parent_.path(), ".tessvar-create-");
        const fs::path archive = fs::path(parent_.path()) / work.at(0) / "orvelle-studio-startup-master.zip";
        for (int i = 0; i < 3000 && !partial; ++i) {
          std::error_code ec;
          partial = fs::file_size(archive, ec) > 0 && !ec;
          if (!partial) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      ::kill(pid, sig);
    });
    EXPECT_TRUE(partial) << "the template download had begun";
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, sig) << r.out << r.err;
    EXPECT_EQ(testutil::DirEntries(parent_.path()), std::vector<std::string>{}) << "no work folder, no project";
  }
}

}  // namespace
}  // namespace tessvar::apptest
