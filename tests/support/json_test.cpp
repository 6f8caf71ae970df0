/*
 * Checks the JSON writer, the whole-text parser and the readers that work by events, in pieces, on
 * literals or on a stream of values. ParseJson serves as the yardstick: the event and piecewise
 * string readers must match its values and error texts, and the number decoder its kinds and
 * values. Written output is compared as exact text, since member order, number forms and escapes
 * all count. Positions in error messages are byte offsets from the start of the input. The last
 * test uses random numbers from a fixed seed to show that written doubles read back unchanged.
 */
#include "support/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "support/json_events.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::support {
namespace {

using ::testing::HasSubstr;

TEST(WriteJson, DoubleForms) {
  struct Case {
    double v;
    const char* want;
  };
  // The digits are the fewest that read back as the same double: 0.1 + 0.2 needs seventeen, while
  // the literal 9007199254740993.0 is itself rounded to 9007199254740992. Plain notation runs from
  // 1e-6 up to, but not including, 1e21. Outside that range a positive exponent carries a plus
  // sign, and the exponent has no leading zero, as in 1e+21 and 1e-7.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {3.0, "3"},
      {1.5, "1.5"},
      {-1.25, "-1.25"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-2.5e22, "-2.5e+22"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {123.456, "123.456"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteJson(Json(c.v)), c.want) << c.want;
    EXPECT_EQ(FormatJsonNumber(c.v), c.want) << c.want;
  }
  const double inf = std::numeric_limits<double>::infinity();
  // JSON has no form for NaN or the infinities, so they are written as null.
  EXPECT_EQ(WriteJson(Json::array({std::nan(""), inf, -inf})), "[null,null,null]");
}

TEST(WriteJson, IntegersExact) {
  // This is 2^53 + 1, which a double cannot hold; it comes out right only if integers are not
  // turned into doubles on the way.
  EXPECT_EQ(WriteJson(Json(int64_t{9007199254740993})), "9007199254740993");
  EXPECT_EQ(WriteJson(Json(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(WriteJson(Json(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
  // The three integers stay exact through parsing as well, at both ends of the 64-bit range. The
  // literal 1e2 is written back as 100, since its spelling is not kept.
  auto parsed = ParseJson("[9007199254740993,-9223372036854775808,18446744073709551615,1e2]");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(WriteJson(*parsed), "[9007199254740993,-9223372036854775808,18446744073709551615,100]");
}

TEST(WriteJson, StringEscapes) {
  struct Case {
    // A std::string so that the row with a NUL byte can give its length.
    std::string in;
    const char* html;
    const char* noHtml;
  };
  const Case cases[] = {
      {"plain", R"("plain")", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
      {"del\x7f", "\"del\x7f\"", "\"del\x7f\""},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")", R"("<a href='x'>&</a>")"},
      {"中文", R"("中文")", R"("中文")"},
      {"sep\u2028\u2029", R"("sep\u2028\u2029")", R"("sep\u2028\u2029")"},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")", R"("bad\ufffd\ufffd")"},
      {"emoji 😀", R"("emoji 😀")", R"("emoji 😀")"},
  };
  for (const auto& c : cases) {
    // HTML escaping is on unless switched off, and JsonQuote gives the same text as the default.
    EXPECT_EQ(WriteJson(Json(c.in)), c.html) << c.html;
    EXPECT_EQ(WriteJson(Json(c.in), {.escapeHTML = false}), c.noHtml) << c.noHtml;
    EXPECT_EQ(JsonQuote(c.in), c.html);
  }
  // Keys follow the same rules.
  EXPECT_EQ(WriteJson(Json{{"<k>", 1}}), R"({"\u003ck\u003e":1})");
}

TEST(WriteJson, MemberOrderCompactAndIndented) {
  // Json sorts its keys by byte value, so B comes before a, and the Chinese key comes last.
  // OrderedJson, used below, keeps the order of insertion.
  Json generic = {{"b", 1}, {"a", Json::array({1, 2})}, {"中", "x"}, {"B", Json::object()}};
  EXPECT_EQ(WriteJson(generic), R"({"B":{},"a":[1,2],"b":1,"中":"x"})");

  OrderedJson record;
  record["ok"] = true;
  record["action"] = "delete";
  record["rowId"] = nullptr;
  record["count"] = 2;
  record["items"] = OrderedJson::array();
  EXPECT_EQ(WriteJson(record), R"({"ok":true,"action":"delete","rowId":null,"count":2,"items":[]})");

  OrderedJson nested;
  // Indenting puts one element on a line, but an empty array or object stays closed up as [] or
  // {}.
  nested["z"] = OrderedJson::array({1, OrderedJson::object(), OrderedJson{{"k", "v"}}});
  nested["a"] = OrderedJson::object();
  EXPECT_EQ(WriteJsonIndent(nested),
            "{\n"
            "  \"z\": [\n"
            "    1,\n"
            "    {},\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ],\n"
            "  \"a\": {}\n"
            "}");
  EXPECT_EQ(WriteJsonIndent(Json::array()), "[]");
  EXPECT_EQ(WriteJsonIndent(Json(1.5)), "1.5");
}

TEST(ParseJson, ValuesAndNumberKinds) {
  // The literal decides the kind. 18446744073709551615 is the largest uint64_t and stays an
  // integer, 18446744073709551616 is one more and becomes a double, and 1.0 is a double although
  // its value is whole.
  auto v = ParseJson(R"( {"i": 12, "n": -3, "u": 18446744073709551615, "big": 18446744073709551616,
                         "f": 1.0, "e": 1e3, "s": "a\u00e9\ud83d\ude00\/", "l": [true, false, null]} )");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_TRUE((*v)["i"].is_number_integer());
  EXPECT_EQ((*v)["i"].get<int64_t>(), 12);
  EXPECT_EQ((*v)["n"].get<int64_t>(), -3);
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_TRUE((*v)["big"].is_number_float());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_EQ(*JsonNumber((*v)["e"]), 1000.0);
  EXPECT_EQ((*v)["s"].get<std::string>(), "aé😀/");
  EXPECT_EQ(WriteJson((*v)["l"]), "[true,false,null]");
  EXPECT_EQ(JsonNumber((*v)["s"]), std::nullopt);
  EXPECT_EQ(*JsonNumber((*v)["u"]), 18446744073709551615.0);

  // A negative zero keeps its sign, as a double does.
  auto negZero = ParseJson("-0");
  ASSERT_TRUE(negZero.ok());
  EXPECT_EQ(WriteJson(*negZero), "-0");
  // A repeated key takes the last value.
  auto dup = ParseJson(R"({"a":1,"a":2})");
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(WriteJson(*dup), R"({"a":2})");
  // Unpaired surrogates and invalid bytes in text become U+FFFD.
  auto bad = ParseJson("[\"\\ud800x\", \"\xff\"]");
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ((*bad)[0].get<std::string>(), "\xEF\xBF\xBDx");
  EXPECT_EQ((*bad)[1].get<std::string>(), "\xEF\xBF\xBD");
  // Very small numbers underflow to zero; very large ones are refused.
  auto tiny = ParseJson("1e-400");
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(*JsonNumber(*tiny), 0.0);
  // The offset in the message is that of the number's first byte, here just after the bracket.
  auto huge = ParseJson("[1e400]");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().Message(), "invalid JSON: number 1e400 is out of range at offset 1");
}

TEST(ParseJson, Errors) {
  struct Case {
    std::string text;
    const char* want;
  };
  // An offset names the offending byte, or the length of the text when the input ends too soon, as
  // 3 for tru. Since 0 is a complete number, 01 fails for text after the value and not as a bad
  // number. Bytes that do not print are quoted in escaped form.
  const Case cases[] = {
      {"", "invalid JSON: unexpected end of input at offset 0"},
      {"   ", "invalid JSON: unexpected end of input at offset 3"},
      {"{} x", "invalid JSON: invalid character 'x' after top-level value at offset 3"},
      {"1 2", "invalid JSON: invalid character '2' after top-level value at offset 2"},
      {"[1,]", "invalid JSON: invalid character ']' looking for beginning of value at offset 3"},
      {"{\"a\" 1}", "invalid JSON: invalid character '1' after object key at offset 5"},
      {"{\"a\":1 \"b\":2}", "invalid JSON: invalid character '\"' after object key:value pair at offset 7"},
      {"{1:2}", "invalid JSON: invalid character '1' looking for beginning of object key string at offset 1"},
      {"[1 2]", "invalid JSON: invalid character '2' after array element at offset 3"},
      {"tru", "invalid JSON: unexpected end of input at offset 3"},
      {"trux", "invalid JSON: invalid character 'x' in literal true at offset 3"},
      {"01", "invalid JSON: invalid character '1' after top-level value at offset 1"},
      {"-", "invalid JSON: unexpected end of input at offset 1"},
      {"1.", "invalid JSON: unexpected end of input at offset 2"},
      {"1.x", "invalid JSON: invalid character 'x' after decimal point in numeric literal at offset 2"},
      {"1e+", "invalid JSON: unexpected end of input at offset 3"},
      {"\"a\nb\"", "invalid JSON: invalid character '\\n' in string literal at offset 2"},
      {"\"\\q\"", "invalid JSON: invalid character 'q' in string escape code at offset 2"},
      {"\"\\u12g4\"", "invalid JSON: invalid character 'g' in \\u hexadecimal character escape at offset 5"},
      {"\"abc", "invalid JSON: unexpected end of input at offset 4"},
      {"\xff", "invalid JSON: invalid character '\\xff' looking for beginning of value at offset 0"},
      {"NaN", "invalid JSON: invalid character 'N' looking for beginning of value at offset 0"},
  };
  for (const auto& c : cases) {
    auto r = ParseJson(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Message(), c.want) << c.text;
  }
}

TEST(ParseJson, DepthLimit) {
  // The deepest nesting accepted. One level more must fail, in the plain parser and in the literal
  // one alike.
  const int limit = 1000;
  std::string ok = std::string(limit, '[') + std::string(limit, ']');
  auto deep = ParseJson(ok);
  ASSERT_TRUE(deep.ok()) << deep.error().Message();
  std::string tooDeep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
  auto r = ParseJson(tooDeep);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Message(), HasSubstr("exceeded max depth"));
  auto lit = ParseJsonLiteral(ok);
  ASSERT_TRUE(lit.ok());
  EXPECT_EQ(lit->Write(), ok);
  EXPECT_FALSE(ParseJsonLiteral(tooDeep).ok());
}

// A handler that writes every step down: the document it rebuilds must be
// the one ParseJson decodes, and a failure must be ParseJson's.
class StepLog final : public JsonEventHandler {
 public:
  // Compared as a whole at the end, so a missing, extra or misplaced event shows.
  std::string log;
  void BeginObject() override { log += "{"; }
  void Key(std::string& key) override { log += WriteJson(Json(key)) + ":"; }
  void EndObject() override { log += "}"; }
  void BeginArray() override { log += "["; }
  void EndArray() override { log += "]"; }
  // The trailing space parts neighbouring values, since there is no event for a comma: [1,2] is
  // logged as [1 2 ].
  void Scalar(Json&& value) override { log += WriteJson(value) + " "; }
};

TEST(ParseJsonEvents, StepsInDocumentOrderAndParseJsonsErrors) {
  struct Case {
    std::string text;
    std::string steps;  // "" for a failure
  };
  // A repeated key is reported both times, whereas ParseJson keeps the last value, so a handler
  // that builds an object has to settle repeats itself. Scalars arrive decoded: the lone surrogate
  // is already U+FFFD.
  const Case cases[] = {
      {R"({"b":1,"a":[true,null,"x",{}],"c":[]})", R"({"b":1 "a":[true null "x" {}]"c":[]})"},
      {R"({"k":1,"k":2})", R"({"k":1 "k":2 })"},
      {"-0", "-0 "},
      {"18446744073709551615", "18446744073709551615 "},
      {"\"\\ud800x\"", "\"\xef\xbf\xbdx\" "},
      {"[[[]]]", "[[[]]]"},
      {"1e400", ""},
      {"{\"a\":1 \"b\":2}", ""},
      {"[1,]", ""},
      {"{} x", ""},
      {"", ""},
      {std::string(1001, '['), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    StepLog steps;
    Error err = ParseJsonEvents(c.text, steps);
    auto whole = ParseJson(c.text);
    // Both readers must accept and refuse the same texts. Events may have been delivered before an
    // error was met, so for a failed parse the message is compared and the log is not.
    ASSERT_EQ(bool(err), !whole.ok());
    if (err) {
      EXPECT_EQ(err.Message(), whole.error().Message());
      EXPECT_EQ(c.steps, "");
      continue;
    }
    EXPECT_EQ(steps.log, c.steps);
  }
}

// A document fed to JsonStringDecoder in the pieces `cuts` makes of it:
// the text, or the error.
std::string decodeInPieces(std::string_view doc, const std::vector<size_t>& cuts) {
  // Cuts are offsets into the whole document, in ascending order. What follows the last cut is fed
  // after the loop, so an empty list of cuts means a single Feed, and a cut at 0 feeds an empty
  // piece first.
  JsonStringDecoder dec;
  std::string text;
  size_t from = 0;
  for (size_t cut : cuts) {
    // Marks where this piece's output starts, so the check below looks at the new text alone. Half
    // a character passed on early would be caught here even if the next piece completed it.
    size_t before = text.size();
    if (Error err = dec.Feed(doc.substr(from, cut - from), text)) return "error: " + err.Message();
    // Every piece of text ends on a character boundary.
    if (!IsValidUtf8(text.substr(before))) return "a piece is cut inside a character";
    from = cut;
  }
  if (Error err = dec.Feed(doc.substr(from), text)) return "error: " + err.Message();
  // Feed cannot know that no more input will come, so a text that breaks off is reported here.
  if (Error err = dec.Finish(text)) return "error: " + err.Message();
  return text;
}

// A reader that walks the text itself decodes its number literals as the
// whole-text reader does: the same kind and value, overflow refused.
TEST(DecodeJsonNumber, AsParseJsonDecodesTheLiteral) {
  // The integers sit on both sides of each limit: 9223372036854775807 is the largest int64_t,
  // 18446744073709551615 the largest uint64_t, and the one after it no longer fits an integer. The
  // negative pair does the same at the lower end. 1E-400 underflows and is accepted; 1e309 and
  // -1e400 overflow and are refused.
  for (const char* literal :
       {"0", "-0", "7", "-7", "9223372036854775807", "9223372036854775808", "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "0.1", "-0.0", "79203.01", "1e300",
        "1E-400", "-2.5e+3", "123456789012345678901234567890", "1e309", "-1e400"}) {
    SCOPED_TRACE(literal);
    auto whole = ParseJson(literal);
    Json decoded;
    const bool ok = DecodeJsonNumber(literal, decoded);
    ASSERT_EQ(ok, whole.ok());
    if (!ok) {
      // On overflow the call returns false and also leaves an infinity in its output.
      EXPECT_TRUE(decoded.is_number_float() && std::isinf(decoded.get<double>()));
      continue;
    }
    EXPECT_EQ(decoded.type(), whole->type());
    EXPECT_EQ(WriteJson(decoded), WriteJson(*whole));
    if (decoded.is_number_float()) {
      // The sign bit tells -0.0 from 0.0, which == treats as equal.
      EXPECT_EQ(std::signbit(decoded.get<double>()), std::signbit(whole->get<double>()));
    }
  }
}

TEST(JsonStringDecoder, DecodesAsParseJsonInAnyPieces) {
  // Cuts can fall here inside an escape, a surrogate pair, a UTF-8 character or the blanks around
  // the string. Broken texts are included because the error and its offset must not depend on
  // where a piece ended.
  const std::vector<std::string> docs = {
      R"("")",
      " \t\r\n\"plain text\" \n",
      R"("short \" \\ \/ \b \f \n \r \t escapes")",
      R"("\u00e9\u4eac\u0000\u001B and \uD83D\uDE00 a pair")",
      R"("lone \ud800 high, \udc00 low, \ud800\u0041 high then not low, \ud800\ud800\udc00 high then a pair")",
      "\"raw UTF-8 é北京😀 and bad bytes \xff \xc3( \xe4\xb8 \xf0\x9f\x98\"",
      "\"a character cut by the end \xe4\xb8",
      "\"a\xe4\xb8\"",
      "\"an escape before a cut character \\n\xe4\xb8\xad\"",
      "\"control \x01 inside\"",
      "\"a line\nbreak\"",
      R"("bad escape \x here")",
      "\"bad escape with a character \\\xe4\xb8\xad\"",
      R"("bad hex \u12G4")",
      "\"bad hex with a character \\u1\xe4\xb8\xad\"",
      R"("high then bad hex \ud800\uZZZZ")",
      R"("never closed)",
      R"("a backslash at the end \)",
      R"("hex cut by the end \u12)",
      R"("a pair cut by the end \ud800\udc)",
      R"("a high escape at the end \ud800)",
      R"("a high escape and a backslash at the end \ud800\)",
      R"("closed" and more)",
      "\"closed\" \xe4\xb8\xad",
      "\"closed\" \xff",
      R"("closed""again")",
      "",
      "  \n ",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(Quote(doc));
    auto whole = ParseJson(doc);
    // Text and error go into one string, in the form that decodeInPieces returns, so a single
    // comparison covers both outcomes.
    std::string want = whole.ok() ? whole->get<std::string>() : "error: " + whole.error().Message();
    EXPECT_EQ(decodeInPieces(doc, {}), want);
    // Includes the cuts at 0 and at the full length, which feed an empty first or last piece.
    for (size_t cut = 0; cut <= doc.size(); ++cut) {
      ASSERT_EQ(decodeInPieces(doc, {cut}), want) << "cut at " << cut;
    }
    // For three bytes the cuts are 0, 1 and 2: an empty piece, then bytes 0 and 1 singly, and the
    // last byte in the final Feed.
    std::vector<size_t> every(doc.size());
    for (size_t i = 0; i < doc.size(); ++i) every[i] = i;
    EXPECT_EQ(decodeInPieces(doc, every), want) << "byte by byte";
  }
}

