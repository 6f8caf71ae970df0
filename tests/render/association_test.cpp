/*
 * Checks the text made from association data: categories sorted by name, with a count and a line
 * per entry, or no text at all when nothing can be listed.
 */
#include "render/association.h"

#include <gtest/gtest.h>

#include <string>

namespace tessvar::render {
namespace {

using support::Json;

TEST(RenderAssociationSummary, ListsCategoriesInNameOrder) {
  // Entries that yield no text are not counted, so A has 3 entries but shows 2. An entry with just
  // an id uses it as its label without repeating it in brackets, and dataFlowId is preferred to
  // id.
  Json assoc = Json::parse(R"({
    "B": [{"name": "n1", "id": "i1"}, "plain", {"displayName": "订单表", "objectId": "o1"}],
    "A": [{"id": "x9"}, {"name": "", "displayName": "显示", "dataFlowId": "df", "id": "i"}, {"name": 5, "id": 6}],
    "C": {"readable": [{"objectName": "obj", "objectId": ""}]},
    "D": {"other": [{"name": "z"}]},
    "E": [],
    "F": 7
  })");
  std::string want =
      "\n---\n\n## 关联关系\n"
      "\n### A (2)\n- **x9**\n- **显示** (ID: df)\n"
      "\n### B (2)\n- **n1** (ID: i1)\n- **订单表** (ID: o1)\n"
      "\n### C (1)\n- **obj**\n";
  EXPECT_EQ(RenderAssociationSummary(assoc), want);
}

TEST(RenderAssociationSummary, NothingToListGivesEmptyText) {
  for (const char* input : {R"({})", R"({"a": [], "b": []})", R"({"a": 1, "b": "x", "c": null})",
                            R"({"a": [1, "x", {"name": ""}], "b": {"readable": {}}})", R"([{"name": "x"}])"}) {
    EXPECT_EQ(RenderAssociationSummary(Json::parse(input)), "") << input;
  }
}

}  // namespace
}  // namespace tessvar::render
