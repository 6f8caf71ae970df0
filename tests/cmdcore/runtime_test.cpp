/*
 * Checks how a runtime sends requests through a transport that may be limited by an endpoint
 * contract, and how replies, headers, stamps and errors are read. A recording transport stands in
 * for the network: it logs the operation, method and path of a call and returns a canned answer,
 * so tests can assert both what got through and what was refused before sending. The fixture
 * shares that recorder with the runtimes derived from it, which lets a test flip the recorder's
 * switches after wrapping and see the effect.
 */
#include <mutex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/command.h"
#include "cmdcore/contract.h"
#include "cmdcore/runtime.h"
#include "cmdcore/status_error.h"
#include "support/encoding.h"

namespace tessvar::cmdcore {
namespace {

using ::testing::ElementsAre;

// Records every call with the operation that received it.
class RecordingTransport : public Transport, public ParallelSafeDoer, public ResponseDoer, public RequestBudgeter {
 public:
  // The strings are copies, since the string_view arguments need not outlive the call.
  struct Call {
    std::string op, method, path, body;
    HeaderMap headers;
  };

  // These switches decide which companion interfaces the As... lookups below offer. They are read
  // at each lookup, so changing one also affects runtimes that were already wrapped.
  bool parallel = true;
  bool responses = true;
  bool budget = false;
  // Matched against the exact path as sent. A path without an entry gets {"ok":true}, and Download
  // and DoResponse ignore the entries altogether.
  std::map<std::string, support::Result<std::string>> answers;  // by path

  support::Result<std::string> Do(std::string_view method, std::string_view path, std::string_view body,
                                  const HeaderMap& headers) const override {
    return record("Do", method, path, body, headers);
  }
  support::Result<int64_t> Download(std::string_view method, std::string_view path, std::string_view body,
                                    const std::string&, const HeaderMap& headers) const override {
    (void)record("Download", method, path, body, headers);
    // A fixed count, so a test can tell that the wrapper hands the transport's own result back.
    return int64_t{42};
  }
  support::Result<std::string> Multipart(std::string_view method, std::string_view path, const FileMap&,
                                         const FieldMap&, const HeaderMap& headers) const override {
    return record("Multipart", method, path, "", headers);
  }
  support::Result<std::string> DoParallelSafe(std::string_view method, std::string_view path, std::string_view body,
                                              const HeaderMap& headers) const override {
    return record("DoParallelSafe", method, path, body, headers);
  }
  support::Result<HTTPResponse> DoResponse(std::string_view method, std::string_view path, std::string_view body,
                                           const HeaderMap& headers) const override {
    (void)record("DoResponse", method, path, body, headers);
    // An error status inside a successful result: a raw response must reach the caller with its
    // status code rather than turn into an error.
    return HTTPResponse{403, {{"Content-Type", "application/json"}}, "{}"};
  }
  cmdcore::RequestBudget RequestBudget() const override { return {3, 10}; }

  const ParallelSafeDoer* AsParallelSafe() const override { return parallel ? this : nullptr; }
  const ResponseDoer* AsResponseDoer() const override { return responses ? this : nullptr; }
  const RequestBudgeter* AsRequestBudgeter() const override { return budget ? this : nullptr; }

  // Returns a copy made under the lock, so callers can walk the list while other calls are being
  // recorded.
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.op + " " + c.method + " " + c.path);
    return out;
  }

 private:
  // Const because the interface methods that call it are const, which is why the mutex and the
  // call list are mutable. The call is logged before the answer is looked up, so calls answered
  // with an error are logged too.
  support::Result<std::string> record(const char* op, std::string_view method, std::string_view path,
                                      std::string_view body, const HeaderMap& headers) const {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back({op, std::string(method), std::string(path), std::string(body), headers});
    auto it = answers.find(std::string(path));
    if (it != answers.end()) return it->second;
    return std::string("{\"ok\":true}");
  }
  mutable std::mutex mu_;
  mutable std::vector<Call> calls_;
};

// The third field marks an endpoint as mutating. The gateway GET carries it and the data POST does
// not, which shows that the flag, not the HTTP method, decides how a call is routed.
const Contract kCard{"card",
                     {{"GET", "/api/card/{cdId}", false},
                      {"POST", "/api/card/{cdId}/data", false},
                      {"POST", "/api/card/{cdId}/export", true},
                      {"GET", "/api/gateway/routes/{routeCode}/**", true},
                      {"GET", "/api/files/{rest...}", false}}};