TEST(JsonStringDecoder, ALongDocumentInSmallPiecesAndAFailureThatStays) {
  // Escapes and pairs cut at every phase of the pieces.
  std::string doc = "\"";
  // One round adds 21 bytes to the document but 9 bytes of text: x, a three-byte character, a
  // four-byte one from the surrogate pair, and a line break.
  for (int i = 0; i < 20000; ++i) doc += "x\\u4eac\\ud83d\\ude00\\n";
  doc += "\"";
  std::vector<size_t> cuts;
  for (size_t at = 7; at < doc.size(); at += 7) cuts.push_back(at);
  auto whole = ParseJson(doc);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(decodeInPieces(doc, cuts), whole->get<std::string>());

  // Anything but a string at the start fails there.
  JsonStringDecoder other;
  std::string text;
  // The leading blank is accepted and counted, so the brace is reported at offset 1.
  Error err = other.Feed(" {\"a\":1}", text);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid JSON: invalid character '{' looking for beginning of string at offset 1");
  // A failure stays, whatever comes after it.
  Error again = other.Feed("\"fine\"", text);
  EXPECT_TRUE(again == err);
  EXPECT_TRUE(other.Finish(text) == err);
  // Neither the refused piece nor the good one sent after the failure adds to the text.
  EXPECT_EQ(text, "");
}

