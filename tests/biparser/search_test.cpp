/*
 * Checks two search parsers that turn loosely structured JSON into result objects with fixed
 * members. Each test sends a JSON literal through simple() or global(), which parse the text, run
 * one parser and unwrap its result, and then compares the whole object or chosen fields with
 * expected values. The inputs mix in wrongly typed, null and missing members, so the expected
 * values also fix which fallback replaces them.
 */
#include "biparser/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessvar::biparser {
namespace {

using support::Json;

// Uses EXPECT because gtest's fatal asserts cannot be used in a function that returns a value.
// After a failed parse the caller gets a null Json instead of a dereferenced error result.
Json simple(const std::string& text) {
  auto r = ParseSearchResultsSimple(Json::parse(text));
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : Json();
}

Json global(const std::string& text) {
  auto r = ParseGlobalSearchResults(Json::parse(text));
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : Json();
}

TEST(ParseSearchResultsSimple, BuildsItemsScopeAndSchedulesSortedByName) {
  // The type follows from which key is present, the id from which value is usable: b-flow has a
  // null dataFlowId, so it is an ETL but takes its id from dsId. Values of the wrong type are not
  // converted: the text count "3" gives 0, trigger 4 gives MANUAL and "yes" gives false.
  Json got = simple(R"({
    "count": 3,
    "dirPath": [{"dirName": "根目录", "dirId": "d0"}, 7, {"dirName": "销售", "dirId": 5}],
    "contents": [
      {"dataFlowId": null, "dsId": "ds9", "name": "b-flow", "status": "RUNNING", "description": 5,
       "path": "A>B", "parentDirName": "B", "ctime": "2024-01-01 10:00:00", "utime": 1700000000000,
       "executionCount": 10, "executionSuccessCount": 9, "triggerType": "CRON",
       "cron": {"cronType": "DAILY", "value": "{\"hours\":\"8\",\"minute\":\"30\"}"},
       "config": {"enableSchedule": true}},
      "not an object",
      {"dsId": "ds1", "name": "a-set", "displayType": "EXCEL", "executionCount": "3",
       "triggerType": 4, "cron": "x", "config": {"enableSchedule": "yes"}},
      {"name": {"x": 1}, "resourceType": ""}
    ]})");
  // The J delimiter is needed because the scope string ends in a parenthesis and a quote, which
  // would close a plain raw literal. The record whose name is an object sorts before the two text
  // names.
  Json want = Json::parse(R"J({
    "count": 3,
    "searchPath": "根目录 (d0) > 销售 ()",
    "items": [
      {"id": "unknown", "resourceType": "OTHER", "name": {"x": 1}, "status": "", "description": "",
       "displayType": "", "path": null, "parentDir": null, "created": null, "updated": null,
       "executions": 0, "successes": 0, "schedule": "MANUAL", "cronType": "", "cronValue": "",
       "enableSchedule": false},
      {"id": "ds1", "resourceType": "DATA_SET", "name": "a-set", "status": "", "description": "",
       "displayType": "EXCEL", "path": null, "parentDir": null, "created": null, "updated": null,
       "executions": 0, "successes": 0, "schedule": "MANUAL", "cronType": "", "cronValue": "",
       "enableSchedule": false},
      {"id": "ds9", "resourceType": "ETL", "name": "b-flow", "status": "RUNNING", "description": "",
       "displayType": "", "path": "A>B", "parentDir": "B", "created": "2024-01-01 10:00:00",
       "updated": 1700000000000, "executions": 10, "successes": 9, "schedule": "CRON",
       "cronType": "DAILY", "cronValue": "{\"hours\":\"8\",\"minute\":\"30\"}", "enableSchedule": true}
    ]})J");
  EXPECT_EQ(got, want) << got.dump(2);
}

// A dirPath or contents that is not an array counts as missing. The count is not derived from the
// empty item list, so it is null here, where the global parser gives 0.
TEST(ParseSearchResultsSimple, MissingMembersGiveNullCountEmptyScopeAndNoItems) {
  EXPECT_EQ(simple(R"({"dirPath": "x", "contents": {"a": 1}})"),
            Json::parse(R"({"count": null, "searchPath": "", "items": []})"));
}

TEST(ParseSearchResultsSimple, IdPreferenceAndTypeRules) {
  // The names 1 to 4 keep the rows in input order under the name sort, so they can be matched by
  // index. A numeric id stays a number here, while the global parser returns ids as text.
  Json got = simple(R"({"contents": [
    {"dataFlowId": "f1", "dsId": "d1", "id": "i1", "name": "1"},
    {"dataFlowId": null, "id": "i2", "name": "2"},
    {"id": 12345, "resourceType": "CARD", "name": "3"},
    {"name": "4", "resourceType": 9}
  ]})");
  std::vector<std::pair<Json, std::string>> want = {
      {"f1", "ETL"}, {"i2", "ETL"}, {12345, "CARD"}, {"unknown", "OTHER"}};
  ASSERT_EQ(got["items"].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got["items"][i]["id"], want[i].first) << i;
    EXPECT_EQ(got["items"][i]["resourceType"], want[i].second) << i;
  }
}

TEST(ParseSearchResultsSimple, PageResultsKeepServerOrder) {
  // The first row is a PAGE, so the name sort, which would put a before z, is not applied.
  Json got = simple(R"({"contents": [
    {"id": "2", "name": "z", "resourceType": "PAGE"}, {"id": "1", "name": "a"}]})");
  ASSERT_EQ(got["items"].size(), 2u);
  EXPECT_EQ(got["items"][0]["name"], "z");
  EXPECT_EQ(got["items"][1]["name"], "a");
}

