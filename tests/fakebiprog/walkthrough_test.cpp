// The README's walk-through against the shipped tessvar-fakebi program: the
// block under "Trying it without a BI server" is read from README.md as it
// is written and run line by line through bash, with tessvar on PATH. Each
// line must succeed and print the fragment that shows it did its job, so a
// fixture set that answers for another, or a README line that drifts from
// the program, fails here. The lines start where a reader starts them, in
// the clone, and must leave nothing there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;

// What each command of the walk-through prints when it does its job, by the
// command as the README writes it (without its comment). A line without an
// entry fails the test: give it one.
const std::map<std::string, std::string>& ExpectedFragments() {
  static const std::map<std::string, std::string> table = {
      {"tessvar auth login --url http://127.0.0.1:<port> --domain acme --login-id demo --password demo "
       "--save-password",
       "登录成功！Token 已保存。\n"},
      {"tessvar card preview cd-orders -f table --limit 20", "ORD-000020 | 深圳 | 2024-01-20"},
      {"tessvar card preview cd-orders -f csv -o cards.csv", "已写入 3000 行到 cards.csv\n"},
      // Resolved to their fields and sent; the fixture answers every row.
      {"tessvar card preview cd-orders --filter \"城市 IN 北京,上海\"", "筛选: 城市 IN 北京,上海 [--filter]\n"},
      {"tessvar card preview cd-orders --filter \"金额 GT 100\"", "筛选: 金额 GT 100 [--filter]\n"},
      {"tessvar card preview cd-city", "cdId: cd-city  type: SELECTOR  总数: 8"},
      {"tessvar card preview cd-summary", "共有 3000 笔订单，销量合计 31500 件。"},
      {"tessvar card get cd-orders", "# Card: 订单明细\n"},
      {"tessvar card preview cd-params --dynamic-param \"区域参数=华北\"", "筛选: 区域参数=华北 [--dynamic-param]"},
      {"tessvar card preview cd-plain --dynamic-param \"汇率=7.1\"", "筛选: 汇率=7.1 [--dynamic-param]"},
      {"tessvar card preview cd-zones --dynamic-field \"维度=区域,门店\"", "cdId: cd-zones  type: CHART  总行数: 1"},
      {"tessvar card preview cd-report --filter \"城市 IN 北京,上海\"",
       "已写入复杂报表 Pro xlsx 到 complex_report_pro_cd-report_"},
      {"tessvar card preview cd-pd --with-default-filters", "筛选: 区域 IN 华东,华北 [页面默认·区域筛选]"},
      {"tessvar card preview cd-pd --with-default-filters --page-id pg-chain",
       "区域 IN sel-c-v [页面默认·C·运行态求值]"},
      {"tessvar task running", "\"taskId\": \"task-101\""},
      {"tessvar task history --status FAILED", "\"status\": \"FAILED\""},
      {"tessvar gateway invoke echo --path orders/42 --query a=1 --verbose",
       "\"target\": \"/api/gateway/routes/echo/orders/42?a=1\""},
      {"tessvar workflow list", "内嵌数据流 (2)"},
      {"tessvar workflow get wf-sales", "### 数据流 1: 清洗订单"},
      {"tessvar workflow lineage wf-sales", "- t-clean -> t-report\n"},
      {"tessvar workflow schedule get wf-sales", "\"crontab\": \"0 0 6 * * ?\""},
      {"tessvar workflow tree", "│   └── 销售日报 (wf-sales)"},
      {"tessvar form list --tree", "📋 销售订单  (fm-orders)"},
      {"tessvar form schema fm-orders", "fmId: fm-orders  名称: 销售订单  类型: NORMAL"},
      {"tessvar form query fm-orders --filter \"金额 GT 30\" --sort-desc 金额 --limit 20",
       "fmId: fm-orders  总行数: 120  返回行: 20"},
      {"tessvar form add fm-orders --set \"订单号=ORD-121\" --set \"金额=25\"", "✓ 数据已插入 (rowId: r121)"},
      {"tessvar form add fd_tasks --parent-row p1 --set \"任务名=验收\"", "✓ 子行已插入 (parentRow: p1)"},
      {"tessvar form delete fm-orders r001 r002 r999", "✓ 已删除 2 行"},
      {"tessvar metric project", "财务 Ops"},
      {"tessvar metric tree", "经营 (p1) [指标 3/5 / 可管理 是 / 可使用 是]"},
      // The metric fixtures' lineage, not the ETL flows' answer for every id.
      {"tessvar metric get m1", "- 上游节点:\n  - 订单 (DATASET) / ds-orders\n"},
      {"tessvar metric acc list m1", "订单加速"},
      {"tessvar metric query m3 --dim \"区域,日期 toMonth\" --filter \"城市 IN 北京,上海\" --dry-run -f json",
       "\"command\": \"metric.query.plan\""},
      {"tessvar metric query m3 --dim 城市 -f csv", "城市,订单量,值3,_queryAccelerate\n"},
      {"tessvar metric query m1 --compare yoy", "查询模式: 泛化查询"},
      {"tessvar metric search 销售 --with-detail", "# 指标: 销售额\n"},
      {"tessvar metric by-dataset ds-orders", "数据集ID: ds-orders  结果数: 5"},
      {"echo '[{\"id\":\"a\",\"metricId\":\"bm-1\",\"dimensions\":[\"城市\"],\"sortDesc\":\"订单量\"},"
       "{\"id\":\"b\",\"metricId\":\"bm-fail\"}]'   | tessvar metric batch-query --input -",
       "\"status\":\"partial_failure\""},
      {"tessvar metric_attribution tree", "# 指标树目录树"},
      {"tessvar metric_attribution get mt-sales", "# 指标树: 销售额拆解"},
      {"tessvar metric_attribution query mt-sales --target scan --scan-dim 渠道,城市",
       "分析目标: 全维扫描  扫描维度数: 2"},
      {"tessvar metric_attribution subtree mt-sales ma-online", "- 起点指标: 线上 (ma-online)"},
      {"tessvar app list", "Veloapp: 2 个\n"},
      {"tessvar app download app-sales-board", "app download 执行成功\n"},
      {"tessvar etl tree", "└── 月度汇总 (etl-month)"},
      {"tessvar etl get etl-kinds", "- 等价SQL:\n```sql\n"},
      {"tessvar ds get ds-sales --assoc", "## 关联关系\n\n### etl (1)\n"},
      {"tessvar ds execute-sql -inputs ds-sales -sql 'SELECT 城市, 金额 FROM `销售`'", "返回行: 2  total: 2"},
      {"tessvar etl preview etl-run n-input --sort-desc stars", "etlId: etl-run  nodeId: n-input  行数: 3"},
      {"tessvar ds search 销售", "[1] 销售明细 (ds-sales) [EXTRACT]"},
      {"tessvar ds preview ds-sales --filter \"城市 IN 北京,上海\" --sort-desc 金额",
       "dsId: ds-sales  总行数: 2500000"},
      {"tessvar ds get ds-dv --validate-downstream", "- 已检查: 6；有效: 4；不存在: 2；不支持: 1"},
      // The datasets' page with its selectors, not the insight fixtures' page.
      {"tessvar page get pg-sales", "# Card 1 [筛选器区域]: 月份筛选\n"},
      {"tessvar page tree --type dir", "└── 批量 (dir-bulk)"},
      {"tessvar search 订单", "[3] 订单日报 (pg-daily) [仪表板]"},
      {"tessvar url etl etl-month", "/data-center/data-flow/dir-month/etl-month/details"},
      {"tessvar -f json url metric-dir d3", "\"projectId\": \"p1\""},
      {"tessvar askvane list-theme", "| th-sales | 经营主题 |"},
      {"tessvar askvane query --theme-name 经营 --message \"最近30天营业收入是多少？\"",
       "最近30天营业收入按城市汇总如下。"},
      {"tessvar askvane insight --theme-id th-sales --message \"分析营业收入变化原因\" --poll-interval-ms 200",
       "## 销售额分析"},
      {"tessvar insight page pg-insight --selector \"cd-region=华东\" --analysis-id an-trend", "## 销售看板洞察"},
      {"tessvar insight card cd-insight --page-id pg-insight", "华东区销售额领先。"},
      {"tessvar insight inspect pg-off", "- 已开启: false"},
      {"tessvar insight agent ask ag-sales --message \"为什么华东增长最快？\" --poll-interval-ms 200",
       "华东区贡献了 60% 的增长。"},
      {"tessvar fetch get /api/fetch/object", "{\"z\":1,  \"a\":\"<x>\",\"n\":1.50}"},
      {"echo '{\"id\":\"a\",\"method\":\"GET\",\"path\":\"/api/fetch/string\"}' | tessvar fetch --batch",
       "{\"id\":\"a\",\"ok\":true"},
      {"TESSVAR_APP_TEMPLATE_HOST=http://127.0.0.1:<port> TESSVAR_APP_TEMPLATE_SHA256=<digest>   tessvar app create "
       "--name demo --path \"$(mktemp -d)\"",
       "app create 执行成功\n"},
  };
  return table;
}

