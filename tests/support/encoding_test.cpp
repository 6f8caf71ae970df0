/*
 * Checks URL escaping, query building, Base64, SHA-256 with hex output, and random bytes. The main
 * tables pair inputs with expected texts and then decode those texts again, to show that both
 * directions agree. Malformed input is judged by its exact error message, which also fixes the
 * position or the piece of text reported.
 */
#include "support/encoding.h"

#include <gtest/gtest.h>

namespace tessvar::support {
namespace {

TEST(UrlEscape, QueryAndPathForms) {
  struct Case {
    // A std::string because one row holds a NUL byte and needs its length given.
    std::string in;
    const char* query;
    const char* path;
  };
  // The two forms differ in two ways: a space becomes + in a query but %20 in a path, and $&+:=@
  // are escaped in a query but kept in a path. Slash, question mark, comma and semicolon are
  // escaped in both.
  const Case cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b", "a%20b"},
      {"a/b?c", "a%2Fb%3Fc", "a%2Fb%3Fc"},
      {"$&+:=@", "%24%26%2B%3A%3D%40", "$&+:=@"},
      {",;", "%2C%3B", "%2C%3B"},
      {"#%", "%23%25", "%23%25"},
      {"中", "%E4%B8%AD", "%E4%B8%AD"},
      {std::string("\0\xff", 2), "%00%FF", "%00%FF"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    auto q = QueryUnescape(c.query);
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(*q, c.in);
    auto p = PathUnescape(c.path);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, c.in);
  }
  // A plus means a space in the query form alone. The escape %2b is a plus in both forms, and hex
  // digits may be of either case.
  EXPECT_EQ(*QueryUnescape("a+b%2b"), "a b+");
  EXPECT_EQ(*PathUnescape("a+b%2b"), "a+b+");
  EXPECT_EQ(*QueryUnescape("%e4%B8%ad"), "中");
}

TEST(UrlEscape, IdsAsOnePathSegment) {
  auto ok = PathSegmentID("a/b c?%");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "a%2Fb%20c%3F%25");
  EXPECT_EQ(*PathSegmentID("..."), "...") << "only the dot segments are special";
  // An empty ID would leave no segment, and . or .. would be resolved as a step in the path.
  // Escaping cannot change that, so these three are refused.
  for (std::string id : {"", ".", ".."}) {
    auto refused = PathSegmentID(id);
    ASSERT_FALSE(refused.ok()) << id;
    EXPECT_EQ(refused.error().Message(), "无效的资源 ID: \"" + id + "\"");
  }
}

TEST(UrlEscape, BadSequences) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The message quotes at most three bytes from the percent sign: x%g1y reports %g1, while ab%2
  // ends early and reports %2.
  const Case cases[] = {
      {"%zz", R"(invalid URL escape "%zz")"},
      {"ab%2", R"(invalid URL escape "%2")"},
      {"%", R"(invalid URL escape "%")"},
      {"x%g1y", R"(invalid URL escape "%g1")"},
  };
  for (const auto& c : cases) {
    auto q = QueryUnescape(c.in);
    ASSERT_FALSE(q.ok()) << c.in;
    EXPECT_EQ(q.error().Message(), c.want);
    auto p = PathUnescape(c.in);
    ASSERT_FALSE(p.ok()) << c.in;
    EXPECT_EQ(p.error().Message(), c.want);
  }
}

TEST(EncodeQuery, SortedByKeyStable) {
  // Keys come out sorted, and equal keys keep the order given: b=2 stays ahead of b=1.
  EXPECT_EQ(EncodeQuery({{"limit", "10"}, {"dirId", "a b"}, {"b", "2"}, {"b", "1"}, {"a&", "中"}}),
            "a%26=%E4%B8%AD&b=2&b=1&dirId=a+b&limit=10");
  EXPECT_EQ(EncodeQuery({}), "");
}

TEST(Base64, AlphabetsAndPadding) {
  struct Case {
    std::string data;
    const char* std;
    const char* stdRaw;
    const char* url;
  };
  // One left-over byte needs two pad signs and two need one, as f and fo show. The bits of the
  // last row give + and / in the standard alphabet and - and _ in the URL one.
  const Case cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "Zg=="},
      {"fo", "Zm8=", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg=="},
      {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.data), c.std);
    EXPECT_EQ(Base64Encode(c.data, Base64Alphabet::Standard, false), c.stdRaw);
    EXPECT_EQ(Base64Encode(c.data, Base64Alphabet::UrlSafe), c.url);
    auto a = Base64Decode(c.std);
    ASSERT_TRUE(a.ok()) << c.std;
    EXPECT_EQ(*a, c.data);
    auto b = Base64Decode(c.stdRaw, Base64Alphabet::Standard, false);
    ASSERT_TRUE(b.ok()) << c.stdRaw;
    EXPECT_EQ(*b, c.data);
    auto u = Base64Decode(c.url, Base64Alphabet::UrlSafe);
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(*u, c.data);
  }
  // Line breaks inside the text are skipped; a space is not, as the DecodeErrors table shows.
  EXPECT_EQ(*Base64Decode("Zm9v\r\nYg=="), "foob");
}

TEST(Base64, DecodeErrors) {
  struct Case {
    const char* text;
    Base64Alphabet alphabet;
    bool padding;
    const char* want;
  };
  // Offsets count bytes from 0. A missing pad is reported at the end of the text (Zg at 2, Zg= at
  // 3), an unwanted one at the first = sign, and text after complete padding where it starts
  // (Zg==Zg== at 4).
  const Case cases[] = {
      {"Zg", Base64Alphabet::Standard, true, "illegal base64 data at input byte 2"},
      {"Zg==", Base64Alphabet::Standard, false, "illegal base64 data at input byte 2"},
      {"Z===", Base64Alphabet::Standard, true, "illegal base64 data at input byte 1"},
      {"Zg=", Base64Alphabet::Standard, true, "illegal base64 data at input byte 3"},
      {"Zg==Zg==", Base64Alphabet::Standard, true, "illegal base64 data at input byte 4"},
      {"-_-_", Base64Alphabet::Standard, true, "illegal base64 data at input byte 0"},
      {"+/+/", Base64Alphabet::UrlSafe, true, "illegal base64 data at input byte 0"},
      {"Z", Base64Alphabet::Standard, false, "illegal base64 data at input byte 1"},
      {"Zm 9v", Base64Alphabet::Standard, true, "illegal base64 data at input byte 2"},
  };
  for (const auto& c : cases) {
    auto r = Base64Decode(c.text, c.alphabet, c.padding);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Message(), c.want) << c.text;
  }
}

TEST(Sha256Digest, Sha256AndHex) {
  EXPECT_EQ(HexEncode(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexEncode(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The length is given because the first byte is NUL, which would end a C string at once.
  EXPECT_EQ(HexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
}

TEST(RandomBytes, LengthAndVariety) {
  auto a = RandomBytes(32);
  auto b = RandomBytes(32);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two equal draws of 256 random bits are too unlikely to make this check flaky.
  EXPECT_NE(*a, *b);
  auto none = RandomBytes(0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tessvar::support
