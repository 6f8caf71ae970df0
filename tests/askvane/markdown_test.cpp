// The chat answers as Markdown: tables, query and insight answers, chart
// blocks and their number formats.
#include "askvane/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessvar::askvane {
namespace {

using support::Json;

// Parses the text, whereas Json("[1]") would make a string of three characters. Lists and objects
// in the cases need this form.
Json J(const char* text) { return Json::parse(text); }

// Headers and cells are escaped alike, so that a renderer finds a table of
// the headers' width: "\" doubled, "|" escaped, a line break as <br>.
TEST(MarkdownTable, HeadersAndCellsAreEscapedPaddedAndCut) {
  // In the second row the cell \| becomes \\\|. The backslash has to be doubled before the pipe is
  // escaped, or the backslash added for the pipe would be doubled as well. A CR LF pair counts as
  // one line break, and a lone CR or LF as one each.
  std::vector<std::vector<Json>> rows = {
      {Json("a|b"), Json("l1\r\nl2"), Json("x\ny\rz")},
      {Json("\\|"), Json("c:\\dir\\"), Json("\\\\|\\")},
      {Json(nullptr)},                                              // null, then two missing values
      {Json(100000), Json(1000000), Json(1500000), Json("extra")},  // the fourth is cut
      {Json(0.00001), Json(true), J(R"([1,"a",null])")},
      {J(R"({"b":2,"a":"x"})"), Json(""), Json(-0.5)},
  };
  std::string table = renderMarkdownTable({"h|1", "h\r\n2", "h\\3"}, rows);
  // Null and missing cells show "-", while an empty string stays empty. Numbers switch to exponent
  // form at 1000000 (1e+06) but not at 100000. Inside a list null prints as <nil>, and an object's
  // keys come out sorted.
  EXPECT_EQ(table,
            "| h\\|1 | h<br>2 | h\\\\3 |\n"
            "| --- | --- | --- |\n"
            "| a\\|b | l1<br>l2 | x<br>y<br>z |\n"
            "| \\\\\\| | c:\\\\dir\\\\ | \\\\\\\\\\|\\\\ |\n"
            "| - | - | - |\n"
            "| 100000 | 1e+06 | 1.5e+06 |\n"
            "| 1e-05 | true | [1 a <nil>] |\n"
            "| map[a:x b:2] |  | -0.5 |");
}

TEST(MarkdownTable, ThemeList) {
  // No themes gives a sentence and not a table with headers alone. A theme with an empty name
  // still gets its row.
  EXPECT_EQ(FormatThemeListMarkdown({}), "当前没有可用主题。");
  EXPECT_EQ(FormatThemeListMarkdown({{"th-1", "经营|主题"}, {"th-2", ""}}),
            "| theme_id | theme_name |\n| --- | --- |\n| th-1 | 经营\\|主题 |\n| th-2 |  |");
}

TEST(MarkdownQuery, PartsAndNotes) {
  // Builds an answer from the parts the formatter reads; each case sets only what it is about.
  auto message = [](std::string explain, std::vector<std::string> columns, std::vector<std::vector<Json>> rows,
                    bool truncated, int64_t limit) {
    QueryMessage m;
    m.Answer.Explain = std::move(explain);
    for (auto& c : columns) m.QueryResult.Columns.push_back({c});
    m.QueryResult.Preview = std::move(rows);
    m.QueryResult.Truncated = truncated;
    m.QueryResult.RowLimit = limit;
    return m;
  };
  struct Case {
    const char* name;
    QueryMessage msg;
    std::string want;
  } cases[] = {
      {"explanation only, trimmed", message("  收入上涨。\n", {}, {}, false, 0), "收入上涨。"},
      {"columns without rows", message("", {"城市", "收入"}, {}, false, 0),
       "查询结果为空。\n\n| 城市 | 收入 |\n| --- | --- |"},
      {"all parts, truncated with a limit", message("说明", {"城市"}, {{Json("上海")}}, true, 5),
       "说明\n\n| 城市 |\n| --- |\n| 上海 |\n\n结果已截断，仅展示前 5 行。"},
      {"truncated without a limit", message("", {"城市"}, {{Json("上海")}}, true, 0),
       "| 城市 |\n| --- |\n| 上海 |\n\n结果已截断，仅展示部分数据。"},
      {"rows without columns show nothing", message(" ", {}, {{Json(1)}}, true, 3),
       "查询已完成，但没有可展示的 markdown 内容。"},
  };
  // The parts are joined by a blank line and empty ones are left out. The truncation note belongs
  // to the table: rows without columns give no table, so that case shows no note although
  // truncated is set. The limit is named only when it is above zero in these cases.
  for (const Case& c : cases) EXPECT_EQ(FormatQueryMarkdown(&c.msg), c.want) << c.name;
  // A null message is accepted and reads the same as one with nothing to show.
  EXPECT_EQ(FormatQueryMarkdown(nullptr), "查询已完成，但没有可展示的 markdown 内容。");
}

TEST(MarkdownInsight, AnswerThenDetailThenTheNote) {
  InsightPoll p;
  p.Answer = "  ## 结论\n";
  p.Detail = "细节";
  EXPECT_EQ(FormatInsightMarkdown(&p), "## 结论");
  // An answer of nothing but white space counts as empty after trimming, and only then is the
  // detail used.
  p.Answer = " \n";
  EXPECT_EQ(FormatInsightMarkdown(&p), "细节");
  p.Detail = "";
  EXPECT_EQ(FormatInsightMarkdown(&p), "分析已完成，但没有可展示的 markdown 内容。");
  EXPECT_EQ(FormatInsightMarkdown(nullptr), "分析已完成，但没有可展示的 markdown 内容。");
}

// The measure appears twice, and the second entry decides: 123456789 / 10000 with one decimal
// gives 12,345.7万, and the text "1234.5" gives 0.1万. "n/a" is no number and stays. The second row
// is one cell short and is padded with "-"; the third has one too many and is cut. The last column
// has no measure, so its 10 is left unformatted.
const char* kValidBlockJSON =
    R"({"data_info":{"columns":[{"name":"城市"},{"name":"销售额"},{"name":"单量"}],)"
    R"("preview":[["上海",123456789,10],["北京","1234.5"],["广州","n/a",3,"cut"]],"truncated":true,"row_limit":3},)"
    R"("viz_config":{"chartMeta":{"chartMain":{"zoneData":{"metric":[)"
    R"({"name":"销售额","fieldFormat":{"numberFormat":{"decimalPlaces":0}}},)"
    R"({"name":"销售额","fieldFormat":{"numberFormat":{"divideDataBy":10000,"decimalPlaces":1,"suffix":"万","useThousandsSeparator":true}}}]}}}}})";

TEST(MarkdownInsight, BlocksAreReplacedKeptWhenInvalidAndLeftWhenUnclosed) {
  // Both fence lines belong to the block and vanish with it when the table takes its place.
  std::string valid = std::string("```Quelliz.json\n") + kValidBlockJSON + "\n```";
  std::string invalid = "```Quelliz.json\n{not json}\n```";
  std::string table =
      "| 城市 | 销售额 | 单量 |\n| --- | --- | --- |\n"
      "| 上海 | 12,345.7万 | 10 |\n"
      "| 北京 | 0.1万 | - |\n"
      "| 广州 | n/a | 3 |\n\n结果已截断，仅展示前 3 行。";

  // The first block is not JSON and stays byte for byte; the later measure
  // of the same name decides the second's format.
  std::string text = "前言\n" + invalid + "\n中段\n" + valid + "\n结尾";
  EXPECT_EQ(convertQuellizBlocksToTables(text), "前言\n" + invalid + "\n中段\n" + table + "\n结尾");

  // An unclosed block ends the scan: it and everything after it stay.
  std::string unclosed = valid + "\n然后\n```Quelliz.json\n" + kValidBlockJSON + "\n后文";
  // The substr is all the text behind the first block. The second block holds valid JSON too, so
  // only its missing closing fence keeps it from becoming a table.
  EXPECT_EQ(convertQuellizBlocksToTables(unclosed), table + unclosed.substr(valid.size()));

  // Through the insight answer, trimmed first.
  InsightPoll p;
  p.Answer = "\n" + valid + "\n";
  EXPECT_EQ(FormatInsightMarkdown(&p), table);
}

TEST(MarkdownInsight, ABlockWhoseColumnHoldsAPipeStaysATable) {
  auto table = convertQuellizBlock(
      R"({"data_info":{"columns":[{"name":"城市|区"},{"name":"备注"}],"preview":[["上海|浦东","a\\"],["北京","x\ny"]]}})");
  ASSERT_TRUE(table.ok()) << table.error().Message();
  EXPECT_EQ(*table,
            "| 城市\\|区 | 备注 |\n"
            "| --- | --- |\n"
            "| 上海\\|浦东 | a\\\\ |\n"
            "| 北京 | x<br>y |");
}

TEST(MarkdownInsight, BlocksThatDoNotConvert) {
  // An empty error means that the conversion has to fail, but its message is not fixed here.
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  } cases[] = {
      {"columns empty", R"({"data_info":{"columns":[],"preview":[[1]]}})", "missing columns"},
      {"columns absent", R"({"data_info":{"preview":[[1]]}})", "missing columns"},
      {"null block", "null", "missing columns"},
      {"fractional decimal places",
       R"({"data_info":{"columns":[{"name":"a"}]},"viz_config":{"chartMeta":{"chartMain":{"zoneData":{"metric":[{"name":"a","fieldFormat":{"numberFormat":{"decimalPlaces":1.5}}}]}}}}})",
       ""},
      {"a column name that is a number", R"({"data_info":{"columns":[{"name":7}]}})", ""},
      {"a row that is no list", R"({"data_info":{"columns":[{"name":"a"}],"preview":["x"]}})", ""},
      {"text after the object", R"({"data_info":{"columns":[{"name":"a"}]}} x)", ""},
  };
  for (const Case& c : cases) {
    auto r = convertQuellizBlock(c.json);
    ASSERT_FALSE(r.ok()) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().Message(), c.error) << c.name;
    }
    std::string block = "```Quelliz.json\n" + c.json + "\n```";
    // The caller does not pass the conversion error on. It puts the source block back unchanged,
    // and the text that touches it on either side stays too.
    EXPECT_EQ(convertQuellizBlocksToTables("a" + block + "b"), "a" + block + "b") << c.name;
  }
}

