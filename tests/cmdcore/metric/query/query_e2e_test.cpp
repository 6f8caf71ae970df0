// `metric query` through the real binary against the fake BI server: the
// flag checks, the dry-run plans, the version gate and the sort targets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/metric/json_text.h"
#include "cmdcore/metric/server_fixture.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using testutil::RunResult;

// Each test hands an argument list to Query and judges the finished run by its exit code, standard
// output and standard error. Where it matters how far a run got, Calls turns the fake server's
// request log into a list that is compared as a whole, so an extra, absent or reordered request
// fails the test. The log grows over all runs of a test, so a test that counts the requests of one
// run clears it beforehand. Dry-run plans are compared as compact text in written order once
// PlanWithoutMetric has dropped the metric record, so the order of their keys is part of what is
// tested.
class MetricQueryE2E : public metrictest::MetricServerTest {
 protected:
  // Takes the arguments by value and puts the two command words in front of the copy. The caller's
  // vector stays as it was, which the flag table relies on when it reads c.args[0] after the run.
  testutil::RunResult Query(std::vector<std::string> args) {
    args.insert(args.begin(), {"metric", "query"});
    return Run(args);
  }

  // The metric-platform and version requests, as "METHOD target".
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) {
      // rfind with start position 0 can only match at the very beginning, so this is a prefix
      // test. Requests to other routes are dropped, so an empty result does not mean that the
      // server saw no traffic at all.
      if (r.path.rfind("/api/metric-platform/", 0) == 0 || r.path == "/api/server-version" ||
          r.path.rfind("/api/card/", 0) == 0) {
        out.push_back(r.method + " " + r.target);
      }
    }
    return out;
  }

  // The plan's data without its metric record, in written order, compact.
  static std::string PlanWithoutMetric(const std::string& out) {
    auto doc = support::ParseJsonLiteral(out);
    EXPECT_TRUE(doc.ok()) << out;
    // An ASSERT macro returns without a value and cannot be used in a function that returns a
    // string. The failure is recorded with EXPECT, and this return keeps the loop below from
    // reading a document that did not parse.
    if (!doc.ok()) return "";
    for (auto& [key, value] : doc->members()) {
      if (key != "data") continue;
      auto& members = value.members();
      // The metric record is removed in place and the other members keep their order. Tests that
      // care about the record read it from the decoded plan instead.
      std::erase_if(members, [](const auto& m) { return m.first == "metric"; });
      return value.Write();
    }
    // Reached when the envelope parsed but has no "data" member. The failure shows the whole
    // output, since the empty string returned next says nothing about the cause.
    ADD_FAILURE() << "no data: " << out;
    return "";
  }

  // A refusal is exit code 1, nothing on standard output and the message on standard error. The
  // newline after the message pins its end, so a message with additional text behind it fails;
  // callers must pass the full wording.
  void ExpectRefused(const RunResult& r, const std::string& message) {
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("Error: " + message + "\n"));
  }
};

