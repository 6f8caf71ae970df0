// The gateway group over an in-process transport: the context headers of a
// route call and the decoding of its answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "cmdcore/fake_transport.h"
#include "cmdcore/gateway/gateway.h"
#include "support/encoding.h"

namespace tessvar::cmdcore {
namespace {

using testing::Call;
using testing::FakeRuntime;
using testing::FakeTransport;
using testing::ProviderOf;
using testing::RunGroup;

// A fake transport that also answers status-and-headers calls, with one
// fixed answer, and records them apart from the ordinary calls.
class ResponseTransport : public FakeTransport, public ResponseDoer {
 public:
  using FakeTransport::FakeTransport;

  // Returned whatever the method or path, without a look in the answer table, so a route call
  // needs no answer() and cannot fail as unanswered. A test may set another reply before it runs
  // the command.
  HTTPResponse reply{200, {{"Content-Type", "application/json"}}, "{}"};

  support::Result<HTTPResponse> DoResponse(std::string_view method, std::string_view path, std::string_view body,
                                           const HeaderMap& headers) const override {
    std::lock_guard<std::mutex> lock(mu_);
    responseCalls_.push_back(Call{std::string(method), std::string(path), std::string(body), headers, false});
    return reply;
  }
  const ResponseDoer* AsResponseDoer() const override { return this; }

  std::vector<Call> responseCalls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return responseCalls_;
  }

 private:
  // The base class keeps its mutex and log private, so the route calls have their own pair here.
  mutable std::mutex mu_;
  mutable std::vector<Call> responseCalls_;
};

TEST(GatewayInvoke, ContextHeadersFollowWhatTheRuntimeKnows) {
  // The loginId is empty on purpose: it makes the last case fall back to the e-mail for user-id.
  const std::string profileReply = R"({"response":{"domId":"dom-7","loginId":"","email":"eve@example.com"}})";
  struct Case {
    std::string name, baseURL, domain, login;
    HeaderMap want;
    // The number of profile requests expected; it also decides whether the transport gets an
    // answer for them.
    size_t profileLookups;
  } cases[] = {
      {"no server known: only the user's headers", "", "", "", {{"X-Custom", "1"}}, 0},
      {"the profile's own identity",
       "http://127.0.0.1:1",
       "acme",
       "alice",
       {{"X-Custom", "1"}, {"user-id", support::Base64Encode("alice")}, {"x-dom-id", support::Base64Encode("acme")}},
       0},
      {"the domain alone",
       "http://127.0.0.1:1",
       "acme",
       "",
       {{"X-Custom", "1"}, {"x-dom-id", support::Base64Encode("acme")}},
       0},
      {"neither: asked of the server, the e-mail standing in for the login",
       "http://127.0.0.1:1",
       "",
       "",
       {{"X-Custom", "1"},
        {"user-id", support::Base64Encode("eve@example.com")},
        {"x-dom-id", support::Base64Encode("dom-7")}},
       1},
  };
  for (const Case& c : cases) {
    auto transport = std::make_shared<ResponseTransport>();
    // Registered only where a look-up is expected, since an answer left unused fails the test when
    // the transport goes. In the other cases a stray look-up finds no answer and fails the test
    // too.
    if (c.profileLookups > 0) transport->answer("GET /api/user/profile", profileReply);
    FakeRuntime fr;
    Runtime rt = fr.runtime();
    // Takes the place of the transport fr made, which then sees no answers and no calls; fr still
    // supplies the output streams.
    rt.T = transport;
    rt.BaseURL = c.baseURL;
    rt.Domain = c.domain;
    rt.LoginID = c.login;
    std::ostringstream out;
    // ProviderOf captures a copy of rt, so the transport and identity fields have to be set before
    // this call.
    support::Error err = RunGroup(gateway::NewGatewayCmd(ProviderOf(rt)),
                                  {"invoke", "orders", "--header", "X-Custom=1", "--path", "list"}, out);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();

    // The route itself goes only through the status-and-headers call; the
    // profile look-up is an ordinary read.
    auto routeCalls = transport->responseCalls();
    // Stops the test here if the count is off, because the lines below index the first element.
    ASSERT_EQ(routeCalls.size(), 1u) << c.name;
    EXPECT_EQ(routeCalls[0].method, "GET");
    EXPECT_EQ(routeCalls[0].path, "/api/gateway/routes/orders/list");
    // Compares the whole map, so a header too many fails as well, such as an empty user-id in the
    // case with the domain alone.
    EXPECT_EQ(routeCalls[0].headers, c.want) << c.name;
    auto plain = transport->calls();
    ASSERT_EQ(plain.size(), c.profileLookups) << c.name;
    for (const Call& p : plain) {
      EXPECT_EQ(p.method + " " + p.path, "GET /api/user/profile");
      EXPECT_TRUE(p.parallelSafe);
    }
  }
}

// A body that is a JSON string is tried as JSON a second time. "{\"a\":1}" first gives the text
// {"a":1} and then an object, and "12" ends as the number 12. "plain words" does not parse again,
// so the string from the first pass stands.
TEST(GatewayInvoke, BodiesDecodeOnceMoreOnlyWhenAStringHoldsJSON) {
  struct Case {
    std::string body;
    // False when the body as a whole is not JSON, which includes an empty body and an object with
    // text after it; the body then comes back unchanged as a string.
    bool isJSON;
    support::Json want;
  } cases[] = {
      {R"({"a":1})", true, support::Json{{"a", 1}}},
      {R"( [1, 2] )", true, support::Json::array({1, 2})},
      {R"("{\"a\":1}")", true, support::Json{{"a", 1}}},
      {R"("\"x\"")", true, "x"},
      {R"("plain words")", true, "plain words"},
      {R"("12")", true, 12},
      {"not json", false, "not json"},
      {R"({"a":1} and more)", false, R"({"a":1} and more)"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a decoder that left the flag unset would
    // fail the check.
    bool isJSON = !c.isJSON;
    support::Json got = gateway::decodeGatewayBody(c.body, isJSON);
    EXPECT_EQ(isJSON, c.isJSON) << c.body;
    EXPECT_EQ(got, c.want) << c.body;
  }
}

}  // namespace
}  // namespace tessvar::cmdcore
