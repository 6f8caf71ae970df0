// The three `askvane` commands through the real binary: the base URL they
// pin, the requests they send, what they print, and the profiles they
// refuse before sending anything.
#include <gmock/gmock.h>

#include <filesystem>

#include "commands/askvane/fixture.h"

namespace tessvar::askvane_e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The rows come from the fake service's themes; tests that expect the full list share this text.
const char* kThemeTable = "| theme_id | theme_name |\n| --- | --- |\n| th-sales | 经营主题 |\n| th-hr | 人力主题 |\n";
// Answer text first, then a blank line and the table. Numbers are compared as printed, in both
// forms: 1.2e+06 and 980000.5.
const char* kQueryAnswer =
    "最近30天营业收入按城市汇总如下。\n\n| 城市 | 营业收入 |\n| --- | --- |\n| 上海 | 1.2e+06 |\n| 北京 | 980000.5 |\n";

TEST_F(AskvaneCommandTest, QueryPinsTheSecondPrefixWhenTheFirstAnswers404) {
  writeProfiles({passwordProfile()});
  fakebi::AskvaneFixtureOptions opts;
  // Only the public prefix is served, so the first theme list, sent under the chat prefix, gets a
  // 404 and the command moves on.
  opts.prefixes = {fakebi::kAskvanePublicPrefix};
  serve(opts);

  // The theme id is trimmed, while the message keeps its blanks, as the request body below shows.
  // The extra word is ignored.
  auto r = run({"askvane", "query", "--theme-id", " th-sales ", "--message", " 最近30天营业收入是多少？ ", "extra"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kQueryAnswer);
  EXPECT_EQ(r.err, "");

  // One theme list per prefix, then the question only under the second.
  std::vector<fakebi::Request> reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The theme list doubles as a probe for the base URL. It is sent even though the theme id is
  // known, and the prefix that answers is used for the question.
  EXPECT_EQ(reqs[0].method + " " + reqs[0].path, "POST /api/chat/public-api/theme/list-theme");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].path, "POST /public-api/theme/list-theme");
  EXPECT_EQ(reqs[2].method + " " + reqs[2].path, "POST /public-api/chat/send-message-sync");
  // Bodies are compared as text, so the alphabetical order of the keys is part of the expectation.
  EXPECT_EQ(reqs[1].body, R"({"filter_enable":true,"list_type":"CHAT"})");
  EXPECT_EQ(reqs[2].body, R"({"attachments":[],"message":" 最近30天营业收入是多少？ ","theme_id":"th-sales"})");

  // The map is compared as a whole, so a header that is missing or added fails the test. Names are
  // in lower case.
  std::map<std::string, std::string> common = {
      {"cookie", "uIdToken=tok-1"},           {"x-orvelle-client", "tessvar"},
      {"x-orvelle-client-version", "1.0.61"}, {"x-orvelle-command", "askvane.query"},
      {"content-type", "application/json"},
  };
  EXPECT_EQ(sentHeaders(reqs[1]), common);
  // The question carries one header more than the theme list; the rest is the same.
  common["device-id"] = "tessvar_askvane";
  EXPECT_EQ(sentHeaders(reqs[2]), common);
}

TEST_F(AskvaneCommandTest, QueryByNameListsOnceAndSendsAnEmptyMessage) {
  writeProfiles({passwordProfile()});
  serve();
  // "人力" is only part of the name 人力主题 and still selects th-hr. The message is empty but given,
  // which is allowed, unlike leaving the flag out.
  auto r = run({"askvane", "query", "--theme-name", "人力", "--message", "", "--session-id", "s-1",
                "--external-context", "{\"k\":1}"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kQueryAnswer);
  // One listing serves two purposes, finding the prefix and resolving the name.
  ASSERT_EQ(service->RequestsTo("/theme/list-theme").size(), 1u);
  auto sync = service->RequestsTo("/chat/send-message-sync");
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].path, "/api/chat/public-api/chat/send-message-sync");
  // The external context travels as a string with its quotes escaped and not as a nested object.
  EXPECT_EQ(sync[0].body,
            R"({"attachments":[],"external_context":"{\"k\":1}","message":"","session_id":"s-1","theme_id":"th-hr"})");
}

