// scripts/deps.sh with stand-ins for dpkg-query, id, sudo and apt-get on a
// PATH of its own: quiet when nothing is missing, one line per step with
// apt's own lines otherwise, the frontend set where apt-get runs, and one
// clear line when it cannot become root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DepsScript : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(bin_.c_str(), 0700);
    // The real tools the script itself uses.
    for (const char* tool : {"bash", "env", "grep", "sed"}) {
      std::string found = testutil::FindProgram(tool);
      // A fatal failure in SetUp keeps the test body from running with an incomplete PATH.
      ASSERT_FALSE(found.empty()) << tool;
      ASSERT_EQ(::symlink(found.c_str(), (bin_ + "/" + tool).c_str()), 0);
    }
    // The package name arrives as the third argument. MISSING is left unquoted so that the shell
    // splits it into names; a listed package exits with 1 and others report as installed.
    StandIn("dpkg-query",
            "for p in $MISSING; do [ \"$p\" = \"$3\" ] && exit 1; done\n"
            "printf 'install ok installed'\n");
    StandIn("id", "echo \"$FAKE_UID\"\n");
    // Logs the frontend and the arguments, then writes to both streams, so the tests can see what
    // the script forwards and what it filters out.
    StandIn("apt-get",
            "echo \"apt-get frontend=$DEBIAN_FRONTEND $*\" >> \"$LOG\"\n"
            "echo \"Get:1 fake $*\"\n"
            "echo 'debconf: delaying package configuration, since apt-utils is not installed' >&2\n"
            "echo \"Setting up $*\"\n"
            "exit \"${APT_EXIT:-0}\"\n");
  }

  // The interpreter is given by absolute path because bin has no sh.
  void StandIn(const std::string& name, const std::string& body) {
    std::string path = dir_.WriteFile("bin/" + name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }

  testutil::RunResult Run(const std::string& missing, const std::string& uid, const std::string& aptExit = "0") {
    testutil::RunOptions opts;
    opts.env = {
        {"PATH", bin_}, {"MISSING", missing}, {"FAKE_UID", uid}, {"LOG", dir_.Join("log")}, {"APT_EXIT", aptExit}};
    opts.timeoutMs = 60000;
    return testutil::RunProcess(std::string(TESSVAR_SOURCE_DIR) + "/scripts/deps.sh", {}, opts);
  }

  std::string Log() const { return testutil::ReadFile(dir_.Join("log")); }

  testutil::TempDir dir_;
  // Must stay declared after dir_, since members are initialized in declaration order and this one
  // uses dir_.
  std::string bin_ = dir_.Join("bin");
};

TEST_F(DepsScript, NothingMissingSaysNothing) {
  // An ordinary user without sudo succeeds here, so root is not demanded until something is
  // missing.
  testutil::RunResult r = Run("", "1000");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Log(), "") << "apt-get is not run";
}

TEST_F(DepsScript, MissingPackagesAreNamedAndAptShowsItsProgress) {
  struct Case {
    std::string uid;
    bool sudo;
  } cases[] = {{"0", false}, {"1000", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    ::unlink(dir_.Join("log").c_str());
    if (c.sudo) StandIn("sudo", "echo sudo >> \"$LOG\"\nexec \"$@\"\n");
    testutil::RunResult r = Run("libfmt-dev ccache", c.uid);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "") << "everything goes to standard error";
    // The names come out as ccache, libfmt-dev although MISSING lists them the other way round.
    EXPECT_THAT(r.err, HasSubstr("deps.sh: installing 2 missing packages: ccache libfmt-dev\n"));
    EXPECT_THAT(r.err, HasSubstr("deps.sh: [1/2] apt-get update"));
    EXPECT_THAT(r.err, HasSubstr("Get:1 fake -q update\n"));
    EXPECT_THAT(r.err, HasSubstr("deps.sh: [2/2] apt-get install"));
    EXPECT_THAT(r.err, HasSubstr("Setting up -q install -y ccache libfmt-dev\n"));
    EXPECT_THAT(r.err, HasSubstr("deps.sh: done in "));
    EXPECT_THAT(r.err, Not(HasSubstr("debconf")));
    // The log is appended to in call order, so sudo appears once before each apt-get call.
    std::string expectLog = std::string(c.sudo ? "sudo\n" : "") + "apt-get frontend=noninteractive -q update\n" +
                            (c.sudo ? "sudo\n" : "") +
                            "apt-get frontend=noninteractive -q install -y ccache libfmt-dev\n";
    EXPECT_EQ(Log(), expectLog) << "the frontend reaches apt-get, through sudo too";
  }
}

TEST_F(DepsScript, FailuresStopTheScript) {
  testutil::RunResult noRoot = Run("ccache", "1000");
  EXPECT_NE(noRoot.exitCode, 0);
  EXPECT_EQ(noRoot.err,
            "deps.sh: missing packages need root, and this is neither root nor has sudo; as root run: apt-get "
            "install ccache\n");
  EXPECT_EQ(Log(), "");

  testutil::RunResult aptFails = Run("ccache", "0", "100");
  EXPECT_NE(aptFails.exitCode, 0);
  EXPECT_THAT(aptFails.err, Not(HasSubstr("deps.sh: done")));
}

}  // namespace
}  // namespace tessvar