TEST(LiteralValue, KeepsLiteralsAndDocumentOrder) {
  auto v = ParseJsonLiteral(
      R"({"z": 1.50, "a": -0, "e": 1e5, "big": 12345678901234567890123, "s": "<\u4e2d>", "z": [2.0, {}], "n": null, "t": true})");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  ASSERT_EQ(v->kind(), LiteralValue::Kind::Object);
  EXPECT_EQ(v->Write(),
            R"({"z":[2.0,{}],"a":-0,"e":1e5,"big":12345678901234567890123,"s":"\u003c中\u003e","n":null,"t":true})");
  EXPECT_EQ(v->Write({.escapeHTML = false}),
            R"({"z":[2.0,{}],"a":-0,"e":1e5,"big":12345678901234567890123,"s":"<中>","n":null,"t":true})");
  ASSERT_NE(v->find("e"), nullptr);
  EXPECT_EQ(v->find("e")->text(), "1e5");
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(v->find("s")->text(), "<中>");
  // Looking up a key in a value that is not an object gives nullptr, so lookups need no check of
  // the kind first.
  EXPECT_EQ(v->find("e")->find("x"), nullptr);

  // The conversion gives up what the literal form keeps: keys are sorted, 2.0 becomes 2, 1e5
  // becomes 100000, and the 23-digit integer is rounded to a double.
  Json j = v->ToJson();
  EXPECT_EQ(WriteJson(j),
            R"({"a":-0,"big":1.2345678901234568e+22,"e":100000,"n":null,"s":"\u003c中\u003e","t":true,"z":[2,{}]})");
}

