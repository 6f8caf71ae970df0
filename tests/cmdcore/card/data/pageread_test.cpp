// Chart pages read with their row values apart must give, byte for byte,
// the rows, sort keys and reply that the decoded tree gives.
#include "cmdcore/card/data/pageread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cmdcore/card/data/reply.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {
namespace {

using support::Json;

// The chartMain that the rows are read from, as the paged read finds it.
Json* readChartMain(Json& reply) {
  // A "response" object takes precedence over members beside it. If "response" is something else,
  // such as a list, the outer object is searched instead.
  Json* obj = &reply;
  if (reply.is_object() && reply.contains("response") && reply["response"].is_object()) obj = &reply["response"];
  // Null means no usable chartMain. Otherwise the pointer refers into the reply, which lets a test
  // change the tree in place but ties the pointer to the reply's lifetime.
  if (!obj->is_object() || !obj->contains("chartMain") || !(*obj)["chartMain"].is_object()) return nullptr;
  return &(*obj)["chartMain"];
}

// The two columns differ in their number format, two decimals with separators against none, so a
// format applied to the wrong column changes the rows.
const std::string kColumns =
    R"("column":{"values":[[{"title":"销售额"}],[{"title":"数量"}]],)"
    R"("metricFieldFormat":{"numberFormat":[{"formatType":"NUMBER","decimalPlaces":2,"useThousandsSeparator":true},)"
    R"({"formatType":"NUMBER","decimalPlaces":0}]}})";
// Two titled rows, to match the two rows of kData.
const std::string kRow = R"("row":{"meta":[{"title":"城市"}],"values":[[{"title":"北京"}],[{"title":"上海"}]]})";
// 1234567.125 and -0.005 lie halfway between two steps at two decimals, and -1e21 is beyond 64-bit
// integers, so rounding, sign and large values all come into play.
const std::string kData = R"("data":[[{"v":1234567.125},{"v":2.5}],[{"v":-0.005},{"v":-1e21}]])";

// Takes the inside of chartMain without its braces, which lets a case repeat, drop or reorder
// members freely. The three closing braces match the three opened here.
std::string wrapped(const std::string& members) { return R"({"response":{"chartMain":{)" + members + "}}}"; }

struct PageCase {
  std::string name;
  std::string text;
  bool apart;  // whether the rows are read apart (else the reply is whole)
};

// These texts must all be valid JSON, as the row test stops at one that does not parse. Rows are
// read apart only if it is certain which "data" list counts: repeated members, or a chartMain both
// outside and inside, make the page fall back to the whole tree. So does a cell whose "v" is a
// list or an object. A "response" that is no object leaves just one candidate, so that page is
// still split.
std::vector<PageCase> pageCases() {
  return {
      {"usual", wrapped(kRow + "," + kColumns + "," + kData + R"(,"count":2,"hasMoreData":false)"), true},
      {"formats after the rows", wrapped(kData + "," + kRow + "," + kColumns), true},
      {"no response wrapper", "{\"chartMain\":{" + kColumns + "," + kRow + "," + kData + "}}", true},
      {"cells of every kind",
       wrapped(kColumns +
               R"(,"data":[[{"v":"文本"},{"v":null},{"v":true},{}],[{"x":1},7,[1,2],{"v":1,"v":18446744073709551615}],)"
               R"([{"v":9007199254740993},{"v":-0},{"v":0.125,"extra":{"v":3}},{"v":1e-7}]])"),
       true},
      {"rows that are no lists", wrapped(kColumns + "," + kRow + R"(,"data":[[{"v":1}],null,{"a":[1]},5,[{"v":2}]])"),
       true},
      {"more dimension rows than data rows",
       wrapped(kColumns + R"(,"row":{"values":[[{"title":"a"}],[{"title":"b"}],[{"title":"c"}]]},"data":[[{"v":1}]])"),
       true},
      {"fewer dimension rows and odd titles",
       wrapped(
           kColumns +
           R"(,"row":{"values":[[{"title":7},{"name":"x"},"s",{"title":"t","title":{"a":1}},{"title":{},"title":"u"}],)"
           R"(3,{"title":"x"}]},"data":[[{"v":1}],[{"v":2}],[{"v":3}],[{"v":4}]])"),
       true},
      {"empty lists", wrapped(kColumns + R"(,"row":{"values":[]},"data":[])"), true},
      {"empty rows", wrapped(kColumns + R"(,"row":{"values":[[],[]]},"data":[[],[]])"), true},
      {"number forms",
       wrapped(kColumns + R"(,"data":[[{"v":-0.0},{"v":1E2}],[{"v":-9223372036854775809},{"v":1e-400}]])"), true},
      {"names written with escapes",
       wrapped(kColumns + R"(,"row":{"values":[[{"t\u0069tle":"甲"}]]},"data":[[{"\u0076":5},{"v":1,"\u0076":6}]])"),
       true},
      {"deep nesting beside the rows",
       wrapped(kColumns + "," + kData + R"(,"x":)" + std::string(70, '[') + std::string(70, ']')), true},
      {"escapes and invalid UTF-8",
       wrapped(R"("row":{"values":[[{"title":"a\u0000b\ud800\n"}]]},"data":[[{"v":"\u00e9\u001b)" +
               std::string("\xff\xfe") + R"("}]])"),
       true},
      {"long and invalid texts without escapes",
       wrapped(kColumns +
               ",\"row\":{\"values\":[[{\"title\":\"一二三四五六七八九十甲乙丙丁\"},{\"title\":\"\xff\xfe plain\"}]]},"
               "\"data\":[[{\"v\":\"\xc3\"},{\"v\":\"abcdefghijklmnopqrstuvwxyz0123456789\"},{\"v\":\"x\xe4\xb8\"}]]"),
       true},
      {"invalid UTF-8 in member names beside the rows",
       wrapped(kColumns + "," + kData + ",\"off\xff\xfeset\":1,\"x\xc3\":{\"y\xe4\xb8\":2}"), true},
      // Shapes where the rows read may not be the ones kept: the page is read whole.
      {"repeated data", wrapped(kColumns + R"(,"data":[[{"v":1}]],"data":[[{"v":2}],[{"v":3}]])"), false},
      {"repeated row", wrapped(kColumns + "," + kRow + R"(,"row":{"values":[[{"title":"z"}]]},"data":[[{"v":1}]])"),
       false},
      {"repeated chartMain", R"({"response":{"chartMain":{"data":[[{"v":1}]]},"chartMain":{"data":[[{"v":2}]]}}})",
       false},
      {"repeated response", R"({"response":{"chartMain":{"data":[[{"v":1}]]}},"response":{"chartMain":{"data":[]}}})",
       false},
      {"chartMain beside a response",
       R"({"chartMain":{"data":[[{"v":1}]]},"response":{"chartMain":{"data":[[{"v":2}]]}}})", false},
      {"chartMain beside a response without one", R"({"chartMain":{"data":[[{"v":1}]]},"response":{"x":1}})", false},
      {"data no list", wrapped(kColumns + "," + kRow + R"(,"data":{"0":[{"v":1}]})"), false},
      {"no data", wrapped(kColumns + "," + kRow), false},
      {"a value that is a list", wrapped(kColumns + R"(,"data":[[{"v":[1,2]}],[{"v":{"a":1}}]])"), false},
      {"response no object", R"({"response":[1],"chartMain":{"data":[[{"v":1}]]}})", true},
      {"error object", R"({"error":{"message":"查询超时"}})", false},
      {"no object", R"([1,2,3])", false},
  };
}

// Every page is read twice, as a decoded tree and by readChartPage. The split read must then give
// the same rows and sort rows under each option, and the same reply once the row lists are
// emptied.
TEST(ChartPageRead, RowsAndReplyAsTheDecodedTreeGivesThem) {
  // Raw and formatted output at several precisions, a negative one included, since both readers
  // must agree on these settings too.
  const std::vector<CellFormatOptions> options = {{"formatted", 6}, {"formatted", 0}, {"formatted", -1}, {"raw", 6}};
  for (const PageCase& c : pageCases()) {
    SCOPED_TRACE(c.name);
    auto whole = support::ParseJson(c.text);
    ASSERT_TRUE(whole.ok()) << whole.error().Message();
    auto page = readChartPage(c.text);
    ASSERT_TRUE(page.ok()) << page.error().Message();
    // An assertion rather than a plain check, because the cells are dereferenced below for pages
    // marked apart.
    ASSERT_EQ(page->cells.has_value(), c.apart);
    Json* wholeMain = readChartMain(*whole);
    // An unsplit page carries everything in its reply, so one comparison with the tree is enough.
    if (!c.apart) {
      EXPECT_EQ(page->reply, *whole);
      continue;
    }
    ASSERT_NE(wholeMain, nullptr);
    for (const CellFormatOptions& o : options) {
      SCOPED_TRACE(o.valueFormat + " " + std::to_string(o.precision));
      auto again = readChartPage(c.text);  // the rows give up their titles
      ASSERT_TRUE(again.ok());
      Json* main = readChartMain(again->reply);
      ASSERT_NE(main, nullptr);
      // The tree is used again for each option, so its lists may be emptied only after this loop.
      const chartRows want = extractChartRows(*wholeMain, o, true);
      const chartRows got = chartPageRows(*main, *again->cells, o, true);
      EXPECT_EQ(got.rows, want.rows);
      EXPECT_EQ(got.sortRows, want.sortRows);
      // The number of rows follows "data", not the titles: one data row beside three title rows
      // counts as 1.
      EXPECT_EQ(again->cells->rowCount(), (*wholeMain)["data"].size());
    }
    // The reply is the decoded page with its row values emptied.
    (*wholeMain)["data"] = Json::array();
    // Only a list of values is emptied. A page without a row keeps none, and "row" must not appear
    // in the expected reply just because it was looked up.
    if (wholeMain->contains("row") && (*wholeMain)["row"].is_object() && (*wholeMain)["row"].contains("values") &&
        (*wholeMain)["row"]["values"].is_array()) {
      (*wholeMain)["row"]["values"] = Json::array();
    }
    EXPECT_EQ(page->reply, *whole);
  }
}

// Empty text, a cut page, trailing text, a number too large for a double and a leading zero must
// all fail with the very message of ParseJson, so callers see no difference between the two
// readers.
TEST(ChartPageRead, FailuresAreTheDecodersOwn) {
  for (std::string text : {std::string(""), wrapped(kData).substr(0, 60), wrapped(kData) + "x",
                           wrapped(R"("data":[[{"v":1e999}]])"), wrapped(R"("data":[[{"v":01}]])")}) {
    SCOPED_TRACE(text);
    auto page = readChartPage(text);
    auto whole = support::ParseJson(text);
    ASSERT_FALSE(whole.ok());
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().Message(), whole.error().Message());
  }
}

// The paging's reading of a decoded page: the rows of the chartMain read,
// its number "count" and its boolean "hasMoreData"; none without chart data.
std::optional<chartPageShape> decodedShape(const std::string& text) {
  // This is the slow but plain reading that the scan is measured against. Text that fails to
  // decode or is no object gives none.
  auto whole = support::ParseJson(text);
  if (!whole.ok() || !whole->is_object()) return std::nullopt;
  Json* main = readChartMain(*whole);
  if (main == nullptr) return std::nullopt;
  chartPageShape shape;
  // The "data" list decides when there is one, even an empty one, which gives 0 rows. Only without
  // it are the row values counted, so "data":null beside three values gives 3.
  if (main->contains("data") && (*main)["data"].is_array()) {
    shape.rows = static_cast<int64_t>((*main)["data"].size());
  } else if (main->contains("row") && (*main)["row"].is_object() && (*main)["row"].contains("values") &&
             (*main)["row"]["values"].is_array()) {
    shape.rows = static_cast<int64_t>((*main)["row"]["values"].size());
  }
  if (main->contains("count")) shape.count = support::JsonNumber((*main)["count"]);
  // A text "true" or a null leaves the flag unset, which is not the same as false.
  if (main->contains("hasMoreData") && (*main)["hasMoreData"].is_boolean())
    shape.more = (*main)["hasMoreData"].get<bool>();
  return shape;
}

