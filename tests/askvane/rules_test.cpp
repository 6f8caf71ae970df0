// The chat client's pure rules: candidate base URLs, when a failure goes on
// to the next base URL, which rejections count as expired tokens, and how
// a theme name is found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "askvane/client.h"

namespace tessvar::askvane {
namespace {

using ::testing::ElementsAreArray;

// Wraps an apiError as the client's calls would return it, so the rules have to find the typed
// error inside the general one. Fields left out stay at zero or empty.
support::Error apiErr(int status, int64_t code, std::string message = "", bool invalidJSON = false) {
  apiError e;
  e.Status = status;
  e.Code = code;
  e.Message = std::move(message);
  e.InvalidJSON = invalidJSON;
  return support::MakeError<apiError>(std::move(e));
}

TEST(CandidateBaseURLs, DerivedFromTheBIBaseURL) {
  // The order is the chat path at the host root, the same under the base URL's own path, then
  // "/public-api" under that path and at the root. Without a path these fall together in pairs,
  // leaving two. Query, fragment and trailing slashes are dropped, and user info is kept. The path
  // is percent-encoded, but an existing %20 is not encoded twice.
  struct Case {
    const char* in;
    std::vector<std::string> want;
  } cases[] = {
      {"http://bi.example:8080", {"http://bi.example:8080/api/chat/public-api", "http://bi.example:8080/public-api"}},
      {" https://bi.example/ ", {"https://bi.example/api/chat/public-api", "https://bi.example/public-api"}},
      {"https://bi.example/bi/",
       {"https://bi.example/api/chat/public-api", "https://bi.example/bi/api/chat/public-api",
        "https://bi.example/bi/public-api", "https://bi.example/public-api"}},
      {"https://bi.example/bi//?tab=1#top",
       {"https://bi.example/api/chat/public-api", "https://bi.example/bi/api/chat/public-api",
        "https://bi.example/bi/public-api", "https://bi.example/public-api"}},
      {"http://u:p@[::1]:9/数据%20区",
       {"http://u:p@[::1]:9/api/chat/public-api",
        "http://u:p@[::1]:9/%E6%95%B0%E6%8D%AE%20%E5%8C%BA/api/chat/public-api",
        "http://u:p@[::1]:9/%E6%95%B0%E6%8D%AE%20%E5%8C%BA/public-api", "http://u:p@[::1]:9/public-api"}},
  };
  for (const Case& c : cases) {
    auto got = CandidateBaseURLs(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
    // Checks the order as well as the content, because the first candidate becomes the client's
    // base URL and the rest its fallbacks.
    EXPECT_THAT(*got, ElementsAreArray(c.want)) << c.in;
  }
}

TEST(CandidateBaseURLs, RefusedBaseURLs) {
  // There are two kinds of refusal. A URL that parses but lacks a scheme or a host is reported as
  // illegal, with the input quoted untrimmed; one that does not parse carries the parser's own
  // message.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"bi.example/bi", "非法 base_url: bi.example/bi"},
      {" /bi ", "非法 base_url:  /bi "},
      {"http:///bi", "非法 base_url: http:///bi"},
      {"http://bi.example/%zz", "解析 base_url 失败: parse \"http://bi.example/%zz\": invalid URL escape \"%zz\""},
      {"http://bi example", "解析 base_url 失败: parse \"http://bi example\": invalid character in URL"},
  };
  for (const Case& c : cases) {
    auto got = CandidateBaseURLs(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().Message(), c.want) << c.in;
  }
  // Creating a client refuses a bad base URL with the same message, so the error does not wait for
  // the first request.
  auto client = Client::NewFromBIBaseURLWithoutProbe("bi.example", "t");
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().Message(), "非法 base_url: bi.example");
}

TEST(CandidateBaseURLs, NewClientStartsUnpinned) {
  auto c = Client::NewFromBIBaseURLWithoutProbe("https://bi.example/bi", " tok \n");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->BaseURL(), "https://bi.example/api/chat/public-api");
  // Of the four candidates the first is already in use, so only the other three are left, still in
  // order.
  EXPECT_THAT(c->FallbackBaseURLs(),
              ElementsAreArray({"https://bi.example/bi/api/chat/public-api", "https://bi.example/bi/public-api",
                                "https://bi.example/public-api"}));
  EXPECT_EQ(c->UIDToken(), "tok");
  EXPECT_EQ(c->DeviceID(), "tessvar_askvane");
  EXPECT_EQ(c->HTTPClient().timeout(), std::chrono::seconds(120));
  // A base URL given directly is used without deriving candidates; only blanks and the trailing
  // slash are removed.
  EXPECT_EQ(Client::New(" https://x.example/p/ ", "").BaseURL(), "https://x.example/p");
}

