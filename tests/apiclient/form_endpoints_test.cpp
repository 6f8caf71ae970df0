// The form service's endpoints against the fake server: exact methods,
// paths and bodies, escaped ids, the replay rules after an OIDC token
// refresh, and the reply envelope.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "apiclient/fixture.h"
#include "apiclient/form_endpoints.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "support/json.h"

namespace tessvar::apiclient::testing {
namespace {

using support::Json;
using support::OrderedJson;

// An absent, null or zero code means success and yields the data, and a text code that reads as
// zero counts too. Any other code turns into an error that shows the code and the message.
TEST(UnwrapSurveyResponse, CodesAndBodies) {
  struct Case {
    std::string name, body;
    std::string data;  // compact JSON of the data on success
    std::string err;   // the message on failure
  };
  // The fraction rows show the order of steps: the zero test comes before the cut. So 0.5 fails
  // although it prints as 0, and -1.9 prints as -1. The text 99999999999999999999 lies above the
  // int64 maximum and prints as 9223372036854775807. Codes that are no number are printed as JSON,
  // so the text ERR keeps its quotes and " 0" with its blank is not taken for zero.
  std::vector<Case> cases = {
      {"code 0 with data", R"({"code":0,"msg":"ok","data":{"a":1}})", R"({"a":1})", ""},
      {"code 0 without data", R"({"code":0,"msg":"ok"})", "null", ""},
      {"no code", R"({"data":[1]})", "[1]", ""},
      {"a null code", R"({"code":null,"data":2})", "2", ""},
      {"a text 0", R"({"code":"0","data":"x"})", R"("x")", ""},
      {"a text -0", R"({"code":"-0","data":"x"})", R"("x")", ""},
      {"code 500", R"({"code":500,"msg":"服务繁忙"})", "", "API 错误 (code=500): 服务繁忙"},
      {"a text 500", R"({"code":"500","msg":"服务繁忙","data":{}})", "", "API 错误 (code=500): 服务繁忙"},
      {"a fraction is cut", R"({"code":-1.9,"msg":"x"})", "", "API 错误 (code=-1): x"},
      {"a text beyond int64 is clamped", R"({"code":"99999999999999999999","msg":"x"})", "",
       "API 错误 (code=9223372036854775807): x"},
      {"a number beyond int64 is clamped", R"({"code":-1e30,"msg":"x"})", "",
       "API 错误 (code=-9223372036854775808): x"},
      {"a fraction of zero still fails", R"({"code":0.5})", "", "API 错误 (code=0): "},
      {"a message that is no text", R"({"code":1,"msg":{"m":1}})", "", "API 错误 (code=1): "},
      {"another text", R"({"code":"ERR","msg":"坏了"})", "", R"(API 错误 (code="ERR"): 坏了)"},
      {"a text with blanks", R"({"code":" 0","msg":"m"})", "", R"(API 错误 (code=" 0"): m)"},
      {"a bool", R"({"code":false,"msg":"m"})", "", "API 错误 (code=false): m"},
      {"an object", R"({"code":{"n":1},"msg":"m"})", "", R"(API 错误 (code={"n":1}): m)"},
      {"a list body", R"([{"code":0}])", "", "解析响应失败: JSON 值不是对象"},
      {"not JSON", "<html>", "", "解析响应失败: invalid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = UnwrapSurveyResponse(c.body);
    // An empty err marks a success row. Each row fills either data or err, never both.
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      // Missing data comes back as a JSON null, not as an error, and is written as "null".
      EXPECT_EQ(support::WriteJson(*r), c.data);
    } else {
      ASSERT_FALSE(r.ok());
      // Compares the beginning only, since a parser may add its own detail after the fixed part,
      // as with the "<html>" body.
      EXPECT_THAT(r.error().Message(), ::testing::StartsWith(c.err));
    }
  }
}

class FormEndpointsTest : public ClientTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, because MustNew below uses its keyring and writes its hints to
    // the fixture's stream.
    ClientTest::SetUp();
    bi_.AddUIDToken("tok", fakebi::User{"dom", "alice", ""});
    client_ = MustNew(Profile("p", server_.BaseURL(), "password", "tok"));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can dereference
    // client_ without a check of their own.
    ASSERT_TRUE(client_);
    // The wildcard answers any path under the service with success. A wrong path or id would
    // therefore not fail by status, and the comparison of the recorded target is what catches it.
    server_.Route("GET", "/survey-engine/api/**", fakebi::JSON(R"({"code":0})"));
    server_.Route("POST", "/survey-engine/api/**", fakebi::JSON(R"({"code":0})"));
  }