// Lines that must leave standard error empty: no warning, no hint.
const std::set<std::string>& QuietLines() {
  static const std::set<std::string> lines = {
      "tessvar card preview cd-orders --filter \"城市 IN 北京,上海\"",
      "tessvar card preview cd-orders --filter \"金额 GT 100\"",
  };
  return lines;
}

// The block's commands: continued lines joined, comment lines and blank
// lines left out.
std::vector<std::string> WalkThroughLines(const std::string& readme) {
  const std::string heading = "\n## Trying it without a BI server\n";
  size_t at = readme.find(heading);
  if (at == std::string::npos) return {};
  size_t open = readme.find("\n```sh\n", at);
  if (open == std::string::npos) return {};
  open += 7;
  size_t close = readme.find("\n```", open - 1);
  if (close == std::string::npos) return {};
  std::vector<std::string> lines;
  std::string pending;
  for (const std::string& raw : testutil::SplitLines(readme.substr(open, close - open))) {
    if (!raw.empty() && raw.back() == '\\') {
      pending += raw.substr(0, raw.size() - 1);
      continue;
    }
    std::string line = pending + raw;
    pending.clear();
    size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

// The command without its shell comment, trimmed: a "#" after a blank and
// outside quotes starts the comment.
std::string WithoutComment(const std::string& line) {
  char quote = 0;
  size_t end = line.size();
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      else if (c == '\\' && quote == '"') ++i;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    else if (c == '\\') ++i;
    else if (c == '#' && (i == 0 || line[i - 1] == ' ')) {
      end = i;
      break;
    }
  }
  std::string out = line.substr(0, end);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  size_t first = out.find_first_not_of(' ');
  return first == std::string::npos ? "" : out.substr(first);
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find_first_not_of(' ', i);
    if (start == std::string::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    i = end;
  }
  return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The value after `key` in a text, up to the next blank or line end.
std::string ValueAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  size_t end = text.find_first_of(" \n", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(WalkThrough, EveryReadmeLineRunsAgainstTheShippedFakeServer) {
  std::vector<std::string> lines = WalkThroughLines(testutil::ReadFile(std::string(TESSVAR_SOURCE_DIR) + "/README.md"));
  ASSERT_GT(lines.size(), 2u) << "README.md has no walk-through block";

  // The first line starts the fake server; the test starts the one it built.
  std::vector<std::string> serverLine = Words(WithoutComment(lines.front()));
  ASSERT_FALSE(serverLine.empty());
  ASSERT_THAT(serverLine[0], ::testing::EndsWith("/tessvar-fakebi")) << lines.front();
  std::vector<std::string> serverArgs(serverLine.begin() + 1, serverLine.end());
  testutil::Interactive server(TESSVAR_FAKEBI_BINARY, serverArgs);
  std::optional<std::string> url = server.ReadLine();
  ASSERT_TRUE(url && url->rfind("http://127.0.0.1:", 0) == 0) << server.Stderr();
  // The app create template's digest comes on standard error, after the URL.
  std::string digest;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       digest.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    digest = ValueAfter(server.Stderr(), "TESSVAR_APP_TEMPLATE_SHA256=");
  }
  ASSERT_EQ(digest.size(), 64u) << server.Stderr();

  // tessvar and the few programs the lines use are all there is on PATH: no
  // npm, git, editor or browser is started by `app create`.
  testutil::TempDir work;
  const std::string bin = work.Join("bin"), home = work.Join("home"), tmp = work.Join("tmp");
  // Where a reader types the lines: the clone.
  const std::string clone = work.Join("clone");
  for (const std::string& dir : {bin, home, tmp, work.Join("config"), clone}) ::mkdir(dir.c_str(), 0700);
  ASSERT_EQ(::symlink(TESSVAR_BINARY, (bin + "/tessvar").c_str()), 0);
  for (const char* tool : {"mktemp"}) {
    std::string found = testutil::FindProgram(tool);
    ASSERT_FALSE(found.empty()) << tool;
    ASSERT_EQ(::symlink(found.c_str(), (bin + "/" + tool).c_str()), 0);
  }
  testutil::RunOptions opts;
  opts.configDir = work.Join("config");
  opts.env = {{"PATH", bin}, {"HOME", home}, {"TMPDIR", tmp}, {"DBUS_SESSION_BUS_ADDRESS", ""}};
  opts.timeoutMs = 120000;
  const std::string bash = testutil::FindProgram("bash");
  ASSERT_FALSE(bash.empty());

  const auto& expected = ExpectedFragments();
  // Each line runs in a shell of its own, in the folder the lines before it
  // moved to, as in the one shell a reader types them into.
  std::string cwd = clone;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string key = WithoutComment(lines[i]);
    SCOPED_TRACE(key);
    std::string command = Replaced(Replaced(lines[i], "http://127.0.0.1:<port>", *url), "<digest>", digest);
    const bool changesFolder = key.rfind("cd ", 0) == 0;
    if (changesFolder) command = key + " && pwd -P";
    testutil::RunResult r =
        testutil::RunProcess(bash, {"-o", "pipefail", "-c", "cd '" + cwd + "' && " + command}, opts);
    EXPECT_EQ(r.exitCode, 0) << "out:\n" << r.out << "\nerr:\n" << r.err;
    if (changesFolder) {
      std::vector<std::string> printed = testutil::SplitLines(r.out);
      ASSERT_EQ(printed.size(), 1u) << r.out << r.err;
      cwd = printed[0];
      continue;
    }
    if (QuietLines().count(key) != 0) {
      EXPECT_EQ(r.err, "") << "no warning, no hint";
    }
    auto want = expected.find(key);
    if (want == expected.end()) {
      ADD_FAILURE() << "no expected output for this README line; it printed:\n" << r.out << r.err;
      continue;
    }
    EXPECT_THAT(r.out, HasSubstr(want->second)) << "err:\n" << r.err;
  }
  // The files the lines write went to a scratch folder of the temporary
  // directory: a clone is left as it was, without untracked files.
  char real[PATH_MAX];
  ASSERT_NE(::realpath(tmp.c_str(), real), nullptr);
  EXPECT_EQ(cwd.rfind(std::string(real) + "/", 0), 0u) << cwd;
  EXPECT_THAT(testutil::DirEntries(cwd), ::testing::Contains("cards.csv"));
  EXPECT_EQ(testutil::DirEntries(clone), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessvar
