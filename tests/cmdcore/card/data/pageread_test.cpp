// Chart pages read with their row values apart must give, byte for byte,
// the rows, sort keys and reply that the decoded tree gives.
#include "cmdcore/card/data/pageread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdcore/card/data/reply.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {
namespace {

using support::Json;

// The chartMain that the rows are read from, as the paged read finds it.
Json* readChartMain(Json& reply) {
  Json* obj = &reply;
  if (reply.is_object() && reply.contains("response") && reply["response"].is_object()) obj = &reply["response"];
  if (!obj->is_object() || !obj->contains("chartMain") || !(*obj)["chartMain"].is_object()) return nullptr;
  return &(*obj)["chartMain"];
}

const std::string kColumns =
    R"("column":{"values":[[{"title":"销售额"}],[{"title":"数量"}]],)"
    R"("metricFieldFormat":{"numberFormat":[{"formatType":"NUMBER","decimalPlaces":2,"useThousandsSeparator":true},)"
    R"({"formatType":"NUMBER","decimalPlaces":0}]}})";
const std::string kRow = R"("row":{"meta":[{"title":"城市"}],"values":[[{"title":"北京"}],[{"title":"上海"}]]})";
const std::string kData = R"("data":[[{"v":1234567.125},{"v":2.5}],[{"v":-0.005},{"v":-1e21}]])";

std::string wrapped(const std::string& members) { return R"({"response":{"chartMain":{)" + members + "}}}"; }

struct PageCase {
  std::string name;
  std::string text;
  bool apart;  // whether the rows are read apart (else the reply is whole)
};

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
      {"escapes and invalid UTF-8",
       wrapped(R"("row":{"values":[[{"title":"a\u0000b\ud800\n"}]]},"data":[[{"v":"\u00e9\u001b)" +
               std::string("\xff\xfe") + R"("}]])"),
       true},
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

TEST(ChartPageRead, RowsAndReplyAsTheDecodedTreeGivesThem) {
  const std::vector<CellFormatOptions> options = {{"formatted", 6}, {"formatted", 0}, {"formatted", -1}, {"raw", 6}};
  for (const PageCase& c : pageCases()) {
    SCOPED_TRACE(c.name);
    auto whole = support::ParseJson(c.text);
    ASSERT_TRUE(whole.ok()) << whole.error().Message();
    auto page = readChartPage(c.text);
    ASSERT_TRUE(page.ok()) << page.error().Message();
    ASSERT_EQ(page->cells.has_value(), c.apart);
    Json* wholeMain = readChartMain(*whole);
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
      const chartRows want = extractChartRows(*wholeMain, o, true);
      const chartRows got = chartPageRows(*main, *again->cells, o, true);
      EXPECT_EQ(got.rows, want.rows);
      EXPECT_EQ(got.sortRows, want.sortRows);
      EXPECT_EQ(again->cells->rowCount(), (*wholeMain)["data"].size());
    }
    // The reply is the decoded page with its row values emptied.
    (*wholeMain)["data"] = Json::array();
    if (wholeMain->contains("row") && (*wholeMain)["row"].is_object() && (*wholeMain)["row"].contains("values") &&
        (*wholeMain)["row"]["values"].is_array()) {
      (*wholeMain)["row"]["values"] = Json::array();
    }
    EXPECT_EQ(page->reply, *whole);
  }
}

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

}  // namespace
}  // namespace tessvar::cmdcore::card
