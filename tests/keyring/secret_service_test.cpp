// The Secret Service backend against a real gnome-keyring in a private
// D-Bus session (dbus-run-session), with its own home so that no real
// keyring is touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

namespace {

// The name goes into the shell line unquoted, so it must be a plain word, as the tool names below
// are. The shell's own lookup sets the exit status.
bool haveProgram(const std::string& name) {
  std::string cmd = "command -v " + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Inside single quotes the shell expands nothing. A quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. This also works nested, as when the
// finished script, itself holding quoted values, is quoted again.
std::string quoteShell(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// status is the raw wait status from pclose, to be read with WIFEXITED and WEXITSTATUS; it stays
// -1 if the command could not be started.
struct RunResult {
  std::string output;
  int status = -1;
};

// Reads to the end of the output before pclose, so the command is not cut off while it still
// writes.
RunResult run(const std::string& command) {
  RunResult r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

TEST(SecretServiceTest, RealKeyringRoundTripAndInterop) {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
    if (!haveProgram(tool)) GTEST_SKIP() << tool << " is not installed; cannot start a Secret Service";
  }
  char tmpl[] = "/tmp/tessvar-secret-service-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string home = tmpl;
  const std::string runtime = home + "/run";
  const std::string fileStore = home + "/filestore";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);

  // KEYRING_PROBE has to be defined at compile time as the path of the probe program.
  const std::string probe = KEYRING_PROBE;
  const std::string value = R"({"token":"t-1","password":"p w"})";
  // Inside the session: start and unlock the keyring, then drive the probe
  // and cross-check with secret-tool in both directions.
  const std::string script =
      "echo pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 "
      "|| { echo KEYRING-START-FAILED; exit 0; }; "
      "P=\"$0\"; "
      "\"$P\" available set tessvar-test profile:a " +
      quoteShell(value) + " get tessvar-test profile:a get tessvar-test profile:none system-set " +
      quoteShell(fileStore) +
      " tessvar-test profile:sys v-sys; "
      "echo \"tool-lookup $(secret-tool lookup service tessvar-test account profile:a)\"; "
      "printf from-tool | secret-tool store --label=x service tessvar-test account profile:tool; "
      "\"$P\" get tessvar-test profile:tool get tessvar-test profile:sys delete tessvar-test profile:a "
      "get tessvar-test profile:a delete tessvar-test profile:a";
  // The first word after the script becomes $0 in sh -c, which is how the script learns the
  // probe's path. The outer bus address is removed and the home and XDG directories point into the
  // temporary one. timeout ends a hanging session, and stderr is dropped because stdout is
  // compared exactly.
  const std::string command =
      "env -u DBUS_SESSION_BUS_ADDRESS HOME=" + quoteShell(home) + " XDG_DATA_HOME=" + quoteShell(home + "/data") +
      " XDG_CONFIG_HOME=" + quoteShell(home + "/config") + " XDG_RUNTIME_DIR=" + quoteShell(runtime) +
      " timeout 90 dbus-run-session -- sh -c " + quoteShell(script) + " " + quoteShell(probe) + " 2>/dev/null";
  RunResult r = run(command);
  std::error_code ec;
  // Cleaning up comes before the checks, since the skip below returns early. The error_code form
  // does not throw.
  std::filesystem::remove_all(home, ec);

  // The script prints the marker and exits with 0 if the daemon does not start, so the output and
  // not the status tells an unusable environment from a failing probe.
  if (r.output.find("KEYRING-START-FAILED") != std::string::npos ||
      r.output.find("probe started") == std::string::npos) {
    GTEST_SKIP() << "could not start a D-Bus session with gnome-keyring here: " << r.output;
  }
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.output;
  // secret-tool reads what the probe stored, and the second probe run reads what secret-tool
  // stored. That run also finds v-sys directly in the Secret Service, which shows that system-set
  // chose it. After the delete, both get and delete answer not-found.
  const std::string want =
      "probe started\n"
      "available yes\n"
      "set ok\n"
      "get ok " +
      value +
      "\n"
      "get notfound\n"
      "system-set ok\n"
      "tool-lookup " +
      value +
      "\n"
      "probe started\n"
      "get ok from-tool\n"
      "get ok v-sys\n"
      "delete ok\n"
      "get notfound\n"
      "delete notfound\n";
  EXPECT_EQ(r.output, want);
  // With a Secret Service present the automatic choice wrote no file.
  EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr("credentials.json")));
}

}  // namespace