// Some rows break two rules at once, and the message expected then tells which check comes first.
// The "xml" row also names an output file in a dry run, yet the value-format message is the one
// expected. The detailRead flag places each check before or after the read of the metric detail.
TEST_F(MetricQueryE2E, FlagChecksRunInOrderBeforeAnyRequest) {
  const std::string missing = dir_.Join("missing.json");
  const std::string tree = dir_.WriteFile("tree.json", R"({"field": "城市", "operator": "EQ", "value": "上海"})");
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // empty: the dry run succeeds
    bool detailRead;
  };
  // Blank values are not treated alike. A --filter-file of two spaces counts as not given, so
  // --combine-type is accepted beside it, while an empty --filter and a --sort-asc of one space
  // still count as given and clash with their rivals. Case and outer spaces are ignored in "
  // FORMATTED " and " or ". Both "-" and "/dev/stdout" pass as standard output in a dry run.
  const Case cases[] = {
      {{"m3", "--value-format", " FORMATTED ", "--dry-run", "-f", "json"}, "", true},
      {{"m3", "--value-format", "xml", "--dry-run", "-o", "out.json"},
       "--value-format 仅支持 formatted 或 raw，当前为 \"xml\"",
       false},
      {{"m3", "--dry-run", "-f", "json", "-o", "out.json"}, "--dry-run 不支持文件输出；请移除 -o 或使用 -o -", false},
      {{"m3", "--dry-run", "-f", "json", "-o", "-"}, "", true},
      {{"m3", "--dry-run", "-f", "json", "-o", "/dev/stdout"}, "", true},
      // The file is never opened: the exclusivity check comes first.
      {{"m3", "--filter", "", "--filter-file", missing}, "--filter 不能和 --filter-json/--filter-file 同时使用", false},
      {{"m3", "--filter", "城市 EQ 上海", "--filter-json", "{}"},
       "--filter 不能和 --filter-json/--filter-file 同时使用",
       false},
      {{"m3", "--filter-json", "{}", "--filter-file", tree},
       "--filter-json 和 --filter-file 互斥，只能指定一种结构化输入",
       false},
      {{"m3", "--filter-file", tree, "--combine-type", "AND"},
       "--filter-file 的根节点已声明 combineType，不能再指定 --combine-type",
       false},
      {{"m3", "--filter-file", "  ", "--combine-type", "AND", "--dry-run", "-f", "json"}, "", true},
      {{"m3", "--sort-asc", " ", "--sort-desc", "城市"}, "--sort-asc 和 --sort-desc 互斥，只能指定一个", false},
      {{"m3", "--combine-type", " or ", "--filter", "城市 EQ 上海", "--dry-run", "-f", "json"}, "", true},
      {{"m3", "--combine-type", "XOR"}, "[FILTER_INVALID_COMBINE_TYPE] --combine-type 仅支持 AND 或 OR", false},
      {{"m3", "--dry-run"}, "--dry-run 需要 -f json", false},
      {{"m3", "--dry-run", "-f", "json", "--raw"}, "--dry-run 需要 -f json", false},
      {{"m3", "-f", "json", "-o", "/dev/stderr"}, "-f json 不能与 stderr 输出目标同时使用", false},
      {{"m3", "--raw", "-f", "csv", "-o", "x.csv"},
       "--raw 输出原始 JSON，和 -f csv 不兼容；请移除 -f 或使用 -f json",
       false},
      {{"..", "--dry-run", "-f", "json"}, "无效的资源 ID: \"..\"", false},
      {{"m3", "--recent-base", "2024-05-15"}, "--recent-base 需要和 --recent 一起使用", true},
      {{"m3", "--dim", "城市,金额"}, "[METRIC_UNSUPPORTED_DIMENSION] 指标 订单量 不支持维度 \"金额\"", true},
      {{"m9", "--dry-run", "-f", "json"}, "获取指标详情失败: API 404", true},
  };
  for (const Case& c : cases) {
    // Without this the list below would also hold the detail reads of earlier rows.
    server_.ClearRequests();
    RunResult r = Query(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.exitCode, 0) << label << r.err;
      EXPECT_THAT(r.out, HasSubstr("\"command\": \"metric.query.plan\"")) << label;
    } else {
      EXPECT_EQ(r.exitCode, 1) << label;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_THAT(r.err, HasSubstr("Error: " + c.refusal)) << label;
    }
    // The expected path is built from the first argument, so each row must start with the metric
    // id. A run that gets as far as the detail reads it exactly once and asks for nothing else
    // that Calls records, the server version included.
    const std::vector<std::string> detail = {"GET /api/metric-platform/metrics/" + c.args[0]};
    EXPECT_EQ(Calls(), c.detailRead ? detail : std::vector<std::string>{}) << label;
  }
}

