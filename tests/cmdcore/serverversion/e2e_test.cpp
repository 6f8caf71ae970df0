// server-version end to end: the real binary against the fake BI server,
// with a configuration and credential store written to a private
// configuration directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "commands/profile_fixture.h"
#include "config/config.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "keyring/keyring.h"
#include "support/encoding.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using testutil::RunOptions;
using testutil::RunResult;
using testutil::RunTessvar;

class CoreCommandE2E : public ::testing::Test {
 protected:
  // The server knows tok-1 under the domain id dom-9, while the stored profile names acme as its
  // domain. The two differ on purpose for the checks below: a header that carries acme was filled
  // from the profile, and one that carries dom-9 was filled from what the server answered.
  void SetUp() override { bi_.AddUIDToken("tok-1", fakebi::User{"dom-9", "alice", "alice@example.com"}); }

  // Stores the profiles the way the program does: config.json plus the
  // secret values in the file credential store of the directory.
  void WriteProfiles(const std::vector<config::Profile>& profiles) {
    // A failed ASSERT returns from this helper alone, so the calling test carries on to its next
    // statement.
    support::Error err = commandtest::SaveProfilesIn(dir_.path(), profiles);
    ASSERT_FALSE(err) << err.Message();
  }

  config::Profile Profile(const std::string& name, const std::string& method, const std::string& token) {
    return tessvar::commandtest::AcmeProfile(name, server_.BaseURL(), method, token);
  }

  RunResult Run(const std::vector<std::string>& args) {
    RunOptions opts;
    opts.configDir = dir_.path();
    // With an empty session bus address the child process has no D-Bus session through which to
    // find a desktop keyring, in keeping with secrets that sit in the directory's file store.
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    return RunTessvar(args, opts);
  }

  testutil::TempDir dir_;
  fakebi::Server server_;
  // Built over server_, so it has to be declared after it: members are constructed in declaration
  // order and destroyed in reverse.
  fakebi::Conformance bi_{server_};
};

// The user limit of "-1" stands for no limit and prints as 不限 in the text form. The "extra" member
// has no place in the text or JSON output, so it shows which outputs pass the body through and
// which pick out known members.
const char* kLicensed = R"({"response":{"version":"8.3.2","dataVersion":"d-7","upgradeTime":"2024-05-01 10:00:00",
  "license":{"expireTime":"2026-12-31","limitUserCount":"-1","currentUserCount":"12",
  "limitEditUserCount":"20","currentEditUserCount":"3"},"extra":1}})";

