// ds search, ds preview and ds get --validate-downstream end to end: the
// real binary against the fake BI server's dataset fixtures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/signed_in_server.h"
#include "fakebi/conformance.h"
#include "fakebi/datasets.h"
#include "fakebi/dsbrowse.h"
#include "fakebi/server.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using support::Json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testutil::RunResult;

// Runs the real binary against the fake server and compares exit code, standard output, standard
// error and the requests that arrived. SetUp adds the dataset and browse fixtures to a signed-in
// server; each test then calls Run and checks the log through Targets, or a request body through
// RequestsTo. The log grows over all runs of a test, so a test clears it before a run whose
// requests it wants to see alone. Expected texts come from the fixture files or stand in the test.
class DatasetCommandsE2E : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    fakebi::AddDatasetFixtures(server_);
    fakebi::AddDatasetBrowseFixtures(server_);
  }

  // The targets of the requests to `prefix`, in order.
  std::vector<std::string> Targets(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) {
      // rfind with position 0 can match only at the start, so this is a prefix test. The query
      // string is part of the target and is compared with it.
      if (r.target.rfind(prefix, 0) == 0) out.push_back(r.method + " " + r.target);
    }
    return out;
  }

  static std::string Fixture(const std::string& name) { return fakebi::ReadDatasetFixture(name); }
};

// The query parameters are sent in name order. Those that vary (dirId, dirType, limit, nameLike,
// offset) sort before orderBy, so this fixed part can be appended to each expected target.
constexpr const char* kSearchQueryTail = "orderBy=fileType&permissionType=ALL&resourceOnly=true&searchCategory=ALL";