// A query without conditions still counts as one: normalizedQueries is empty, but
// normalizedQueryCount and requestCount are both 1. Missing dimensions appear as null, while
// resolvedDimensions is an empty list. The format name is given in upper case to show that its
// case does not matter.
TEST_F(MetricQueryE2E, PlanOfAQueryWithoutFiltersOrDimensions) {
  RunResult r = Query({"m3", "--dry-run", "-f", "JSON"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Compared as raw text, because the two-space indent and the order of the leading envelope keys
  // would be lost by parsing. The check on the ending also fixes that a single newline follows the
  // last brace.
  EXPECT_THAT(r.out, ::testing::StartsWith("{\n  \"schemaVersion\": \"1.0\",\n  \"command\": \"metric.query.plan\",\n"
                                           "  \"resultMode\": \"inline\",\n  \"rowCount\": 0,\n  \"data\": {\n"));
  EXPECT_THAT(r.out, ::testing::EndsWith("\n}\n"));
  EXPECT_EQ(PlanWithoutMetric(r.out),
            R"({"dimensions":null,"errorCodes":[],"executable":true,"filters":{"combineType":"AND"},)"
            R"("normalizedQueries":[],"normalizedQueryCount":1,"queryMode":"card","requestCount":1,)"
            R"("resolvedDimensions":[],"valid":true})");
  // Decoded again for the metric record, which the text comparison above left out.
  support::Json plan = metrictest::parseJSON(r.out);
  EXPECT_EQ(plan["data"]["metric"]["id"], "m3");
  EXPECT_EQ(plan["data"]["metric"]["name"], "订单量");
  EXPECT_EQ(plan["data"]["metric"]["status"], "PUBLISHED");
  EXPECT_FALSE(plan["data"]["metric"].contains("accelerations"));
  EXPECT_FALSE(plan.contains("columns"));
  EXPECT_FALSE(plan.contains("path"));
}

// Both runs give the same dimensions and conditions and differ only in how these combine. With OR
// each condition becomes its own normalized query, so the count is 2, requestCount drops to 0 and
// executable is false, though valid stays true. With AND both conditions share one query and one
// request.
TEST_F(MetricQueryE2E, TwoFiltersMakeOneGroupWithAndAndTwoBranchesWithOr) {
  const std::string dims = R"("dimensions":["区域","日期 toMonth"],)";
  // The public name 区域 resolves to the field 城市 and stays on as its alias; "日期 toMonth" resolves
  // to a derived field that names its parent and granularity. The middle piece uses the ~
  // delimiter because the text 日期(月) is followed by a quote, and that pair of characters would end
  // a plain raw string early.
  const std::string resolved =
      R"("resolvedDimensions":[{"name":"城市","alias":"区域","fdId":"f_city","fdType":"STRING","dsId":"ds-orders"},)"
      R"~({"name":"日期(月)","alias":"日期(月)","fdId":"f_date_MONTH","fdType":"SUB_DATE","dsId":"ds-orders",)~"
      R"("parentFdName":"日期","granularity":"month"}],"valid":true})";
  // The conditions as listed under "filters", with their field types; the normalized queries
  // repeat them without the type. The typed "数量 > 5" arrives here as operator GT with the text
  // value "5".
  const std::string leaves = R"([{"field":"城市","fieldType":"STRING","operator":"EQ","values":["上海"]},)"
                             R"({"field":"数量","fieldType":"DOUBLE","operator":"GT","values":["5"]}])";

  RunResult orPlan = Query({"m3", "--dim", "区域，日期 toMonth", "--filter", "城市 EQ 上海", "--filter", "数量 > 5",
                            "--combine-type", "OR", "--dry-run", "-f", "json"});
  ASSERT_EQ(orPlan.exitCode, 0) << orPlan.err;
  EXPECT_EQ(
      PlanWithoutMetric(orPlan.out),
      "{" + dims + R"("errorCodes":["FILTER_OR_EXECUTION_UNSUPPORTED"],"executable":false,)" +
          R"("filters":{"combineType":"OR","conditions":)" + leaves + "}," +
          R"("normalizedQueries":[{"combineType":"AND","conditions":[{"field":"城市","operator":"EQ","values":["上海"]}]},)"
          R"({"combineType":"AND","conditions":[{"field":"数量","operator":"GT","values":["5"]}]}],)"
          R"("normalizedQueryCount":2,"queryMode":"card","requestCount":0,)" +
          resolved);

  // The dimension list is split at 、 here and at ， in the run above, with the same result.
  RunResult andPlan = Query({"m3", "--dim", "区域、日期 toMonth", "--filter", "城市 EQ 上海", "--filter", "数量 > 5",
                             "--dry-run", "-f", "json"});
  ASSERT_EQ(andPlan.exitCode, 0) << andPlan.err;
  EXPECT_EQ(
      PlanWithoutMetric(andPlan.out),
      "{" + dims + R"("errorCodes":[],"executable":true,)" + R"("filters":{"combineType":"AND","conditions":)" +
          leaves + "}," +
          R"("normalizedQueries":[{"combineType":"AND","conditions":[{"field":"城市","operator":"EQ","values":["上海"]},)"
          R"({"field":"数量","operator":"GT","values":["5"]}]}],)"
          R"("normalizedQueryCount":1,"queryMode":"card","requestCount":1,)" +
          resolved);

  // The real query refuses the branches, and runs a single condition with OR
  // up to the data request.
  server_.ClearRequests();
  ExpectRefused(Query({"m3", "--filter", "城市 EQ 上海", "--filter", "数量 > 5", "--combine-type", "OR"}),
                "[FILTER_OR_EXECUTION_UNSUPPORTED] 当前指标取数接口不能在单次请求中表达 OR/嵌套筛选；"
                "已拒绝执行以避免拆分聚合后产生错误结果");
  // (This server has no edit-session routes, so the road stops at the session.)
  RunResult single = Query({"m3", "--filter", "城市 EQ 上海", "--combine-type", "OR"});
  EXPECT_EQ(single.exitCode, 1);
  EXPECT_THAT(single.err, HasSubstr("Error: 获取指标编辑会话失败: "));
  EXPECT_THAT(single.err, ::testing::Not(HasSubstr("FILTER_OR_EXECUTION_UNSUPPORTED")));
  // The list covers both runs since the last clear. The first detail read belongs to the refused
  // OR query, which stops there; the second read and the session request belong to the single
  // condition.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"GET /api/metric-platform/metrics/m3", "GET /api/metric-platform/metrics/m3",
                                      "GET /api/card/cd-m3-chart/edit/session"}));
}

