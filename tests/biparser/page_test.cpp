// The page digest's records: card placement, number formats, selector
// defaults, targets and interactions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "biparser/dataset.h"
#include "biparser/page.h"
#include "support/json.h"

namespace tessvar::biparser {
namespace {

using support::Json;

TEST(PageCards, Placement) {
  // In filterLayout an entry may be a plain text, an object with cdId, or one whose empty i gives
  // way to cdId; the 7 is ignored. panel-1 is also listed inside another panel's layout, yet as a
  // container it gives the card of that id no position.
  const Json page = Json::parse(R"({
    "meta": {
      "layout": [{"i": "c-main", "x": 1, "y": 2, "w": 3, "h": 4}, {"i": "tab-b", "x": 0}, {"i": "c-both", "x": 0}],
      "tabMap": {"tab-b": {"panelList": [{"i": "panel-1", "layout": [{"i": "c-both", "x": 9, "y": 9, "w": 9, "h": 9}]}]},
                 "tab-a": {"panelList": [{"i": "panel-2", "layout": [{"i": "c-both", "x": 5}, {"i": "panel-1"}]}]}},
      "filterLayout": ["c-filter", {"cdId": "c-filter2"}, {"i": "", "cdId": "c-filter3"}, 7],
      "backlogLayout": [{"i": "c-pool"}]},
    "cards": [{"cdId": "c-main"}, {"cdId": "c-both"}, {"cdId": "c-filter"}, {"cdId": "c-filter2"},
              {"cdId": "c-filter3"}, {"cdId": "c-pool"}, {"cdId": "c-own", "layout": {"x": 1}}, {"cdId": "c-none"},
              {"cdId": "tab-b"}, {"cdId": "panel-1"}, "x"]})");
  const Json cards = GetCards(page);
  // Eleven entries go in and the text "x" is dropped; the loop below needs this count to index
  // want.
  ASSERT_EQ(cards.size(), 10u);
  struct Want {
    const char* placement;
    // With nullptr the record must have no layout key.
    const char* layout;
  };
  // One entry per record, in card order. c-own has no place in meta, so its own layout serves,
  // with null for the missing y, w and h. c-none is unknown, and not without a placement, because
  // the page has placement data for others.
  const Want want[] = {
      {"layout", R"({"h":4,"w":3,"x":1,"y":2})"},
      // In two tabs: the one whose id sorts last wins, and a tab wins over the main layout.
      {"layout", R"({"h":9,"w":9,"x":9,"y":9})"},
      {"filter", nullptr},
      {"filter", nullptr},
      {"filter", nullptr},
      {"backlog", nullptr},
      {"layout", R"({"h":null,"w":null,"x":1,"y":null})"},
      {"unknown", nullptr},
      {"unknown", nullptr},  // a tab id is never a card position
      {"unknown", nullptr},
  };
  for (size_t i = 0; i < cards.size(); ++i) {
    EXPECT_EQ(cards[i]["placement"], want[i].placement) << i;
    if (want[i].layout != nullptr) {
      EXPECT_EQ(cards[i]["layout"], Json::parse(want[i].layout)) << i;
    } else {
      EXPECT_FALSE(cards[i].contains("layout")) << i;
    }
  }