TEST(ContractTest, TemplateMatching) {
  struct Case {
    const char* tmpl;
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {"/api/card/{cdId}", "/api/card/123", true},
      {"/api/card/{cdId}", "api/card/123", true},
      {"/api/card/{cdId}", "/api/card/123/", true},
      {"/api/card/{cdId}", "/api/card/", false},
      {"/api/card/{cdId}", "/api/card//x", false},
      {"/api/card/{cdId}", "/api/card/123/data", false},
      {"/api/card/{cdId}", "/API/card/123", false},
      {"/api/gateway/routes/{routeCode}/**", "/api/gateway/routes/r1", true},
      {"/api/gateway/routes/{routeCode}/**", "/api/gateway/routes/r1/a/b", true},
      {"/api/gateway/routes/{routeCode}/**", "/api/gateway/routes", false},
      {"/api/metric/{metricId}", "/api/metric/a%2Fb", true},
      {"/api/files/{rest...}", "/api/files", true},
      {"/api/files/{rest...}", "/api/files/x/y", true},
      // Dot segments would let the server resolve a path the template never named.
      {"/api/card/{cdId}", "/api/card/..", false},
      {"/api/card/{cdId}", "/api/card/.", false},
      {"/api/card/{cdId}", "/api/card/%2e%2E", false},
      {"/api/card/{cdId}", "/api/card/.%2e", false},
      {"/api/card/{cdId}/data", "/api/card/../data", false},
      {"/api/gateway/routes/{routeCode}/**", "/api/gateway/routes/r1/../../../user/profile", false},
      {"/api/card/{cdId}", "/api/card/...", true},
      {"/api/card/{cdId}", "/api/card/.x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchPathTemplate(c.tmpl, c.path), c.want) << c.tmpl << " vs " << c.path;
  }
}

TEST(ContractTest, MatchAndViolation) {
  // The method is compared without regard to case and the query is cut off before matching. The
  // result is the declared endpoint, so its Path is the template, not the requested path.
  auto ep = kCard.match("get", "/api/card/123?x=1");
  ASSERT_TRUE(ep.ok());
  EXPECT_EQ(ep->Path, "/api/card/{cdId}");

  auto bad = kCard.match("post", "/api/card/123?x=1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(
      bad.error().Message(),
      "命令 \"card\" 尝试访问未声明端点 POST /api/card/123（tessvar-kit 内部错误：端点契约未同步，请升级或反馈）");
  // A quote in the command name is escaped in the message, the method is put in upper case and the
  // query is left out.
  Contract quoted{"a\"b", {}};
  EXPECT_EQ(violation(quoted, "delete", "/x?y").Message(),
            "命令 \"a\\\"b\" 尝试访问未声明端点 DELETE /x（tessvar-kit 内部错误：端点契约未同步，请升级或反馈）");
}

TEST(ContractTest, Serialised) {
  Contract c{"task", {{"GET", "/api/task", false}, {"POST", "/api/task/{id}/stop", true}}};
  // The mutating member is written only when true, so the first endpoint has none.
  EXPECT_EQ(support::WriteJson(ContractToJson(c)),
            "{\"command\":\"task\",\"endpoints\":[{\"method\":\"GET\",\"path\":\"/api/task\"},"
            "{\"method\":\"POST\",\"path\":\"/api/task/{id}/stop\",\"mutating\":true}]}");
}

class RuntimeTest : public ::testing::Test {
 protected:
  // The runtime holds plain pointers to the two streams. They are declared before rt_, so they are
  // destroyed after it.
  RuntimeTest() : rec_(std::make_shared<RecordingTransport>()) {
    rt_.T = rec_;
    rt_.Out = &out_;
    rt_.Err = &err_;
  }
  std::shared_ptr<RecordingTransport> rec_;
  std::ostringstream out_, err_;
  Runtime rt_;
};

TEST_F(RuntimeTest, ContractRoutesCalls) {
  Runtime card = rt_.WithContract(kCard);
  auto undeclared = card.Do("DELETE", "/api/card/1", "");
  ASSERT_FALSE(undeclared.ok());
  EXPECT_EQ(
      undeclared.error().Message(),
      "命令 \"card\" 尝试访问未声明端点 DELETE /api/card/1（tessvar-kit 内部错误：端点契约未同步，请升级或反馈）");
  EXPECT_FALSE(card.Do("GET", "/api/card/..", "").ok());
  // Must come before the allowed calls below: it proves that both refusals happened without
  // reaching the transport.
  EXPECT_TRUE(rec_->calls().empty());

  ASSERT_TRUE(card.Do("GET", "/api/card/1", "").ok());
  ASSERT_TRUE(card.Do("POST", "/api/card/1/data", "{}").ok());
  ASSERT_TRUE(card.Do("POST", "/api/card/1/export", "{}").ok());
  ASSERT_TRUE(card.Do("GET", "/api/gateway/routes/r/x", "").ok());
  // Endpoints not marked mutating use the parallel-safe operation; the two marked ones go through
  // plain Do.
  EXPECT_THAT(rec_->ops(), ElementsAre("DoParallelSafe GET /api/card/1", "DoParallelSafe POST /api/card/1/data",
                                       "Do POST /api/card/1/export", "Do GET /api/gateway/routes/r/x"));
  EXPECT_EQ(rec_->calls()[1].body, "{}");

  // Without the companion every call goes to Do.
  rec_->parallel = false;
  // The switch was flipped after card was wrapped, so the companion has to be looked up for each
  // call, not once at wrapping.
  ASSERT_TRUE(card.Do("GET", "/api/card/2", "").ok());
  EXPECT_EQ(rec_->ops().back(), "Do GET /api/card/2");

  // The runtime it was made from is unchanged and unchecked.
  EXPECT_EQ(rt_.T, rec_);
  EXPECT_TRUE(rt_.Do("DELETE", "/anything", "").ok());
}

TEST_F(RuntimeTest, OtherOperationsAreCheckedToo) {
  Runtime card = rt_.WithContract(kCard);
  // These go to the transport directly, because the check sits in the wrapped transport and must
  // cover more than Runtime::Do.
  EXPECT_FALSE(card.T->Download("GET", "/api/other", "", "/tmp/x", {}).ok());
  EXPECT_FALSE(card.T->Multipart("POST", "/api/other", {}, {}, {}).ok());
  EXPECT_EQ(*card.T->Download("GET", "/api/card/1", "", "/tmp/x", {}), 42);
  EXPECT_TRUE(card.T->Multipart("POST", "/api/card/1/export", {}, {}, {}).ok());

  // The wrapper does not offer the parallel-safe companion, although the recorder behind it does
  // at this point.
  EXPECT_EQ(card.T->AsParallelSafe(), nullptr);
  const ResponseDoer* rd = card.T->AsResponseDoer();
  ASSERT_NE(rd, nullptr);
  EXPECT_FALSE(rd->DoResponse("DELETE", "/api/card/1", "", {}).ok());
  auto resp = rd->DoResponse("GET", "/api/card/1", "", {});
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->StatusCode, 403);
  rec_->responses = false;
  // The wrapper offers raw responses whether or not the inner transport can deliver them, so a
  // lack of support shows up as an error on the call. The list below confirms that this call was
  // not recorded.
  EXPECT_EQ(rd->DoResponse("GET", "/api/card/1", "", {}).error().Message(),
            "传输层不支持原始响应，请升级 tessvar-lite/kit");
  EXPECT_THAT(rec_->ops(), ElementsAre("Download GET /api/card/1", "Multipart POST /api/card/1/export",
                                       "DoResponse GET /api/card/1"));

  const RequestBudgeter* b = card.T->AsRequestBudgeter();
  ASSERT_NE(b, nullptr);
  // With no budgeter behind the wrapper, the budget reads as zero used and zero limit instead of
  // failing. Once the switch is on, the same pointer reports the inner 3 of 10.
  EXPECT_EQ(b->RequestBudget().used, 0);
  EXPECT_EQ(b->RequestBudget().limit, 0);
  rec_->budget = true;
  EXPECT_EQ(b->RequestBudget().used, 3);
  EXPECT_EQ(b->RequestBudget().limit, 10);
}