  fakebi::Server server_;
  // Holds on to server_, so it has to be declared after it: members are built in order of
  // declaration and destroyed in reverse.
  fakebi::Conformance bi_{server_};
  std::shared_ptr<Client> client_;
};

TEST_F(FormEndpointsTest, EachSendsItsRequest) {
  // Bodies are compared as text further down, so the order of keys counts as well as their values:
  // filter, then limit, then offset.
  OrderedJson filter = OrderedJson::object();
  filter["combineType"] = "OR";
  filter["condition"] = OrderedJson::array();
  // One row is a list of cells, each with a field id, a type and a list value. The add and update
  // calls wrap this list in "data" and send the cells unchanged.
  const Json row = Json::array({Json{{"fdId", "f1"}, {"type", "STRING"}, {"value", Json::array({"x"})}}});
  struct Case {
    std::string name;
    // Takes the client as an argument, so the table needs no access to the fixture. Entries that
    // need row or filter capture a copy.
    std::function<support::Result<std::string>(Client&)> call;
    std::string method, target, body;
  };
  std::vector<Case> cases = {
      {"list", [](Client& c) { return FormList(c); }, "GET", "/survey-engine/api/form/list", ""},
      {"folders", [](Client& c) { return FormFolderTree(c); }, "GET", "/survey-engine/api/folder/list", ""},
      {"detail", [](Client& c) { return FormGet(c, "fm1"); }, "GET", "/survey-engine/api/form/fm1", ""},
      {"columns", [](Client& c) { return FormSchema(c, "fm1"); }, "GET", "/survey-engine/api/form/fm1/all-columns", ""},
      {"query without filter", [](Client& c) { return FormQueryData(c, "fm1", 50, 0, std::nullopt); }, "POST",
       "/survey-engine/api/form/fm1/data", R"({"limit":50,"offset":0})"},
      {"query with filter, values unchecked", [filter](Client& c) { return FormQueryData(c, "fm1", -5, 7, filter); },
       "POST", "/survey-engine/api/form/fm1/data",
       R"({"filter":{"combineType":"OR","condition":[]},"limit":-5,"offset":7})"},
      {"add", [row](Client& c) { return FormAddData(c, "fm1", row); }, "POST", "/survey-engine/api/form/fm1/data/add",
       R"({"data":[{"fdId":"f1","type":"STRING","value":["x"]}]})"},
      {"update", [row](Client& c) { return FormUpdateData(c, "fm1", "r1", row); }, "POST",
       "/survey-engine/api/form/fm1/data/r1/update", R"({"data":[{"fdId":"f1","type":"STRING","value":["x"]}]})"},
      {"update with a built list", [](Client& c) { return FormUpdateDataRaw(c, "fm1", "r1", Json::array({1})); },
       "POST", "/survey-engine/api/form/fm1/data/r1/update", R"({"data":[1]})"},
      {"delete one", [](Client& c) { return FormDeleteData(c, "fm1", "r1"); }, "GET",
       "/survey-engine/api/form/fm1/data/r1/remove", ""},
      {"delete all", [](Client& c) { return FormDeleteAll(c, "fm1"); }, "POST",
       "/survey-engine/api/form/fm1/data/remove-all", R"({"filter":null})"},
      {"delete several",
       [](Client& c) {
         // These ids travel in the body as a bare JSON list, so "r 2" keeps its blank. Ids in a
         // path are percent-encoded instead, as the next test shows.
         return FormDeleteDataBatch(c, "fm1", {"r1", "r 2"});
       },
       "POST", "/survey-engine/api/form/fm1/data/remove", R"(["r1","r 2"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests of the earlier rows, so the count of one below belongs to this call
    // alone.
    server_.ClearRequests();
    auto r = c.call(*client_);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    // The endpoint functions return the reply body as it came, envelope included. Opening it is
    // left to UnwrapSurveyResponse.
    EXPECT_EQ(*r, R"({"code":0})");
    auto sent = server_.Requests();
    // Fatal on purpose: with no recorded request, sent[0] would be out of range.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_EQ(sent[0].body, c.body);
  }
}

TEST_F(FormEndpointsTest, IdsAreOnePathSegment) {
  struct Case {
    std::string fmID, rowID, target, err;
  };
  // Encoding works on bytes. The "%" of "r%1" is byte 25 in hex and gives "r%251", and each
  // Chinese character is three UTF-8 bytes, so 行 becomes %E8%A1%8C. The ids ".", ".." and "" are
  // refused, because a URL parser may drop dot segments and an empty id leaves a gap in the path,
  // either of which could address another resource.
  std::vector<Case> cases = {
      {"a b", "r%1", "/survey-engine/api/form/a%20b/data/r%251/remove", ""},
      {"表单", "行", "/survey-engine/api/form/%E8%A1%A8%E5%8D%95/data/%E8%A1%8C/remove", ""},
      {".", "r1", "", R"(无效的资源 ID: ".")"},
      {"fm1", "..", "", R"(无效的资源 ID: "..")"},
      {"", "r1", "", R"(无效的资源 ID: "")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmID + " / " + c.rowID);
    server_.ClearRequests();
    // The single-row delete carries both a form id and a row id in its path, so one call checks
    // both positions.
    auto r = FormDeleteData(*client_, c.fmID, c.rowID);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      ASSERT_EQ(server_.Requests().size(), 1u);
      EXPECT_EQ(server_.Requests()[0].target, c.target);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Message(), c.err);
      // The id is checked before anything is sent, so a refused id costs no request.
      EXPECT_EQ(server_.RequestCount(), 0u);
    }
  }
}