  // Without placement data anywhere the key is absent.
  const Json bare = GetCards(Json::parse(R"({"cards": [{"cdId": "a"}, {"cdId": "b", "layout": {"h": 1}}]})"));
  EXPECT_FALSE(bare[0].contains("placement"));
  // The card's own layout is enough, even with no meta at all.
  EXPECT_EQ(bare[1]["placement"], "layout");
}

TEST(PageCards, RecordsAndDatasets) {
  const Json cards = GetCards(Json::parse(R"({
    "dsInfos": [{"dsId": "d1", "name": "first"}, {"dsId": "d1", "name": "second"}],
    "cards": [
      {"cdId": "s", "cdType": "SELECTOR", "name": "sel", "content": {"chartType": "LIST"}},
      {"cdId": "t", "cdType": "TEXT", "name": "n", "content": {"text": "文字"}},
      {"cdId": "c", "cdType": "CHART", "content": {"chartType": ""}, "datasetInfo": null, "dsId": "d1"},
      {"cdId": "u", "cdType": "CHART", "dsId": "nope", "content": {"meta": {"chartMain": {"zoneData": {
         "metric": [{"alias": "销售额", "name": "amount"}], "other": [{"name": "skip"}], "row": [{"name": "r"}, 1]}}}}}]})"));
  // The chart type LIST doesn't replace the type of a selector.
  EXPECT_EQ(cards[0]["type"], "SELECTOR");
  // A text card is named after its text, not its name.
  EXPECT_EQ(cards[1]["name"], "文字");
  EXPECT_EQ(cards[2]["type"], "CHART");
  // A null datasetInfo is filled by looking up dsId, and the later of two entries with the same id
  // wins.
  EXPECT_EQ(cards[2]["datasetInfo"]["name"], "second");
  EXPECT_TRUE(cards[3]["datasetInfo"].is_null());
  // Here row comes before metric although the input has them the other way round, and the zone
  // other is skipped. The name is alias, space, name, so a missing alias leaves the leading space
  // in " r".
  EXPECT_EQ(cards[3]["zones"], Json::parse(R"([{"name": " r"}, {"name": "销售额 amount"}])"));
  EXPECT_FALSE(cards[0].contains("zones"));

  // The step with the empty name is skipped, which gives "a / b"; missing values are null.
  const Json info = GetBasicInfo(
      Json::parse(R"({"name": "p", "pgPaths": {"origin": [{"name": "a"}, {"name": ""}, {"name": "b"}]}})"));
  EXPECT_EQ(info, Json::parse(R"({"name": "p", "pgId": null, "description": null, "pgType": null, "parentDirId": null,
                                  "ctime": null, "utime": null, "dirPathFormatted": "a / b"})"));
}

TEST(PageCards, NumberFormats) {
  struct Case {
    const char* format;
    const char* record;  // nullptr: none
  };
  // Decimals are cut towards zero and default to 0: 1.9 gives .1f, and a percentage without them
  // .0%. The unit 万 sets the divisor to 10000 over the given 3, while 千 isn't kept as a unit and
  // leaves the given 1000.7, cut to 1000. A suffix alone makes a record with an empty specifier,
  // but a unit without a format type makes none.
  const Case cases[] = {
      {R"({"formatType": "PERCENTAGE", "decimalPlaces": 2, "useThousandsSeparator": true})",
       R"({"specifier": ",.2%"})"},
      {R"({"formatType": "PERCENTAGE"})", R"({"specifier": ".0%"})"},
      {R"({"formatType": "NUMBER", "decimalPlaces": 1.9})", R"({"specifier": ".1f"})"},
      {R"({"formatType": "CURRENCY", "decimalPlaces": 2, "useThousandsSeparator": true})", R"({"specifier": "$,.2f"})"},
      {R"({"formatType": "ADVANCED"})", R"({"specifier": ",.2f"})"},
      {R"({"formatType": "ADVANCED", "customFormat": "~s"})", R"({"specifier": "~s"})"},
      {R"({"suffix": "元"})", R"({"specifier": "", "suffix": "元"})"},
      {R"({"formatType": "", "prefixUnit": "万"})", nullptr},
      {R"({})", nullptr},
      {R"({"formatType": "NUMBER", "prefixUnit": "万", "divideDataBy": 3, "prefix": "约", "suffix": null})",
       R"({"specifier": ".0f", "prefixUnit": "万", "divideDataBy": 10000, "prefix": "约"})"},
      {R"({"formatType": "NUMBER", "prefixUnit": "千", "divideDataBy": 1000.7})",
       R"({"specifier": ".0f", "divideDataBy": 1000})"},
      // Cut with clamping: huge values end at the integer range.
      {R"({"formatType": "NUMBER", "decimalPlaces": -1.5, "divideDataBy": 1e300})",
       R"({"specifier": ".-1f", "divideDataBy": 9223372036854775807})"},
  };
  for (const Case& c : cases) {
    Json field = {{"fieldFormat", {{"numberFormat", Json::parse(c.format)}}}};
    Json got = extractNumberFormat(field);
    if (c.record == nullptr) {
      EXPECT_TRUE(got.is_null()) << c.format;
    } else {
      EXPECT_EQ(got, Json::parse(c.record)) << c.format;
    }
  }
}

TEST(PageSelectors, DefaultsTargetsAndHints) {
  Json raw = Json::parse(R"([
    {"cdId": "s-obj", "cdType": "SELECTOR", "content": {"defaultValue": {"valueType": "MAX"}},
     "settings": {"asFilter": {"targetCdIds": ["ch"], "columnMappings": [
        {"sourceField": {"name": "a"}, "targetFields": [{"cdId": "ch", "name": "ta"}, {"cdId": "gone", "name": "g"}]},
        {"sourceField": {"name": "b"}, "targetFields": [{"cdId": "ch", "name": "tb"}]}]}}},
    {"cdId": "s-values", "cdType": "SELECTOR", "content": {"defaultValue": {"displayValue": [], "value": ["a", "", "b"]},
       "source": {"field": {"name": "月", "fdType": "SUB_DATE", "granularity": "MONTH", "parentFdName": "日期"}}},
     "settings": {"asFilter": {"targetCdIds": ["ch"], "columnMappings": [
        {"sourceField": {"name": "月"}, "targetFields": [{"cdId": "ch", "name": "month"}]}]}}},
    {"cdId": "s-macro", "cdType": "SELECTOR", "content": {"defaultValue": "本月",
       "options": [{"name": "本月", "value": []}, {"name": "本月", "value": ["2024-01-01", "2024-01-31"]}]},
     "settings": {"asFilter": {}}},
    {"cdId": "s-list", "cdType": "SELECTOR", "content": {"defaultValue": ["", 3]}, "settings": {"asFilter": {"autoLink": {"enabled": true}}}},
    {"cdId": "s-none", "cdType": "SELECTOR", "content": {"defaultValue": {"valueType": "MAX"}}, "settings": {}},
    {"cdId": "t", "cdType": "TREE_SELECTOR", "content": {"selectorType": "TREE", "source": {"fieldSeq": [{"name": "省"}, {"name": ""}, {"name": "市"}]}},
     "settings": {"asFilter": {"targetCdIds": ["ch"], "columnMappings": [{"sourceField": {"name": "省"}, "targetFields": [{"cdId": "ch", "name": "p"}]}]}}},
    {"cdId": "ch", "cdType": "CHART"}])");
  // Records made by hand with just id and name, in the order of raw. The selectors have empty
  // names, so they appear as Unknown where an interaction names its source.
  Json cards = Json::array();
  for (const Json& r : raw)
    cards.push_back({{"id", r["cdId"]}, {"name", r["cdId"].get<std::string>() == "ch" ? "图" : ""}});
  // Works on cards in place: selectors get their configuration and targets, and the card they
  // filter gets the interactions.
  EnrichCardsWithFilterInteractions(cards, raw);