TEST(MarkdownNumbers, FormatNumber) {
  // The fields are the divisor, the decimal places, the suffix and the thousands separator, in
  // that order.
  NumberFormat wan{10000, 1, "万", true};
  NumberFormat plain{};
  NumberFormat grouped{0, std::nullopt, "", true};
  NumberFormat none{1, 0, "", false};
  // A divisor of zero leaves the value undivided, and negative decimal places fall back to the
  // default of two: 0.5 becomes "0.50%".
  NumberFormat negative{0, -3, "%", false};
  NumberFormat huge{0, 1000000000, "", false};
  // Text that reads as a decimal number is formatted like a number: "-1234.5e1" is -12345 and
  // gives "-12,345.00". Hexadecimal, infinity, NaN, overflow as in 1e999, and underscores do not
  // count, so they come back without even the suffix. The 20-digit value shows the nearest double,
  // and it is too large for int64 and stays ungrouped.
  struct Case {
    Json value;
    NumberFormat format;
    Json want;
  } cases[] = {
      {Json(123456789), wan, Json("12,345.7万")},
      {Json("1234.5"), plain, Json("1234.50")},
      {Json("1234.5"), grouped, Json("1,234.50")},
      {Json(" 42 "), plain, Json("42.00")},
      {Json("-1234.5e1"), grouped, Json("-12,345.00")},
      {Json(1234.56), none, Json("1235")},
      {Json(0.5), negative, Json("0.50%")},
      {Json(12345678901234567890.0), NumberFormat{0, 0, "", true}, Json("12345678901234567168")},
      {Json("n/a"), wan, Json("n/a")},
      {Json("0x1A"), wan, Json("0x1A")},
      {Json("inf"), wan, Json("inf")},
      {Json("NaN"), wan, Json("NaN")},
      {Json("1e999"), wan, Json("1e999")},
      {Json("1_000"), wan, Json("1_000")},
      {Json(nullptr), wan, Json(nullptr)},
      {Json(true), wan, Json(true)},
      {J("[1]"), wan, J("[1]")},
  };
  for (const Case& c : cases) {
    // The comparison is between JSON values, so the type counts: a formatted number must be a
    // string, while null, true and lists keep their own type.
    EXPECT_EQ(formatNumber(c.value, c.format), c.want) << c.value.dump();
  }
  // At most 100 decimals, however many the format asks for.
  Json many = formatNumber(Json(1.25), huge);
  ASSERT_TRUE(many.is_string());
  // 1.25 uses two decimals and is exact in binary, so the other 98 of the 100 are zeros.
  EXPECT_EQ(many.get<std::string>(), "1.25" + std::string(98, '0'));
}

TEST(MarkdownNumbers, ThousandsSeparators) {
  // Only the digits before the point are grouped, and a minus sign is set aside first. Text with
  // other characters, without an integer part, or with an integer beyond int64 comes back as it
  // was.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"-", "-"},
      {"0", "0"},
      {"123", "123"},
      {"1234", "1,234"},
      {"1234567", "1,234,567"},
      {"-1234.50", "-1,234.50"},
      {"123456.7890", "123,456.7890"},
      {"12345678901234567890", "12345678901234567890"},
      {"-12345678901234567890.5", "-12345678901234567890.5"},
      {"12a4", "12a4"},
      {".5", ".5"},
  };
  for (const Case& c : cases) EXPECT_EQ(addThousandsSeparators(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tessvar::askvane