TEST(LiteralValue, RepeatedKeysInLargeObjects) {
  std::string text = "{";
  // Twenty different keys, with k3 and k15 repeated at the end. The repeats must replace values in
  // place, so the count stays 20, member 3 is still k3, and member 16 still holds 16.
  for (int i = 0; i < 20; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k3":"last","k15":"again"})";
  auto v = ParseJsonLiteral(text);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->members().size(), 20u);
  EXPECT_EQ(v->members()[3].first, "k3");
  EXPECT_EQ(v->members()[3].second.text(), "last");
  EXPECT_EQ(v->members()[15].second.text(), "again");
  EXPECT_EQ(v->members()[16].second.text(), "16");
}

TEST(LiteralValue, BuiltValuesWrite) {
  // A number is given as text and written digit for digit, so 1.10 keeps the last zero that a
  // double would lose.
  LiteralValue v = LiteralValue::Object(
      {{"rows", LiteralValue::Array({LiteralValue::Number("1.10"), LiteralValue::Null(), LiteralValue::Bool(false)})},
       {"name", LiteralValue::String("a\"b")}});
  EXPECT_EQ(v.Write(), R"({"rows":[1.10,null,false],"name":"a\"b"})");
  EXPECT_EQ(v.Write({.indent = true}),
            "{\n  \"rows\": [\n    1.10,\n    null,\n    false\n  ],\n  \"name\": \"a\\\"b\"\n}");
}