  EXPECT_EQ(cards[0]["filterConfig"], Json::parse(R"({"type": "dropdown", "multiSelect": false, "fields": [],
                                                      "defaultType": "MAX", "defaultValues": []})"));
  // gone isn't a card on this page; the target is listed all the same, under the name Unknown.
  EXPECT_EQ(cards[0]["filterTargets"], Json::parse(R"([
      {"cdId": "ch", "name": "图", "sourceField": "a", "targetField": "ta"},
      {"cdId": "gone", "name": "Unknown", "sourceField": "a", "targetField": "g"},
      {"cdId": "ch", "name": "图", "sourceField": "b", "targetField": "tb"}])"));
  EXPECT_EQ(cards[1]["filterConfig"]["defaultType"], "FIXED_VALUE");
  // displayValue is empty, so value is used, without its empty text.
  EXPECT_EQ(cards[1]["filterConfig"]["defaultValues"], Json::parse(R"(["a", "b"])"));
  EXPECT_EQ(cards[1]["filterConfig"]["fields"], Json::parse(R"(["月"])"));
  EXPECT_EQ(cards[2]["filterConfig"]["defaultType"], "TIME_MACRO");
  // Two options share this name, and the one with a range supplies the dates. The text holds a
  // closing bracket followed by a quote, which would end a plain raw string, hence the J
  // delimiter.
  EXPECT_EQ(cards[2]["filterConfig"]["defaultValues"], Json::parse(R"J(["本月 (2024-01-01 ~ 2024-01-31)"])J"));
  EXPECT_FALSE(cards[2].contains("filterTargets"));
  // Neither the empty text nor the 3 is usable as a default, so the list counts as having none.
  EXPECT_FALSE(cards[3]["filterConfig"].contains("defaultType"));
  EXPECT_EQ(cards[3]["hasAutoLink"], true);
  EXPECT_FALSE(cards[4].contains("filterConfig")) << "no asFilter object: no configuration at all";
  EXPECT_EQ(cards[5]["filterConfig"]["type"], "tree");
  EXPECT_EQ(cards[5]["filterConfig"]["fields"], Json::parse(R"(["省", "市"])"));