TEST(FallOver, OnlyForProbeLikeFailures) {
  // Carries the sentinel for a probe answer without themes under a longer message, so it must be
  // recognised through the wrapping and not by comparing text.
  support::Error missingThemes =
      support::Wrap(errRetryableProbeResponse(), "retryable askvane probe response: missing themes");
  struct Case {
    const char* name;
    support::Error err;
    bool want;
  } cases[] = {
      {"invalid JSON", apiErr(200, 0, "Askvane response is not valid JSON", true), true},
      {"status 401", apiErr(401, 0), true},
      {"status 403", apiErr(403, 0), true},
      {"status 404", apiErr(404, 0), true},
      {"status 405", apiErr(405, 0), true},
      {"code 404 in 200", apiErr(200, 404), true},
      {"code 405 in 200", apiErr(200, 405), true},
      {"missing themes", missingThemes, true},
      {"status 500", apiErr(500, 500), false},
      {"code 5001", apiErr(200, 5001), false},
      {"status 400", apiErr(400, 0), false},
      {"transport failure", support::NewError("dial tcp 127.0.0.1:1: connect: connection refused"), false},
      {"wrapped 404", support::Wrap(apiErr(404, 0), "outer"), true},
  };
  support::Context live = support::Context::Background();
  // Cancelling ends only the derived context. The live one stays usable for the checks beside it.
  auto [ended, cancel] = support::WithCancel(live);
  cancel();
  for (const Case& c : cases) {
    // Going on needs three things at once: fall-over switched on, a context that has not ended,
    // and a failure that suggests a wrong address. The two checks below take away one condition
    // each, so even a 404 must then stay put.
    EXPECT_EQ(shouldRetryWithNextBaseURL(live, true, c.err), c.want) << c.name;
    EXPECT_FALSE(shouldRetryWithNextBaseURL(live, false, c.err)) << c.name << " (fall-over off)";
    EXPECT_FALSE(shouldRetryWithNextBaseURL(ended, true, c.err)) << c.name << " (context ended)";
  }
  // An empty error stands for success, which gives no reason to try another address.
  EXPECT_FALSE(shouldRetryWithNextBaseURL(live, true, support::Error()));
}

