// Flattening, filtering and printing directory trees.
#include <gtest/gtest.h>

#include "biparser/tree.h"

namespace tessvar::biparser {
namespace {

using support::Json;

// Flattens to four nodes: root, Sales, Q1 report and Archive, in that order. The bare string among
// the children yields no node.
Json ExampleTree() {
  return Json::parse(R"({"response":{"name":"root","id":"r","contents":[
      {"name":"Sales","id":"d1","type":"DIR","parentDirId":"r","contents":[
        {"name":"Q1 report","id":"p1","pgType":"DASHBOARD","contents":[]}]},
      {"name":"Archive","id":"d2","isPage":false},
      "skipped"]}})");
}

TEST(DirectoryTreeTest, FlattensInPreOrderWithPathsAndAncestors) {
  auto nodes = FlattenDirectoryTree(ExampleTree());
  ASSERT_TRUE(nodes.ok());
  ASSERT_EQ(nodes->size(), 4u);
  const Json& page = (*nodes)[2];
  // The parentId is copied from the input's parentDirId, which this node lacks, so it is null even
  // though the walk knows the parent. The ancestorIds come from the walk itself and are therefore
  // complete.
  EXPECT_EQ(page, Json::parse(R"({"id":"p1","name":"Q1 report","type":null,"level":2,"parentId":null,
      "ancestorIds":["r","d1"],"path":"root/Sales/Q1 report","fullPath":"root/Sales/Q1 report",
      "isPage":true,"pgType":"DASHBOARD"})"));
  EXPECT_EQ((*nodes)[1]["type"], "DIR");
  EXPECT_EQ((*nodes)[1]["parentId"], "r");
  // The key is left out rather than set to false; filtering by DIR later relies on a missing
  // isPage meaning a folder.
  EXPECT_FALSE((*nodes)[1].contains("isPage"));
  EXPECT_EQ((*nodes)[3]["isPage"], false);
  EXPECT_EQ((*nodes)[0]["ancestorIds"], Json::array());
}

TEST(DirectoryTreeTest, FlattenEdgeCases) {
  // A bare root, a page id in place of the id, an unnamed root, an ancestor
  // without id, and a numeric id.
  auto nodes = FlattenDirectoryTree(Json::parse(R"({"contents":[
      {"pgId":"pg9","name":"P"},
      {"name":"noid","contents":[{"name":"leaf","id":1234567}]}]})"));
  ASSERT_TRUE(nodes.ok());
  ASSERT_EQ(nodes->size(), 4u);
  EXPECT_EQ((*nodes)[0]["path"], "");
  EXPECT_EQ((*nodes)[0]["id"], nullptr);
  EXPECT_EQ((*nodes)[1]["id"], "pg9");
  EXPECT_EQ((*nodes)[1]["isPage"], true);
  EXPECT_EQ((*nodes)[1]["path"], "P") << "no leading slash under an unnamed root";
  EXPECT_EQ((*nodes)[3]["ancestorIds"], Json::array()) << "ancestors without id are left out";
  // Numeric ids turn into floating-point text, with an exponent at this size, and a null id falls
  // back to pgId.
  EXPECT_EQ(treeNodeIDString(Json::parse(R"({"id":1234567})")), "1.234567e+06");
  EXPECT_EQ(treeNodeIDString(Json::parse(R"({"id":null,"pgId":"x"})")), "x");

  auto text = RenderDirectoryTreeAsText(*nodes, "DATA_SET");
  ASSERT_TRUE(text.ok());
  // The unnamed root still takes a row, which is why a second blank line follows the count. A row
  // at level n gets n - 1 bars before its connector, so leaf at level 2 has one.
  EXPECT_EQ(*text, "📊 DATA_SET (数据集) 目录结构\n" + std::string(51, '=') +
                       "\n总共 4 个节点\n\n\n├── P (pg9)\n└── noid\n│   └── leaf\n")
      << "numeric ids are not shown";
}

TEST(DirectoryTreeTest, RendersTheExampleByteForByte) {
  auto nodes = FlattenDirectoryTree(ExampleTree());
  auto text = RenderDirectoryTreeAsText(*nodes, "PAGE");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "📁 BI 系统目录结构\n"
            "===================================================\n"
            "总共 4 个节点\n"
            "\n"
            "root (r)\n"
            "├── Sales (d1)\n"
            "│   └── Q1 report (p1)\n"
            "└── Archive (d2)\n");

  // The keyword is trimmed and matched without regard to case, and Q1 report is kept because its
  // path contains Sales. With the root gone, levels 1 and 2 move up to 0 and 1, and the names
  // become full paths so the lost parent stays visible.
  TreeNodes filtered = FilterTreeNodes(*nodes, "  SALES ", 0, "");
  auto ftext = RenderDirectoryTreeAsText(filtered, "PAGE");
  EXPECT_EQ(*ftext,
            "📁 BI 系统目录结构\n"
            "===================================================\n"
            "总共 2 个节点\n"
            "\n"
            "root/Sales (d1)\n"
            "└── root/Sales/Q1 report (p1)\n");
  EXPECT_EQ((*nodes)[1]["name"], "Sales") << "the input is never changed";
}