class FormReplayTest : public ClientTest {
 protected:
  // Builds no client here. Each case needs one that still holds the old token, so the test makes
  // it inside its loop.
  void SetUp() override {
    ClientTest::SetUp();
    bi_.AddBearerToken("bearer-new", fakebi::User{"dom", "alice", ""});
    for (const char* method : {"GET", "POST"}) {
      server_.Route(method, "/survey-engine/api/**", [](const fakebi::Request& r) {
        // Only the refreshed token is accepted. A client that starts with "bearer-old" gets a 401
        // on its first attempt, and that is what starts the refresh.
        if (r.Header("Authorization") != "Bearer bearer-new") return fakebi::ErrorBody(401, 401, "未登录");
        return fakebi::JSON(R"({"code":0})");
      });
    }
  }

  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
};

// After a refreshed OIDC token, reads are sent again, writes are not: the
// query is a read sent by POST, the single-row delete a write sent by GET.
TEST_F(FormReplayTest, ReadsAreResentAfterARefreshWritesNot) {
  struct Case {
    std::string name;
    std::function<support::Result<std::string>(Client&)> call;
    std::string method, path;
    bool resent;
  };
  // The rows cross verb and outcome: a POST and a GET that are resent, and a GET and a POST that
  // are not. A rule based on the verb alone would fail two of the four.
  std::vector<Case> cases = {
      {"query", [](Client& c) { return FormQueryData(c, "fm1", 50, 0, std::nullopt); }, "POST",
       "/survey-engine/api/form/fm1/data", true},
      {"detail", [](Client& c) { return FormGet(c, "fm1"); }, "GET", "/survey-engine/api/form/fm1", true},
      {"delete one", [](Client& c) { return FormDeleteData(c, "fm1", "r1"); }, "GET",
       "/survey-engine/api/form/fm1/data/r1/remove", false},
      {"add", [](Client& c) { return FormAddData(c, "fm1", Json::array()); }, "POST",
       "/survey-engine/api/form/fm1/data/add", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    // A client that has refreshed once would open with "bearer-new" and see no 401, so a new one
    // is made for each row.
    auto client = MustNewOIDC(server_.BaseURL(), "bearer-old", [] { return std::string("bearer-new"); });
    ASSERT_TRUE(client);
    auto r = c.call(*client);
    // Two requests are the refused one and its replay. One request is the refused one alone.
    EXPECT_EQ(server_.RequestsTo(c.method, c.path).size(), c.resent ? 2u : 1u);
    if (c.resent) {
      EXPECT_TRUE(r.ok()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.ok());
      // The refresh succeeded, yet the call still fails, because the client cannot know whether
      // the write took effect. The message asks the user to run the command again.
      EXPECT_EQ(r.error().Message(), "OIDC Token 已刷新；为避免重复执行非幂等请求，请重新运行该命令");
    }
  }
}

}  // namespace
}  // namespace tessvar::apiclient::testing
