// The metric API layer over the real client against the fake BI server:
// the version gate, the search fallback and its local filter,
// the fuzzy-search upgrade message, the lineage fallback and id escaping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/command.h"
#include "cmdcore/metric/shared/accelerate.h"
#include "cmdcore/metric/shared/api.h"
#include "cmdcore/metric/shared/group.h"
#include "cmdcore/status_error.h"
#include "commands/command_layer_fixture.h"
#include "commands/provider.h"
#include "fakebi/conformance.h"
#include "fakebi/metric.h"
#include "support/encoding.h"
#include "support/json.h"
#include "support/textfmt.h"

namespace tessvar::cmdcore::metric {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs the API functions through the runtime that the command layer builds, so escaping, headers
// and error wrapping are checked on the requests that the server recorded.
class MetricAPITest : public commandtest::CommandLayerTest {
 protected:
  void SetUp() override {
    CommandLayerTest::SetUp();
    // The profile is stored before the provider builds the runtime from it. Its token is the one
    // the version test looks for in the request header.
    Store("prod", "password", "tok-1");
    auto base = commands::cmdCoreProvider(globals_)(cmd_);
    ASSERT_TRUE(base.ok()) << base.error().Message();
    // The contract limits which calls the runtime sends. The last test of this file relies on
    // that.
    rt_ = (*base)->WithContract(MetricContract());
  }

  // The targets (path and query) of the requests to `path`.
  std::vector<std::string> TargetsOf(const std::string& method, const std::string& path) const {
    // Requests are looked up by decoded path, but the target is the text as sent, with its escapes
    // and query.
    std::vector<std::string> out;
    for (const auto& r : server_.RequestsTo(method, path)) out.push_back(r.target);
    return out;
  }

