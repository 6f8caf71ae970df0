// The downstream check against the fake server, in process, so that its
// limits can be made short.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "apiclient/api_error.h"
#include "commands/command_layer_fixture.h"
#include "commands/ds/downstream.h"
#include "commands/root.h"
#include "fakebi/datasets.h"
#include "fakebi/dsbrowse.h"
#include "support/json.h"

namespace tessvar::commands::ds {
namespace {

using support::Json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the downstream check in process against the fake server and compares its report, its error
// texts and the requests it sends. SetUp stores a profile, loads the browse fixtures and builds
// the client; lineageOf then makes the input and validate hands it to the check, with shorter
// limits where a test needs them. The server's request log is shared by all steps of a test, so a
// step that compares the total count clears it first.
class DownstreamValidation : public commandtest::CommandLayerTest {
 protected:
  void SetUp() override {
    CommandLayerTest::SetUp();
    Store("prod", "password", "tok-1");
    fakebi::DatasetBrowseFixtureOptions options;
    // The slow resource's 1500 ms lies above the short limits in TimeOuts (300 and 200 ms) and
    // below the long ones (10000 and 60000 ms), so that only the limit under test can run out.
    options.slowMs = 1500;
    fakebi::AddDatasetBrowseFixtures(server_, options);
    auto client = getAPIClient(ctx_);
    // A fatal failure in SetUp keeps gtest from running the test body, so no test dereferences
    // client_ while it is still null.
    ASSERT_TRUE(client.ok()) << client.error().Message();
    client_ = *client;
  }

  // Names are derived from the id ("dv-page" gets "n-dv-page") and the order of the items is kept.
  // Malformed items cannot be made here; tests that need them write the JSON themselves.
  static Json lineageOf(const std::vector<std::pair<std::string, std::string>>& items) {
    Json downstream = Json::array();
    for (const auto& [id, type] : items) downstream.push_back({{"id", id}, {"name", "n-" + id}, {"type", type}});
    return Json{{"upstream", Json::array()}, {"downstream", downstream}};
  }

  support::Result<DownstreamValidationReport> validate(const Json& lineage, DownstreamValidationLimits limits = {}) {
    return validateDatasetDownstream(*client_, lineage, limits);
  }

  // Made from a raw pointer to globals_, a base class member, which is therefore constructed
  // before ctx_ and destroyed after it.
  Context ctx_ = NewContext(globals_.get());
  std::shared_ptr<apiclient::Client> client_;
};

// Seven items give checked 6, made of 4 valid and 2 not found; the unsupported one is counted
// apart from them. One item of either bad kind is a finding, so the run still succeeds.
TEST_F(DownstreamValidation, EveryOutcomeInLineageOrder) {
  auto report = validate(lineageOf({{"dv-page", "DATA_ANALYSIS_PAGE"},
                                    {"dv-etlset", "DATA_SET_ETL"},
                                    {"dv-fusion", "DATA_FUSION"},
                                    {"dv-flow", "DATA_PROCESS_ETL"},
                                    {"dv-card", "BI_CARD_TABLE"},
                                    {"dv-gone", "CARD"},
                                    {"dv-deleted", "DATA_ANALYSIS_PAGE"}}));
  ASSERT_TRUE(report.ok()) << report.error().Message();
  // The comparison is on the written text, so the member order of the report is fixed too. The
  // unsupported item has no endpoint member, because nothing was asked for it.
  EXPECT_EQ(
      support::WriteJson(report->ToJson()),
      R"({"complete":false,"allValid":false,"checked":6,"valid":4,"notFound":2,"unsupported":1,"items":[)"
      R"({"id":"dv-page","name":"n-dv-page","type":"DATA_ANALYSIS_PAGE","status":"valid","endpoint":"/api/page/dv-page"},)"
      R"({"id":"dv-etlset","name":"n-dv-etlset","type":"DATA_SET_ETL","status":"valid","endpoint":"/api/data-source/dv-etlset"},)"
      R"({"id":"dv-fusion","name":"n-dv-fusion","type":"DATA_FUSION","status":"unsupported"},)"
      R"({"id":"dv-flow","name":"n-dv-flow","type":"DATA_PROCESS_ETL","status":"valid","endpoint":"/api/etl/dv-flow"},)"
      R"({"id":"dv-card","name":"n-dv-card","type":"BI_CARD_TABLE","status":"valid","endpoint":"/api/card/dv-card"},)"
      R"({"id":"dv-gone","name":"n-dv-gone","type":"CARD","status":"not_found","endpoint":"/api/card/dv-gone"},)"
      R"({"id":"dv-deleted","name":"n-dv-deleted","type":"DATA_ANALYSIS_PAGE","status":"not_found","endpoint":"/api/page/dv-deleted"}]})");
  std::vector<std::string> targets;
  for (const auto& r : server_.Requests()) {
    // Keeps the detail requests alone; profile lookups are no part of the check.
    if (r.method == "GET" && r.target.rfind("/api/", 0) == 0 && r.target != "/api/user/profile")
      targets.push_back(r.target);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/page/dv-page", "/api/data-source/dv-etlset", "/api/etl/dv-flow",
                                               "/api/card/dv-card", "/api/card/dv-gone", "/api/page/dv-deleted"}))
      << "one request per supported item, none for the unsupported one";
}