// A filter may name a field by its public name, and the plan then carries the raw field name.
// Operators, combine types and granularities are normalized on the way: "in" becomes IN, "or"
// becomes OR and " month " becomes MONTH.
TEST_F(MetricQueryE2E, FilterFieldsAreCheckedAndPublicNamesRewritten) {
  const std::string tree = dir_.WriteFile(
      "or.json",
      R"({"combineType": "or", "conditions": [{"field": "区域", "operator": "in", "values": ["北京", "上海"]},)"
      R"( {"field": "日期", "operator": "BT", "values": ["2024-01", "2024-03"], "granularity": " month "}]})");
  RunResult file = Query({"m3", "--filter-file", tree, "--dry-run", "-f", "json"});
  ASSERT_EQ(file.exitCode, 0) << file.err;
  // Expected and actual values go through the same parser and the same dump, so the line breaks
  // and indentation of the literals below have no effect on the comparison.
  support::Json plan = metrictest::parseJSON(file.out)["data"];
  EXPECT_EQ(plan["filters"].dump(), metrictest::parseJSON(R"({"combineType":"OR","conditions":[
                {"field":"城市","fieldType":"STRING","operator":"IN","values":["北京","上海"]},
                {"field":"日期","fieldType":"DATE","operator":"BT","values":["2024-01","2024-03"],"granularity":"MONTH"}]})")
                                        .dump());
  EXPECT_EQ(plan["normalizedQueries"].dump(), metrictest::parseJSON(R"([
                {"combineType":"AND","conditions":[{"field":"城市","operator":"IN","values":["北京","上海"]}]},
                {"combineType":"AND","conditions":[{"field":"日期","granularity":"MONTH","operator":"BT",
                                                    "values":["2024-01","2024-03"]}]}])")
                                                  .dump());
  EXPECT_EQ(plan["executable"], false);

  // The refusal names the field of the second filter, which shows that the public name 区域 in the
  // first one was accepted.
  RunResult text =
      Query({"m3", "--filter", "区域 IN 北京,上海", "--filter", "备忘 IS_NULL", "--dry-run", "-f", "json"});
  ExpectRefused(
      text,
      "[METRIC_UNSUPPORTED_DIMENSION] 指标 订单量 不支持筛选字段 \"备忘\"；可筛字段来自适用维度、时间维度或指标字段，"
      "请先用 `tessvar metric get` 核对");

  struct Case {
    std::vector<std::string> filter;
    std::string refusal;
  };
  // The same sentence is expected from a text filter and from a JSON filter. Only the code in
  // front differs: METRIC_UNSUPPORTED_DIMENSION for --filter and FILTER_UNKNOWN_FIELD for
  // --filter-json.
  const std::string metricName =
      "指标名 \"订单量\" 不能作为筛选字段（后端会忽略该条件并返回全量数据），请改用指标详情中的字段名";
  const Case cases[] = {
      {{"--filter", "订单量 GT 1"}, "[METRIC_UNSUPPORTED_DIMENSION] " + metricName},
      {{"--filter-json", R"({"field": "订单量", "operator": "GT", "value": 1})"},
       "[FILTER_UNKNOWN_FIELD] " + metricName},
      {{"--filter", "所在城市 EQ 上海"},
       "[METRIC_UNSUPPORTED_DIMENSION] 筛选只接受原始字段名：\"所在城市\" 不能作为筛选字段，该字段的原始字段名是 "
       "\"城市\""},
      {{"--filter-json", R"({"field": "备注", "operator": "EQ", "value": "x"})"},
       "[FILTER_UNKNOWN_FIELD] 指标 订单量 的字段 \"备注\" 解析不出 fdId，筛选条件会被后端忽略，请改用其它字段"},
      // A public name over two fields stays as written and is refused.
      {{"--filter", "门店 EQ 西湖店"},
       "[METRIC_UNSUPPORTED_DIMENSION] 指标 订单量 不支持筛选字段 \"门店\"；可筛字段来自适用维度、时间维度或指标字段，"
       "请先用 `tessvar metric get` 核对"},
      {{"--filter", "城市"}, "[FILTER_INVALID_NODE] 解析 filter \"城市\" 失败: "},
      {{"--filter-json", R"({"field": "城市", "operator": "LIKE", "value": "x"})"}, "[FILTER_INVALID_OPERATOR] "},
      {{"--filter-file", dir_.Join("nope.json")},
       "[FILTER_FILE_READ_FAILED] 读取筛选文件失败: open " + dir_.Join("nope.json") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"m3"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    args.insert(args.end(), {"--dry-run", "-f", "json"});
    RunResult r = Query(args);
    EXPECT_EQ(r.exitCode, 1) << c.refusal;
    EXPECT_EQ(r.out, "");
    // Matched without a closing newline, unlike in ExpectRefused, because some entries hold only
    // the beginning of the message, such as the bare [FILTER_INVALID_OPERATOR] code.
    EXPECT_THAT(r.err, HasSubstr("Error: " + c.refusal)) << r.err;
  }
}