// Wraps the inner text in lists, so nested(3, "1") gives [[[1]]].
std::string nested(int depth, const std::string& inner) {
  return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

// The scan may decline a page it can't judge, but a shape it gives must equal that of the decoded
// page. The shown flag marks the pages where declining is not allowed either.
TEST(ChartPageScan, GivesTheDecodedPagesShapeOrNone) {
  struct ScanCase {
    std::string name;
    std::string text;
    bool shown;  // whether the scan must give the shape (else it may leave it)
  };
  std::vector<ScanCase> cases;
  // Every page the row reader knows: the shapes it reads apart are shown,
  // but for nesting deeper than pages have.
  for (const PageCase& c : pageCases())
    cases.push_back({c.name, c.text, c.apart && c.name != "deep nesting beside the rows"});
  const std::string rows = R"("data":[[{"v":1}],[{"v":2}]])";
  const std::vector<ScanCase> more = {
      {"count and more rows", wrapped(rows + R"(,"count":2.9,"hasMoreData":true)"), true},
      {"spaces everywhere", " \r\n\t{ \"chartMain\" :\n{ \"data\" : [ 1 , [ ] , { } ] , \"count\" : 3 } }\n ", true},
      {"count of other kinds", wrapped(rows + R"(,"count":"5","hasMoreData":"true")"), true},
      {"more flag null", wrapped(rows + R"(,"hasMoreData":null,"count":null)"), true},
      {"huge counts", wrapped(rows + R"(,"count":1e300)"), true},
      {"count beyond int64", wrapped(rows + R"(,"count":18446744073709551615)"), true},
      {"negative zero count", wrapped(rows + R"(,"count":-0,"hasMoreData":false)"), true},
      {"escaped names below the rows", wrapped(R"("data":[[{"\u0076":1}]],"column":{"\u0063ount":[]})"), true},
      {"no response, rows from values", R"({"chartMain":{"row":{"values":[[],[],[]]},"data":null}})", true},
      {"row no object", R"({"chartMain":{"row":[{"values":[1]}]}})", true},
      {"nesting a pager never has", wrapped(rows + R"(,"x":)" + nested(80, "1")), false},
      {"escaped count name", wrapped(rows + R"(,"\u0063ount":7)"), false},
      {"escaped data name", wrapped(R"("d\u0061ta":[1,2,3])"), false},
      {"repeated count", wrapped(rows + R"(,"count":1,"count":5)"), false},
      {"repeated more flag", wrapped(rows + R"(,"hasMoreData":true,"hasMoreData":false)"), false},
      {"repeated values", wrapped(R"("row":{"values":[1],"values":[1,2]})"), false},
      {"a string holding an object", R"("{\"chartMain\":{}}")", false},
      {"response without chartMain", R"({"response":{"data":[1]}})", false},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<chartPageShape> want = decodedShape(c.text);
    const std::optional<chartPageShape> got = scanChartPage(c.text);
    // Guards against a scan that passes by always giving none.
    if (c.shown) {
      ASSERT_TRUE(want.has_value());
      ASSERT_TRUE(got.has_value());
    }
    // For the cases marked false a missing shape is fine, while a wrong one is not.
    if (got) {
      ASSERT_TRUE(want.has_value()) << "a shape for a page without chart data";
      EXPECT_EQ(got->rows, want->rows);
      EXPECT_EQ(got->count.has_value(), want->count.has_value());
      // 0 and -0 compare equal, so the sign bit is checked on its own. The case with "count":-0
      // depends on this.
      if (got->count && want->count) {
        EXPECT_EQ(std::signbit(*got->count), std::signbit(*want->count));
      }
      // Compares the shapes as a whole, so the more flag is covered as well, which the single
      // checks above leave out.
      EXPECT_TRUE(*got == *want);
    }
  }
}

// Text that ParseJson refuses never has a shape: no page is asked for on
// the strength of an answer that fails to decode.
TEST(ChartPageScan, TextTheDecoderRefusesHasNone) {
  const std::string page = wrapped(R"("data":[[{"v":1}]],"count":5,"hasMoreData":true)");
  // The undamaged page does give a shape, so the variants made from it below fail because of the
  // damage and not for some other reason.
  ASSERT_TRUE(scanChartPage(page).has_value());
  // Most texts break one rule of JSON: a cut or trailing text, a byte order mark, malformed
  // numbers and literals, raw control characters, bad escapes, stray commas. Others are well
  // formed but refused by the decoder, such as 1e999 and 400 nines, both beyond the largest double
  // of about 1.8e308, or lists nested over 1000 deep.
  std::vector<std::string> texts = {
      "",
      page.substr(0, page.size() - 1),
      page + "x",
      page + "{}",
      "\xef\xbb\xbf" + page,
      wrapped(R"("data":[[{"v":1e999}]],"count":5)"),
      wrapped(R"("data":[[{"v":-1e400}]])"),
      wrapped(R"("data":[[{"v":)" + std::string(400, '9') + "}]]"),
      wrapped(R"("data":[[{"v":01}]])"),
      wrapped(R"("data":[[{"v":1.}]])"),
      wrapped(R"("data":[[{"v":.5}]])"),
      wrapped(R"("data":[[{"v":1e}]])"),
      wrapped(R"("data":[[{"v":-}]])"),
      wrapped(R"("data":[[{"v":+1}]])"),
      wrapped(R"("data":[[{"v":tru}]])"),
      wrapped(R"("data":[[{"v":nul}]],"hasMoreData":truex)"),
      wrapped(R"("data":[[{"v":"a)" + std::string("\n") + "\"}]]"),
      wrapped(R"("row":{"values":[[{"title":"abcdefghijklmnopqrstuvwxyz)" + std::string("\x01") + "\"}]]},\"data\":[]"),
      wrapped(R"("data":[[{"v":"\x"}]])"),
      wrapped(R"("data":[[{"v":"\u12g4"}]])"),
      wrapped(R"("data":[[{"v":"\u12"}]])"),
      wrapped(R"("data":[[{"v":1},]])"),
      wrapped(R"("data":[[{"v":1,}]])"),
      wrapped(R"("data":[[{"v" 1}]])"),
      wrapped(R"("data":[[{v:1}]])"),
      wrapped(R"("data":[[{"v":1}]]],)"),
      wrapped(R"("data":[1] "count":1)"),
      wrapped(R"("data":[)" + nested(1000, "1") + "]"),
  };
  for (const std::string& text : texts) {
    // Cut to 120 characters because the deeply nested text is some 2000 long.
    SCOPED_TRACE(text.substr(0, 120));
    // Keeps the table honest: a text that the decoder accepts would not belong here, and the scan
    // would be free to give it a shape.
    ASSERT_FALSE(support::ParseJson(text).ok());
    EXPECT_FALSE(scanChartPage(text).has_value());
  }
}

}  // namespace
}  // namespace tessvar::cmdcore::card