// With nothing to check, complete and allValid both hold, and the table is rendered as its two
// header lines without rows. The input has no upstream member, which the check does not need.
TEST_F(DownstreamValidation, EmptyListAndNamesLeftOut) {
  auto empty = validate(Json{{"downstream", Json::array()}});
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ(support::WriteJson(empty->ToJson()),
            R"({"complete":true,"allValid":true,"checked":0,"valid":0,"notFound":0,"unsupported":0,"items":[]})");
  EXPECT_EQ(renderDownstreamValidation(*empty),
            "\n## 下游有效性验证\n\n- 完整性: 完整\n- 全部有效: 是\n- 已检查: 0；有效: 0；不存在: 0；不支持: 0\n\n"
            "| 状态 | 类型 | 名称 | ID |\n|---|---|---|---|\n");

  // A name that is no text is left out of the item instead of failing it, unlike a bad id or type.
  auto unnamed = validate(Json::parse(R"({"downstream":[{"id":"dv-page","name":7,"type":"DATA_ANALYSIS_PAGE"}]})"));
  ASSERT_TRUE(unnamed.ok()) << unnamed.error().Message();
  EXPECT_EQ(support::WriteJson(unnamed->ToJson()["items"][0]),
            R"({"id":"dv-page","type":"DATA_ANALYSIS_PAGE","status":"valid","endpoint":"/api/page/dv-page"})");
}

TEST_F(DownstreamValidation, FailuresEndTheRunBeforeOrAtTheirItem) {
  // One more than the limit of 100. The expected request count of 0 shows that the size is checked
  // before the first item is read, although each item is valid by itself.
  std::vector<Json> over(101, Json{{"id", "dv-page"}, {"type", "DATA_ANALYSIS_PAGE"}});
  struct Case {
    Json lineage;
    std::string want;
    size_t requests;  // detail requests sent before the failure
  };
  // Items are examined one at a time as the run reaches them: the text "x" at index 1 is reported
  // only after index 0 was fetched, hence 1 request. An id of "." or ".." is refused before its
  // own request, so ".." in second place also leaves 1, and "." in first place leaves 0.
  const Case cases[] = {
      {Json{{"upstream", Json::array()}}, "血缘响应缺少 downstream 字段", 0},
      {Json{{"downstream", Json::object()}}, "血缘响应 downstream 字段类型无效", 0},
      {Json{{"downstream", over}}, "下游资源数 101 超过单次验证上限 100，请缩小范围后重试", 0},
      {Json::parse(R"({"downstream":[{"id":"dv-page","type":"DATA_ANALYSIS_PAGE"},"x"]})"), "downstream[1] 类型无效",
       1},
      {Json::parse(R"({"downstream":[{"id":" ","type":"CARD"}]})"), "downstream[0] 缺少有效的 id 或 type", 0},
      {Json::parse(R"({"downstream":[{"id":"a","type":5}]})"), "downstream[0] 缺少有效的 id 或 type", 0},
      {lineageOf({{"dv-other", "DATA_ANALYSIS_PAGE"}}),
       "验证下游资源 dv-other (DATA_ANALYSIS_PAGE) 失败: 详情响应 pgId=\"dv-another\"，与请求 ID \"dv-other\" 不一致",
       1},
      {lineageOf({{"dv-numeric", "DATA_ANALYSIS_PAGE"}}),
       "验证下游资源 dv-numeric (DATA_ANALYSIS_PAGE) 失败: 详情响应字段 pgId 类型无效", 1},
      {lineageOf({{"dv-empty-id", "DATA_ANALYSIS_PAGE"}}),
       "验证下游资源 dv-empty-id (DATA_ANALYSIS_PAGE) 失败: 详情响应字段 pgId 类型无效", 1},
      {lineageOf({{"dv-noid", "DATA_ANALYSIS_PAGE"}}),
       "验证下游资源 dv-noid (DATA_ANALYSIS_PAGE) 失败: 详情响应缺少 pgId", 1},
      {lineageOf({{"dv-page", "DATA_ANALYSIS_PAGE"}, {"..", "CARD"}, {"dv-card", "CARD"}}),
       "验证下游资源 .. (CARD) 失败: 无效的资源 ID: \"..\"", 1},
      {lineageOf({{".", "DATA_SET"}}), "验证下游资源 . (DATA_SET) 失败: 无效的资源 ID: \".\"", 0},
  };
  for (const Case& c : cases) {
    // The count compared below belongs to this case alone only if the log starts empty.
    server_.ClearRequests();
    auto report = validate(c.lineage);
    ASSERT_FALSE(report.ok()) << c.want;
    EXPECT_EQ(report.error().Message(), c.want);
    EXPECT_EQ(server_.RequestCount(), c.requests) << c.want;
  }

  // A 500 ends the run even after items were found; the cause stays reachable.
  server_.ClearRequests();
  auto broken = validate(lineageOf({{"dv-page", "DATA_ANALYSIS_PAGE"}, {"dv-broken", "CARD"}, {"dv-card", "CARD"}}));
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error().Message(), StartsWith("验证下游资源 dv-broken (CARD) 失败: API 500"));
  EXPECT_THAT(broken.error().Message(), HasSubstr("服务内部错误"));
  // The message is wrapped with the item's id and type, yet the status code can still be read from
  // the error.
  EXPECT_TRUE(apiclient::IsStatusCode(broken.error(), 500));
  EXPECT_EQ(server_.RequestCount(), 2u) << "nothing after the failed item";
}

