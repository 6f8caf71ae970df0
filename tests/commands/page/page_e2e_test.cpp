// page tree and page search end to end: both read the whole page tree once
// and filter it on the client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/listing_fixture.h"

namespace tessvar::navigatetest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks page tree by its printed text and page search by the ids it lists, its header line and
// the layout of two items. The tables pair flags with the expected result, and each table run
// clears the recorded requests first, so that Sent holds a single read. listedIDs turns printed
// search results back into ids, and bulkIDs builds the expected ids of the large directory.
const std::string kTreeHeader = "📁 BI 系统目录结构\n" + std::string(51, '=') + "\n";

// The ids of the listed results, in order ("[n] name (id) ..."): on each
// such line the last parenthesised text without parentheses of its own.
// (Plain code: GCC 12 warns inside <regex>'s own templates.)
std::vector<std::string> listedIDs(const std::string& out) {
  std::vector<std::string> ids;
  for (const std::string& line : testutil::SplitLines(out)) {
    size_t close = line.find("] ");
    // A result line starts with digits in brackets: in "[12] x" close is 3 and the first non-digit
    // after the bracket is also at 3. Empty brackets and ones with other text are skipped.
    if (line.size() < 4 || line[0] != '[' || close == std::string::npos || close == 1 ||
        line.find_first_not_of("0123456789", 1) != close) {
      continue;
    }
    // Candidates are tried from right to left, no further than the start of the name. In "[2] x
    // (id) (a(b)" the text "a(b" is rejected for its parenthesis and the next one to the left
    // gives "id".
    for (size_t open = line.rfind(" ("); open != std::string::npos && open >= close + 2;
         open = open == 0 ? std::string::npos : line.rfind(" (", open - 1)) {
      size_t end = line.find(')', open + 2);
      std::string id = end == std::string::npos ? "" : line.substr(open + 2, end - open - 2);
      if (!id.empty() && id.find('(') == std::string::npos) {
        ids.push_back(id);
        break;
      }
    }
  }
  return ids;
}

// Both ends are included and numbers below ten get a leading zero, so bulkIDs(1, 2) gives bulk-01
// and bulk-02.
std::vector<std::string> bulkIDs(int from, int to) {
  std::vector<std::string> ids;
  for (int i = from; i <= to; ++i) {
    char id[32];  // room for any int
    std::snprintf(id, sizeof id, "bulk-%02d", i);
    ids.push_back(id);
  }
  return ids;
}

TEST_F(NavigateE2E, PageTreeFiltersByKindKeywordAndDepth) {
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  // The root counts as depth 0: 销售/华东 lies at depth 2 and its pages at 3, so a limit of 2 leaves
  // only the directory. The keyword also matches the path, which is how 旧报表 is found under
  // SalesArchive, while that directory itself is dropped by the page kind.
  const Case cases[] = {
      {{"--type", "dir"},
       kTreeHeader + "总共 6 个节点\n\n"
                     "全部页面 (root)\n"
                     "├── 销售\n"
                     "│   ├── 华东\n"
                     "│   └── SalesArchive\n"
                     "├── 运营\n"
                     "└── 批量 (dir-bulk)\n"},
      {{"-k", "华东", "--max-depth", "3"},
       kTreeHeader + "总共 3 个节点\n\n"
                     "全部页面/销售/华东\n"
                     "├── 全部页面/销售/华东/华东 Sales 周报 (pg-east)\n"
                     "└── 全部页面/销售/华东/华东库存 (pg-east-stock)\n"},
      {{"--keyword", "华东", "--max-depth", "2"}, kTreeHeader + "总共 1 个节点\n\n全部页面/销售/华东\n"},
      {{"-k", "SALES", "--type", " Page "},
       kTreeHeader + "总共 3 个节点\n\n"
                     "├── 全部页面/销售/华东/华东 Sales 周报 (pg-east)\n"
                     "└── 全部页面/销售/SalesArchive/旧报表 (pg-old)\n"
                     "全部页面/运营/运营看板 SALES (pg-ops)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"page", "tree"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    server_.ClearRequests();
    auto r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << ::testing::PrintToString(c.flags) << r.err;
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.flags);
    EXPECT_THAT(Sent(), ElementsAre("GET /api/page-v3"));
  }

  // Pages only: every page, directories left out.
  auto pages = Run({"page", "tree", "--type", "PAGE"});
  // 85 is the five named pages plus the 80 of the bulk directory.
  ASSERT_EQ(pages.exitCode, 0) << pages.err;
  EXPECT_THAT(pages.out, HasSubstr("总共 85 个节点\n\n全部页面/销售/销售日报 (pg-daily)\n"));
  EXPECT_THAT(pages.out, HasSubstr("全部页面/销售/华东/华东库存 (pg-east-stock)\n"));
  // The newline matters: the path of a page in 华东 contains the directory's path, but goes on after
  // it.
  EXPECT_THAT(pages.out, Not(HasSubstr("全部页面/销售/华东\n")));
}