// No route is set here, so the fake server's own answer is used. Labels whose value is missing
// still print, with their padding and nothing after it, and the License block is left out
// altogether.
TEST_F(CoreCommandE2E, ServerVersionPrintsTheVersionLines) {
  WriteProfiles({Profile("prod", "password", "tok-1")});
  RunResult r = Run({"server-version"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "BI版本:       8.3.2\n数据版本:     \n升级时间:     \n");
  EXPECT_EQ(r.err, "");

  auto reqs = server_.RequestsTo("GET", "/api/server-version");
  ASSERT_EQ(reqs.size(), 1u);
  // Counts requests to all paths, so a lookup of the user profile before the version call would
  // make it 2, as it does for a profile without domain and login id.
  EXPECT_EQ(server_.RequestCount(), 1u) << "domain and login id come from the profile";
  const fakebi::Request& q = reqs[0];
  EXPECT_EQ(q.Header("token"), "tok-1") << "the placeholder carries the profile's token";
  EXPECT_EQ(q.Header("Cookie"), "uIdToken=tok-1");
  EXPECT_EQ(q.Header("Accept"), "application/json");
  EXPECT_EQ(q.Header("Referer"), server_.BaseURL() + "/admin/about/license");
  EXPECT_EQ(q.Header("x-dom-id"), support::Base64Encode("acme"));
  EXPECT_EQ(q.Header("user-id"), support::Base64Encode("alice"));
  EXPECT_EQ(q.Header("X-Orvelle-Command"), "server-version");
  EXPECT_EQ(q.Header("raw-backend-response"), "TRUE");
}

TEST_F(CoreCommandE2E, ServerVersionLicenceTextJsonAndRaw) {
  WriteProfiles({Profile("prod", "password", "tok-1")});
  server_.Route("GET", "/api/server-version", fakebi::JSON(kLicensed));

  // bi-version is a second name for the same command: it reaches the route set for server-version.
  RunResult text = Run({"bi-version"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // Counts print as current / limit, so 12 with a limit of "-1" becomes "12 / 不限" and 3 with a
  // limit of "20" becomes "3 / 20".
  EXPECT_EQ(text.out,
            "BI版本:       8.3.2\n"
            "数据版本:     d-7\n"
            "升级时间:     2024-05-01 10:00:00\n"
            "License:\n"
            "  到期时间:       2026-12-31\n"
            "  用户数:         12 / 不限\n"
            "  编辑用户数:     3 / 20\n");

  // The format name is accepted in either case.
  for (const char* format : {"json", "JSON"}) {
    RunResult json = Run({"server-version", "-f", format});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // The members come in the program's own order: currentUserCount is last here although the body
    // has it third in the license.
    EXPECT_EQ(json.out,
              "{\n"
              "  \"version\": \"8.3.2\",\n"
              "  \"dataVersion\": \"d-7\",\n"
              "  \"upgradeTime\": \"2024-05-01 10:00:00\",\n"
              "  \"license\": {\n"
              "    \"expireTime\": \"2026-12-31\",\n"
              "    \"limitUserCount\": \"-1\",\n"
              "    \"limitEditUserCount\": \"20\",\n"
              "    \"currentEditUserCount\": \"3\",\n"
              "    \"currentUserCount\": \"12\"\n"
              "  }\n"
              "}\n")
        << format;
  }

  RunResult raw = Run({"server-version", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  // Raw output keeps the body as sent, its line breaks and "extra" included, and adds one newline.
  EXPECT_EQ(raw.out, std::string(kLicensed) + "\n");

  // This route takes the place of the one set above for the same method and path.
  server_.Route("GET", "/api/server-version", fakebi::JSON(R"("{\"version\":\"9.0\"}")"));
  RunResult quoted = Run({"server-version", "--raw"});
  EXPECT_EQ(quoted.out, "{\"version\":\"9.0\"}\n") << "a JSON string body prints as its content";
}

TEST_F(CoreCommandE2E, ServerVersionFallsBackToIndentedJson) {
  WriteProfiles({Profile("prod", "password", "tok-1")});
  server_.Route("GET", "/api/server-version",
                fakebi::JSON(R"({"response":{"version":"8.3.2","license":{"limitUserCount":100}},"code":"<ok>"})"));
  RunResult r = Run({"server-version"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"code\": \"\\u003cok\\u003e\",\n"
            "  \"response\": {\n"
            "    \"license\": {\n"
            "      \"limitUserCount\": 100\n"
            "    },\n"
            "    \"version\": \"8.3.2\"\n"
            "  }\n"
            "}\n");
}

TEST_F(CoreCommandE2E, ContextHeadersComeFromTheUserProfileWhenTheProfileHasNone) {
  config::Profile p = Profile("prod", "personal_token", "pat-1");
  // With both fields empty the program has to ask the server who the token belongs to, which is
  // the extra request seen first in the log.
  p.Domain.clear();
  p.LoginID.clear();
  // The empty login id makes the email the remaining choice for the user-id header.
  bi_.AddPersonalToken("pat-1", fakebi::User{"dom-9", "", "alice@example.com"});
  WriteProfiles({p});
  RunResult r = Run({"server-version"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto log = server_.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, "/api/user/profile");
  EXPECT_EQ(log[1].path, "/api/server-version");
  EXPECT_EQ(log[1].Header("x-dom-id"), support::Base64Encode("dom-9"));
  EXPECT_EQ(log[1].Header("user-id"), support::Base64Encode("alice@example.com")) << "email without login id";
  EXPECT_FALSE(log[1].HasHeader("token")) << "a personal token is never a legacy token";
  EXPECT_EQ(log[1].Header("X-Personal-Token"), "pat-1");
}

TEST_F(CoreCommandE2E, FailuresReachTheUser) {
  WriteProfiles({Profile("prod", "password", "tok-1")});
  RunResult unknown = Run({"server-version", "--profile", "nope"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err, "Error: 未找到配置 'nope'，请先执行 auth login\n");
  EXPECT_EQ(server_.RequestCount(), 0u) << "nothing is sent for an unknown profile";

  server_.Route("GET", "/api/server-version", fakebi::ErrorBody(403, 1030, "需要个人访问令牌"));
  RunResult denied = Run({"server-version"});
  EXPECT_EQ(denied.exitCode, 1);
  // The check stops at the colon because the rest of the message depends on the error body.
  EXPECT_THAT(denied.err,
              ::testing::StartsWith("Error: 查询 BI 版本失败: API 403 Forbidden (GET /api/server-version): "));
  EXPECT_EQ(denied.out, "");

  RunResult args = Run({"server-version", "extra"});
  EXPECT_EQ(args.exitCode, 1);
}

}  // namespace
}  // namespace tessvar