TEST(ParseGlobalSearchResults, NestedRecordsWithAlternativeKeys) {
  // The null outer count gives way to the nested total, 9, although there is one record. The
  // dirPath array beats both path and fullPath; its parts are trimmed, blank ones dropped and 42
  // turned into text. A bare string counts as a directory but not as an owner.
  Json got = global(R"({"count": null, "response": {"total": 9, "data": [
    {"resourceId": 1000000, "resourceName": "订单", "type": "dataset", "desc": "d",
     "path": "", "fullPath": "X", "dirPath": [{"dirName": " 根 "}, "子", 3, {"dirName": "  "}, {"dirName": 42}, {"id": "no name"}],
     "owners": [{"name": " 张三 "}, {"name": ""}, "x", {"name": "李四"}, {"name": 7}, {"name": null}],
     "createTime": "2024", "updatedAt": 17}]}})");
  Json want = Json::parse(R"({"count": 9, "items": [
    {"id": "1e+06", "name": "订单", "resourceType": "DATA_SET", "status": "", "description": "d",
     "displayType": "", "path": "根>子>42", "parentDir": "", "owners": "张三,李四,7",
     "created": "2024", "updated": 17}]})");
  EXPECT_EQ(got, want) << got.dump(2);
}

TEST(ParseGlobalSearchResults, GroupsAreFlattenedAndCountsSummed) {
  // The count is 3 + 4 from the groups' own totals, not the three records kept. A record without a
  // type inherits its group's type exactly as written, so Dataset is not normalized, while the
  // record's own "page" becomes PAGE.
  Json got = global(R"({"response": [
    {"resourceType": "CARD", "total": 3, "data": [
      {"id": 12345, "name": "c1", "cardType": "bar"},
      {"id": "p", "name": "p1", "resourceType": "page"},
      5]},
    {"resourceType": "Dataset", "totalCount": 4, "data": [{"id": "x", "name": "d1", "status": 1}]}]})");
  EXPECT_EQ(got["count"], 7);
  Json want = Json::parse(R"([
    {"id": "12345", "name": "c1", "resourceType": "CARD", "status": "", "description": "",
     "displayType": "bar", "path": "", "parentDir": "", "owners": "", "created": null, "updated": null},
    {"id": "p", "name": "p1", "resourceType": "PAGE", "status": "", "description": "",
     "displayType": "", "path": "", "parentDir": "", "owners": "", "created": null, "updated": null},
    {"id": "x", "name": "d1", "resourceType": "Dataset", "status": "", "description": "",
     "displayType": "", "path": "", "parentDir": "", "owners": "", "created": null, "updated": null}])");
  EXPECT_EQ(got["items"], want) << got.dump(2);
}

TEST(ParseGlobalSearchResults, RecordShapes) {
  struct Case {
    const char* name;
    const char* input;
    // Held as JSON text so that a case can tell the number 12 from the string "12".
    const char* wantCount;
    std::vector<std::string> wantIds;
    std::vector<std::string> wantTypes;
  };
  // In the first case the outer elements themselves become the records, so "inner" is never
  // reached, the first id is empty and the count is the number of records, 2. In the last case a
  // given total of 0 stands even though one record is found.
  const Case cases[] = {
      {"one element without data makes a plain record list",
       R"({"response": [{"resourceType": "CARD", "data": [{"id": "inner"}]}, {"id": "r2", "name": "plain"}]})",
       "2",
       {"", "r2"},
       {"CARD", "OTHER"}},
      {"an empty response array ends the search; a text count stays text",
       R"({"response": [], "items": [{"id": "a"}], "count": "12"})",
       R"("12")",
       {},
       {}},
      {"no records anywhere", R"({"foo": 1, "data": 5})", "0", {}, {}},
      {"object values are searched in key order",
       R"({"response": {"x": 1}, "result": {"list": [{"pgId": "g1", "category": "DASHBOARD"},
           {"cdId": "c1", "resourceTypeName": "card"}, {"dataFlowId": true, "resourceCategory": "DATA_FLOW"}]}})",
       "3",
       {"g1", "c1", "true"},
       {"PAGE", "CARD", "ETL"}},
      {"first present key wins even when empty",
       R"({"records": [{"id": "", "resourceId": "r", "resourceType": "", "type": "CARD"}], "total": 0})",
       "0",
       {""},
       {"OTHER"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json got = global(c.input);
    EXPECT_EQ(got["count"], Json::parse(c.wantCount));
    ASSERT_EQ(got["items"].size(), c.wantIds.size());
    for (size_t i = 0; i < c.wantIds.size(); ++i) {
      EXPECT_EQ(got["items"][i]["id"], c.wantIds[i]);
      EXPECT_EQ(got["items"][i]["resourceType"], c.wantTypes[i]);
    }
    EXPECT_EQ(got.size(), 2u) << "only count and items";
  }
}

TEST(ParseGlobalSearchResults, OtherFieldsFromAlternativeKeys) {
  // Null counts as absent, so created replaces the null ctime, whereas an empty string would have
  // been kept. A pgId alone does not set the type, and owners must be a list to be read.
  Json got = global(R"({"list": [{"pgId": "g1", "title": "T", "displayName": "D", "status": "ONLINE",
      "summary": "s", "fileType": "x", "directoryPath": "R", "parentName": "P", "dirName": "Q",
      "ctime": null, "created": "c2", "updateTime": 0.5, "owners": "me"}]})");
  Json want = Json::parse(R"({"count": 1, "items": [
    {"id": "g1", "name": "T", "resourceType": "OTHER", "status": "ONLINE", "description": "s",
     "displayType": "x", "path": "R", "parentDir": "P", "owners": "", "created": "c2", "updated": 0.5}]})");
  EXPECT_EQ(got, want) << got.dump(2);
}

}  // namespace
}  // namespace tessvar::biparser