TEST_F(AskvaneCommandTest, ListThemeSendsInsightOnlyWhenGiven) {
  writeProfiles({passwordProfile()});
  serve();
  // The flag has three states: when absent, the key is left out of the body, and an explicit false
  // is sent as false.
  struct Case {
    std::vector<std::string> flags;
    std::string body;
    std::string out;
  } cases[] = {
      {{}, R"({"filter_enable":true,"list_type":"CHAT"})", kThemeTable},
      {{"--insight"},
       R"({"filter_enable":true,"is_insight":true,"list_type":"CHAT"})",
       "| theme_id | theme_name |\n| --- | --- |\n| th-sales | 经营主题 |\n"},
      {{"--insight=false"}, R"({"filter_enable":true,"is_insight":false,"list_type":"CHAT"})", kThemeTable},
  };
  for (const Case& c : cases) {
    // Each row counts its own listing, so the requests of the row before have to go.
    server.ClearRequests();
    // The stray word shows that positional arguments are ignored here too.
    std::vector<std::string> args = {"askvane", "list-theme", "ignored-word"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    auto lists = service->RequestsTo("/theme/list-theme");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].body, c.body);
    // The device header belongs to the question and must not appear on a plain listing.
    EXPECT_FALSE(lists[0].HasHeader("Device-ID"));
    EXPECT_EQ(lists[0].Header("X-Orvelle-Command"), "askvane.list-theme");
  }
}