TEST_F(NavigateE2E, PageTreeRefusesAnUnknownKindBeforeAnyRequest) {
  auto r = Run({"page", "tree", "--type", "file"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: --type 当前仅支持 page 或 dir\n");
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(NavigateE2E, PageBodiesThatAreNotTreesPrintAsTheyCame) {
  for (const char* cmd : {"tree", "search"}) {
    // The body is a JSON string, and its content is printed without the quotes.
    server_.Route("GET", "/api/page-v3", fakebi::JSON(R"("[1, 2]")"));
    auto r = Run({"page", cmd});
    ASSERT_EQ(r.exitCode, 0) << cmd << r.err;
    EXPECT_EQ(r.out, "[1, 2]\n") << cmd;

    // The spaces in this body must survive, which shows that --raw does not write the JSON anew.
    server_.Route("GET", "/api/page-v3", fakebi::JSON(R"({"response": {"id": "root", "contents": []}})"));
    auto raw = Run({"page", cmd, "--raw"});
    ASSERT_EQ(raw.exitCode, 0) << cmd << raw.err;
    EXPECT_EQ(raw.out, "{\"response\": {\"id\": \"root\", \"contents\": []}}\n") << cmd;
  }
}

TEST_F(NavigateE2E, PageSearchMatchesPagesByDirectoryKeywordAndPage) {
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> ids;
    // Left empty where the header is not checked.
    std::string header;
  };
  // Offsets count from 0, so 78 leaves bulk-79 and bulk-80 of the 80. A negative offset acts as 0,
  // and a limit of 0 or below as the 50 used without a limit.
  const Case cases[] = {
      // Directory 12 by ancestor (15, 16), the keyword in name or path, any case.
      {{"SALES", "-d", "12"}, {"pg-east", "pg-old"}, "🔍 页面搜索 \"SALES\"（按名称/路径过滤）: 2 条，目录 12\n"},
      {{"sales"}, {"pg-east", "pg-old", "pg-ops"}, "🔍 页面搜索 \"sales\"（按名称/路径过滤）: 3 条\n"},
      // By parent; a directory named like the keyword is never a match.
      {{"--dir-id", "15"}, {"pg-east", "pg-east-stock"}, "🔍 页面搜索（全部）: 2 条，目录 15\n"},
      {{"日报", "-d", " 12 "}, {"pg-daily"}, ""},
      {{"华东"}, {"pg-east", "pg-east-stock"}, ""},
      // The count is that of every match, also past the last one.
      {{"-d", "dir-bulk", "--offset", "100"}, {}, "🔍 页面搜索（全部）: 80 条，目录 dir-bulk\n"},
      {{"-d", "dir-bulk", "--limit", "0"}, bulkIDs(1, 50), "🔍 页面搜索（全部）: 80 条（本页 50 条），目录 dir-bulk\n"},
      {{"-d", "dir-bulk", "--limit", "-5"}, bulkIDs(1, 50), ""},
      {{"-d", "dir-bulk", "--offset", "-3", "--limit", "2"}, {"bulk-01", "bulk-02"}, ""},
      {{"-d", "dir-bulk", "--offset", "78"}, {"bulk-79", "bulk-80"}, ""},
      {{},
       [] {
         // With no flags the first 50 matches are listed: the five named pages, then 45 from the
         // bulk directory, which comes last in the tree.
         std::vector<std::string> ids = {"pg-daily", "pg-east", "pg-east-stock", "pg-old", "pg-ops"};
         auto bulk = bulkIDs(1, 45);
         ids.insert(ids.end(), bulk.begin(), bulk.end());
         return ids;
       }(),
       "🔍 页面搜索（全部）: 85 条（本页 50 条）\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"page", "search"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    server_.ClearRequests();
    auto r = Run(args);
    const std::string what = ::testing::PrintToString(c.flags);
    ASSERT_EQ(r.exitCode, 0) << what << r.err;
    EXPECT_EQ(listedIDs(r.out), c.ids) << what << "\n" << r.out;
    if (!c.header.empty()) {
      // Adding 1 keeps the newline; in output without a newline npos wraps to 0, and the empty
      // text fails the comparison.
      EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.header) << what;
    }
    EXPECT_THAT(Sent(), ElementsAre("GET /api/page-v3")) << what;
  }

  // The members of an item: the page type when the node has one.
  auto east = Run({"page", "search", "华东"});
  EXPECT_THAT(east.out,
              HasSubstr("[1] 华东 Sales 周报 (pg-east) [DASHBOARD]\n    全部页面/销售/华东/华东 Sales 周报\n"));
  // The newline straight after the id shows that a node without a page type gets no empty
  // brackets.
  EXPECT_THAT(east.out, HasSubstr("[2] 华东库存 (pg-east-stock)\n    全部页面/销售/华东/华东库存\n"));
}

}  // namespace
}  // namespace tessvar::navigatetest