TEST_F(DatasetCommandsE2E, SearchPagesThroughTheDatasets) {
  // Without flags the search asks for 500 entries from offset 0 and sends neither nameLike nor
  // dirId.
  RunResult all = Run({"ds", "search"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(
      Targets("/api/directory/"),
      (std::vector<std::string>{std::string("GET /api/directory/DATA_SET/search?dirType=DATA_SET&limit=500&offset=0&") +
                                kSearchQueryTail}));
  EXPECT_THAT(all.out, HasSubstr("销售明细"));
  EXPECT_THAT(all.out, HasSubstr("库存快照"));

  server_.ClearRequests();
  // The keyword travels as nameLike in percent-encoded UTF-8, and -d becomes dirId.
  RunResult page = Run({"ds", "search", "销售", "--limit", "2", "--offset", "4", "-d", "dir-1"});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  EXPECT_EQ(
      Targets("/api/directory/"),
      (std::vector<std::string>{std::string("GET /api/directory/DATA_SET/search?dirId=dir-1&dirType=DATA_SET&limit=2&"
                                            "nameLike=%E9%94%80%E5%94%AE&offset=4&") +
                                kSearchQueryTail}));
  EXPECT_THAT(page.out, HasSubstr("销售视图"));
  EXPECT_THAT(page.out, Not(HasSubstr("库存快照")));

  // A blank --id is no id: the search runs.
  server_.ClearRequests();
  RunResult blank = Run({"ds", "search", "--id", "  "});
  ASSERT_EQ(blank.exitCode, 0) << blank.err;
  EXPECT_EQ(blank.out, all.out);
  EXPECT_EQ(Targets("/api/directory/").size(), 1u);

  RunResult raw = Run({"ds", "search", "库存", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  // With --raw the server's envelope is kept, so the entries are found under response.contents.
  EXPECT_EQ(Json::parse(raw.out)["response"]["contents"][0]["dsId"], "ds-nocols");
  // The first line break is also the last character: the JSON is compact and ends in one newline.
  EXPECT_EQ(raw.out.find('\n'), raw.out.size() - 1);
}

TEST_F(DatasetCommandsE2E, SearchByIDPrintsOneDigest) {
  // --id is handled before the limit checks; no lineage is asked for.
  RunResult r = Run({"ds", "search", "--id", "ds-sales", "--limit", "0", "--offset", "-1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string digest = Fixture("sales.digest.txt");
  // The fixture holds the digest with its lineage section. The text before the separator must open
  // the output, and whatever follows it there may only be line breaks.
  const size_t lineage = digest.find("\n---\n\n# 血缘关系\n");
  ASSERT_NE(lineage, std::string::npos);
  EXPECT_THAT(r.out, StartsWith(digest.substr(0, lineage)));
  EXPECT_EQ(r.out.find_first_not_of('\n', lineage), std::string::npos) << "the full digest, without the lineage";
  EXPECT_EQ(Targets("/api/"), (std::vector<std::string>{"GET /api/data-source/ds-sales"}));

  // A keyword given together with --id must occur in the name of the dataset found; 明细 is part of
  // 销售明细.
  RunResult brief = Run({"ds", "search", "明细", "--id", "ds-sales", "--brief"});
  ASSERT_EQ(brief.exitCode, 0) << brief.err;
  EXPECT_EQ(brief.out, Fixture("sales.brief.txt"));

  // The keyword is trimmed and compared without regard to case: " dv " matches the DV in the name.
  RunResult caseBlind = Run({"ds", "search", " dv ", "--id", "ds-dv", "--brief", "-f", "json"});
  ASSERT_EQ(caseBlind.exitCode, 0) << caseBlind.err;
  EXPECT_EQ(Json::parse(caseBlind.out)["name"], "下游校验集 DV");

  RunResult raw = Run({"ds", "search", "--id", "ds-sales", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  // The raw form puts the inner response object under a data member. Passing the fixture through
  // WriteJson gives both sides the same compact layout.
  EXPECT_EQ(raw.out, support::WriteJson(Json{{"data", Json::parse(Fixture("sales.json"))["response"]}}) + "\n");

  server_.ClearRequests();
  // The message shows the keyword after trimming. The name can be compared only once the dataset
  // has been fetched, which is why this failure costs one request where bad flags cost none.
  RunResult other = Run({"ds", "search", "  库存 ", "--id", "ds-sales"});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err, "Error: 未找到匹配的数据集: id=ds-sales, keyword=库存\n");
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(DatasetCommandsE2E, BadInputSendsNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Some rows combine a mistake with a --filter, which would otherwise cause a field lookup. They
  // show that the sort flags, the combine type and the id are checked before that lookup. The
  // combine type xor is refused here because a filter is present;
  // PreviewWithoutFiltersIsOneRequest passes the same value without one and succeeds.
  const Case cases[] = {
      {{"ds", "search", "--limit", "0"}, "Error: --limit 必须大于 0\n"},
      {{"ds", "search", "--offset", "-1"}, "Error: --offset 不能小于 0\n"},
      {{"ds", "search", "a", "b"}, "Error: accepts at most 1 arg(s), received 2\n"},
      {{"ds", "search", "--id", ".."}, "Error: 获取详情失败: 无效的资源 ID: \"..\"\n"},
      {{"ds", "preview"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"ds", "preview", "ds-sales", "--sort-asc", "a", "--sort-desc", "b", "--filter", "城市 EQ 北京"},
       "Error: --sort-asc 和 --sort-desc 互斥，只能指定一个\n"},
      {{"ds", "preview", "ds-sales", "--filter", "城市 EQ 北京", "--combine-type", "xor"},
       "Error: --combine-type 仅支持 AND 或 OR\n"},
      {{"ds", "preview", ".."}, "Error: 无效的资源 ID: \"..\"\n"},
      {{"ds", "preview", "", "--filter", "城市 EQ 北京"}, "Error: 无效的资源 ID: \"\"\n"},
      {{"ds", "get", "ds-dv", "--validate-downstream", "--brief"},
       "Error: --validate-downstream 不能与 --brief 同时使用\n"},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    // Errors go to standard error only, so a script reading the output never receives part of a
    // result.
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(server_.RequestCount(), 0u) << c.err;
  }
}

// The warnings of ds-sales, in column order, with the prefix the command puts before each. The
// second one says 增长率(环比) where the CSV header has 增长率, so the two names cannot be swapped for
// each other.
std::vector<std::string> previewWarnings() {
  return {
      "警告: 字段 \"order_id\" 声明为 STRING，但预览样本包含纯数字字符串 \"001\"；DWD 建层前请显式解析/转换，"
      "确认该字段不是编码/ID 后再 cast 为数值类型",
      "警告: 字段 \"增长率(环比)\" 声明为 STRING，但预览样本包含百分比格式字符串 \"12.5%\"；DWD 建层前请显式解析/转换，"
      "先去除 %，并确认业务语义是 27.69 还是 0.2769",
      "警告: 字段 \"时长\" 声明为 STRING，但预览样本包含中文时长格式字符串 \"1小时30分钟\"；DWD 建层前请显式解析/转换，"
      "解析为明确数值单位（如分钟或秒）后再声明数值类型"};
}

// Ends each line with a line break, the last one too; an empty list gives an empty text.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST_F(DatasetCommandsE2E, PreviewWithoutFiltersIsOneRequest) {
  RunResult r =
      Run({"ds", "preview", "ds-sales", "--limit", "0", "--sort-desc", "金额", "--combine-type", "xor", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto requests = server_.RequestsTo("POST", "/api/data-source/ds-sales/preview-with-filter");
  ASSERT_EQ(requests.size(), 1u);
  // The whole body is compared: a limit of 0 is sent as it is, and without a --filter there is no
  // filter member, so the combine type has no effect.
  EXPECT_EQ(requests[0].body, R"({"limit":0,"sortFactor":{"name":"金额","sortType":"desc"}})");
  EXPECT_EQ(Targets("/api/"), (std::vector<std::string>{"POST /api/data-source/ds-sales/preview-with-filter"}));
  // Standard output holds the CSV alone; the warnings went to standard error.
  EXPECT_EQ(r.out,
            "order_id,城市,金额,增长率,时长,标签,Unknown\n"
            "001,北京,2.5e+06,12.5%,1小时30分钟,[a b],\n"
            "042,上海,123456,abc,45 秒,map[k:1],\n"
            "-3.5,广州,0.5,3%,2天,true,x\n");
  // An exact comparison, so any other text on standard error would fail the test as well.
  EXPECT_EQ(r.err, joinLines(previewWarnings()));
}

TEST_F(DatasetCommandsE2E, PreviewWithFiltersReadsTheFieldsFirst) {
  // The combine type is given with blanks and in lower case and must arrive as OR. No --limit is
  // given, so the body also shows the default of 50.
  RunResult r = Run({"ds", "preview", "ds-sales", "--filter", "城市 IN 北京,上海", "--filter", "金额 GT 100",
                     "--combine-type", " or ", "--sort-asc", "城市", "-f", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The order matters: the conditions need the id and type of each field, and these come from the
  // dataset's details, so the GET has to precede the POST.
  EXPECT_EQ(Targets("/api/"), (std::vector<std::string>{"GET /api/data-source/ds-sales",
                                                        "POST /api/data-source/ds-sales/preview-with-filter"}));
  const std::string body = server_.RequestsTo("POST", "/api/data-source/ds-sales/preview-with-filter")[0].body;
  EXPECT_THAT(body, StartsWith(R"({"filter":{"combineType":"OR","conditions":[)"));
  EXPECT_THAT(body, testing::EndsWith(R"(]},"limit":50,"sortFactor":{"name":"城市","sortType":"asc"}})"));
  const Json sent = Json::parse(body);
  ASSERT_EQ(sent["filter"]["conditions"].size(), 2u) << "a comma inside a --filter stays in its condition";
  const Json& city = sent["filter"]["conditions"][0];
  EXPECT_EQ(city["type"], "condition");
  EXPECT_EQ(city["not"], false);
  EXPECT_EQ(city["value"]["name"], "城市");
  EXPECT_EQ(city["value"]["filterType"], "IN");
  // The IN operator turns the text after it into a list, split at the comma.
  EXPECT_EQ(city["value"]["filterValue"], Json::parse(R"(["北京","上海"])"));
  EXPECT_EQ(city["value"]["fdId"], "f2") << "resolved through the dataset's fields";
  // The type, too, is taken from the dataset's fields; the command line names only the field, the
  // operator and the value.
  EXPECT_EQ(sent["filter"]["conditions"][1]["value"]["fdType"], "DOUBLE");

  const Json rows = Json::parse(r.out);
  ASSERT_EQ(rows.size(), 3u);
  // Cells are written as texts in JSON as well, in the same form as in the CSV.
  EXPECT_EQ(rows[0]["金额"], "2.5e+06");
  EXPECT_EQ(rows[1]["金额"], "123456");
  EXPECT_EQ(rows[1]["Unknown"], "") << "a short row is padded";
  EXPECT_EQ(r.err, joinLines(previewWarnings()));
}

TEST_F(DatasetCommandsE2E, PreviewTableColumnsAndRaw) {
  RunResult table = Run({"ds", "preview", "ds-sales", "-v", "-f", "table"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_THAT(table.out, StartsWith("数据集: 销售明细 (EXTRACT)\n"));
  // A header shows the type in parentheses just as the server gave it, blanks included (" varchar
  // "). For 时长 the expected text goes on with a blank in place of a type.
  for (const char* text : {"dsId", "ds-sales", "总行数", "2500000", "总列数", "返回行", "共 3 行 x 7 列",
                           "order_id(STRING)", "增长率( varchar )", "时长 ", "Unknown(STRING)"}) {
    EXPECT_THAT(table.out, HasSubstr(text));
  }
  EXPECT_THAT(table.out, Not(HasSubstr("extra"))) << "cells past the headers are dropped";
  EXPECT_EQ(table.err, joinLines(previewWarnings())) << "--verbose leaves the warnings as they are";

  // Comma lists and repeated flags add up to one selection of three columns.
  RunResult picked = Run({"ds", "preview", "ds-sales", "--columns", "order_id,金额", "--columns", "时长", "-f", "csv"});
  ASSERT_EQ(picked.exitCode, 0) << picked.err;
  EXPECT_EQ(picked.out, "order_id,金额,时长\n001,2.5e+06,1小时30分钟\n042,123456,45 秒\n-3.5,0.5,2天\n");

  // An unknown column beside a known one is dropped with a note after the format warnings; the run
  // still succeeds.
  RunResult some = Run({"ds", "preview", "ds-sales", "--columns", "金额,无此列", "-f", "csv"});
  ASSERT_EQ(some.exitCode, 0) << some.err;
  EXPECT_EQ(some.out, "金额\n2.5e+06\n123456\n0.5\n");
  EXPECT_EQ(some.err, joinLines(previewWarnings()) + "⚠ --columns 中不存在的列已忽略: 无此列\n");

  // When no requested column exists there is nothing to print, so the run fails and lists the
  // columns that could be chosen.
  RunResult none = Run({"ds", "preview", "ds-sales", "--columns", "无此列"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err,
            joinLines(previewWarnings()) +
                "Error: --columns 指定的列均不存在: 无此列\n可用列: order_id, 城市, 金额, 增长率, 时长, 标签, "
                "Unknown\n");

  RunResult raw = Run({"ds", "preview", "ds-sales", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  // The body is passed on unchanged with a line break added; it is not parsed and written again.
  EXPECT_EQ(raw.out, Fixture("sales.preview.json") + "\n");
  EXPECT_EQ(raw.err, "") << "no warnings with --raw";

  // An answer that is no JSON is printed as it came and counts as success.
  RunResult html = Run({"ds", "preview", "ds-html"});
  ASSERT_EQ(html.exitCode, 0) << html.err;
  EXPECT_EQ(html.out, "<html>维护中</html>\n");
}

// ds-edges: two columns named 城市 and integers that no double holds.
TEST_F(DatasetCommandsE2E, PreviewKeepsLargeIntegersInTheTextForm) {
  // A double has 53 bits for its digits, so above 9007199254740992 (2 to the 53rd) it cannot hold
  // every integer. 9007199254740993 would come out ending in 992 if it passed through a double;
  // the first and last rows differ in just that digit. The second column named 城市 is printed as 城市
  // [2], which keeps the headers distinct.
  RunResult csv = Run({"ds", "preview", "ds-edges", "-f", "csv"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  // Integers a double holds exactly, and other numbers, keep their form.
  EXPECT_EQ(csv.out,
            "城市,城市 [2],编号\n"
            "北京,2.5e+06,9.007199254740993e+15\n"
            "上海,0.5,-9.007199254740993e+15\n"
            "广州,123456,1.234567890123456789e+19\n"
            "深圳,1e+06,9.007199254740992e+15\n");
  EXPECT_EQ(csv.err, "");

  RunResult table = Run({"ds", "preview", "ds-edges", "-f", "table"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  for (const char* text : {"城市 [2]", "9.007199254740993e+15", "-9.007199254740993e+15", "1.234567890123456789e+19",
                           "9.007199254740992e+15", "共 4 行 x 3 列"}) {
    EXPECT_THAT(table.out, HasSubstr(text));
  }

  // The renamed header is what --columns accepts, and the output follows the order of the request,
  // here the reverse of the dataset's.
  RunResult picked = Run({"ds", "preview", "ds-edges", "--columns", "城市 [2],城市", "-f", "csv"});
  ASSERT_EQ(picked.exitCode, 0) << picked.err;
  EXPECT_EQ(picked.out, "城市 [2],城市\n2.5e+06,北京\n0.5,上海\n123456,广州\n1e+06,深圳\n");
}

TEST_F(DatasetCommandsE2E, PreviewJSONHasOneMemberPerColumn) {
  // With two columns of the same name, an object per row would repeat a key unless the second one
  // is renamed.
  RunResult r = Run({"ds", "preview", "ds-edges", "-f", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Python's reader, told to refuse a repeated key, as a strict consumer of
  // the output would.
  const std::string python = testutil::FindProgram("python3");
  ASSERT_FALSE(python.empty()) << "python3 is one of the packages scripts/deps.sh installs";
  testutil::RunOptions opts;
  // The child reads the command's output from its standard input and fails with the repeated keys
  // as its message.
  opts.stdinText = r.out;
  RunResult read = testutil::RunProcess(python,
                                        {"-c",
                                         "import json, sys\n"
                                         "def once(pairs):\n"
                                         "    keys = [k for k, _ in pairs]\n"
                                         "    if len(keys) != len(set(keys)): sys.exit('repeated key: %r' % keys)\n"
                                         "    return dict(pairs)\n"
                                         "print(json.dumps(json.load(sys.stdin, object_pairs_hook=once)))\n"},
                                        opts);
  // Both texts are shown on failure: the reader's complaint and the JSON it was given.
  ASSERT_EQ(read.exitCode, 0) << read.err << r.out;
  EXPECT_EQ(Json::parse(read.out), Json::parse(R"([
      {"城市": "北京", "城市 [2]": "2.5e+06", "编号": "9.007199254740993e+15"},
      {"城市": "上海", "城市 [2]": "0.5", "编号": "-9.007199254740993e+15"},
      {"城市": "广州", "城市 [2]": "123456", "编号": "1.234567890123456789e+19"},
      {"城市": "深圳", "城市 [2]": "1e+06", "编号": "9.007199254740992e+15"}])"));
}

TEST_F(DatasetCommandsE2E, PreviewRequestFailures) {
  RunResult missing = Run({"ds", "preview", "ds-missing"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  // The leading line break in the expected text means that something else stands on standard error
  // before the error line.
  EXPECT_THAT(missing.err, HasSubstr("\nError: 获取数据集预览失败: API 404"));

  server_.ClearRequests();
  RunResult fields = Run({"ds", "preview", "ds-missing", "--filter", "城市 EQ 北京"});
  EXPECT_EQ(fields.exitCode, 1);
  EXPECT_THAT(fields.err, HasSubstr("\nError: 获取字段类型失败，无法构建筛选条件: API 404"));
  // When the field lookup fails the preview is not requested, since the condition could not be
  // built.
  EXPECT_EQ(Targets("/api/"), (std::vector<std::string>{"GET /api/data-source/ds-missing"}));

  server_.ClearRequests();
  RunResult parse = Run({"ds", "preview", "ds-sales", "--filter", "城市"});
  EXPECT_EQ(parse.exitCode, 1);
  EXPECT_THAT(parse.err, StartsWith("Error: 解析 filter \"城市\" 失败: "));
  // The text of a filter is parsed after the fields were fetched, so even a filter without an
  // operator costs the GET, but no POST follows.
  EXPECT_EQ(Targets("/api/"), (std::vector<std::string>{"GET /api/data-source/ds-sales"}));
}

TEST_F(DatasetCommandsE2E, ValidateDownstreamAppendsTheSection) {
  RunResult plain = Run({"ds", "get", "ds-dv"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  RunResult assoc = Run({"ds", "get", "ds-dv", "--assoc"});
  ASSERT_EQ(assoc.exitCode, 0) << assoc.err;
  // The association part is obtained by cutting the plain output off the front. That is only
  // meaningful, and substr only within range, if the longer output really begins with the plain
  // one.
  ASSERT_THAT(assoc.out, StartsWith(plain.out));
  const std::string associations = assoc.out.substr(plain.out.size());
  ASSERT_THAT(associations, HasSubstr("## 关联关系"));
  // Drops the requests of the two preparing runs, so that the list below belongs to the third.
  server_.ClearRequests();

  // The exit code stays 0 although the fixture contains resources that are not found.
  RunResult r = Run({"ds", "get", "ds-dv", "--validate-downstream", "--assoc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "") << "a missing resource is a finding, not an error";
  EXPECT_EQ(r.out, plain.out + Fixture("downstream.section.txt") + associations)
      << "the digest, then the section, then the association summary";
  // The dataset and its lineage come first, then one request per supported item in lineage order,
  // and the associations last. dv-fusion does not appear, its type having no endpoint.
  EXPECT_EQ(Targets("/api/"),
            (std::vector<std::string>{"GET /api/data-source/ds-dv", "POST /api/resource-atlas/ds-dv",
                                      "GET /api/page/dv-page", "GET /api/data-source/dv-etlset", "GET /api/etl/dv-flow",
                                      "GET /api/card/dv-card", "GET /api/card/dv-gone", "GET /api/page/dv-deleted",
                                      "GET /api/data-source/ds-dv/associations"}));
}

TEST_F(DatasetCommandsE2E, ValidateDownstreamRawHoldsTheReportInTheLineage) {
  RunResult r = Run({"ds", "get", "ds-dv", "--validate-downstream", "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "compact, one line break";
  EXPECT_THAT(r.out, HasSubstr(R"("downstreamValidation":{"complete":false,"allValid":false,"checked":6,"valid":4,)"
                               R"("notFound":2,"unsupported":1,"items":[{"id":"dv-page","name":"经营|看板",)"
                               R"("type":"DATA_ANALYSIS_PAGE","status":"valid","endpoint":"/api/page/dv-page"},)"))
      << "the report in its own member order";
  const Json composite = Json::parse(r.out);
  EXPECT_EQ(composite["data"]["dsId"], "ds-dv");
  // The lineage list keeps all 7 entries, while the report counts 6 as checked and 1 as
  // unsupported.
  EXPECT_EQ(composite["lineage"]["downstream"].size(), 7u);
  // The items keep the order of the lineage, in which dv-fusion is last; unsupported items are not
  // sorted to the end, as the in-process test with dv-fusion in third place shows.
  EXPECT_EQ(composite["lineage"]["downstreamValidation"]["items"][6],
            Json::parse(R"({"id":"dv-fusion","name":"销售融合","type":"DATA_FUSION","status":"unsupported"})"));

  // A dataset without downstream resources still gets a report, with an empty list and both flags
  // true, so a reader need not treat a missing member as a special case.
  RunResult empty = Run({"ds", "get", "ds-dv-empty", "--validate-downstream", "--raw"});
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_THAT(empty.out, HasSubstr(R"("downstreamValidation":{"complete":true,"allValid":true,"checked":0,"valid":0,)"
                                   R"("notFound":0,"unsupported":0,"items":[]})"));
}

// The composite is generic JSON: members in name order at every level, the
// report among the lineage's own members (inside, the report keeps the
// order of its record).
TEST_F(DatasetCommandsE2E, ValidateDownstreamRawIsInNameOrder) {
  // The members are given out of name order here (name before dsId, fdType before fdId), so the
  // output can match only if they are sorted.
  server_.Route("GET", "/api/data-source/ds-both",
                fakebi::JSON(R"({"response":{"name":"两侧","dsId":"ds-both",)"
                             R"("columns":[{"name":"订单号","fdType":"STRING","fdId":"f1"}]}})"));
  // The nodes of backwardAtlas become the upstream list and those of forwardAtlas the downstream
  // list; resourceId turns into id and uniformResourceType into type.
  server_.Route(
      "POST", "/api/resource-atlas/ds-both",
      fakebi::JSON(
          R"({"response":{"crtNode":{"resourceId":"ds-both","uniformResourceType":"DATA_SET"},)"
          R"("backwardAtlas":{"nodes":[{"resourceId":"ds-src","name":"源表","uniformResourceType":"DATA_SET"}],)"
          R"("links":[{"sourceId":"ds-src","targetId":"ds-both"}]},)"
          R"("forwardAtlas":{"nodes":[{"resourceId":"dv-page","name":"经营看板",)"
          R"("uniformResourceType":"DATA_ANALYSIS_PAGE"}],)"
          R"("links":[{"sourceId":"ds-both","targetId":"dv-page"}]}}})"));
  RunResult r = Run({"ds", "get", "ds-both", "--validate-downstream", "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // By name, downstreamValidation falls between downstream and upstream. Inside the report, status
  // comes before endpoint and complete before allValid, which is its own order and not the sorted
  // one.
  EXPECT_EQ(r.out,
            R"({"data":{"columns":[{"fdId":"f1","fdType":"STRING","name":"订单号"}],"dsId":"ds-both","name":"两侧"},)"
            R"("lineage":{"downstream":[{"id":"dv-page","name":"经营看板","type":"DATA_ANALYSIS_PAGE"}],)"
            R"("downstreamValidation":{"complete":true,"allValid":true,"checked":1,"valid":1,"notFound":0,)"
            R"("unsupported":0,"items":[{"id":"dv-page","name":"经营看板","type":"DATA_ANALYSIS_PAGE",)"
            R"("status":"valid","endpoint":"/api/page/dv-page"}]},)"
            R"("upstream":[{"id":"ds-src","name":"源表","type":"DATA_SET"}]}})"
            "\n");
}

TEST_F(DatasetCommandsE2E, ValidateDownstreamFailures) {
  // Unlike a missing resource, a failed request ends the command, and even the digest is withheld.
  RunResult broken = Run({"ds", "get", "ds-dv-broken", "--validate-downstream"});
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_THAT(broken.err, StartsWith("Error: 验证下游资源 dv-broken (CARD) 失败: API 500"));

  // Without lineage data there is no list to validate, and this is an error instead of an empty
  // report.
  RunResult text = Run({"ds", "get", "ds-dv-text", "--validate-downstream"});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "Error: 无法验证 downstream：详情响应缺少血缘数据\n");

  // Validation depends on the lineage, so a failure to fetch it is passed on as the failure of the
  // whole command.
  RunResult lineage = Run({"ds", "get", "ds-nocols", "--validate-downstream"});
  EXPECT_EQ(lineage.exitCode, 1);
  EXPECT_EQ(lineage.out, "");
  EXPECT_THAT(lineage.err, StartsWith("Error: 获取详情失败: 获取血缘失败: API 500"));

  // An answer that is no JSON is printed as it came; nothing is validated.
  server_.ClearRequests();
  RunResult html = Run({"ds", "get", "ds-html", "--validate-downstream"});
  ASSERT_EQ(html.exitCode, 0) << html.err;
  EXPECT_EQ(html.out, "<html>维护中</html>\n");
  EXPECT_EQ(Targets("/api/"), (std::vector<std::string>{"GET /api/data-source/ds-html"}));
}

}  // namespace
}  // namespace tessvar