TEST(AuthRules, RejectionsAndReplays) {
  // Cookie mode is the broader rule. It also counts 403 and any code 5001 as expired, while bearer
  // mode wants 401, or 5001 with a message about expiry. The text alone is not enough: a 500 that
  // says "token expired" counts for neither.
  struct Case {
    const char* name;
    support::Error err;
    bool bearer;
    bool cookie;
  } cases[] = {
      {"status 401", apiErr(401, 0), true, true},
      {"code 401", apiErr(200, 401), true, true},
      {"status 403", apiErr(403, 0), false, true},
      {"code 403", apiErr(200, 403), false, true},
      {"code 5001 expired", apiErr(200, 5001, "Token  Is\tExpired, please retry"), true, true},
      {"code 5001 chinese", apiErr(500, 5001, "用户未登录"), true, true},
      {"code 5001 other", apiErr(200, 5001, "服务繁忙"), false, true},
      {"status 500", apiErr(500, 500, "token expired"), false, false},
      {"not an apiError", support::NewError("token expired"), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isOIDCAuthExpiredError(c.err), c.bearer) << c.name;
    EXPECT_EQ(isAuthExpiredError(c.err), c.cookie) << c.name;
  }
  for (const char* phrase :
       {"token expired", "token is expired", "expired token", "invalid token", "token invalid", "not login",
        "not logged in", "登录已过期", "登录过期", "未登录", "token已过期", "token 失效", "token失效"}) {
    // The text around the phrase shows that it may stand anywhere in the message.
    EXPECT_TRUE(isTokenExpiredMessage(std::string("x ") + phrase + " y")) << phrase;
  }
  // Case is ignored and a run of white space counts as one blank, so this reads as "token
  // expired". A hyphen is not white space, so the next message does not match.
  EXPECT_TRUE(isTokenExpiredMessage("TOKEN\n\n  EXPIRED"));
  EXPECT_FALSE(isTokenExpiredMessage("token-expired"));

  // The method is trimmed and compared without regard to case. GET, HEAD and OPTIONS may be
  // repeated, and a query string does not matter.
  EXPECT_TRUE(isSafeOIDCReplay(" get ", "/chat/get-agent-answer?message_id=1"));
  EXPECT_TRUE(isSafeOIDCReplay("HEAD", "/x"));
  EXPECT_TRUE(isSafeOIDCReplay("options", "/x"));
  // The theme list is the one POST here that may be sent again, since it only reads. The exception
  // is tied to method and path together, so a PUT to the same path is refused below.
  EXPECT_TRUE(isSafeOIDCReplay("post", "/theme/list-theme"));
  EXPECT_FALSE(isSafeOIDCReplay("POST", "/chat/send-message-sync"));
  EXPECT_FALSE(isSafeOIDCReplay("POST", "/chat/send-message"));
  EXPECT_FALSE(isSafeOIDCReplay("PUT", "/theme/list-theme"));
}

TEST(ThemeNames, ExactThenSinglePartial) {
  std::vector<Theme> themes = {
      {"th-1", " 销售 "}, {"th-2", "Sales Overview"}, {"th-3", "sales"}, {"th-4", "SALES"},
      {"", "库存"},       {"th-6", "库存分析"},       {"th-7", "人力"},  {"th-8", "人力成本"},
  };
  // Names are trimmed on both sides, so "销售" finds " 销售 ". Without an exact match a single partial
  // one will do: "overview" is found in "Sales Overview". "人" is part of two names, and that is an
  // error rather than a guess.
  struct Case {
    const char* wanted;
    std::string id;
    std::string error;
  } cases[] = {
      {"销售", "th-1", ""},
      {" Sales ", "th-4", ""},  // case-only exact matches beat the partial one; the last wins
      {"overview", "th-2", ""},
      {"库存", "th-6", ""},  // an exact match without id gives way to the one partial match
      {"人", "", "主题名匹配到多个结果: 人"},
      {"财务 ", "", "未找到主题: 财务 "},
  };
  for (const Case& c : cases) {
    auto got = findThemeID(themes, c.wanted);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.wanted << ": " << got.error().Message();
      EXPECT_EQ(*got, c.id) << c.wanted;
    } else {
      ASSERT_FALSE(got.ok()) << c.wanted;
      // The message quotes the name as it was typed, so the blank after "财务" is still there.
      EXPECT_EQ(got.error().Message(), c.error) << c.wanted;
    }
  }
}

TEST(ThemeNames, IdOrNameWithoutAnyRequest) {
  // An unreachable address: a request would fail the call.
  Client c = Client::New("http://127.0.0.1:1/public-api", "t");
  support::Context ctx = support::Context::Background();
  // The id is trimmed and wins over the name, which is not looked up at all.
  auto id = c.ResolveThemeID(ctx, "  th-9 ", "ignored", false);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "th-9");
  // An id and a name of nothing but white space count as not given, so the call fails before it
  // asks for the theme list.
  auto none = c.ResolveThemeID(ctx, " ", "\t", true);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "缺少主题选择，请传 --theme-id 或 --theme-name");
}

}  // namespace
}  // namespace tessvar::askvane