TEST(ParseJsonLiteral, StrictOneValue) {
  // Exactly one value is allowed: a second one, none at all or an unfinished one is refused, while
  // blanks around it are not.
  EXPECT_FALSE(ParseJsonLiteral("1 2").ok());
  EXPECT_FALSE(ParseJsonLiteral("").ok());
  EXPECT_FALSE(ParseJsonLiteral("[1,").ok());
  auto r = ParseJsonLiteral("  \"x\"  ");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text(), "x");
}

TEST(JsonValueStream, SuccessiveValues) {
  // The values need no separator but blanks. Next and NextLiteral move one shared position, so the
  // two can be mixed, and lastRaw gives the source text of the latest value without the blanks
  // around it.
  JsonValueStream s(" {\"a\": 1.0}\n[1, 2]  \"x\" 3 ");
  EXPECT_FALSE(s.AtEnd());
  auto first = s.NextLiteral();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(s.lastRaw(), "{\"a\": 1.0}");
  EXPECT_EQ(first->find("a")->text(), "1.0");
  auto second = s.Next();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(s.lastRaw(), "[1, 2]");
  EXPECT_EQ(WriteJson(*second), "[1,2]");
  auto third = s.Next();
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(s.lastRaw(), "\"x\"");
  auto fourth = s.NextLiteral();
  ASSERT_TRUE(fourth.ok());
  EXPECT_EQ(fourth->text(), "3");
  // AtEnd looks past the blank after 3. Asking for another value there is an error, not an empty
  // result.
  EXPECT_TRUE(s.AtEnd());
  EXPECT_FALSE(s.Next().ok());

  // The offset in the message counts from the start of the stream and not of the second value: the
  // 1 is byte 8 of the whole text.
  JsonValueStream bad("{} {\"a\" 1}");
  ASSERT_TRUE(bad.Next().ok());
  auto err = bad.Next();
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Message(), "invalid JSON: invalid character '1' after object key at offset 8");

  JsonValueStream empty("  \n ");
  EXPECT_TRUE(empty.AtEnd());
}

}  // namespace
}  // namespace tessvar::support

