// insight page and insight card end to end: presets, the local pre-checks,
// the generate body, printing and the classified generate failures.
#include "commands/insight/fixture.h"

namespace tessvar::insighttest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs insight page and insight card against the fake server and compares the output, the request
// log and the body of the generate call. Both commands read the page first and post to their
// generate path once the pre-check has passed, so a refused run shows by what is absent from the
// log. server_.Route replaces the fixture's answer for one path until it is routed again, which
// lets a case break one step and leave the others working.
const std::string kPageGenerate = "/api/page/pg-insight/intelligent-insight/generate";
const std::string kCardGenerate = "/api/card/cd-insight/intelligent-insight/generate";

TEST_F(InsightE2E, PageChecksThenGeneratesWithTheRequestedPresets) {
  // A selector is split at its first "=": cd-region=a=b=c gives the id cd-region and the value
  // a=b=c. Both halves are trimmed, as in " cd-city = 上海 ". The blank --analysis-name counts as
  // not given, or it would clash with --analysis-id.
  auto r = Run({"insight", "page", " pg-insight ", "--selector", "cd-region=a=b=c", "--selector", " cd-city = 上海 ",
                "--selector", "cd-region=华东,华北", "--selector", "cd-dup=x", "--analysis-id", " an-region ",
                "--analysis-name", "  ", "--locale", " zh-CN "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string(fakebi::kInsightPageContent) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(Sent(), ElementsAre("GET /api/page/pg-insight", "GET /api/prompt-setting/PAGE/pg-insight",
                                  "POST " + kPageGenerate));
  // Values of one selector gather in the order given; the selector first
  // named first; a value keeps its own "=" and commas.
  EXPECT_EQ(BodyOf("POST", kPageGenerate),
            R"({"stream":false,"selectorValues":[{"selectorId":"cd-region","defaultValue":["a=b=c","华东,华北"]},)"
            R"({"selectorId":"cd-city","defaultValue":["上海"]},{"selectorId":"cd-dup","defaultValue":["x"]}],)"
            R"("analysisId":"an-region","locale":"zh-CN"})");
}

TEST_F(InsightE2E, PageWithoutOptionsSendsOnlyStreamAndMayPickAnAnalysisByName) {
  auto r = Run({"insight", "page", "pg-plain"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Options that were not given leave no key behind, not even an empty selectorValues.
  EXPECT_EQ(BodyOf("POST", "/api/page/pg-plain/intelligent-insight/generate"), R"({"stream":false})");

  server_.ClearRequests();
  r = Run({"insight", "page", "pg-insight", "--analysis-name", "销售趋势"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The name is sent as given and is not turned into an analysisId.
  EXPECT_EQ(BodyOf("POST", kPageGenerate), R"({"stream":false,"analysisName":"销售趋势"})");
}

TEST_F(InsightE2E, BadOptionsAndIdsAreRefusedBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string badSelector = "，格式应为 <selector_id>=<value>";
  // Three ways to spoil a selector: no "=" at all, a blank id and a blank value. The message
  // quotes the argument untrimmed, and a good selector before it does not save the run. A bad page
  // id is reported under the pre-check prefix, a bad card id without it.
  const std::vector<Case> cases = {
      {{"insight", "page", "pg-insight", "--selector", "a"}, "无效的 --selector \"a\"" + badSelector},
      {{"insight", "page", "pg-insight", "--selector", "cd-region=1", "--selector", " =x"},
       "无效的 --selector \" =x\"" + badSelector},
      {{"insight", "card", "cd-insight", "--page-id", "pg-insight", "--selector", "a= "},
       "无效的 --selector \"a= \"" + badSelector},
      {{"insight", "page", "pg-insight", "--analysis-id", "an-trend", "--analysis-name", "销售趋势"},
       "--analysis-id 和 --analysis-name 不能同时使用"},
      {{"insight", "page", " "}, "仪表板洞察预检失败: 页面 ID 不能为空"},
      {{"insight", "page", "."}, "仪表板洞察预检失败: 无效的资源 ID: \".\""},
      {{"insight", "card", "cd-insight", "--page-id", ".."}, "卡片洞察预检失败: 无效的资源 ID: \"..\""},
      {{"insight", "card", " ", "--page-id", "pg-insight"}, "卡片 ID 不能为空"},
      {{"insight", "card", "..", "--page-id", "pg-insight"}, "无效的资源 ID: \"..\""},
      {{"insight", "inspect", "."}, "仪表板洞察检查失败: 无效的资源 ID: \".\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ExpectFailure(Run(c.args), c.error);
  }
  // Read once after the loop: the log was not cleared in between, so it covers the cases together.
  EXPECT_THAT(Sent(), ElementsAre());

  auto r = Run({"insight", "card", "cd-insight"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("required flag(s) \"page-id\" not set"));
  EXPECT_THAT(Sent(), ElementsAre());
}

TEST_F(InsightE2E, FailedPrechecksNameWhatFailedAndGenerateNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    bool settingsRead;
  };
  // What the page answer can decide comes first: a wrong pgType, card or selector fails after one
  // request. Whether insight is on and whether the analysis exists need the settings, hence true.
  // For insight card the flag is false throughout, as that command does not read them.
  const std::vector<Case> cases = {
      {{"insight", "page", "pg-screen"},
       "仪表板洞察预检失败: 页面 \"pg-screen\" 不支持智能洞察：仅支持 pgType=PAGE，当前 pgType=DATA_SCREEN",
       false},
      {{"insight", "page", "pg-bare"}, "仪表板洞察预检失败: 仪表板 \"pg-bare\" 未开启智能洞察", true},
      {{"insight", "page", "pg-off"}, "仪表板洞察预检失败: 仪表板 \"pg-off\" 未开启智能洞察", true},
      {{"insight", "page", "pg-insight", "--analysis-id", "an-x"},
       "仪表板洞察预检失败: 仪表板 \"pg-insight\" 中不存在 analysisId=\"an-x\"",
       true},
      {{"insight", "page", "pg-insight", "--analysis-name", "区域"},
       "仪表板洞察预检失败: 仪表板 \"pg-insight\" 中不存在 analysisName=\"区域\"",
       true},
      {{"insight", "page", "pg-insight", "--selector", "cd-chart=1"},
       "仪表板洞察预检失败: 卡片 \"cd-chart\" 不是页面筛选器（cdType=CHART）",
       false},
      {{"insight", "page", "pg-insight", "--selector", "cd-nope=1"},
       "仪表板洞察预检失败: 仪表板 \"pg-insight\" 中不存在筛选器 \"cd-nope\"",
       false},
      {{"insight", "card", "cd-x", "--page-id", "pg-insight"},
       "卡片洞察预检失败: 仪表板 \"pg-insight\" 中不存在或当前用户不可见卡片 \"cd-x\"，请确认 --page-id 与 cdId 匹配",
       false},
      {{"insight", "card", "cd-chart", "--page-id", "pg-insight"},
       "卡片洞察预检失败: 卡片 \"cd-chart\" 不是智能洞察卡片：仅支持 cdType=INTELLIGENT_INSIGHT，当前 cdType=CHART",
       false},
      {{"insight", "card", "cd-insight", "--page-id", "pg-insight", "--selector", "cd-insight=1"},
       "卡片洞察预检失败: 卡片 \"cd-insight\" 不是页面筛选器（cdType=INTELLIGENT_INSIGHT）",
       false},
      {{"insight", "card", "cd-insight", "--page-id", "pg-screen"},
       "卡片洞察预检失败: 页面 \"pg-screen\" 不支持智能洞察：仅支持 pgType=PAGE，当前 pgType=DATA_SCREEN",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The count below is per case, so the requests of the case before must go.
    server_.ClearRequests();
    ExpectFailure(Run(c.args), c.error);
    const std::vector<std::string> sent = Sent();
    // Stops here on an empty log, where sent[0] would read past the end.
    ASSERT_FALSE(sent.empty());
    EXPECT_THAT(sent[0], StartsWith("GET /api/page/"));
    EXPECT_EQ(sent.size(), c.settingsRead ? 2u : 1u) << "nothing generated, settings read only by page";
  }
}

TEST_F(InsightE2E, ReadFailuresKeepTheirOwnTextInsideThePrecheck) {
  auto r = Run({"insight", "page", "pg-missing"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: 仪表板洞察预检失败: 读取仪表板 \"pg-missing\" 失败: API 404 Not Found "
                               "(GET /api/page/pg-missing): message=no route for GET /api/page/pg-missing\n"));
  // The advice to upgrade (升级) belongs to a 404 from the generate path; a 404 on reading the page
  // must not be taken for a missing endpoint.
  EXPECT_THAT(r.err, Not(HasSubstr("升级")));

  // A page whose answer has no cards, and one that is not JSON at all.
  server_.Route("GET", "/api/page/pg-insight", fakebi::JSON(R"({"response":{"pgType":"PAGE","cards":{}}})"));
  // cards is there but is an object, which is treated like a missing one.
  ExpectFailure(Run({"insight", "page", "pg-insight"}), "仪表板洞察预检失败: 仪表板 \"pg-insight\" 响应中缺少 cards");
  server_.Route("GET", "/api/page/pg-insight", fakebi::Text("<html>"));
  // The new route has taken the place of the one set above. The card command reports the same page
  // read under its own prefix.
  ExpectFailure(Run({"insight", "card", "cd-insight", "--page-id", "pg-insight"}),
                "卡片洞察预检失败: 解析仪表板 \"pg-insight\" 响应失败: 无法解析 JSON 响应");
}

TEST_F(InsightE2E, CardSendsThePageAndNeverReadsTheSettings) {
  auto r = Run({"insight", "card", " cd-insight ", "--page-id", " pg-insight ", "--selector", "cd-region=华东",
                "--locale", "en-US"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string(fakebi::kInsightCardContent) + "\n");
  // The path names just the card, so the page id has to travel in the body.
  EXPECT_EQ(
      BodyOf("POST", kCardGenerate),
      R"({"stream":false,"pgId":"pg-insight","selectorValues":[{"selectorId":"cd-region","defaultValue":["华东"]}],)"
      R"("locale":"en-US"})");

  // Insight switched off on the page does not stop a card.
  server_.ClearRequests();
  r = Run({"insight", "card", "cd-off-insight", "--page-id", "pg-off"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The same page makes insight page fail. No prompt-setting request stands between these two, so
  // the card run does not look at the switch.
  EXPECT_THAT(Sent(),
              ElementsAre("GET /api/page/pg-off", "POST /api/card/cd-off-insight/intelligent-insight/generate"));
}

TEST_F(InsightE2E, GenerateFailuresAreClassified) {
  struct Case {
    std::string kind;  // "page" or "card"
    fakebi::Response answer;
    std::string message;  // the text before the cause
  };
  // The endpoint is quoted as a template, with {pgId} left as it is; the real id stands in the
  // brackets before it.
  const std::string pageUpgrade =
      "生成仪表板洞察失败（pgId=\"pg-insight\"）：当前 BI 不支持仪表板智能洞察生成接口 "
      "/api/page/{pgId}/intelligent-insight/generate，请升级 BI 后重试: API 405";
  const std::string cardUpgrade =
      "生成卡片洞察失败（cdId=\"cd-insight\", pgId=\"pg-insight\"）：当前 BI 不支持卡片智能洞察生成接口 "
      "/api/card/{cdId}/intelligent-insight/generate，请升级 BI 后重试: API 404";
  // 405 for the page and 404 for the card are read as an endpoint the server does not have. For
  // 403 the business status decides: 1030 asks for a PAT login, while 1031 gets the plain message
  // with the ids and the cause, as does 500.
  const std::vector<Case> cases = {
      {"page", fakebi::ErrorBody(405, 405, "Method Not Allowed"), pageUpgrade},
      {"card", fakebi::ErrorBody(404, 404, "no handler"), cardUpgrade},
      {"page", fakebi::ErrorBody(403, 1030, "需要 PAT"),
       "生成仪表板洞察失败（pgId=\"pg-insight\"）：服务端要求使用 Personal Access Token (PAT)（HTTP 403，业务状态 "
       "1030），"
       "请使用 PAT 登录后重试: API 403"},
      {"card", fakebi::ErrorBody(403, 1031, "无权限"),
       "生成卡片洞察失败（cdId=\"cd-insight\", pgId=\"pg-insight\"）: API 403"},
      {"page", fakebi::ErrorBody(500, 500, "渲染失败"), "生成仪表板洞察失败（pgId=\"pg-insight\"）: API 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const bool page = c.kind == "page";
    // Replaces the generate answer alone, so the pre-check still passes and the failure comes from
    // the POST.
    server_.Route("POST", page ? kPageGenerate : kCardGenerate, c.answer);
    auto r = page ? Run({"insight", "page", "pg-insight"})
                  : Run({"insight", "card", "cd-insight", "--page-id", "pg-insight"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("Error: " + c.message));
    EXPECT_THAT(r.err, HasSubstr("(POST /api/")) << "the cause is kept";
  }
}

TEST_F(InsightE2E, AnswersWithoutTextArePrintedAsJSONAndRawIsByteForByte) {
  // An empty choices list has no text to print, so the whole answer is shown, response wrapper
  // included.
  const std::string empty = R"({"response":{"choices":[],"usage":{"tokens":3}}})";
  server_.Route("POST", kPageGenerate, fakebi::JSON(empty));
  auto r = Run({"insight", "page", "pg-insight"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"response\": {\n    \"choices\": [],\n    \"usage\": {\n      \"tokens\": 3\n    }\n  }\n}\n");

  // The content is a number and so does not count as text; this answer also comes without the
  // response wrapper.
  const std::string noText = R"({"choices":[{"message":{"content":7}}]})";
  server_.Route("POST", kCardGenerate, fakebi::JSON(noText));
  r = Run({"insight", "card", "cd-insight", "--page-id", "pg-insight"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"choices\": [\n    {\n      \"message\": {\n        \"content\": 7\n      }\n    }\n  ]\n}\n");

  const std::string spaced = "{ \"response\" : {\"choices\":[{\"message\":{\"content\":\"a\\u003cb\"}}]} }";
  server_.Route("POST", kPageGenerate, fakebi::JSON(spaced));
  r = Run({"insight", "page", "pg-insight", "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, spaced + "\n");
  r = Run({"insight", "page", "pg-insight"});
  EXPECT_EQ(r.out, "a<b\n");
}

TEST_F(InsightE2E, IdsTravelAsOnePathSegment) {
  auto r = Run({"insight", "page", "a/b c"});
  EXPECT_EQ(r.exitCode, 1);
  // Sent() shows the target still encoded: "/" became %2F and the blank %20. A bare "/" would
  // split the id into two path segments and ask for a different resource. The error text keeps the
  // id as typed.
  EXPECT_THAT(Sent(), ElementsAre("GET /api/page/a%2Fb%20c"));
  EXPECT_THAT(r.err, HasSubstr("读取仪表板 \"a/b c\" 失败"));
}

}  // namespace
}  // namespace tessvar::insighttest
