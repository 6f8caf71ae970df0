// The endpoint operations against the fake server: exact paths, queries and
// bodies, the SQL fallback, resource detail with lineage, and escaped ids.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apiclient/endpoints.h"
#include "apiclient/fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "support/json.h"

namespace tessvar::apiclient::testing {
namespace {

using support::Json;
using ::testing::HasSubstr;

// Gives each test its own fake server and a client signed in to it with a known token. A test
// installs routes, calls an operation and then reads the recorded requests, so the exact target
// and body can be checked as well as the result.
class EndpointsTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    bi_.AddUIDToken("tok", fakebi::User{"dom", "alice", ""});
    // The token has to be the one registered on the line above, and the base URL the one of this
    // test's server.
    client_ = MustNew(Profile("p", server_.BaseURL(), "password", "tok"));
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
    // client_ without checking it.
    ASSERT_TRUE(client_);
  }
  // Returns what was recorded since the last ClearRequests. Tests that count requests clear first,
  // or they would count those of an earlier step.
  std::vector<fakebi::Request> Sent() { return server_.Requests(); }

  fakebi::Server server_;
  // Has to follow server_, which it is constructed with.
  fakebi::Conformance bi_{server_};
  std::shared_ptr<Client> client_;
};

TEST_F(EndpointsTest, SearchSendsTheExactQuery) {
  server_.Route("GET", "/api/directory/{type}/search", fakebi::JSON(R"({"response":[]})"));
  server_.Route("GET", "/api/page-v3", fakebi::JSON(R"({"response":[]})"));
  struct Case {
    std::string name, type, keyword, dir;
    int64_t limit, offset;
    std::string want;
  };
  // The targets are compared as whole strings, so the order of the parameters counts: they are
  // sorted by name. A blank in a query becomes "+", so "a b" is sent as a+b and a keyword of two
  // blanks as ++, while an empty keyword or directory leaves its parameter out.
  std::vector<Case> cases = {
      {"keyword with a blank", "ETL", "a b", "", 500, 0,
       "/api/directory/ETL/search?dirType=ETL&limit=500&nameLike=a+b&offset=0&orderBy=fileType&"
       "permissionType=ALL&resourceOnly=true&searchCategory=ALL"},
      {"no keyword, a directory", "DATA_SET", "", "d 1", 20, 40,
       "/api/directory/DATA_SET/search?dirId=d+1&dirType=DATA_SET&limit=20&offset=40&orderBy=fileType&"
       "permissionType=ALL&resourceOnly=true&searchCategory=ALL"},
      {"blanks only are sent", "ETL", "  ", "", 1, 2,
       "/api/directory/ETL/search?dirType=ETL&limit=1&nameLike=++&offset=2&orderBy=fileType&"
       "permissionType=ALL&resourceOnly=true&searchCategory=ALL"},
      {"pages ignore everything", "PAGE", "kw", "d", 5, 6, "/api/page-v3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    auto r = SearchWithPagination(*client_, c.type, c.keyword, c.dir, c.limit, c.offset);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(*r, R"({"response":[]})");
    // Exactly one request for each search; a second page fetched on the quiet would fail here.
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].method, "GET");
    EXPECT_EQ(Sent()[0].target, c.want);
  }

  server_.ClearRequests();
  ASSERT_TRUE(Search(*client_, "ETL", "x", "").ok());
  // Search takes no limit or offset, and this pins the values it fills in: 500 and 0.
  EXPECT_THAT(Sent().at(0).target, HasSubstr("limit=500&nameLike=x&offset=0&"));
}

TEST_F(EndpointsTest, DirectoryTreePaths) {
  server_.Route("GET", "/api/directory/{type}/authorized-tree", fakebi::JSON(R"({"t":1})"));
  server_.Route("GET", "/api/page-v3", fakebi::JSON(R"({"p":1})"));
  EXPECT_EQ(*DirectoryTree(*client_, "ETL"), R"({"t":1})");
  // PAGE has no tree of its own under /api/directory. It is read from the same path that the page
  // search uses.
  EXPECT_EQ(*DirectoryTree(*client_, "PAGE"), R"({"p":1})");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/directory/ETL/authorized-tree");
  EXPECT_EQ(sent[1].target, "/api/page-v3");
}