namespace tessvar::support {
namespace {

// Every finite double written by the writer or by %v reads back exactly, and
// the writer switches to exponent form exactly outside [1e-6, 1e21).
TEST(NumberForms, RandomDoublesRoundTrip) {
  // The fixed seed gives the same generator output on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261215);
  std::uniform_int_distribution<int> smallExp(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    double v;
    // Even rounds take 64 random bits as a double, which reaches the whole exponent range,
    // subnormals included; patterns for NaN and infinity are skipped. Odd rounds scale a 53-bit
    // fraction in [0, 1) by a power of ten from -30 to 30, because random bits would seldom land
    // near 1e-6 or 1e21.
    if (i % 2 == 0) {
      uint64_t bits = rng();
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) continue;
    } else {
      // Values near the notation boundaries.
      v = std::ldexp(static_cast<double>(rng() >> 11), -53) * std::pow(10.0, smallExp(rng));
    }
    // Both writers must pass the same reading test; the place where the exponent form starts is
    // checked below for the JSON one alone.
    for (const std::string& s : {FormatJsonNumber(v), FormatFloat(v)}) {
      double back = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), back);
      ASSERT_EQ(r.ec, std::errc()) << s;
      // The whole text must be consumed, or a stray character after the number would go unseen.
      ASSERT_EQ(r.ptr, s.data() + s.size()) << s;
      ASSERT_EQ(back, v) << s;
      ASSERT_EQ(std::signbit(back), std::signbit(v)) << s;
    }
    const double a = std::fabs(v);
    // Zero lies below 1e-6 but is written without an exponent, so it is left out of the rule. The
    // ends differ: 1e-6 itself is plain, and 1e21 itself has an exponent.
    const bool wantExp = a != 0 && (a < 1e-6 || a >= 1e21);
    ASSERT_EQ(FormatJsonNumber(v).find('e') != std::string::npos, wantExp) << FormatJsonNumber(v);
  }
}

}  // namespace
}  // namespace tessvar::support