TEST_F(RuntimeTest, WrappingTwiceChecksBothNewestFirst) {
  Contract wide{"wide", {{"GET", "/**", false}}};
  Contract narrow{"narrow", {{"GET", "/api/a", false}}};
  Runtime both = rt_.WithContract(wide).WithContract(narrow);
  EXPECT_TRUE(both.Do("GET", "/api/a", "").ok());
  auto r = both.Do("GET", "/api/b", "");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Message(), ::testing::HasSubstr("命令 \"narrow\""));
  Runtime inner = rt_.WithContract(narrow).WithContract(wide);
  EXPECT_THAT(inner.Do("GET", "/api/b", "").error().Message(), ::testing::HasSubstr("命令 \"narrow\""));
}

TEST_F(RuntimeTest, ProviderWithContractWrapsEveryRuntimeItHandsOut) {
  support::Error refused = support::NewError("未找到配置");
  bool fail = false;
  // Captures fail by reference, so the same wrapped provider can be made to fail later. The copied
  // runtime still shares the recorder.
  Provider base = [&](cli::Command&) -> support::Result<std::shared_ptr<Runtime>> {
    if (fail) return refused;
    return std::make_shared<Runtime>(rt_);
  };
  Provider wrapped = ProviderWithContract(base, kCard);
  cli::Command cmd("card");
  auto rt = wrapped(cmd);
  ASSERT_TRUE(rt.ok());
  EXPECT_TRUE((*rt)->Do("GET", "/api/card/1", "").ok());
  EXPECT_THAT((*rt)->Do("GET", "/api/other", "").error().Message(), ::testing::HasSubstr("命令 \"card\""));
  EXPECT_THAT(rec_->ops(), ElementsAre("DoParallelSafe GET /api/card/1"));
  fail = true;
  auto failed = wrapped(cmd);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error() == refused) << "the provider's own error, unchanged";
}

