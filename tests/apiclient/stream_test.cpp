// Calls whose successful body goes to a sink while it arrives: only the
// final answer's body, only when it is a success, and the same errors as a
// call that reads the body whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apiclient/fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/fetch_stream.h"
#include "fakebi/server.h"

namespace tessvar::apiclient::testing {
namespace {

using ::testing::StartsWith;

// Checks that DoStreamWithHeaders hands a response body to a sink only for the final successful
// answer, and otherwise reports an error. Each test passes the opener of a Received, which records
// the opening, the status and the bytes, and then compares these with the fixture body of the fake
// server. Redirects, compression, error statuses, a repeated sign-in and a connection cut midway
// are covered. The row count makes the body large enough to be cut at 100000 bytes.
constexpr size_t kRows = 20000;

// What a sink was handed: how often one was opened, the heads it was opened
// for and the bytes it got.
struct Received {
  int opened = 0;
  int status = 0;
  std::string bytes;

  // Both lambdas keep a pointer to this object, so it must outlive the call and stay where it is.
  // The empty error returned for each chunk means success and lets the transfer go on.
  SinkOpener Opener() {
    return [this](const http::Response& head) -> http::BodySink {
      ++opened;
      status = head.statusCode;
      return [this](std::string_view chunk) -> support::Error {
        bytes.append(chunk);
        return {};
      };
    };
  }
};

class StreamTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    bi_.AddUIDToken("tok", fakebi::User{"dom", "alice", ""});
    fakebi::AddFetchStreamFixtures(server_);
  }

  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
};

TEST_F(StreamTest, OnlyTheBodyOfAFinalSuccessReachesTheSink) {
  const std::string big = fakebi::FetchBigBody(kRows);
  const std::string rows = std::to_string(kRows);
  // The redirect has a body of its own, so a sink opened too early would show up as a second
  // opening or as extra bytes.
  server_.Route("GET", "/api/moved", [rows](const fakebi::Request&) {
    fakebi::Response res = fakebi::Text("the redirect's own body", 302);
    res.headers.emplace_back("Location", "/api/fetch/big?rows=" + rows);
    return res;
  });
  struct Case {
    std::string name, path;
    int opened;
    std::string bytes, err;
  };
  // The error text names the path without its query and carries the error body, which therefore
  // was read by the client and not by the sink.
  const std::vector<Case> cases = {
      {"a success", "/api/fetch/big?rows=" + rows, 1, big, ""},
      {"a redirect to it", "/api/moved", 1, big, ""},
      {"gzip-compressed, decoded", "/api/fetch/big-gzip?rows=" + rows, 1, big, ""},
      {"an error answer", "/api/fetch/big?status=500&rows=1", 0, "",
       "API 500 Internal Server Error (GET /api/fetch/big): " + fakebi::FetchBigBody(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Received got;
    auto answer = MustNew(Profile("p", server_.BaseURL(), "password", "tok"))
                      ->DoStreamWithHeaders("GET", c.path, "", {}, got.Opener());
    EXPECT_EQ(got.opened, c.opened);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size, not two whole bodies.
    EXPECT_TRUE(got.bytes == c.bytes) << "got " << got.bytes.size() << " bytes";
    if (c.err.empty()) {
      ASSERT_TRUE(answer.ok()) << answer.error().Message();
      EXPECT_EQ(*answer, "") << "the body went to the sink";
      EXPECT_EQ(got.status, 200);
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().Message(), c.err);
    }
  }
}

TEST_F(StreamTest, ANotFoundAnswerGivesTheHintAsAWholeReadDoes) {
  Received got;
  auto answer = MustNew(Profile("p", server_.BaseURL(), "password", "tok"))
                    ->DoStreamWithHeaders("GET", "/api/fetch/big?status=404", "", {}, got.Opener());
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(IsStatusCode(answer.error(), 404));
  // A 404 must leave the sink unopened; the hint is written to hints_ separately from the error.
  EXPECT_EQ(got.opened, 0);
  EXPECT_THAT(hints_.str(), StartsWith("💡 提示: 当前 profile=p"));
}

TEST_F(StreamTest, AnUnauthorizedAnswerIsNeverStreamedAndTheRequestIsSentAgain) {
  bi_.AddAccount("acme", "alice", "pw", fakebi::User{"dom", "alice", ""});
  const std::string big = fakebi::FetchBigBody(kRows);
  server_.Route("GET", "/api/session", [big](const fakebi::Request& r) {
    // The stale cookie gets a 401 with a large body. Only the token issued by the sign-in,
    // token-1, gets the short success text, so any byte of the first answer in the sink would
    // break the comparison.
    if (r.Header("Cookie") != "uIdToken=token-1") return fakebi::Text(big, 401);
    return fakebi::Text("after the sign-in");
  });
  // The token is stale, but domain, login and password are there, which is what lets the client
  // sign in again.
  config::Profile p = Profile("p", server_.BaseURL(), "password", "stale");
  p.Domain = "acme";
  p.LoginID = "alice";
  p.Password = "pw";
  Received got;
  auto answer = MustNew(p)->DoStreamWithHeaders("GET", "/api/session", "", {}, got.Opener());
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(got.opened, 1);
  EXPECT_EQ(got.bytes, "after the sign-in");
  EXPECT_EQ(server_.RequestsTo("GET", "/api/session").size(), 2u);
}

TEST_F(StreamTest, ABodyThatBreaksOffFailsAfterWhatCame) {
  const size_t cut = 100000;
  const std::string path = "/api/fetch/big?rows=" + std::to_string(kRows) + "&cut=" + std::to_string(cut);
  Received got;
  auto answer = MustNew(Profile("p", server_.BaseURL(), "password", "tok"))
                    ->DoStreamWithHeaders("GET", path, "", {}, got.Opener());
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error().Message(), StartsWith("读取响应失败: Get \"" + server_.BaseURL() + path + "\": "));
  // The sink keeps what it was given before the break: exactly the first 100000 bytes, so a failed
  // call does not mean an untouched sink.
  EXPECT_TRUE(got.bytes == fakebi::FetchBigBody(kRows).substr(0, cut)) << "got " << got.bytes.size() << " bytes";
}

}  // namespace
}  // namespace tessvar::apiclient::testing