  cli::Command cmd_{"metric"};
  Runtime rt_;
};

TEST_F(MetricAPITest, VersionGatePassesFrom821AndNamesWhatIsMissing) {
  struct Case {
    std::string version;
    std::string want;  // "" when the gate passes
  };
  // Parts are compared as numbers: 8.10.0 passes because 10 is above 2, though as text it would
  // sort before 8.2.1. A leading "v" is not accepted, so "v9" is refused despite its higher
  // number. Blanks around the version are trimmed, and a blank version counts as missing.
  for (const Case& c : std::vector<Case>{
           {"8.2.1", ""},
           {" 8.2.1 ", ""},
           {"8.10.0", ""},
           {"8.2.0", "当前 BI 版本为 8.2.0，指标泛化查询要求 BI 版本 >= 8.2.1，请升级 BI 后再执行"},
           {" v9 ", "当前 BI 版本为 v9，指标泛化查询要求 BI 版本 >= 8.2.1，请升级 BI 后再执行"},
           {"", "当前 BI 未返回 version，无法确认是否支持指标泛化查询"},
           {"   ", "当前 BI 未返回 version，无法确认是否支持指标泛化查询"},
       }) {
    bi_.SetServerVersion(c.version);
    support::Error err = ensureMetricGenericVersionSupported(rt_);
    // An error that is not set has an empty message, so one comparison covers both the passing and
    // the failing cases.
    EXPECT_EQ(err.Message(), c.want) << "version " << support::Quote(c.version);
  }
  // The request carries the legacy token and the runtime's context headers.
  auto version = server_.RequestsTo("GET", "/api/server-version");
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(version.back().Header("token"), "tok-1");
  EXPECT_EQ(version.back().Header("x-dom-id"), support::Base64Encode("acme"));
  EXPECT_EQ(version.back().Header("Referer"), server_.BaseURL() + "/admin/about/license");
}

TEST_F(MetricAPITest, VersionGateWrapsFailedAndUnreadableReplies) {
  server_.Route("GET", "/api/server-version", fakebi::ErrorBody(503, 503, "维护中"));
  support::Error failed = ensureMetricGenericVersionSupported(rt_);
  EXPECT_THAT(failed.Message(), ::testing::StartsWith("校验 BI 版本失败: "));
  EXPECT_THAT(failed.Message(), HasSubstr("维护中"));
  // The prefix is added by wrapping, so callers can still reach the StatusError and its code of
  // 503.
  ASSERT_NE(support::As<StatusError>(failed), nullptr);
  EXPECT_EQ(support::As<StatusError>(failed)->Code, 503);

  // A version sent as a number instead of a string is reported as an unreadable reply, not as a
  // missing version.
  server_.Route("GET", "/api/server-version", fakebi::JSON(R"({"response": {"version": 8.3}})"));
  EXPECT_THAT(ensureMetricGenericVersionSupported(rt_).Message(), ::testing::StartsWith("解析 BI 版本响应失败: "));
}

// The first id is too large for a signed 64-bit integer and would lose digits as a double, and
// 1.50 would lose its zero if it were parsed and printed again. The other entries each miss the
// filter in a different way: a DRAFT status, a value that is not an object, and a name without
// GMV.
const char* kListBody = R"({"result":"ok","response":{"count":3,"contents":[)"
                        R"({"id":12345678901234567890,"name":"月度 GMV","status":"PUBLISHED","amount":1.50},)"
                        R"({"id":"m2","name":"gmv 目标","status":"DRAFT"},)"
                        R"("not an item",)"
                        R"({"id":"m3","name":"毛利","status":" PUBLISHED "}]}})";

TEST_F(MetricAPITest, PlainSearchFallsBackToTheProjectListOnlyWhenTheEndpointIsMissing) {
  // A missing endpoint is recognised by the message "No handler found", here with status 500, and
  // not by a 404.
  server_.Route("POST", "/api/metric-platform/metrics", fakebi::ErrorBody(500, 500, "No handler found for POST"));
  server_.Route("GET", "/api/metric-platform/metrics", fakebi::JSON(kListBody));

  // A nameLike of blanks counts as no filter, so the fallback body comes back byte for byte,
  // including the entry that is not an object.
  auto unfiltered = metricSearchAPI(rt_, {.ProjectID = "p 1", .NameLike = "  ", .Offset = 20});
  ASSERT_TRUE(unfiltered.ok()) << unfiltered.error().Message();
  EXPECT_EQ(*unfiltered, kListBody);
  // The fallback sends the project alone; the name and the offset are not passed on. In a query
  // the space becomes "+", whereas in a path segment it becomes "%20".
  EXPECT_EQ(TargetsOf("GET", "/api/metric-platform/metrics"),
            std::vector<std::string>{"/api/metric-platform/metrics?projectId=p+1"});
  auto posted = server_.RequestsTo("POST", "/api/metric-platform/metrics");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, R"({"projectId":"p 1","nameLike":"  ","offset":20})");

  // Filtered: containment without regard to case, status exactly after
  // trimming; the kept numbers as the server wrote them, keys sorted.
  auto filtered =
      metricSearchAPI(rt_, {.ProjectID = "p1", .Status = " PUBLISHED", .NameLike = " GMV", .FuzzyKeywords = {"x"}});
  ASSERT_TRUE(filtered.ok()) << filtered.error().Message();
  // Only the first entry passes both tests, and count is rewritten from 3 to 1 to agree with the
  // shortened list.
  EXPECT_EQ(*filtered, R"({"response":{"contents":[{"amount":1.50,"id":12345678901234567890,"name":"月度 GMV",)"
                       R"("status":"PUBLISHED"}],"count":1},"result":"ok"})");
  posted = server_.RequestsTo("POST", "/api/metric-platform/metrics");
  // The second search tried POST again, so an earlier fallback is not remembered. Its body carries
  // the values untrimmed, since trimming belongs to the local filter, and leaves out the fuzzy
  // keywords and the zero offset.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].body, R"({"projectId":"p1","status":" PUBLISHED","nameLike":" GMV"})");
}

TEST_F(MetricAPITest, SearchFilterLeavesBodiesItCannotReadAlone) {
  struct Case {
    const char* name;
    std::string body;
  };
  // Each body comes back unchanged even though a name and a status are asked for. The filter
  // passes on a reply it cannot interpret instead of emptying it or failing.
  for (const Case& c : std::vector<Case>{
           {"object in a JSON string", support::JsonQuote(kListBody)},
           {"no contents list", R"({"response":{"contents":{"id":"m1"},"count":1}})"},
           {"response not an object", R"({"response":[{"id":"m1","name":"GMV"}]})"},
           {"not JSON", "<html>oops</html>"},
       }) {
    EXPECT_EQ(filterMetricSearchResponse(c.body, "gmv", "PUBLISHED"), c.body) << c.name;
  }
  // An empty status matches any item, and count is added where the reply had none.
  EXPECT_EQ(filterMetricSearchResponse(R"({"response":{"contents":[{"name":"A"}]}})", "a", ""),
            R"({"response":{"contents":[{"name":"A"}],"count":1}})");
}