TEST_F(RuntimeTest, ContextHeaders) {
  rt_.Domain = "acme";
  auto h = contextHeaders(rt_);
  ASSERT_TRUE(h.ok());
  // The domain alone is enough to skip the profile request; the user header is then simply left
  // out. Values are sent Base64-encoded.
  EXPECT_EQ(*h, (HeaderMap{{"x-dom-id", support::Base64Encode("acme")}}));
  rt_.LoginID = "alice";
  EXPECT_EQ(*contextHeaders(rt_),
            (HeaderMap{{"x-dom-id", support::Base64Encode("acme")}, {"user-id", support::Base64Encode("alice")}}));
  EXPECT_TRUE(rec_->calls().empty());

  // With both fields empty, the headers have to come from the user profile endpoint instead.
  rt_.Domain.clear();
  rt_.LoginID.clear();
  struct Case {
    const char* name;
    support::Result<std::string> body;
    HeaderMap want;
  };
  const std::string b64dom = support::Base64Encode("d1");
  // A body may be an object or a JSON string holding one. A failed or unreadable profile yields no
  // headers rather than an error. A member of the wrong type discards the whole profile: with
  // domId 5, even the valid loginId "bob" is not used.
  const Case cases[] = {
      {"profile",
       std::string("{\"response\":{\"domId\":\"d1\",\"loginId\":\"bob\",\"email\":\"b@x\"}}"),
       {{"x-dom-id", b64dom}, {"user-id", support::Base64Encode("bob")}}},
      {"email when loginId is empty",
       std::string("{\"response\":{\"domId\":\"d1\",\"loginId\":\"\",\"email\":\"b@x\"}}"),
       {{"x-dom-id", b64dom}, {"user-id", support::Base64Encode("b@x")}}},
      {"JSON string body", std::string("\"{\\\"response\\\":{\\\"domId\\\":\\\"d1\\\"}}\""), {{"x-dom-id", b64dom}}},
      {"failure ignored", support::Result<std::string>(support::NewError("API 401")), {}},
      {"unreadable body", std::string("<html>"), {}},
      {"wrong member type", std::string("{\"response\":{\"domId\":5,\"loginId\":\"bob\"}}"), {}},
  };
  for (const Case& c : cases) {
    // Needed because emplace keeps an existing entry; without it each later case would see the
    // first body.
    rec_->answers.clear();
    rec_->answers.emplace("/api/user/profile", c.body);
    auto got = contextHeaders(rt_);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  EXPECT_EQ(rec_->ops().back(), "Do GET /api/user/profile");
  EXPECT_TRUE(rec_->calls().back().headers.empty());
}

TEST(UnwrapTest, EvalResultAndString) {
  EXPECT_EQ(*unwrapEvalResult("{\"a\":1}"), support::Json({{"a", 1}}));
  EXPECT_EQ(*unwrapEvalResult("\"{\\\"a\\\":{\\\"b\\\":2}}\""), support::Json({{"a", {{"b", 2}}}}));
  // A JSON null becomes an empty object, while an array or text that is not JSON is an error.
  EXPECT_EQ(*unwrapEvalResult("null"), support::Json::object());
  EXPECT_EQ(unwrapEvalResult("abc").error().Message(), "无法解析 JSON 响应");
  EXPECT_FALSE(unwrapEvalResult("[1]").ok());
  // Only a JSON string is decoded; other text comes back unchanged.
  EXPECT_EQ(unwrapEvalString("\"a\\nb\""), "a\nb");
  EXPECT_EQ(unwrapEvalString("{\"a\":1}"), "{\"a\":1}");
  EXPECT_EQ(unwrapAPIResponse(support::Json({{"response", {{"x", 1}}}})), support::Json({{"x", 1}}));
  // The "response" member is unwrapped only when it is an object, so the number 3 leaves the value
  // whole.
  EXPECT_EQ(unwrapAPIResponse(support::Json({{"response", 3}})), support::Json({{"response", 3}}));
}

TEST_F(RuntimeTest, PrintAPIJSON) {
  struct Case {
    bool raw;
    std::string body;
    std::string want;
  };
  // Raw mode decodes a JSON string and otherwise keeps the body's own spacing and key order.
  // Without it, an object, or a string holding one, is printed with sorted keys, a two-space
  // indent, and <, > and & escaped. Bodies that are no object pass through as they came. Each
  // output ends in one newline.
  const Case cases[] = {
      {true, "\"line1\\n<b>\"", "line1\n<b>\n"},
      {true, "{\"b\":1,  \"a\":2}", "{\"b\":1,  \"a\":2}\n"},
      {false, "{\"b\":1,\"a\":{\"c\":\"<&>\"},\"e\":[]}",
       "{\n  \"a\": {\n    \"c\": \"\\u003c\\u0026\\u003e\"\n  },\n  \"b\": 1,\n  \"e\": []\n}\n"},
      {false, "\"{\\\"x\\\":0.000001}\"", "{\n  \"x\": 0.000001\n}\n"},
      {false, "[1, 2]", "[1, 2]\n"},
      {false, "not json", "not json\n"},
  };
  for (const Case& c : cases) {
    // Empties the shared stream so each case compares only its own output.
    out_.str("");
    rt_.Raw = c.raw;
    EXPECT_FALSE(rt_.printAPIJSON(c.body));
    EXPECT_EQ(out_.str(), c.want) << c.body;
  }
  out_.str("");
  // An ordered value keeps insertion order, so z stays ahead of a, unlike the sorted bodies above.
  support::OrderedJson rec = support::OrderedJson::object();
  rec["z"] = 1;
  rec["a"] = "中文";
  EXPECT_FALSE(rt_.printJSONValue(rec));
  EXPECT_EQ(out_.str(), "{\n  \"z\": 1,\n  \"a\": \"中文\"\n}\n");
}

TEST_F(RuntimeTest, InvocationStamp) {
  rt_.InvocationStamp = "20240131_235959";
  EXPECT_EQ(rt_.invocationStamp(), "20240131_235959");
  rt_.InvocationStamp.clear();
  // Without a preset stamp the value depends on the clock, so only its shape can be checked.
  EXPECT_THAT(rt_.invocationStamp(), ::testing::MatchesRegex("[0-9]{8}_[0-9]{6}"));
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from zero, so this is 31 January 2024. The -1 in tm_isdst
  // lets mktime work out daylight saving. As mktime reads local time and the stamp is local too,
  // the result holds in any time zone.
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  tm.tm_isdst = -1;
  auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(FormatInvocationStamp(t), "20240131_235959");
}

TEST(EndpointUnavailableErrorTest, StatusErrorsAndPlainErrors) {
  auto status = [](int code, const std::string& msg) { return support::MakeError<StatusError>(code, msg, 0); };
  struct Case {
    const char* name;
    support::Error err;
    bool want;
  };
  // Two things are needed: a 500, from the status code or the text, and a fragment saying the
  // endpoint is missing. The wrapped case has no 500 in its text and relies on the code surviving
  // the wrap. The last case has code 404 but still counts, because its text holds both "500" and
  // "not found".
  const Case cases[] = {
      {"no error", support::Error(), false},
      {"500 with fragment", status(500, "API 500: No handler found"), true},
      {"500 without fragment", status(500, "API 500: database down"), false},
      {"wrapped 500", support::WrapPrefix(status(500, "接口不存在"), "查询失败"), true},
      {"plain 500 not found", support::NewError("HTTP 500: Not Found"), true},
      {"plain without 500", support::NewError("not found"), false},
      {"404 not found", status(404, "not found"), false},
      {"404 whose text holds 500", status(404, "API 404: id 500 not found"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsEndpointUnavailableError(c.err), c.want) << c.name;

  support::Error se = status(403, "API 403 Forbidden: denied");
  EXPECT_EQ(se.Message(), "API 403 Forbidden: denied");
  // As gives typed access to the status error, from which callers can read the code without
  // parsing the message.
  const StatusError* s = support::As<StatusError>(se);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Code, 403);
}

}  // namespace
}  // namespace tessvar::cmdcore
