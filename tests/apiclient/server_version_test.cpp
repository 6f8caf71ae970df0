// The server version request: its fixed headers and the context headers,
// from the profile or from the signed-in user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apiclient/fixture.h"
#include "apiclient/server_version.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "support/encoding.h"

namespace tessvar::apiclient::testing {
namespace {

using ::testing::HasSubstr;

// Checks which headers the version request carries and what becomes of it when the user look-up or
// the request itself fails. The fake server knows two users and records what it receives, so tests
// run GetServerVersion and then read the sent headers back. Profiles with neither domain nor login
// make the client look the user up first. Where the look-up's own outcome matters, tests call
// metricAttributionContextHeaders directly. The helpers count recorded requests, so cases sharing
// a server clear them in between.
std::string B64(const std::string& s) { return support::Base64Encode(s); }

class ServerVersionTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // This user has no login, which forces the fall-back to the e-mail; the domain differs from
    // the "acme" used in profiles, so a header value shows its source.
    bi_.AddUIDToken("tok", fakebi::User{"dom-from-server", "", "bob@example.com"});
    bi_.AddPersonalToken("pat", fakebi::User{"dom-from-server", "bob", ""});
    bi_.SetServerVersion("8.3.5");
  }
  config::Profile Password(const std::string& domain, const std::string& login) {
    config::Profile p = Profile("p", server_.BaseURL(), "password", "tok");
    p.Domain = domain;
    p.LoginID = login;
    return p;
  }
  // Uses EXPECT because a gtest ASSERT cannot return from a function with a result; with no
  // request recorded, callers get an empty one instead of reading past the end.
  fakebi::Request VersionRequest() {
    auto reqs = server_.RequestsTo("GET", "/api/server-version");
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? fakebi::Request{} : reqs.back();
  }
  size_t ProfileLookups() { return server_.RequestsTo("GET", "/api/user/profile").size(); }

  fakebi::Server server_;
  // Built on server_, so it must be declared after it.
  fakebi::Conformance bi_{server_};
};

TEST_F(ServerVersionTest, ContextHeadersComeFromTheProfileOrTheSignedInUser) {
  struct Case {
    std::string name;
    std::string domain, login;
    std::string wantDom, wantUser;  // "" means the header is absent
    size_t wantLookups;
  };
  // One given value is enough to suppress the look-up: "domain only" expects no user-id and 0
  // look-ups, not a login filled in from the server.
  std::vector<Case> cases = {
      {"domain and login", "acme", "alice", B64("acme"), B64("alice"), 0},
      {"domain only", "acme", "", B64("acme"), "", 0},
      {"login only", "", "alice", "", B64("alice"), 0},
      {"neither: the user's profile, e-mail for an empty login", "", "", B64("dom-from-server"), B64("bob@example.com"),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    auto client = MustNew(Password(c.domain, c.login));
    ASSERT_TRUE(client);
    auto body = GetServerVersion(*client);
    ASSERT_TRUE(body.ok()) << body.error().Message();
    EXPECT_THAT(*body, HasSubstr("8.3.5"));
    EXPECT_EQ(ProfileLookups(), c.wantLookups);
    fakebi::Request r = VersionRequest();
    // Presence is checked apart from the value, since an absent header also reads as "".
    EXPECT_EQ(r.HasHeader("x-dom-id"), !c.wantDom.empty());
    EXPECT_EQ(r.Header("x-dom-id"), c.wantDom);
    EXPECT_EQ(r.HasHeader("user-id"), !c.wantUser.empty());
    EXPECT_EQ(r.Header("user-id"), c.wantUser);
  }
}

TEST_F(ServerVersionTest, FixedHeadersOfAPasswordProfile) {
  auto client = MustNew(Password("acme", "alice"));
  ASSERT_TRUE(client);
  ASSERT_TRUE(GetServerVersion(*client).ok());
  fakebi::Request r = VersionRequest();
  EXPECT_EQ(r.Header("Accept"), "application/json") << "replaces the pipeline's */*";
  EXPECT_EQ(r.Header("token"), "tok");
  EXPECT_EQ(r.Header("Referer"), server_.BaseURL() + "/admin/about/license");
}

TEST_F(ServerVersionTest, PersonalAccessTokenProfileSendsNoTokenHeader) {
  auto client = MustNew(Profile("p", server_.BaseURL(), "personal_token", "pat"));
  ASSERT_TRUE(client);
  auto body = GetServerVersion(*client);
  ASSERT_TRUE(body.ok()) << body.error().Message();
  fakebi::Request r = VersionRequest();
  EXPECT_FALSE(r.HasHeader("token"));
  EXPECT_EQ(r.Header("X-Personal-Token"), "pat");
  EXPECT_EQ(r.Header("user-id"), B64("bob")) << "the looked-up login id wins over the e-mail";
  EXPECT_EQ(r.Header("x-dom-id"), B64("dom-from-server"));
}

TEST_F(ServerVersionTest, FailedUserLookupStillSendsTheVersionRequest) {
  // Replaces the profile answer set up by the fixture, so the look-up fails while the version
  // route still works.
  server_.Route("GET", "/api/user/profile", fakebi::ErrorBody(401, 401, "未登录或登录已过期"));
  auto client = MustNew(Password("", ""));
  ASSERT_TRUE(client);
  auto direct = metricAttributionContextHeaders(*client);
  ASSERT_FALSE(direct.ok());
  EXPECT_TRUE(IsStatusCode(direct.error(), 401)) << "the look-up's own error, unwrapped";

  // Drops the direct call's look-up, so what is recorded from here on comes from GetServerVersion.
  server_.ClearRequests();
  auto body = GetServerVersion(*client);
  ASSERT_TRUE(body.ok()) << body.error().Message();
  EXPECT_THAT(*body, HasSubstr("8.3.5"));
  fakebi::Request r = VersionRequest();
  EXPECT_FALSE(r.HasHeader("x-dom-id"));
  EXPECT_FALSE(r.HasHeader("user-id"));
}

TEST_F(ServerVersionTest, UndecodableUserProfileIsAnError) {
  // In turn: no JSON at all, an array where an object belongs, and a number where the domain
  // should be a string.
  for (std::string body : {R"(not json)", R"({"response":[1]})", R"({"response":{"domId":7}})"}) {
    SCOPED_TRACE(body);
    server_.Route("GET", "/api/user/profile", fakebi::JSON(body));
    auto client = MustNew(Password("", ""));
    ASSERT_TRUE(client);
    // Asked directly, because GetServerVersion goes ahead without the headers when the look-up
    // fails, as the 401 test shows.
    EXPECT_FALSE(metricAttributionContextHeaders(*client).ok());
  }
  server_.Route("GET", "/api/user/profile", fakebi::JSON(R"({"other":1})"));
  auto client = MustNew(Password("", ""));
  auto empty = metricAttributionContextHeaders(*client);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty()) << "missing members read as empty";
}

TEST_F(ServerVersionTest, VersionFailureIsReturned) {
  server_.Route("GET", "/api/server-version", fakebi::ErrorBody(500, 9, "boom"));
  // Domain and login are both given, so no look-up takes part and the error can come only from the
  // version request.
  auto client = MustNew(Password("acme", "alice"));
  ASSERT_TRUE(client);
  auto body = GetServerVersion(*client);
  ASSERT_FALSE(body.ok());
  EXPECT_TRUE(IsStatusCode(body.error(), 500));
  EXPECT_THAT(body.error().Message(), HasSubstr("boom"));
}

}  // namespace
}  // namespace tessvar::apiclient::testing