TEST_F(AskvaneCommandTest, ThemeListsWithoutThemesFallOverAndFailWithTheLastError) {
  writeProfiles({passwordProfile()});
  fakebi::AskvaneFixtureOptions opts;
  // An answer without themes is treated like a missing prefix: the next one is tried, which makes
  // two listings.
  opts.noThemesPrefixes = {fakebi::kAskvaneChatPrefix};
  serve(opts);
  auto r = run({"askvane", "list-theme"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kThemeTable);
  EXPECT_EQ(service->RequestsTo("/theme/list-theme").size(), 2u);

  opts.noThemesPrefixes = {fakebi::kAskvaneChatPrefix, fakebi::kAskvanePublicPrefix};
  // The routes of the first serve would otherwise still be in place when the new options are
  // served.
  server.ClearRoutes();
  serve(opts);
  r = run({"askvane", "list-theme"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // With no prefix left to try, the error of the last probe becomes the command's error.
  EXPECT_EQ(r.err, "Error: retryable askvane probe response: missing themes\n");
}

TEST_F(AskvaneCommandTest, ProfilesRefusedBeforeAnyRequest) {
  // Without a kept password an expired session cannot be renewed.
  config::Profile expired = passwordProfile("tok-old");
  // Issued an hour ago, which the command already counts as expired.
  expired.IssuedAt = unixNow() - 3600;
  expired.Password = "";
  config::Profile personal = passwordProfile("pat-1");
  // Everything else matches a working password profile, so the refusal rests on the method alone.
  personal.AuthMethod = "personal_token";
  config::Profile noToken = passwordProfile("");
  // The rows cover three sources of refusal: the stored profile, the --profile choice and the
  // environment. The last two rows carry a good profile and are refused all the same, so the
  // variables are looked at even when a profile would do. With no profile at all the name in the
  // message is empty.
  struct Case {
    const char* name;
    std::vector<config::Profile> profiles;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string error;
  } cases[] = {
      {"expired password token",
       {expired},
       {},
       {},
       "uIdToken 已过期，请重新执行 auth login --profile prod 并重新提供用户名密码"},
      {"personal access token", {personal}, {}, {}, "askvane 命令暂不支持 Personal Access Token，请使用 uIdToken 登录"},
      {"no token", {noToken}, {}, {}, "uIdToken 不存在，请先执行 auth login --profile prod"},
      {"unknown profile",
       {passwordProfile()},
       {"--profile", "staging"},
       {},
       "未找到配置 'staging'，请先执行 auth login"},
      {"no profile at all", {}, {}, {}, "未找到配置 ''，请先执行 auth login"},
      {"an OAuth2 variable",
       {passwordProfile()},
       {},
       {{"TESSVAR_OAUTH2_UID", "u-1"}},
       "askvane 命令暂不支持内部 OAuth2 应用 Token"},
      {"half of the external OIDC pair",
       {passwordProfile()},
       {},
       {{"TESSVAR_OIDC_ACCESS_TOKEN", "at"}},
       "检测到 TESSVAR_OIDC_ACCESS_TOKEN，但缺少 TESSVAR_OIDC_BASE_URL"},
  };
  serve();
  bool first = true;
  for (const Case& c : cases) {
    writeProfiles(c.profiles);
    server.ClearRequests();
    // The three commands build their client alike; the first case shows it.
    std::vector<std::string> subs = {"query"};
    // Running all three for every row would repeat the same check, so the later rows use "query"
    // alone.
    if (first) subs = {"list-theme", "query", "insight"};
    first = false;
    for (const std::string& sub : subs) {
      std::vector<std::string> args = {"askvane", sub};
      // The theme and message flags are given to query and insight, so they get past their own
      // argument checks and fail on the profile.
      if (sub != "list-theme") args.insert(args.end(), {"--theme-id", "th-sales", "--message", "q"});
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      auto r = run(args, c.env);
      EXPECT_EQ(r.exitCode, 1) << c.name << " " << sub;
      // The whole of standard error is compared, so no usage text or second line may follow.
      EXPECT_EQ(r.err, "Error: " + c.error + "\n") << c.name << " " << sub;
      EXPECT_EQ(r.out, "") << c.name << " " << sub;
    }
    // Counted after the inner loop, so it covers each command run for this row.
    EXPECT_EQ(server.RequestCount(), 0u) << c.name;
  }
}

TEST_F(AskvaneCommandTest, InsightWithoutAThemeAndQueryWithoutMessageSendNothing) {
  writeProfiles({passwordProfile()});
  serve();
  auto r = run({"askvane", "insight", "--message", "为什么"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: 缺少主题选择，请传 --theme-id 或 --theme-name\n");
  EXPECT_EQ(r.out, "");
  // This one is stopped by the check for required flags, the run before by the command's own
  // check. The count at the end covers both.
  r = run({"askvane", "query", "--theme-id", "th-sales"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: required flag(s) \"message\" not set"));
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(AskvaneCommandTest, ExternalOIDCWorksWithoutAnyProfile) {
  fakebi::AskvaneFixtureOptions opts;
  // Lets a request pass only with the external token and without a cookie, so a success proves
  // which sign-in was used.
  opts.authorize = [](const fakebi::Request& r) -> std::optional<fakebi::Response> {
    if (r.Header("Authorization") == "Bearer ext-at" && !r.HasHeader("Cookie")) return std::nullopt;
    return fakebi::AskvaneEnvelope(401, "未登录", nullptr, 401);
  };
  serve(opts);
  // No profile is written; both variables together replace it. The base URL ends in a slash to
  // show that this does not spoil the request paths.
  auto r = run({"askvane", "query", "--theme-name", "经营", "--message", "q"},
               {{"TESSVAR_OIDC_BASE_URL", server.BaseURL() + "/"}, {"TESSVAR_OIDC_ACCESS_TOKEN", "ext-at"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kQueryAnswer);
  auto sync = service->RequestsTo("/chat/send-message-sync");
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_THAT(sync[0].body, HasSubstr(R"("theme_id":"th-sales")"));
  // Signing in through the environment must not leave a config file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.Join("config.json")));
}

}  // namespace
}  // namespace tessvar::askvane_e2e