TEST_F(DownstreamValidation, IdsGoAsOneEscapedSegment) {
  // The answer carries the id unescaped, since the check compares it with the id from the lineage
  // and not with the path. In the path the blank becomes %20 and the slash %2F; a bare slash would
  // split the id into two segments.
  server_.Route("GET", "/api/card/{id}", fakebi::JSON(R"({"cdId":"a b/c"})"));
  auto report = validate(lineageOf({{"a b/c", "CARD"}}));
  ASSERT_TRUE(report.ok()) << report.error().Message();
  EXPECT_EQ(report->Items[0].Endpoint, "/api/card/a%20b%2Fc");
  EXPECT_EQ(server_.Requests().back().target, "/api/card/a%20b%2Fc");
}

TEST_F(DownstreamValidation, TimeOuts) {
  using std::chrono::milliseconds;
  // The run's limit passes while the slow resource is being read.
  auto run = validate(lineageOf({{"dv-page", "DATA_ANALYSIS_PAGE"}, {"dv-slow", "DATA_ANALYSIS_PAGE"}}),
                      {.run = milliseconds(300), .request = milliseconds(10000)});
  // The run's limit of 300 ms ends before the 1500 ms answer, while the request's 10 s would have
  // allowed it. The message names the total limit and no item.
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().Message(), "验证下游资源超时（总超时 300ms）");

  // A request's own limit is an ordinary failure of that item.
  auto one = validate(lineageOf({{"dv-slow", "DATA_ANALYSIS_PAGE"}}),
                      {.run = milliseconds(60000), .request = milliseconds(200)});
  // Here the limits are the other way round: the request stops at 200 ms with most of the run's 60
  // s left, so the error names the item.
  ASSERT_FALSE(one.ok());
  EXPECT_THAT(one.error().Message(), StartsWith("验证下游资源 dv-slow (DATA_ANALYSIS_PAGE) 失败: "));
  EXPECT_THAT(one.error().Message(), HasSubstr("deadline exceeded"));

  // A run whose limit has passed before an item sends nothing for it.
  server_.ClearRequests();
  // The first item needs no request in any case; the second would, so the count of 0 shows that
  // the spent limit stopped it.
  auto spent = validate(lineageOf({{"dv-fusion", "DATA_FUSION"}, {"dv-page", "DATA_ANALYSIS_PAGE"}}),
                        {.run = milliseconds(0), .request = milliseconds(10000)});
  ASSERT_FALSE(spent.ok());
  EXPECT_EQ(spent.error().Message(), "验证下游资源超时（总超时 0s）");
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessvar::commands::ds