TEST_F(EndpointsTest, RequestBodies) {
  server_.Route("POST", "/api/global-search", fakebi::JSON("{}"));
  server_.Route("POST", "/api/data-source/{id}/preview-with-filter", fakebi::JSON("{}"));

  ASSERT_TRUE(GlobalSearch(*client_, "<a&b> 销售", 20, 40).ok());
  EXPECT_EQ(Sent().back().body,
            R"({"isMobile":false,"keyword":"\u003ca\u0026b\u003e 销售","limit":20,"offset":40,"resourceType":"ALL"})");

  // An absent filter or sort is left out of the body altogether rather than sent as null.
  ASSERT_TRUE(PreviewDataset(*client_, "ds1", 100, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(Sent().back().target, "/api/data-source/ds1/preview-with-filter");
  EXPECT_EQ(Sent().back().body, R"({"limit":100})");

  Json filter = Json::parse(R"({"combineType":"AND","conditions":[]})");
  // The sort map goes out under the key sortFactor, and the filter is passed on unchanged.
  ASSERT_TRUE(PreviewDataset(*client_, "ds1", 5, filter,
                             std::map<std::string, std::string>{{"name", "金额"}, {"sortType", "desc"}})
                  .ok());
  EXPECT_EQ(
      Sent().back().body,
      R"({"filter":{"combineType":"AND","conditions":[]},"limit":5,"sortFactor":{"name":"金额","sortType":"desc"}})");
  EXPECT_EQ(Sent().back().Header("Content-Type"), "application/json");
}

TEST_F(EndpointsTest, SQLFallbackMatrix) {
  const std::string mainPath = "/api/data-source/execute-sql-query";
  const std::string fallbackPath = "/api/public-api/data-source/execute-sql-query";
  struct Case {
    std::string name;
    fakebi::Response main, fallback;
    bool wantOK;
    std::string want;  // the body, or a fragment of the error text
    int wantStatus;    // of the error
    // Also proves when the second endpoint is left alone: 0 means it must not be called.
    size_t wantFallbacks;
  };
  // The fallback is tried only if the main endpoint seems to be missing, by a 404 or by a refusal
  // of POST. If both are missing the main error is returned; if the fallback fails in another way,
  // its own error is. A plain 500 from the main endpoint is final, even though the fallback would
  // have worked.
  std::vector<Case> cases = {
      {"main works", fakebi::JSON(R"({"m":1})"), fakebi::JSON(R"({"f":1})"), true, R"({"m":1})", 0, 0},
      {"main 404, fallback works", fakebi::JSON("{}", 404), fakebi::JSON(R"({"f":1})"), true, R"({"f":1})", 0, 1},
      {"both 404: the main error", fakebi::ErrorBody(404, 0, "main missing"),
       fakebi::ErrorBody(404, 0, "fallback missing"), false, "main missing", 404, 1},
      {"main 404, fallback 500: the fallback error", fakebi::JSON("{}", 404),
       fakebi::ErrorBody(500, 0, "fallback broke"), false, "fallback broke", 500, 1},
      {"POST refused counts as missing", fakebi::ErrorBody(405, 0, "Request method 'POST' is not supported"),
       fakebi::JSON(R"({"f":2})"), true, R"({"f":2})", 0, 1},
      {"any other failure stops", fakebi::ErrorBody(500, 0, "syntax error"), fakebi::JSON(R"({"f":1})"), false,
       "syntax error", 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    // Each row installs both answers again for the same two paths, and the loop relies on the new
    // ones taking the place of those from the row before.
    server_.Route("POST", mainPath, c.main);
    server_.Route("POST", fallbackPath, c.fallback);
    auto r = ExecuteDatasetSQLQuery(*client_, "select 1", {"a", "b"}, 10, true);
    ASSERT_EQ(r.ok(), c.wantOK) << (r.ok() ? *r : r.error().Message());
    if (c.wantOK) {
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_THAT(r.error().Message(), HasSubstr(c.want));
      // The status has to survive as well as the text, so that callers can still test the error by
      // its code.
      EXPECT_TRUE(IsStatusCode(r.error(), c.wantStatus));
    }
    auto mains = server_.RequestsTo("POST", mainPath);
    ASSERT_EQ(mains.size(), 1u);
    EXPECT_EQ(mains[0].body, R"({"disableCache":true,"inputs":["a","b"],"limit":10,"query":"select 1"})");
    auto fallbacks = server_.RequestsTo("POST", fallbackPath);
    ASSERT_EQ(fallbacks.size(), c.wantFallbacks);
    if (!fallbacks.empty()) {
      // The fallback body is smaller than the main one: disableCache and limit are not sent, so
      // the limit of 10 does not reach this endpoint.
      EXPECT_EQ(fallbacks[0].body, R"({"inputs":["a","b"],"query":"select 1"})");
    }
  }
}

TEST(IsExecuteSQLUnsupportedEndpointError, Signs) {
  // An empty error stands for success and must not set off the fallback.
  EXPECT_FALSE(IsExecuteSQLUnsupportedEndpointError(support::Error()));
  // These errors are built from text alone and carry no status, so the wording has to be enough to
  // recognise a missing endpoint.
  EXPECT_TRUE(IsExecuteSQLUnsupportedEndpointError(support::NewError("x: No static resource api/y")));
  EXPECT_TRUE(IsExecuteSQLUnsupportedEndpointError(support::NewError("gateway said 404 Not Found")));
  EXPECT_FALSE(IsExecuteSQLUnsupportedEndpointError(support::NewError("API 500 Internal Server Error")));
}

TEST_F(EndpointsTest, IdsAreEscapedAsOneSegment) {
  // The wildcard accepts whatever follows the prefix, so a badly escaped id still gets an answer
  // and is caught by the comparison of targets, not by a routing failure.
  server_.Route("GET", "/api/data-source/**", fakebi::JSON(R"({"response":{"id":"x"}})"));
  server_.Route("POST", "/api/resource-atlas/**", fakebi::JSON(R"({"response":{}})"));

  ASSERT_TRUE(GetDatasetAssociations(*client_, "a/b c").ok());
  // In a path a blank becomes %20, not the "+" used in queries, and the slash becomes %2F so that
  // the id stays one segment.
  EXPECT_EQ(Sent().back().target, "/api/data-source/a%2Fb%20c/associations");

  server_.ClearRequests();
  ASSERT_TRUE(GetDetail(*client_, "DATA_SET", "x?y#z/..").ok());
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // Left raw, the ? would start a query, the # a fragment and the / a new segment. The two dots
  // need no escaping here, as they are only part of a longer segment. The lineage request that
  // follows must escape the id in the same way.
  EXPECT_EQ(sent[0].target, "/api/data-source/x%3Fy%23z%2F..");
  EXPECT_EQ(sent[1].target, "/api/resource-atlas/x%3Fy%23z%2F..");

  server_.ClearRequests();
  server_.Route("POST", "/api/data-source/**", fakebi::JSON("{}"));
  ASSERT_TRUE(PreviewDataset(*client_, "plain_id-1", 1, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(Sent().at(0).target, "/api/data-source/plain_id-1/preview-with-filter") << "ordinary ids unchanged";

  server_.ClearRequests();
  // Escaping can't help with these ids: an empty one leaves no segment, and dots are ordinary
  // characters that path handling may resolve away. They are refused instead.
  for (std::string id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    auto a = GetDatasetAssociations(*client_, id);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().Message(), "无效的资源 ID: \"" + id + "\"");
    EXPECT_FALSE(GetDetail(*client_, "ETL", id).ok());
    EXPECT_FALSE(PreviewDataset(*client_, id, 1, std::nullopt, std::nullopt).ok());
  }
  // Covers all nine calls, three operations for each of three ids, counted from the ClearRequests
  // before the loop.
  EXPECT_TRUE(Sent().empty()) << "a refused id sends nothing";
}

class DetailTest : public EndpointsTest {
 protected:
  // Installs the detail answer and a lineage answer, recording the lineage
  // request's body.
  void Serve(const std::string& type, const std::string& detail, fakebi::Response lineage) {
    // Any type other than PAGE and ETL is served from the data source path, so a new type with a
    // path of its own needs a branch here.
    std::string prefix = type == "PAGE" ? "/api/page/" : type == "ETL" ? "/api/etl/" : "/api/data-source/";
    server_.Route("GET", prefix + "{id}", fakebi::JSON(detail));
    server_.Route("POST", "/api/resource-atlas/{id}", lineage);
  }
  std::vector<fakebi::Request> LineageRequests() {
    std::vector<fakebi::Request> out;
    for (const auto& r : Sent()) {
      // With a start position of 0, rfind matches only at the beginning, which makes this a prefix
      // test.
      if (r.path.rfind("/api/resource-atlas/", 0) == 0) out.push_back(r);
    }
    return out;
  }
  // Builds a wrapped lineage answer. The nodes and links arguments are JSON array texts and are
  // pasted in unquoted; crt has to equal the requested id if the answer is to pass the check made
  // under RequireLineage.
  static std::string Lineage(const std::string& crt, const std::string& nodes, const std::string& links) {
    return R"({"response":{"crtNode":{"resourceId":")" + crt + R"(","name":"me"},"forwardAtlas":{"nodes":)" + nodes +
           R"(,"links":)" + links + "}}}";
  }
};

TEST_F(DetailTest, LineageTypeNames) {
  struct Case {
    std::string type, detail, wantTypeName;
  };
  // ETL is the one type here that is renamed, to DATA_PROCESS_ETL. A uniformResourceType in the
  // detail answer wins over the name derived from the type, as the last row shows, so the detail
  // has to be fetched before the lineage can be asked for.
  std::vector<Case> cases = {
      {"ETL", R"({"response":{"name":"flow"}})", "DATA_PROCESS_ETL"},
      {"DATA_SET", R"({"response":{"name":"ds"}})", "DATA_SET"},
      {"PAGE", R"({"response":{"name":"pg"}})", "PAGE"},
      {"ETL", R"({"response":{"uniformResourceType":"OWN_TYPE"}})", "OWN_TYPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.detail);
    server_.ClearRequests();
    Serve(c.type, c.detail, fakebi::JSON(Lineage("r1", "[]", "[]")));
    auto r = GetDetail(*client_, c.type, "r1");
    ASSERT_TRUE(r.ok()) << r.error().Message();
    auto lineage = LineageRequests();
    ASSERT_EQ(lineage.size(), 1u);
    EXPECT_EQ(lineage[0].target, "/api/resource-atlas/r1");
    EXPECT_EQ(lineage[0].body, R"({"resourceTypeName":")" + c.wantTypeName + R"("})");
    Json out = Json::parse(*r);
    // The outer "response" wrapper is removed: data holds only what was inside it.
    EXPECT_EQ(out["data"], Json::parse(c.detail)["response"]) << "the unwrapped resource";
    EXPECT_TRUE(out["lineage"].is_object());
  }
}

TEST_F(DetailTest, CombinedResultAndLineageOptions) {
  // The keys arrive as b, a, big and must leave sorted. The number is above the int64_t maximum of
  // about 9.22e18 but fits an unsigned 64-bit integer; read as a double it would lose its last
  // digits.
  Serve("DATA_SET", R"({"response":{"b":2,"a":"<x>","big":12345678901234567890}})",
        fakebi::JSON(Lineage("d1", "[]", "[]")));
  auto skipped = GetDetail(*client_, "DATA_SET", "d1", {GetDetailOptions{.SkipLineage = true}});
  ASSERT_TRUE(skipped.ok());
  EXPECT_EQ(*skipped, R"({"data":{"a":"\u003cx\u003e","b":2,"big":12345678901234567890}})");
  EXPECT_TRUE(LineageRequests().empty()) << "SkipLineage sends only the GET";

  auto full = GetDetail(*client_, "DATA_SET", "d1");
  ASSERT_TRUE(full.ok());
  // Only the start is compared, which fixes the data part and shows that lineage comes after it.
  EXPECT_THAT(*full,
              ::testing::StartsWith(R"({"data":{"a":"\u003cx\u003e","b":2,"big":12345678901234567890},"lineage":{)"));

  // A lineage failure is silent unless lineage is required.
  server_.Route("POST", "/api/resource-atlas/{id}", fakebi::ErrorBody(500, 0, "atlas down"));
  auto quiet = GetDetail(*client_, "DATA_SET", "d1");
  ASSERT_TRUE(quiet.ok());
  // The key is missing altogether, so a reader can tell a failed lineage from an empty graph.
  EXPECT_EQ(Json::parse(*quiet).count("lineage"), 0u);
  auto loud = GetDetail(*client_, "DATA_SET", "d1", {GetDetailOptions{.RequireLineage = true}});
  ASSERT_FALSE(loud.ok());
  EXPECT_THAT(loud.error().Message(), ::testing::StartsWith("获取血缘失败: API 500"));
  // The added prefix must not hide the status of the lineage answer.
  EXPECT_TRUE(IsStatusCode(loud.error(), 500));

  // The request now succeeds but its body can't be decoded, so the failure comes from parsing.
  // Both prefixes appear, the outer one for the step and the inner one for the cause.
  server_.Route("POST", "/api/resource-atlas/{id}", fakebi::Text("not json"));
  auto undecodable = GetDetail(*client_, "DATA_SET", "d1", {GetDetailOptions{.RequireLineage = true}});
  ASSERT_FALSE(undecodable.ok());
  EXPECT_THAT(undecodable.error().Message(), ::testing::StartsWith("获取血缘失败: 解析血缘响应失败: "));
}

TEST_F(DetailTest, UnsupportedTypeAndUndecodableDetail) {
  auto card = GetDetail(*client_, "CARD", "c1");
  ASSERT_FALSE(card.ok());
  EXPECT_EQ(card.error().Message(), "不支持的资源类型: CARD");
  // An unknown type is refused before any request is made.
  EXPECT_TRUE(Sent().empty());

  server_.Route("GET", "/api/page/{id}", fakebi::Text("<html>oops</html>"));
  // A detail body that isn't JSON is handed back exactly as received. No lineage is requested
  // then, and even RequireLineage does not turn this into an error.
  auto page = GetDetail(*client_, "PAGE", "p1", {GetDetailOptions{.RequireLineage = true}});
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ(*page, "<html>oops</html>");
  EXPECT_TRUE(LineageRequests().empty());

  // A failing status, unlike an odd body, is an error of the whole call.
  server_.Route("GET", "/api/page/{id}", fakebi::ErrorBody(404, 0, "no such page"));
  auto missing = GetDetail(*client_, "PAGE", "p1");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsStatusCode(missing.error(), 404));
}

TEST_F(DetailTest, ForwardLineageCheckEndToEnd) {
  // The only downstream node in these graphs. Links to n1 can be resolved, links to n9 can't.
  const std::string node = R"({"resourceId":"n1","uniformResourceType":"PAGE","name":"看板"})";
  struct Case {
    std::string name, lineage, want;  // want "" = passes
  };
  // Only links that start at the requested resource are followed. With d1 requested, d1 to n9
  // fails because n9 is not among the nodes, and it is reported as links[1], its zero-based place
  // in the array. The same target reached from x is ignored.
  std::vector<Case> cases = {
      {"complete", Lineage("d1", "[" + node + "]", R"([{"sourceId":"d1","targetId":"n1"}])"), ""},
      {"empty graph", Lineage("d1", "[]", "[]"), ""},
      {"other resource", Lineage("d2", "[]", "[]"), "血缘响应 crtNode.resourceId 与请求资源不一致"},
      {"missing downstream",
       Lineage("d1", "[" + node + "]", R"([{"sourceId":"d1","targetId":"n1"},{"sourceId":"d1","targetId":"n9"}])"),
       "血缘响应 forwardAtlas.links[1] 的下游节点 n9 未出现在 nodes 中"},
      {"others' links are not followed", Lineage("d1", "[]", R"([{"sourceId":"x","targetId":"n9"}])"), ""},
      {"response not an object", R"({"response":"oops"})", "血缘响应 response 必须是对象"},
      {"unwrapped answer is checked too", R"({"crtNode":{"resourceId":"d1"},"forwardAtlas":{"nodes":[],"links":{}}})",
       "血缘响应 forwardAtlas.links 必须是数组"},
  };
  server_.Route("GET", "/api/data-source/{id}", fakebi::JSON(R"({"response":{"name":"ds"}})"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Route("POST", "/api/resource-atlas/{id}", fakebi::JSON(c.lineage));
    auto r = GetDetail(*client_, "DATA_SET", "d1", {GetDetailOptions{.RequireLineage = true}});
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_TRUE(Json::parse(*r).contains("lineage"));
    } else {
      ASSERT_FALSE(r.ok());
      // The whole text is compared: the step's prefix, then the message of the check unchanged.
      EXPECT_EQ(r.error().Message(), "获取血缘失败: " + c.want);
      // Runs against the same faulty answer, so only the missing option explains the different
      // outcome.
      auto lenient = GetDetail(*client_, "DATA_SET", "d1");
      EXPECT_TRUE(lenient.ok()) << "without RequireLineage the shape is not checked";
    }
  }
}

TEST(ValidateForwardLineage, FirstFailureWins) {
  struct Case {
    std::string lineage, want;
  };
  // Several rows hold two faults to pin the order of the checks. With nodes [1] and links "x", the
  // links are reported, so both must be arrays before any element is looked at. Nodes are then
  // checked before links: a node without a type hides the bad link 2. Links are taken one at a
  // time, so the unresolved target t at index 0 is reported before the 3 at index 1.
  std::vector<Case> cases = {
      {R"({})", "血缘响应 crtNode 必须是对象"},
      {R"({"crtNode":{"resourceId":""}})", "血缘响应 crtNode.resourceId 与请求资源不一致"},
      {R"({"crtNode":{"resourceId":"r"},"forwardAtlas":[]})", "血缘响应 forwardAtlas 必须是对象"},
      {R"({"crtNode":{"resourceId":"r"},"forwardAtlas":{"links":[]}})", "血缘响应 forwardAtlas.nodes 必须是数组"},
      {R"({"crtNode":{"resourceId":"r"},"forwardAtlas":{"nodes":[1],"links":"x"}})",
       "血缘响应 forwardAtlas.links 必须是数组"},
      {R"({"crtNode":{"resourceId":"r"},"forwardAtlas":{"nodes":[{"resourceId":"a","uniformResourceType":"T"},1],"links":[]}})",
       "血缘响应 forwardAtlas.nodes[1] 必须是对象"},
      {R"({"crtNode":{"resourceId":"r"},"forwardAtlas":{"nodes":[{"resourceId":7}],"links":[]}})",
       "血缘响应 forwardAtlas.nodes[0].resourceId 必须是非空字符串"},
      {R"({"crtNode":{"resourceId":"r"},"forwardAtlas":{"nodes":[{"resourceId":"a"}],"links":[2]}})",
       "血缘响应 forwardAtlas.nodes[0].uniformResourceType 必须是非空字符串"},
      {R"({"crtNode":{"resourceId":"r"},"forwardAtlas":{"nodes":[],"links":[{"sourceId":"r","targetId":"t"},3]}})",
       "血缘响应 forwardAtlas.links[0] 的下游节点 t 未出现在 nodes 中"},
      {R"({"crtNode":{"resourceId":"r"},"forwardAtlas":{"nodes":[],"links":[3]}})",
       "血缘响应 forwardAtlas.links[0] 必须是对象"},
      {R"({"crtNode":{"resourceId":"r"},"forwardAtlas":{"nodes":[],"links":[{"sourceId":"r","targetId":""}]}})",
       "血缘响应 forwardAtlas.links[0] 的 sourceId/targetId 必须是非空字符串"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lineage);
    // Calls the check directly with "r" as the requested id, so the messages come without the
    // prefix that GetDetail adds.
    support::Error err = validateForwardLineage(Json::parse(c.lineage), "r");
    EXPECT_EQ(err.Message(), c.want);
  }
}

}  // namespace
}  // namespace tessvar::apiclient::testing