TEST_F(MetricAPITest, PlainSearchDoesNotRetryOtherFailures) {
  // The GET route would answer, so the absence of a GET request shows that a 404 does not trigger
  // the fallback.
  server_.Route("POST", "/api/metric-platform/metrics", fakebi::ErrorBody(404, 404, "not found"));
  server_.Route("GET", "/api/metric-platform/metrics", fakebi::JSON(kListBody));
  auto r = metricSearchAPI(rt_, {.ProjectID = "p1"});
  ASSERT_FALSE(r.ok());
  ASSERT_NE(support::As<StatusError>(r.error()), nullptr);
  EXPECT_EQ(support::As<StatusError>(r.error())->Code, 404);
  EXPECT_THAT(server_.RequestsTo("GET", "/api/metric-platform/metrics"), IsEmpty());
}

TEST_F(MetricAPITest, FuzzySearchOnAnOldServerAsksForAnUpgradeAndKeepsTheCause) {
  // This wording is the other sign of a missing endpoint: the path is known but does not accept
  // POST.
  server_.Route("POST", "/api/metric-platform/metrics/fuzzy-search",
                fakebi::ErrorBody(500, 500, "Request method 'POST' not supported"));
  auto r = metricFuzzySearchAPI(rt_, "p1", "", "", {"收入", "GMV"}, 0);
  ASSERT_FALSE(r.ok());
  // Fuzzy search has no older endpoint to fall back on, so the message advises an upgrade and
  // names the search by name as a stopgap. The server's own error follows the colon and stays
  // reachable as a StatusError.
  EXPECT_THAT(r.error().Message(),
              ::testing::StartsWith("当前 BI 服务未升级到支持指标统一模糊搜索的版本，请升级 BI 服务后再使用 --fuzzy；"
                                    "升级前可临时使用 tessvar metric search <keyword> 按指标名称搜索: "));
  EXPECT_THAT(r.error().Message(), HasSubstr("Request method 'POST' not supported"));
  ASSERT_NE(support::As<StatusError>(r.error()), nullptr);
  EXPECT_EQ(support::As<StatusError>(r.error())->Code, 500);
  auto posted = server_.RequestsTo("POST", "/api/metric-platform/metrics/fuzzy-search");
  ASSERT_EQ(posted.size(), 1u);
  // The empty arguments and the zero are left out of the body instead of being sent as empty
  // values.
  EXPECT_EQ(posted[0].body, R"({"projectId":"p1","fuzzyKeywords":["收入","GMV"]})");

  // Any other failure comes back as it is.
  server_.Route("POST", "/api/metric-platform/metrics/fuzzy-search", fakebi::ErrorBody(403, 403, "无权限"));
  auto denied = metricFuzzySearchAPI(rt_, "p1", "", "", {"收入"}, 10);
  ASSERT_FALSE(denied.ok());
  EXPECT_THAT(denied.error().Message(), ::testing::Not(HasSubstr("未升级")));
}

TEST_F(MetricAPITest, LineageFallsBackOnlyWhenTheFirstEndpointIsMissing) {
  server_.Route("POST", "/api/resource-atlas/{id}", fakebi::ErrorBody(500, 500, "No handler found"));
  server_.Route("POST", "/api/resource-atlas/metric/{id}", fakebi::JSON(R"({"response":{"crtNode":{}}})"));
  auto r = metricLineage(rt_, "m 1", "METRIC_ATOMIC");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(*r, R"({"response":{"crtNode":{}}})");
  auto fallback = server_.RequestsTo("POST", "/api/resource-atlas/metric/m 1");
  ASSERT_EQ(fallback.size(), 1u);
  // The id is escaped again for the fallback path, so its space arrives as "%20".
  EXPECT_EQ(fallback[0].target, "/api/resource-atlas/metric/m%201");
  EXPECT_EQ(fallback[0].body, R"({"resourceTypeName":"METRIC_ATOMIC"})");

  server_.ClearRequests();
  // The status is 500 as before and only the text differs. A genuine server failure must surface,
  // not be hidden behind a second request.
  server_.Route("POST", "/api/resource-atlas/{id}", fakebi::ErrorBody(500, 500, "数据库连接失败"));
  EXPECT_FALSE(metricLineage(rt_, "m1", "METRIC_ATOMIC").ok());
  EXPECT_THAT(server_.RequestsTo("POST", "/api/resource-atlas/metric/m1"), IsEmpty());
}

