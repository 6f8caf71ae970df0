/*
 * Checks how a raw lineage graph is reduced to two flat lists, upstream and downstream, of nodes
 * with id, name and type. The links decide which nodes count: direct neighbours of the current
 * node and, backwards, also those one step behind an ETL flow. The nodes lists supply the details
 * and the order. Tests change one part of a shared fixture and compare the lists, and the last one
 * also feeds in graphs with parts missing or of the wrong shape.
 */
#include "biparser/lineage.h"

#include <gtest/gtest.h>

#include <string>

namespace tessvar::biparser {
namespace {

using support::Json;

// R is fed by the ETL flow E, which reads T (plain link) and S (a link with
// sub-links); Q feeds T, two steps away. R feeds the card C.
Json lineageFixture() {
  return Json::parse(R"({
    "crtNode": {"resourceId": "R", "uniformResourceType": "DATA_SET"},
    "backwardAtlas": {
      "nodes": [
        {"resourceId": "T", "name": "源表", "uniformResourceType": "DATA_SET"},
        "junk",
        {"resourceId": "E", "name": "清洗", "uniformResourceType": "DATA_PROCESS_ETL"},
        {"resourceId": "S", "uniformResourceType": "DATA_SET"},
        {"resourceId": "Q", "name": "更远"},
        {"resourceId": 5, "name": "numeric id"}
      ],
      "links": [
        {"sourceId": "E", "targetId": "R"},
        {"sourceId": "T", "targetId": "E"},
        {"sourceId": "S", "targetId": "E", "subLinks": [{"sourceId": "x"}]},
        {"sourceId": "Q", "targetId": "T"},
        3
      ]
    },
    "forwardAtlas": {
      "nodes": [
        {"resourceId": "P1", "name": "看板", "uniformResourceType": "DATA_ANALYSIS_PAGE"},
        {"resourceId": "C", "name": 7}
      ],
      "links": [{"sourceId": "R", "targetId": "C"}, {"sourceId": "X", "targetId": "P1"}]
    }
  })");
}

// T stands before E because the result follows the order of the nodes list; from R the links lead
// to E first.
const char* kEtlAndItsInput = R"([
  {"id": "T", "name": "源表", "type": "DATA_SET"},
  {"id": "E", "name": "清洗", "type": "DATA_PROCESS_ETL"}])";
const char* kEtlOnly = R"([{"id": "E", "name": "清洗", "type": "DATA_PROCESS_ETL"}])";

TEST(ProcessLineageData, DirectNeighboursPlusOneStepBehindEtl) {
  // The id in crtNode wins over the argument.
  Json got = ProcessLineageData(lineageFixture(), "ignored");
  EXPECT_EQ(got["upstream"], Json::parse(kEtlAndItsInput)) << got.dump(2);
  // P1 is left out because its link starts at X. Name and type are passed through as found: 7
  // stays a number and a missing type is null.
  EXPECT_EQ(got["downstream"], Json::parse(R"([{"id": "C", "name": 7, "type": null}])")) << got.dump(2);
  EXPECT_EQ(got.size(), 2u);
}

TEST(ProcessLineageData, PagesAndEtlDatasetsKeepOnlyTheFlow) {
  // For these types the step behind the flow isn't taken, so T is gone.
  for (const char* type : {"DATA_SET_ETL", "DATA_ANALYSIS_PAGE"}) {
    SCOPED_TRACE(type);
    Json data = lineageFixture();
    data["crtNode"]["uniformResourceType"] = type;
    EXPECT_EQ(ProcessLineageData(data, "")["upstream"], Json::parse(kEtlOnly));
  }
}

TEST(ProcessLineageData, EmptySubLinksCountAsNone) {
  Json data = lineageFixture();
  // Link 2 is the one from S to E; once its list is empty, S counts like T.
  data["backwardAtlas"]["links"][2]["subLinks"] = Json::array();
  Json got = ProcessLineageData(data, "");
  ASSERT_EQ(got["upstream"].size(), 3u) << got.dump(2);
  EXPECT_EQ(got["upstream"][2], Json::parse(R"({"id": "S", "name": null, "type": "DATA_SET"})"));
}

TEST(ProcessLineageData, ResourceIdArgumentStandsInForMissingCurrentNode) {
  struct Case {
    const char* name;
    Json crtNode;
  };
  const Case cases[] = {
      {"no crtNode", Json()},
      {"crtNode with empty id", Json::parse(R"({"resourceId": "", "uniformResourceType": "DATA_SET"})")},
      {"crtNode with numeric id", Json::parse(R"({"resourceId": 1})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json data = lineageFixture();
    // A null in the case stands for no key at all, so crtNode is erased and not set to null.
    if (c.crtNode.is_null()) {
      data.erase("crtNode");
    } else {
      data["crtNode"] = c.crtNode;
    }
    Json got = ProcessLineageData(data, "R");
    EXPECT_EQ(got["upstream"], Json::parse(kEtlAndItsInput));
    EXPECT_EQ(got["downstream"].size(), 1u);
  }
}

TEST(ProcessLineageData, MissingOrMalformedGraphsGiveEmptyLists) {
  const Json want = Json::parse(R"({"upstream": [], "downstream": []})");
  // The last input isn't even an object, and still both keys must be there.
  for (const char* input : {R"({})", R"({"backwardAtlas": [], "forwardAtlas": "x"})",
                            R"({"backwardAtlas": {"links": {}, "nodes": 3}, "forwardAtlas": {}})", R"([1, 2])"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(ProcessLineageData(Json::parse(input), "R"), want);
  }
  Json noForward = lineageFixture();
  noForward.erase("forwardAtlas");
  EXPECT_EQ(ProcessLineageData(noForward, "")["downstream"], Json::array());
}

}  // namespace
}  // namespace tessvar::biparser