TEST(DirectoryTreeTest, HeadersPerResourceType) {
  struct Case {
    std::string type, title;
  };
  std::vector<Case> cases = {{"DATA_SET", "📊 DATA_SET (数据集) 目录结构"},
                             {"ETL", "🔧 ETL (Torvix) 目录结构"},
                             {"MASTER_FLOW", "🔁 MASTER_FLOW (工作流/经典数据流) 目录结构"},
                             {"etl", "📁 BI 系统目录结构"}};
  for (const Case& c : cases) {
    // An empty list prints only the title and the rule, with no count line. Types are matched
    // exactly, so lower-case etl gets the general title.
    EXPECT_EQ(*RenderDirectoryTreeAsText({}, c.type), c.title + "\n" + std::string(51, '=') + "\n") << c.type;
  }
}

TEST(DirectoryTreeTest, FilterRules) {
  auto nodes = *FlattenDirectoryTree(ExampleTree());
  EXPECT_EQ(&FilterTreeNodes(nodes, "", 0, "")[0] != nullptr, true);
  // Blank keyword and type mean no filter, and a maximum level of 0 means no limit.
  TreeNodes same = FilterTreeNodes(nodes, " ", 0, " ");
  EXPECT_EQ(same, nodes) << "no filter: the list as it is";

  // Joins name and level, so one comparison shows both the renaming and the level shift a filter
  // may cause.
  auto names = [](const TreeNodes& ns) {
    std::vector<std::string> out;
    for (const auto& n : ns) out.push_back(n["name"].get<std::string>() + "@" + std::to_string(n["level"].get<int>()));
    return out;
  };
  EXPECT_EQ(names(FilterTreeNodes(nodes, "", 1, "")), (std::vector<std::string>{"root@0", "Sales@1", "Archive@1"}));
  // The page sits at level 2 and is the only node left, so it moves to level 0 under its full
  // path. The other lists keep the root, and with it their names and levels.
  EXPECT_EQ(names(FilterTreeNodes(nodes, "", 0, "page")), (std::vector<std::string>{"root/Sales/Q1 report@0"}));
  EXPECT_EQ(names(FilterTreeNodes(nodes, "", 0, "DIR")), (std::vector<std::string>{"root@0", "Sales@1", "Archive@1"}))
      << "nodes without isPage are folders";
  EXPECT_EQ(names(FilterTreeNodes(nodes, "nothing", 0, "")), std::vector<std::string>{});
  EXPECT_EQ(*RenderDirectoryTreeAsText(FilterTreeNodes(nodes, "nothing", 0, ""), "PAGE"),
            "📁 BI 系统目录结构\n" + std::string(51, '=') + "\n");

  Json floatLevel = Json::parse(R"({"name":"f","level":2.7})");
  EXPECT_EQ(FilterTreeNodes({floatLevel}, "", 2, "").size(), 1u) << "a float level counts by its integer part";
  EXPECT_TRUE(TreeNodeMatchesKeyword(Json::parse(R"({"name":"X","fullPath":"A/Report"})"), "report"));
  EXPECT_FALSE(TreeNodeMatchesKeyword(Json::parse(R"({"name":"X","fullPath":"A/B"})"), "report"));
}

TEST(DirectoryTreeTest, LastSiblingConnectors) {
  // The last child of a folder that has a later sibling, and a node followed
  // only by deeper nodes, both get the closing connector.
  TreeNodes nodes;
  for (auto [name, level] :
       std::vector<std::pair<std::string, int>>{{"a", 1}, {"a1", 2}, {"a2", 2}, {"b", 1}, {"b1", 3}}) {
    nodes.push_back(Json{{"name", name}, {"level", level}});
  }
  auto text = RenderDirectoryTreeAsText(nodes, "X");
  // Skips the header up to the first blank line. a stays open because b follows at its level; a2
  // closes because the next row, b, is shallower; b closes because only the deeper b1 follows. b1
  // is at level 3 and so gets two bars, although no level 2 row precedes it.
  EXPECT_EQ(text->substr(text->find("\n\n") + 2), "├── a\n│   ├── a1\n│   └── a2\n└── b\n│   │   └── b1\n");
}

}  // namespace
}  // namespace tessvar::biparser