TEST_F(MetricAPITest, IdsTravelAsOneSegmentAndUnnamableIdsSendNothing) {
  server_.Route("GET", "/api/metric-platform/metrics/**", fakebi::JSON(R"({"response":{}})"));
  ASSERT_TRUE(metricGet(rt_, "a/b c?d").ok());
  // A raw slash would split the id into two segments and address another resource, and a raw "?"
  // would begin the query. Escaped, the whole id stays in one segment.
  EXPECT_EQ(server_.Requests().back().target, "/api/metric-platform/metrics/a%2Fb%20c%3Fd");
  ASSERT_TRUE(metricAccelerateQueries(rt_, "a/b").ok());
  EXPECT_EQ(server_.Requests().back().target, "/api/metric-platform/metrics/a%2Fb/accelerate-queries");

  server_.ClearRequests();
  // An empty id would leave its segment blank, and "." and ".." are dot segments that URL handling
  // may resolve to another path. Escaping cannot help with these, so they are refused.
  for (const char* id : {"", ".", ".."}) {
    auto r = metricGet(rt_, id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), std::string("无效的资源 ID: \"") + id + "\"");
    EXPECT_FALSE(metricLineage(rt_, id, "METRIC_ATOMIC").ok());
    EXPECT_FALSE(getCardEditSession(rt_, id).ok());
    // The card id is valid here, so the refusal must come from the session id: each id in a path
    // is checked.
    EXPECT_FALSE(queryCardEditData(rt_, "cd1", id, support::Json::object()).ok());
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(MetricAPITest, RequestsCarryTheirRecordsAndQueries) {
  server_.Route("GET", "/api/directory/METRIC_PLATFORM/unauthorized-tree", fakebi::JSON("{}"));
  ASSERT_TRUE(metricDirectoryTree(rt_, "").ok());
  // An empty project is still sent as an empty parameter, unlike the empty fields that are dropped
  // from request bodies.
  EXPECT_EQ(server_.Requests().back().target, "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=");
  ASSERT_TRUE(metricDirectoryTree(rt_, "p&1").ok());
  EXPECT_EQ(server_.Requests().back().target, "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=p%261");

  server_.Route("POST", "/api/metric-platform/metrics/by-dataset", fakebi::JSON("{}"));
  ASSERT_TRUE(metricsByDatasetAPI(rt_, "ds<1>", {}, true, 10).ok());
  EXPECT_EQ(server_.Requests().back().body, R"({"dsId":"ds\u003c1\u003e","includeDownstream":true,"maxDepth":10})");
  ASSERT_TRUE(metricsByDatasetAPI(rt_, "ds1", {"p1"}, false, 0).ok());
  EXPECT_EQ(server_.Requests().back().body, R"({"dsId":"ds1","projectIds":["p1"],"includeDownstream":false})");

  server_.Route("POST", "/api/oriput/card/{cd}/edit/{session}/modify", fakebi::JSON("{}"));
  // The ordered type keeps insertion order, so "z" must precede "a" in the body. The plain Json
  // type would sort the keys.
  support::OrderedJson edit = support::OrderedJson::object();
  edit["z"] = 1;
  edit["a"] = "&";
  ASSERT_TRUE(modifyCardEditMeta(rt_, "cd1", "s 1", edit).ok());
  EXPECT_EQ(server_.Requests().back().target, "/api/oriput/card/cd1/edit/s%201/modify");
  EXPECT_EQ(server_.Requests().back().body, R"({"z":1,"a":"\u0026"})");
}

TEST_F(MetricAPITest, SearchItemsGetTheirAccelerationsOneAfterAnother) {
  fakebi::AddMetricFixtures(server_);
  support::Json reply = support::Json::parse(R"({"contents": [{"id": "m1"}, {"id": ""}, "x", {"id": "m2"}]})");
  ASSERT_FALSE(enrichMetricSearchAccelerations(rt_, reply));
  // Two members are set: this one keeps the server's reply as it came, and accelerateQueries holds
  // the display form with translated keys.
  EXPECT_EQ(reply["contents"][0]["contractAccelerateQueries"],
            support::Json::parse(fakebi::kMetricM1AccelerationsReply)["response"]);
  EXPECT_EQ(reply["contents"][0]["accelerateQueries"][1]["加速指标ID"], "acc-2");
  // An item without a usable id is passed over and gains no members, whereas m2, which has no
  // accelerations, gets an empty list. The two cases can therefore be told apart.
  EXPECT_FALSE(reply["contents"][1].contains("accelerateQueries"));
  EXPECT_EQ(reply["contents"][3]["accelerateQueries"], support::Json::array());
  EXPECT_EQ(TargetsOf("GET", "/api/metric-platform/metrics/m1/accelerate-queries").size(), 1u);

  // The first failure ends the walk; items done so far keep their members.
  support::Json failing = support::Json::parse(R"({"contents": [{"id": "m1"}, {"id": "nope"}, {"id": "m2"}]})");
  support::Error err = enrichMetricSearchAccelerations(rt_, failing);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("指标不存在"));
  EXPECT_TRUE(failing["contents"][0].contains("accelerateQueries"));
  EXPECT_FALSE(failing["contents"][2].contains("accelerateQueries"));
  // The recorded requests were not cleared, so the single one for m2 is from the first walk. The
  // second walk stopped at "nope" and never asked for it.
  EXPECT_THAT(server_.RequestsTo("GET", "/api/metric-platform/metrics/m2/accelerate-queries"), ::testing::SizeIs(1));
}

