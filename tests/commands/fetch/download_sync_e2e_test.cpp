// fetch downloads, single and batch, reach the disk before their name: the
// part file is synced before its rename and the folder after it, as a
// library preloaded into the binary sees the calls.
#include "commands/fetch/fixture.h"

namespace tessvar::fetchtest {
namespace {

using testutil::RunResult;

TEST_F(FetchE2E, DownloadsAreSyncedBeforeTheirRenameAndTheFolderAfterIt) {
  const std::string log = work_.Join("sync.log");
  const std::string single = work_.Join("single/out.bin");
  const std::string batched = work_.Join("batch/out.bin");
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string target;
  } cases[] = {
      {{"fetch", "get", "/api/fetch/binary", "--output", single}, std::nullopt, single},
      {{"fetch", "--batch"},
       R"({"id":"d","method":"GET","path":"/api/fetch/binary","output":")" + batched + "\"}\n",
       batched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::filesystem::remove(log);
    RunResult r = Run(c.args, testutil::SyncLogEnvironment(log), c.input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testutil::ReadFile(c.target), fakebi::FetchBinaryBody());
    EXPECT_EQ(testutil::DurableRenameProblem(testutil::ReadFile(log), c.target), "");
  }
}

}  // namespace
}  // namespace tessvar::fetchtest
