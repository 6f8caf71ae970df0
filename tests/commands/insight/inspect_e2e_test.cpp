// insight inspect end to end: the switch, the analyses and the LLM
// configuration (the page's own or the insight feature's default).
#include "commands/insight/fixture.h"

namespace tessvar::insighttest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs insight inspect against the fake server and checks the printed text and, in several tests,
// which requests were made and in what order. The LLM configuration comes from up to three reads:
// the page's own resource, the feature defaults, then the configuration list. An own id ends the
// search at the first read, a missing default id at the second. These paths serve both to replace
// the server's answers before a run and to check the requests after it.
const std::string kResource = "/api/llm-config/resource/pg-insight";
const std::string kDefaults = "/api/llm-config/feature-default/list";
const std::string kList = "/api/llm-config/list";

// The id is given with blanks around it; both the printed page ID and the request paths must show
// it trimmed.
TEST_F(InsightE2E, InspectShowsThePagesOwnConfiguration) {
  auto r = Run({"insight", "inspect", " pg-insight "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "# 仪表板智能洞察配置\n\n"
            "- 页面 ID: pg-insight\n"
            "- 页面类型: PAGE\n"
            "- 已开启: true\n"
            "- LLM 配置: 专属模型\n"
            "- LLM 配置 ID: llm-own\n"
            "- LLM 配置名称: 专属模型\n"
            "\n## 分析思路\n"
            "\n- ID: an-trend\n  名称: 销售趋势\n"
            "\n- ID: an-region\n  名称: 区域对比\n");
  // The page has a configuration id of its own, so neither the feature defaults nor the list is
  // read.
  EXPECT_THAT(Sent(),
              ElementsAre("GET /api/page/pg-insight", "GET /api/prompt-setting/PAGE/pg-insight", "GET " + kResource));
}

// A switched-off page is not a failure: the run still exits with 0, resolves the configuration and
// prints 无 for the empty analysis list.
TEST_F(InsightE2E, InspectShowsADisabledPageWithTheDefaultConfiguration) {
  auto r = Run({"insight", "inspect", "pg-off"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "# 仪表板智能洞察配置\n\n"
            "- 页面 ID: pg-off\n"
            "- 页面类型: PAGE\n"
            "- 已开启: false\n"
            "- LLM 配置: 跟随系统默认（洞察模型）\n"
            "- LLM 配置 ID: llm-insight\n"
            "- LLM 配置名称: 洞察模型\n"
            "\n## 分析思路\n"
            "\n- 无\n");
  EXPECT_THAT(Sent(), ElementsAre("GET /api/page/pg-off", "GET /api/prompt-setting/PAGE/pg-off",
                                  "GET /api/llm-config/resource/pg-off", "GET " + kDefaults, "GET " + kList));
}

TEST_F(InsightE2E, InspectRawWritesTheRecordInItsOwnKeyOrder) {
  auto r = Run({"insight", "inspect", "pg-plain", "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Comparing the whole text, not parsed JSON, pins the key order, the two-space indent and the
  // closing newline.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"pageId\": \"pg-plain\",\n"
            "  \"pageType\": \"PAGE\",\n"
            "  \"promptSetting\": {\n"
            "    \"enabled\": true,\n"
            "    \"analysis\": []\n"
            "  },\n"
            "  \"llmConfig\": {\n"
            "    \"llmConfigId\": \"llm-insight\",\n"
            "    \"name\": \"洞察模型\",\n"
            "    \"followSystemDefault\": true,\n"
            "    \"displayName\": \"跟随系统默认（洞察模型）\"\n"
            "  }\n"
            "}\n");

  r = Run({"insight", "inspect", "pg-insight", "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("\"analysis\": [\n      {\n        \"id\": \"an-trend\",\n        \"name\": \"销售趋势\"\n"));
}

// The three LLM configuration lines (and the id line when there is an id)
// for the answers of the three configuration reads.
TEST_F(InsightE2E, InspectResolvesTheConfigurationFromTheThreeReads) {
  struct Case {
    const char* name;
    std::string resource;                 // answer of the page's configuration
    std::optional<std::string> defaults;  // answer of the feature defaults (fixture's when absent)
    std::optional<std::string> list;      // answer of the configuration list (fixture's when absent)
    // Each expected line ends with a newline, because the check joins this text between the switch
    // line and the analysis heading.
    std::string lines;
    std::vector<std::string> asked;  // the configuration reads made, in order
  };
  const std::string insightDefault =
      "- LLM 配置: 跟随系统默认（洞察模型）\n- LLM 配置 ID: llm-insight\n- LLM 配置名称: 洞察模型\n";
  const std::vector<std::string> all = {kResource, kDefaults, kList};
  // A blank id, the id "default" and a null answer all mean that the page has no configuration of
  // its own. In the first case the default id is llm-insight but the list holds only llm-chat, so
  // the name falls back to the page's X. When the list does hold the id with a blank name, that
  // entry still wins and prints 未设置, not 页面的. Of two entries for the feature the first is used,
  // matched without regard to case or outer blanks. Without a default id the list is not read.
  const std::vector<Case> cases = {
      {"default id, absent from the list", R"({"llmConfigId":"default","name":"X"})", std::nullopt,
       R"({"response":[{"llmConfigId":"llm-chat","name":"对话模型"}]})",
       "- LLM 配置: 跟随系统默认（X）\n- LLM 配置 ID: llm-insight\n- LLM 配置名称: X\n", all},
      {"own id in blanks without a name",
       R"({"data":{"llmConfigId":"  llm-9  "}})",
       std::nullopt,
       std::nullopt,
       "- LLM 配置: 未设置\n- LLM 配置 ID: llm-9\n- LLM 配置名称: 未设置\n",
       {kResource}},
      {"feature code in capitals and blanks", R"({"response":null})",
       R"([{"featureCode":" INTELLIGENT_Insight ","llmConfigId":" llm-insight "},)"
       R"({"featureCode":"intelligent_insight","llmConfigId":"llm-chat"}])",
       std::nullopt, insightDefault, all},
      {"default found with a blank name", R"({"response":{"llmConfigId":"","name":"页面的"}})", std::nullopt,
       R"({"data":[{"llmConfigId":" llm-insight ","name":"  "}]})",
       "- LLM 配置: 跟随系统默认（未设置）\n- LLM 配置 ID: llm-insight\n- LLM 配置名称: 未设置\n", all},
      {"data null", R"({"data":null})", std::nullopt, std::nullopt, insightDefault, all},
      {"empty body", "", std::nullopt, std::nullopt, insightDefault, all},
      {"the text null inside a JSON string", R"("null")", std::nullopt, std::nullopt, insightDefault, all},
      {"no default for insight",
       R"({"response":null})",
       R"({"response":[{"featureCode":"chat","llmConfigId":"llm-chat"},{"featureCode":"intelligent_insight"}]})",
       std::nullopt,
       "- LLM 配置: 跟随系统默认（未设置）\n- LLM 配置名称: 未设置\n",
       {kResource, kDefaults}},
      {"no feature defaults at all",
       R"({"response":null})",
       "null",
       std::nullopt,
       "- LLM 配置: 跟随系统默认（未设置）\n- LLM 配置名称: 未设置\n",
       {kResource, kDefaults}},
  };
  // With this line in front and the heading behind, the match leaves no room for an extra line,
  // such as an id line where none is due.
  const std::string head = "- 已开启: true\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Route("GET", kResource, fakebi::JSON(c.resource));
    if (c.defaults) server_.Route("GET", kDefaults, fakebi::JSON(*c.defaults));
    if (c.list) server_.Route("GET", kList, fakebi::JSON(*c.list));
    server_.ClearRequests();
    auto r = Run({"insight", "inspect", "pg-insight"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(head + c.lines + "\n## 分析思路\n"));
    std::vector<std::string> asked;
    for (const auto& req : server_.Requests()) {
      if (req.path.rfind("/api/llm-config/", 0) == 0) asked.push_back(req.path);
    }
    EXPECT_EQ(asked, c.asked);
    // Back to the fixture's answers.
    server_.Route("GET", kDefaults,
                  fakebi::JSON(R"({"response":[{"featureCode":"chat","llmConfigId":"llm-chat"},)"
                               R"({"featureCode":"intelligent_insight","llmConfigId":"llm-insight"}]})"));
    // Without this the first case's list, which lacks llm-insight, would carry over and the third
    // case would no longer find the name 洞察模型.
    server_.Route("GET", kList, fakebi::JSON(R"({"response":[{"llmConfigId":"llm-insight","name":"洞察模型"}]})"));
  }
}

TEST_F(InsightE2E, InspectFailuresNameTheirStep) {
  ExpectFailure(Run({"insight", "inspect", "pg-screen"}),
                "仪表板洞察检查失败: 页面 \"pg-screen\" 不支持智能洞察：仅支持 pgType=PAGE，当前 pgType=DATA_SCREEN");
  EXPECT_FALSE(Asked("GET", "/api/prompt-setting/PAGE/pg-screen"));

  // A numeric id is a parsing failure, not an absent id, so the run must not slip to the default.
  // The text after the last colon is not compared.
  server_.Route("GET", kResource, fakebi::JSON(R"({"response":{"llmConfigId":5}})"));
  auto r = Run({"insight", "inspect", "pg-insight"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: 仪表板洞察检查失败: 解析仪表板 \"pg-insight\" 的 LLM 配置失败: "));
  EXPECT_EQ(r.out, "");

  server_.Route("GET", kResource, fakebi::JSON(R"({"response":[]})"));
  r = Run({"insight", "inspect", "pg-insight"});
  EXPECT_THAT(r.err, HasSubstr("Error: 仪表板洞察检查失败: 解析仪表板 \"pg-insight\" 的 LLM 配置失败: "));

  // The array answer set above stays on pg-insight's path; pg-off has its own path, so this run
  // gets as far as the list, where an object stands in place of the array.
  server_.Route("GET", kList, fakebi::JSON(R"({"response":{"llmConfigId":"llm-insight"}})"));
  r = Run({"insight", "inspect", "pg-off"});
  EXPECT_THAT(r.err, HasSubstr("Error: 仪表板洞察检查失败: 解析仪表板 \"pg-off\" 的 LLM 配置列表失败: "));

  // A missing configuration endpoint fails; it does not fall back to the default.
  server_.Route("GET", kResource, fakebi::ErrorBody(404, 404, "not found"));
  // The pg-off run read the defaults, so its requests must be dropped or the last check would find
  // that read.
  server_.ClearRequests();
  r = Run({"insight", "inspect", "pg-insight"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: 仪表板洞察检查失败: 读取仪表板 \"pg-insight\" 的 LLM 配置失败: API 404"));
  EXPECT_FALSE(Asked("GET", kDefaults));
}

}  // namespace
}  // namespace tessvar::insighttest
