// The preview's format warnings, the downstream answer checks and the time
// form of the downstream time-out: pure functions, no server.
#include <gtest/gtest.h>

#include <chrono>

#include "commands/ds/downstream.h"
#include "commands/ds/format_warning.h"
#include "support/json.h"

namespace tessvar::commands::ds {
namespace {

using support::Json;

// Checks the pure functions behind the preview warnings, the downstream answers, the table of
// resource types and the time-out text. This helper and the two after it build the full text
// expected for each class of sample; the tests run tables of cases through the functions and
// compare whole results. Names and samples are passed in already quoted, so that a case can spell
// out the escaping it expects.
std::string percentWarning(const std::string& quotedName, const std::string& quotedSample) {
  return "字段 " + quotedName + " 声明为 STRING，但预览样本包含百分比格式字符串 " + quotedSample +
         "；DWD 建层前请显式解析/转换，先去除 %，并确认业务语义是 27.69 还是 0.2769";
}
std::string durationWarning(const std::string& quotedName, const std::string& quotedSample) {
  return "字段 " + quotedName + " 声明为 STRING，但预览样本包含中文时长格式字符串 " + quotedSample +
         "；DWD 建层前请显式解析/转换，解析为明确数值单位（如分钟或秒）后再声明数值类型";
}
std::string numberWarning(const std::string& quotedName, const std::string& quotedSample) {
  return "字段 " + quotedName + " 声明为 STRING，但预览样本包含纯数字字符串 " + quotedSample +
         "；DWD 建层前请显式解析/转换，确认该字段不是编码/ID 后再 cast 为数值类型";
}

// One column and its cells, one row per cell.
Json oneColumn(const Json& column, const Json& cells) {
  // Builds the smallest preview: one column, and for each cell a row holding just that cell.
  Json rows = Json::array();
  for (const Json& c : cells) rows.push_back(Json::array({c}));
  return Json{{"columns", Json::array({column})}, {"preview", rows}};
}

TEST(DatasetPreviewFormatWarnings, ClassesOfSamples) {
  struct Case {
    const char* what;
    Json preview;
    std::vector<std::string> want;
  };
  // A plain string column for the cases in which only the samples matter.
  const Json str = {{"name", "c"}, {"fdType", "STRING"}};
  // One percent or duration sample is enough for a warning, but the number warning needs every
  // sample to be a number. In the last case "x" is no column yet keeps its position: "a" reads the
  // cells at index 1 (10%, 20%, 4%) and "b" those at index 2 (3 and 5), the second array having no
  // third cell. A percent goes before numbers: of "1", "2" and "-0.25%", the last is reported.
  const Case cases[] = {
      {"one percent sample is enough; any case and blanks of the type",
       oneColumn({{"name", "率"}, {"fdType", " VarChar "}}, {"abc", "12.5%"}),
       {percentWarning("\"率\"", "\"12.5%\"")}},
      {"every sample a plain number: the first is shown",
       oneColumn(str, {"001", "42", "-3.5", ".5", "+5"}),
       {numberWarning("\"c\"", "\"001\"")}},
      {"one sample that is no number suppresses it", oneColumn(str, {"001", "n/a"}), {}},
      {"durations with and without blanks before the unit",
       oneColumn(str, {"1.5h", "1小时30分钟", "45 秒"}),
       {durationWarning("\"c\"", "\"1小时30分钟\"")}},
      {"1.5h alone is no duration", oneColumn(str, {"1.5h"}), {}},
      {"a percent wins over mostly plain numbers",
       oneColumn(str, {"1", "2", "-0.25%"}),
       {percentWarning("\"c\"", "\"-0.25%\"")}},
      {"5. and 1,000 are no numbers", oneColumn(str, {"5.", "1,000"}), {}},
      {"samples are trimmed; blank texts are none",
       oneColumn(str, {"  7  ", "   "}),
       {numberWarning("\"c\"", "\"7\"")}},
      {"no type member: a string column; the name through the fallbacks",
       oneColumn({{"alias", " "}, {"showName", "显示名"}, {"name", "n"}}, {"8"}),
       {numberWarning("\"显示名\"", "\"8\"")}},
      {"dataType decides when fdType is blank", oneColumn({{"fdType", ""}, {"dataType", "INT"}}, {"8"}), {}},
      {"numeric types never warn", oneColumn({{"fdType", "DOUBLE"}}, {"12%", "3"}), {}},
      {"JSON numbers, booleans and nulls are no samples", oneColumn(str, {1, 2.5, true, nullptr, Json::array()}), {}},
      {"no name at all; quotes and control characters quoted",
       oneColumn({{"title", "a\"b\tc"}}, {"5%"}),
       {percentWarning("\"a\\\"b\\tc\"", "\"5%\"")}},
      {"no usable name", oneColumn({{"fdType", "TEXT"}}, {"9%"}), {percentWarning("\"Unknown\"", "\"9%\"")}},
      {"empty preview list", Json{{"columns", Json::array({str})}, {"preview", Json::array()}}, {}},
      {"empty columns list", Json{{"columns", Json::array()}, {"preview", Json::array({Json::array({"1"})})}}, {}},
      {"columns and rows by position; other elements skipped, at most one warning a column",
       Json::parse(R"({"columns": ["x", {"name": "a"}, {"name": "b", "type": "string"}],
                       "preview": [["1", "10%", "3"], "row", ["2", "20%"], ["3", "4%", "5"]]})"),
       {percentWarning("\"a\"", "\"10%\""), numberWarning("\"b\"", "\"3\"")}},
  };
  for (const Case& c : cases) {
    // The lists are compared as a whole, so the order of the warnings and the absence of further
    // ones are checked too.
    EXPECT_EQ(buildDatasetPreviewFormatWarnings(c.preview), c.want) << c.what;
  }
}

TEST(DownstreamDetailResponse, WhereTheIdIsLookedFor) {
  struct Case {
    const char* body;
    const char* key;
    const char* want;  // "" passes
  };
  // The id is looked for at the top level first, which is why a different cdId inside response
  // does no harm. Wrappers that are no objects are passed over. A key that is present must hold a
  // text that is not empty: null, 42 and "" are type errors, while only an absent key counts as
  // missing. The comparison is exact, so "p1 " with a blank differs from "p1".
  const Case cases[] = {
      {R"({"pgId":"p1"})", "pgId", ""},
      {R"({"response":{"data":{"pgId":"p1"}}})", "pgId", ""},
      {R"({"data":{"model":{"dsId":"p1"}}})", "dsId", ""},
      {R"({"model":{"cdId":"p1"}})", "cdId", ""},
      {R"({"cdId":"p1","response":{"cdId":"other"}})", "cdId", ""},
      {R"({"response":{"pgId":"p1 "}})", "pgId", "详情响应 pgId=\"p1 \"，与请求 ID \"p1\" 不一致"},
      {R"({"response":{"data":{"pgId":42}}})", "pgId", "详情响应字段 pgId 类型无效"},
      {R"({"pgId":""})", "pgId", "详情响应字段 pgId 类型无效"},
      {R"({"pgId":null})", "pgId", "详情响应字段 pgId 类型无效"},
      {R"({"response":"x","data":{"pgId":"p1"}})", "pgId", ""},
      {R"({"response":{"name":"n"}})", "pgId", "详情响应缺少 pgId"},
      {R"({"data":[{"pgId":"p1"}]})", "pgId", "详情响应缺少 pgId"},
      {R"(null)", "pgId", "详情响应缺少 pgId"},
  };
  for (const Case& c : cases) {
    support::Error err = validateDownstreamDetailResponse(c.body, c.key, "p1");
    // A passing check returns an error that tests false, which is mapped to the empty text of the
    // table.
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.body;
  }
  // "[1]" is valid JSON but no object and is refused like broken text. A body of null, in the
  // table above, is instead reported as lacking the key.
  for (const char* body : {"[1]", "<html>", ""}) {
    support::Error err = validateDownstreamDetailResponse(body, "pgId", "p1");
    ASSERT_TRUE(err) << body;
    // Only the beginning is compared, because the detail after the colon varies with the body.
    EXPECT_EQ(err.Message().rfind("详情响应不是有效 JSON object: ", 0), 0u) << err.Message();
  }
}

TEST(DownstreamTargets, TypeTable) {
  struct Case {
    const char* type;
    const char* prefix;  // "" unsupported
    const char* key;
  };
  // Types are matched as whole words and by case: lower case, a _V2 ending or a bare ETL find
  // nothing. DATA_SET_CARD is read as a dataset, with the data-source path and dsId, despite the
  // CARD in its name.
  const Case cases[] = {
      {"DATA_ANALYSIS_PAGE", "/api/page/", "pgId"},
      {"DATA_SET", "/api/data-source/", "dsId"},
      {"DATA_SET_ETL", "/api/data-source/", "dsId"},
      {"DATA_PROCESS_ETL", "/api/etl/", "dataFlowId"},
      {"CARD", "/api/card/", "cdId"},
      {"BI_CARD_TABLE", "/api/card/", "cdId"},
      {"DATA_SET_CARD", "/api/data-source/", "dsId"},
      {"data_analysis_page", "", ""},
      {"DATA_ANALYSIS_PAGE_V2", "", ""},
      {"ETL", "", ""},
      {"DATA_FUSION", "", ""},
  };
  for (const Case& c : cases) {
    auto target = downstreamValidationTargetFor(c.type);
    if (*c.prefix == '\0') {
      EXPECT_FALSE(target.has_value()) << c.type;
      // An unsupported type has no target, so the checks below, which dereference it, must be
      // skipped.
      continue;
    }
    ASSERT_TRUE(target.has_value()) << c.type;
    EXPECT_EQ(target->pathPrefix, c.prefix) << c.type;
    EXPECT_EQ(target->idKey, c.key) << c.type;
  }
}

// The form used in the time-out message. Below a second the unit is ms, fractions lose their
// trailing zeros (1500 ms is 1.5s), and once minutes appear the seconds are written even when they
// are zero (2m0s). Zero itself is 0s, the text the run with a spent limit shows.
TEST(DownstreamTimeout, ShortDurationForm) {
  using namespace std::chrono;
  EXPECT_EQ(shortDuration(seconds(30)), "30s");
  EXPECT_EQ(shortDuration(milliseconds(250)), "250ms");
  EXPECT_EQ(shortDuration(milliseconds(1500)), "1.5s");
  EXPECT_EQ(shortDuration(seconds(90)), "1m30s");
  EXPECT_EQ(shortDuration(minutes(2)), "2m0s");
  EXPECT_EQ(shortDuration(nanoseconds(0)), "0s");
}

}  // namespace
}  // namespace tessvar::commands::ds