TEST(MetricEnvelopeRuleTest, EnvelopeOnlyForJsonWithoutRawAndNeverToStandardError) {
  std::string output;
  cli::Command query("query");
  // The flag is bound to this variable, so the loop can change the option by assignment, without
  // parsing a command line.
  query.Flags().String(&output, "output", "o", "", "");
  cli::Command tree("tree");
  Runtime rt;
  struct Case {
    std::string format;
    bool raw;
    std::string output;
    bool envelope;
    bool refused;
  };
  // The format is compared without regard to case, and raw output switches the envelope off. The
  // output target is not trimmed: " /dev/fd/2" with a leading blank is an ordinary file name and
  // is accepted, as is descriptor 1.
  for (const Case& c : std::vector<Case>{
           {"json", false, "/dev/fd/2", true, true},
           {"JSON", false, "/dev/stderr", true, true},
           {"json", false, "/proc/self/fd/2", true, true},
           {"json", false, "/dev/fd/1", true, false},
           {"json", false, " /dev/fd/2", true, false},
           {"json", true, "/dev/fd/2", false, false},
           {"table", false, "/dev/fd/2", false, false},
           {"", false, "", false, false},
       }) {
    rt.Format = c.format;
    rt.Raw = c.raw;
    output = c.output;
    EXPECT_EQ(metricJSONEnvelopeRequested(rt), c.envelope) << c.format << " " << c.raw;
    support::Error err = validateMetricJSONEnvelopeOptions(query, rt);
    EXPECT_EQ(err.Message(), c.refused ? "-f json 不能与 stderr 输出目标同时使用" : "") << c.format << " " << c.output;
    // This command has no output flag, so there is no target to conflict with and the check passes
    // for all the formats above.
    EXPECT_FALSE(validateMetricJSONEnvelopeOptions(tree, rt));
  }
}

TEST_F(MetricAPITest, CallsOutsideTheContractAreRefusedBeforeSending) {
  // The contract does not list DELETE for a metric. The request count of zero shows that the
  // refusal happens in the runtime and is not the server's answer.
  auto r = rt_.Do("DELETE", "/api/metric-platform/metrics/m1", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessvar::cmdcore::metric
