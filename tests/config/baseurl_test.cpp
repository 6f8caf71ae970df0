/*
 * Pins down which base URLs are accepted and how a URL is traced back to the profiles that own it.
 * The validation tests pass strings to ValidateBaseURL and read the returned error, where a false
 * value means the URL was accepted. The lookup test fills an in-memory Config through
 * profilesWithURLs and queries it with ProfileNamesByURL. Nothing here is saved or loaded, so the
 * tests share no state and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"

namespace tessvar::config {
namespace {

// Each further layer escapes the leading percent sign as %25, so only "25" has to be inserted:
// layers(1) is "%61", layers(2) is "%2561" and layers(3) is "%252561". The loop starts at 1
// because the first layer is the final "61" itself.
std::string layers(int n) {  // "a" percent-encoded n times
  std::string s = "%";
  for (int i = 1; i < n; ++i) s += "25";
  return s + "61";
}

TEST(ValidateBaseURLTest, AcceptsSchemeHostPortAndCanonicalPath) {
  // 1 and 65535 are the ends of the accepted port range, and "0080" shows that leading zeros do
  // not spoil a port. Escapes such as %20 and %2C are fine in a path because they do not decode to
  // a separator.
  for (const char* url : {"https://h", "http://bi.example.com:8080", "https://h/bi", "https://H.example.com:8443/bi/v2",
                          "http://[::1]:8080", "https://h/a%20b", "https://h/a%2Cb", "https://my_host-1.local",
                          "http://h:1", "http://h:65535", "http://h:0080", "https://h/%E4%B8%AD"}) {
    EXPECT_FALSE(ValidateBaseURL(url)) << url << ": " << ValidateBaseURL(url).Message();
  }
  // Eight layers of escaping hide no boundary: the text is a literal one.
  EXPECT_FALSE(ValidateBaseURL("https://h/x/" + layers(8)));
}

TEST(ValidateBaseURLTest, RejectsWithTheFirstFailedRule) {
  // These three endings are shared by the cases below: shape for a malformed URL, host for a bad
  // host character, canon for a path that is not in canonical form.
  const std::string shape = "（需为 http(s)://主机名[:端口][/路径]）";
  const std::string host = "（Windows 下 URL 末尾请勿加反斜杠）";
  const std::string canon = "（不能含 //、. 或 ..）";
  struct Case {
    std::string url;
    std::string want;
  } cases[] = {
      {"", "URL 不能为空"},
      {" \t\u3000", "URL 不能为空"},
      {" https://h", "非法 URL: \" https://h\"，首尾不能有空白字符"},
      {"https://h\n", "非法 URL: \"https://h\\n\"，首尾不能有空白字符"},
      {"https://h?", "非法 URL: \"https://h…\"，base_url 不能带查询参数或锚点"},
      {"https://u:p@h/x?a=1", "非法 URL: \"https://xxxxx@h/x…\"，base_url 不能带查询参数或锚点"},
      {"https://h#top", "非法 URL: \"https://h…\"，base_url 不能带查询参数或锚点"},
      {"https://h/", "非法 URL: \"https://h/\"，base_url 末尾不能带 /（请求按 base_url+路径直接拼接）"},
      {"https://user:pass@h", "非法 URL: \"https://xxxxx@h\"" + shape},
      {"https://a@b@h/p", "非法 URL: \"https://xxxxx@h/p\"" + shape},
      {"ftp://h", "非法 URL: \"ftp://h\"" + shape},
      {"bi.example.com", "非法 URL: \"bi.example.com\"" + shape},
      {"https://:8080", "非法 URL: \"https://:8080\"" + shape},
      {"https:///x", "非法 URL: \"https:///x\"" + shape},
      {"https://h:80x", "非法 URL: \"https://h:80x\"" + shape},
      {"https://h\\", "非法 URL: \"https://h\\\\\"" + shape},
      {"https://h/a%2Fb", "非法 URL: \"https://h/a%2Fb\"" + shape},
      {"https://h/%2e%2e/x", "非法 URL: \"https://h/%2e%2e/x\"" + shape},
      {"https://h/%252F", "非法 URL: \"https://h/%252F\"" + shape},
      {"https://h/x/" + layers(9), "非法 URL: \"https://h/x/" + layers(9) + "\"" + shape},
      {"https://h/a%zz", "非法 URL: \"https://h/a%zz\"" + shape},
      {"https://hé.com", "非法 URL: \"https://hé.com\"，主机名含非法字符 \"é\"" + host},
      {"https://h%C3%A9", "非法 URL: \"https://h%C3%A9\"，主机名含非法字符 \"é\"" + host},
      {"https://h~x", "非法 URL: \"https://h~x\"，主机名含非法字符 \"~\"" + host},
      {"https://h%25x", "非法 URL: \"https://h%25x\"，主机名含非法字符 \"%\"" + host},
      {"https://h/a%41", "非法 URL: \"https://h/a%41\"，路径需为规范形式 \"/aA\"" + canon},
      {"https://h/a/../b", "非法 URL: \"https://h/a/../b\"，路径需为规范形式 \"/b\"" + canon},
      {"https://h//a", "非法 URL: \"https://h//a\"，路径需为规范形式 \"/a\"" + canon},
      {"https://h/./a", "非法 URL: \"https://h/./a\"，路径需为规范形式 \"/a\"" + canon},
      {"https://h/a/.", "非法 URL: \"https://h/a/.\"，路径需为规范形式 \"/a\"" + canon},
      {"https://h/..", "非法 URL: \"https://h/..\"，路径需为规范形式 \"/\"" + canon},
      // Ports a connection can never be made to.
      {"https://h:", "非法 URL: \"https://h:\"" + shape},
      {"https://h:/]` 2", "非法 URL: \"https://h:/]` 2\"" + shape},
      {"http://h:0", "非法 URL: \"http://h:0\"" + shape},
      {"http://h:65536", "非法 URL: \"http://h:65536\"" + shape},
      {"http://h:99999999999999999999", "非法 URL: \"http://h:99999999999999999999\"" + shape},
      {"http://[::1]:", "非法 URL: \"http://[::1]:\"" + shape},
      {"http://[::1]:70000/x", "非法 URL: \"http://[::1]:70000/x\"" + shape},
      // Characters that may not stand unescaped in a path.
      {"https://h/a b", "非法 URL: \"https://h/a b\"，路径需为规范形式 \"/a%20b\"" + canon},
      {"https://h/a`b", "非法 URL: \"https://h/a`b\"，路径需为规范形式 \"/a%60b\"" + canon},
      {"https://h/<x>", "非法 URL: \"https://h/<x>\"，路径需为规范形式 \"/%3Cx%3E\"" + canon},
      {"https://h/a\"b", "非法 URL: \"https://h/a\\\"b\"，路径需为规范形式 \"/a%22b\"" + canon},
      {"https://h/a\\b", "非法 URL: \"https://h/a\\\\b\"，路径需为规范形式 \"/a%5Cb\"" + canon},
      {"https://h/{a}|^", "非法 URL: \"https://h/{a}|^\"，路径需为规范形式 \"/%7Ba%7D%7C%5E\"" + canon},
  };
  for (const auto& c : cases) {
    auto err = ValidateBaseURL(c.url);
    // The message is read only after an error is known to exist; an accepted URL ends the test
    // here and names the input.
    ASSERT_TRUE(err) << c.url;
    EXPECT_EQ(err.Message(), c.want) << c.url;
  }
}

// The inputs carry the same credentials into different problems: a query, bare user info, and a
// trailing slash on a path. Masking therefore has to work whichever rule builds the message.
TEST(ValidateBaseURLTest, MessagesNeverShowCredentialsOrQuery) {
  for (const char* url : {"https://alice:s3cret@h?token=abc", "https://alice:s3cret@h", "http://alice:s3cret@h/x/"}) {
    auto err = ValidateBaseURL(url);
    ASSERT_TRUE(err) << url;
    EXPECT_THAT(err.Message(), ::testing::Not(::testing::HasSubstr("s3cret")));
    EXPECT_THAT(err.Message(), ::testing::Not(::testing::HasSubstr("alice")));
    EXPECT_THAT(err.Message(), ::testing::Not(::testing::HasSubstr("token=abc")));
  }
}

// Entries are stored without a validation step here, which lets a test plant URLs that
// ValidateBaseURL would refuse.
Config profilesWithURLs(std::initializer_list<std::pair<const char*, const char*>> entries) {
  Config cfg;
  for (const auto& [name, url] : entries) {
    Profile p;
    p.Name = name;
    p.BaseURL = url;
    cfg.SetProfile(p);
  }
  return cfg;
}

TEST(ProfileNamesByURLTest, LongestMatchingBasePathOnSameAuthority) {
  Config cfg = profilesWithURLs({{"A", "https://h"},
                                 {"B", "https://h:443/bi"},
                                 {"C", "https://H/bi"},
                                 {"D", "http://h:8080/bi"},
                                 {"bad", "https://h/a%2Fb"},
                                 {"blank", "  "},
                                 {"v6", "http://[::1]:80"}});
  // A null entry must be skipped by the lookup, not dereferenced.
  cfg.Profiles["null"] = nullptr;
  using V = std::vector<std::string>;
  struct Case {
    const char* url;
    V want;
  } cases[] = {
      {"https://H/bi/x", V{"B", "C"}},
      {"https://h/bi", V{"B", "C"}},
      {"  https://h/bi?x=1#f", V{"B", "C"}},
      {"https://h/bi/../bi/x", V{"B", "C"}},
      {"https://h/other", V{"A"}},
      {"https://h/bix", V{"A"}},
      {"https://h:443", V{"A"}},
      {"http://h/bi/x", V{}},
      {"http://h:8080/bi/y", V{"D"}},
      {"https://other/bi", V{}},
      {"http://[::1]/x", V{"v6"}},
  };
  // Whole vectors are compared, so the order of the names matters too. "/bix" falls back to A
  // because a base path matches only at a segment boundary.
  for (const auto& c : cases) {
    auto got = cfg.ProfileNamesByURL(c.url);
    ASSERT_TRUE(got.ok()) << c.url << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.url;
  }

  // The lookup tolerates surrounding blanks, a query and a fragment, but still refuses these. The
  // fixed message does not echo the input.
  for (const char* bad : {"not a url", "https://u@h/bi", "https://h/%2F", "ftp://h", ""}) {
    auto got = cfg.ProfileNamesByURL(bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().Message(), "非法 URL");
  }
}

}  // namespace
}  // namespace tessvar::config