// --compare turns the query into a generic one, which has a minimum server version. A version
// below it and an empty version are both refused, each with its own message.
TEST_F(MetricQueryE2E, GenericQueriesNeedServerVersion821ButDryRunsDoNotAsk) {
  const struct {
    std::string version;
    std::string refusal;
  } refused[] = {
      {"8.1.0", "当前 BI 版本为 8.1.0，指标泛化查询要求 BI 版本 >= 8.2.1，请升级 BI 后再执行"},
      {"", "当前 BI 未返回 version，无法确认是否支持指标泛化查询"},
  };
  for (const auto& c : refused) {
    bi_.SetServerVersion(c.version);
    server_.ClearRequests();
    ExpectRefused(Query({"m3", "--compare", "yoy"}), c.refusal);
    // The version is the only thing asked for, so the gate stands before the read of the metric
    // detail.
    EXPECT_EQ(Calls(), std::vector<std::string>{"GET /api/server-version"});
  }

  // Exactly the minimum, which must pass. The run still ends in an error at the data request; what
  // counts is that it got there, in the order version, detail, data.
  bi_.SetServerVersion("8.2.1");
  server_.ClearRequests();
  RunResult allowed = Query({"m3", "--compare", "yoy"});
  EXPECT_EQ(allowed.exitCode, 1);
  EXPECT_THAT(allowed.err, HasSubstr("Error: 查询指标数据失败: "));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"GET /api/server-version", "GET /api/metric-platform/metrics/m3",
                                               "POST /api/metric-platform/metric-data/v2"}));

  // Back to a version that was refused above. The plan succeeding now, with no version request in
  // the list, shows that a dry run does not depend on it.
  bi_.SetServerVersion("8.1.0");
  server_.ClearRequests();
  RunResult dry = Query({"m3", "--compare", "yoy", "--dry-run", "-f", "json"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(metrictest::parseJSON(dry.out)["data"]["queryMode"], "metric-data-v2");
  EXPECT_EQ(Calls(), std::vector<std::string>{"GET /api/metric-platform/metrics/m3"});

  // The calculation flags are checked in dry runs too.
  ExpectRefused(
      Query({"m3", "--compare", "yoy", "--xtd", "ytd", "--dry-run", "-f", "json"}),
      "泛化查询参数当前仅支持一种主计算，请在 compare / xtd / last / recent / percentage / rank / adv-calc-json "
      "中选择一种");
}

// A sort target must be something the plan itself can account for. 订单量_yoy is refused alone but
// accepted with --compare yoy, which produces that column; 订单量_mom stays refused beside --compare
// yoy, although its suffix is in the list of known ones.
TEST_F(MetricQueryE2E, DryRunsRefuseSortTargetsTheyCannotConfirm) {
  const std::string suffixes = "_yoy/_mom/_qoq/_wow/_dod/_ytd/_qtd/_mtd/_wtd/_dtd/_last/_recent_*/_percentage/_rank";
  ExpectRefused(Query({"m3", "--sort-asc", "日期 toHour", "--dry-run", "-f", "json"}),
                "[METRIC_UNSUPPORTED_DATE_GRANULARITY] 指标 订单量 的维度 \"日期\" 不支持日期粒度 HOUR；"
                "当前可用粒度: YEAR, MONTH, DAY(基础字段)");
  // On the card path a column the detail does not know could only be one
  // of the saved card's; a dry run cannot tell.
  ExpectRefused(
      Query({"m3", "--sort-desc", "订单量_yoy", "--dry-run", "-f", "json"}),
      "[METRIC_UNSUPPORTED_DIMENSION] 指标 订单量 无法在 dry-run 中确认排序字段 \"订单量_yoy\"；保存卡片高级计算列"
      "不在指标详情中，真实执行会读取卡片编辑配置校验，其他排序字段请先用 `tessvar metric get` 核对");
  RunResult yoy = Query({"m3", "--sort-desc", "订单量_yoy", "--compare", "yoy", "--dry-run", "-f", "json"});
  EXPECT_EQ(yoy.exitCode, 0) << yoy.err;
  ExpectRefused(
      Query({"m3", "--sort-desc", "订单量_mom", "--compare", "yoy", "--dry-run", "-f", "json"}),
      "[METRIC_UNSUPPORTED_DIMENSION] 指标 订单量 不支持排序字段 \"订单量_mom\"；排序目标可以是适用维度、指标名 "
      "\"订单量\"，或泛化结果列名 <订单量>_<后缀>（" +
          suffixes + "），请先用 `tessvar metric get` 核对字段");
  // The accepted counterpart of the toHour case: MONTH is among the granularities this dimension
  // offers, and the sorted dimension is also selected with --dim.
  RunResult dim = Query({"m3", "--sort-asc", "日期 toMonth", "--dim", "日期 toMonth", "--dry-run", "-f", "json"});
  EXPECT_EQ(dim.exitCode, 0) << dim.err;
}

TEST_F(MetricQueryE2E, HelpListsTheFlagsAndTheAgentContract) {
  RunResult help = Query({"--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  EXPECT_THAT(help.out, HasSubstr("操作符: EQ, NE, LT, LE, GT, GE, BT, IN, IS_NULL, NOT_NULL, CONTAINS, NOT_CONTAINS, "
                                  "STARTSWITH, NOT_STARTSWITH, ENDSWITH, NOT_ENDSWITH\n"));
  EXPECT_THAT(help.out, HasSubstr("= -> EQ, != / <> -> NE, < -> LT, <= -> LE, > -> GT, >= -> GE"));
  EXPECT_THAT(help.out, HasSubstr("筛选输入三选一：--filter、可重复 --filter-json、单个 --filter-file 互斥。"));
  EXPECT_THAT(help.out, HasSubstr(R"(tessvar metric query metric_xxx --filter-json '{"field":"城市")"));
  // The space or type behind each name matters. "--percentage " cannot be satisfied by the line of
  // --percentage-dim, nor "--filter stringArray " by that of --filter-json, so a flag that
  // disappears is noticed even when a longer one shares its beginning.
  for (const char* flag : {"--limit int ",
                           "--dim strings ",
                           "--filter stringArray ",
                           "--filter-json stringArray ",
                           "--filter-file string ",
                           "--combine-type string ",
                           "--dry-run ",
                           "--sort-asc string ",
                           "--sort-desc string ",
                           "--columns strings ",
                           "--precision int ",
                           "--value-format string ",
                           "--compare string ",
                           "--compare-value string ",
                           "--xtd string ",
                           "--last ",
                           "--recent string ",
                           "--recent-base string ",
                           "--percentage ",
                           "--percentage-dim string ",
                           "--rank-top int ",
                           "--rank-order string ",
                           "--rank-dim string ",
                           "--adv-calc-json string ",
                           "-o, --output string "}) {
    EXPECT_THAT(help.out, HasSubstr(flag));
  }
  RunResult two = Query({"m3", "m4"});
  EXPECT_EQ(two.exitCode, 1);
  EXPECT_THAT(two.err, HasSubstr("Error: accepts 1 arg(s), received 2\n"));
  // Reads the unfiltered log, which this test does not clear, so neither the help run nor the run
  // with two ids may have sent a request of any kind.
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace tessvar