  // Two mappings of one selector give two interactions; the tree selector none.
  const Json& interactions = cards[6]["interactions"];
  // s-obj gives one for a and one for b, s-values the third. The target gone adds none, having no
  // card to hold it.
  ASSERT_EQ(interactions.size(), 3u);
  EXPECT_EQ(interactions[0], Json::parse(R"({"sourceCardName": "Unknown",
      "listenTo": {"sourceId": "s-obj", "on": "selection"},
      "effect": {"type": "filter", "mappings": [{"sourceField": "a", "targetField": "ta"}]}})"));
  EXPECT_EQ(interactions[1]["effect"]["mappings"][0]["targetField"], "tb");
  // The hint describes the source field. Of the defaults a and b it shows the first, followed by
  // dots.
  EXPECT_EQ(interactions[2]["effect"]["mappings"][0]["hint"],
            "SUB_DATE, granularity=MONTH, parentField=日期, default=a...");
}

TEST(DatasetRecord, FieldsAndSummary) {
  const Json r = ParseDatasetDetail(Json::parse(R"({
    "dsId": "d", "rowCount": "many", "config": {"latestDataPhysicalSize": 7},
    "model": {"inputs": [], "account": {}},
    "columns": [{"name": "a", "fdType": "STRING", "dataType": "VARCHAR", "formula": {"x": 1}, "hidden": true, "fdId": ""},
                {"name": "b", "metaType": "METRIC", "formula": "x+1", "seqNo": 4}, 1],
    "virtualColumns": [{"name": "v"}]})"));
  // A row count that is no number becomes 0, and a missing version becomes 1.
  EXPECT_EQ(r["rowCount"], 0);
  EXPECT_EQ(r["version"], 1);
  EXPECT_EQ(r["physicalSize"], 7);
  EXPECT_EQ(r["enableSchedule"], false);
  EXPECT_EQ(r["accountName"], "");
  // An empty input list leaves no key behind, while the empty account above gives an empty name.
  EXPECT_FALSE(r.contains("modelInputs"));
  EXPECT_FALSE(r.contains("tableQuery"));
  ASSERT_EQ(r["columns"].size(), 2u);
  // Without a metaType a column is a dimension, but the virtual column further down is a metric.
  EXPECT_EQ(r["columns"][0]["metaType"], "DIM");
  EXPECT_EQ(r["columns"][0]["baseFdType"], "STRING");
  EXPECT_EQ(r["columns"][0]["formula"], Json::parse(R"({"x": 1})"));
  EXPECT_EQ(r["columns"][0]["hidden"], true);
  EXPECT_FALSE(r["columns"][0].contains("fdId"));
  EXPECT_EQ(r["virtualColumns"][0]["metaType"], "METRIC");
  EXPECT_EQ(r["virtualColumns"][0]["calculationType"], "normal");
  EXPECT_EQ(r["virtualColumns"][0]["isVirtual"], true);

  // Three columns: a is the normal one, b has a text formula and v is virtual, so both of these
  // are calculated. By metaType a is the dimension, and b and v are the metrics. The hidden flag
  // on a doesn't take it out of the counts.
  const Json s = ProcessDatasetColumns(r["columns"], r["virtualColumns"]);
  EXPECT_EQ(s["totalCount"], 3);
  EXPECT_EQ(s["normalCount"], 1) << "a formula that is not a text is no calculation";
  EXPECT_EQ(s["calculatedCount"], 2);
  EXPECT_EQ(s["dimensionCount"], 1);
  EXPECT_EQ(s["metricCount"], 2);
}

}  // namespace
}  // namespace tessvar::biparser
