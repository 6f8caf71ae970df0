// The order in which a flow's nodes are generated, and the table of results.
#include <gtest/gtest.h>

#include "etlsql/etlsql.h"

namespace tessvar::etlsql {
namespace {

using support::Json;

// Copies each element, so the list stays valid after the parsed document is gone at the end of the
// loop.
std::vector<Json> nodesOf(const char* text) {
  std::vector<Json> out;
  for (const Json& n : Json::parse(text)) out.push_back(n);
  return out;
}

// The "id" and "type" of each record in sorted order, as "id:type".
std::vector<std::string> sortedIDs(const std::vector<Json>& records) {
  std::vector<std::string> out;
  // The sort hands out pointers, not copies, so they are read here while the caller's records are
  // still alive.
  for (const Json* r : topologicalSort(records)) {
    std::string entry = r->value("id", std::string("?"));
    // The type is added only when present; it shows which of two records with the same id was
    // kept.
    if (r->contains("type")) entry += ":" + (*r)["type"].get<std::string>();
    out.push_back(entry);
  }
  return out;
}

// A node is written after its sources, and the walk starts from the records in list order. For J
// reading R and L, with R reading L, it goes down J, R, L and writes L, R, J.
TEST(TopologicalSortTest, SourcesComeFirst) {
  struct Case {
    const char* name;
    const char* nodes;
    std::vector<std::string> want;
  };
  // In a cycle, a node already being visited is not entered again: A leads to B, B finds A open
  // and is written first, giving B, A.
  const Case cases[] = {
      {"chain listed backwards",
       R"([{"id":"C","sources":["B"]},{"id":"B","sources":["A"]},{"id":"A"}])",
       {"A", "B", "C"}},
      {"two sources in list order",
       R"([{"id":"J","sources":["R","L"]},{"id":"L"},{"id":"R","sources":["L"]}])",
       {"L", "R", "J"}},
      {"a cycle", R"([{"id":"A","sources":["B"]},{"id":"B","sources":["A"]}])", {"B", "A"}},
      {"a self loop", R"([{"id":"A","sources":["A"]}])", {"A"}},
      {"a source that names no node", R"([{"id":"A","sources":["ghost",7,null]}])", {"A"}},
      {"the last record of an id wins",
       R"([{"id":"X","type":"INPUT_DATASET"},{"id":"Y","sources":["X"]},{"id":"X","type":"OUTPUT_DATASET"}])",
       {"X:OUTPUT_DATASET", "Y"}},
      {"sources not a list", R"([{"id":"B","sources":"A"},{"id":"A"}])", {"B", "A"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sortedIDs(nodesOf(c.nodes)), c.want) << c.name;
  }
}

// A walk using one call frame per node would need 100000 nested calls here.
TEST(TopologicalSortTest, AVeryLongChainKeepsItsOrder) {
  // Each node reads the one before it, and the deepest node comes first, so
  // the walk reaches the whole chain before it writes anything.
  const int n = 100000;
  std::vector<Json> records;
  records.reserve(n);
  for (int i = n - 1; i >= 0; --i) {
    Json node = {{"id", "n" + std::to_string(i)}, {"type", "OUTPUT_DATASET"}};
    // Node n0 ends the chain with an empty source list.
    node["sources"] = i > 0 ? Json::array({"n" + std::to_string(i - 1)}) : Json::array();
    records.push_back(std::move(node));
  }
  std::vector<const Json*> order = topologicalSort(records);
  // Must stop the test on failure, since the loop below indexes up to n - 1.
  ASSERT_EQ(order.size(), static_cast<size_t>(n));
  // The step samples 11 positions, 0 to 99730, so the last node is checked separately.
  for (int i = 0; i < n; i += 9973) EXPECT_EQ((*order[i])["id"], "n" + std::to_string(i));
  EXPECT_EQ((*order.back())["id"], "n" + std::to_string(n - 1));
  EXPECT_EQ(GenerateETLSql(records).size(), static_cast<size_t>(n));
}

// Results are keyed by id: the two X records share one entry, taken from the later one, and the
// numeric id 5 is stored under the empty key.
TEST(GenerateETLSqlTest, OneEntryPerVisitedNode) {
  auto sql = GenerateETLSql(nodesOf(R"([
      {"id":"X","type":"INPUT_DATASET"},
      {"id":"Y","type":"REMOVE_DUPLICATES","sources":["X"]},
      {"id":"X","type":"OUTPUT_DATASET"},
      {"id":5,"type":"INPUT_DATASET"}])"));
  std::map<std::string, std::string> want = {
      {"X", "SELECT * FROM input1"},
      {"Y", "SELECT DISTINCT\n  *\nFROM input1"},
      {"", "SELECT * FROM input"},
  };
  EXPECT_EQ(sql, want);
  EXPECT_TRUE(GenerateETLSql({}).empty());
}

}  // namespace
}  // namespace tessvar::etlsql
