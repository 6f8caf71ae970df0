// card preview --dynamic-field end to end: zone and field choices of the
// card's own dynamic zones, checked in the "dynamicFieldFilters" of the
// chart data request the real binary sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/card/e2e_fixture.h"

namespace tessvar {
namespace {

using cmdcore::testing::ParseJsonOrFail;
using support::Json;

// Adds nothing to the shared fixture; the separate name only groups these tests. Its server_
// records the requests that each test inspects after running the preview.
class DynamicFieldE2E : public cardtest::CardParamsE2E {};

// The "dynamicFieldFilters" of cd-zones for these dzId/key pairs.
std::string zoneChoices(const std::vector<std::pair<const char*, const char*>>& pairs) {
  // Array order follows the order of the pairs and is significant in the comparison. Member order
  // inside each object is not, since the text is parsed again before comparing.
  Json list = Json::array();
  for (const auto& [dz, key] : pairs) list.push_back({{"dzId", dz}, {"key", key}, {"sourceCdId", "cd-zones"}});
  return list.dump();
}

// Each case runs the preview once, then checks either the choices sent in the data request or the
// exact error text.
TEST_F(DynamicFieldE2E, ChoicesResolveThroughTheCardsOwnZones) {
  struct Case {
    // Each text is passed as its own --dynamic-field flag, so choices can be split over several
    // flags or listed in one.
    std::vector<std::string> texts;
    std::string choices;  // the request's "dynamicFieldFilters"; unused when the preview fails
    // A non-empty text marks a case that must fail.
    const char* error = "";
  };
  // Choices for one zone are merged across flags and repeats collapse: 区域, 门店, 区域 sends two
  // fields. The single-select check runs after that, so 城市 twice is accepted while 城市 and 省份 fail.
  // With "=", the left side may be a zone name or dzId and the right side a field name, fdId or
  // key; with ":", only dzId and key count, so "dz_dim:区域" fails. An unquoted "a,b" can still
  // select one field in 维度, but needs quotes when listed beside others.
  const Case cases[] = {
      {{"维度=区域,门店"}, zoneChoices({{"dz_dim", "k_region"}, {"dz_dim", "k_store"}})},
      {{"维度=区域", "维度=门店", "维度=区域"}, zoneChoices({{"dz_dim", "k_region"}, {"dz_dim", "k_store"}})},
      {{"单选维度=城市", " 单选维度 = 城市 "}, zoneChoices({{"dz_one", "k_city"}})},
      {{"维度=a,b"}, zoneChoices({{"dz_dim", "k_ab"}})},
      {{R"(维度=门店, "a,b")"}, zoneChoices({{"dz_dim", "k_store"}, {"dz_dim", "k_ab"}})},
      {{R"(维度="a,b")"}, zoneChoices({{"dz_dim", "k_ab"}})},
      {{"维度=大区"}, zoneChoices({{"dz_dim", "k_region"}})},
      {{"dz_dim=fd_store"}, zoneChoices({{"dz_dim", "k_store"}})},
      {{"dz_dim:k_region,k_store"}, zoneChoices({{"dz_dim", "k_region"}, {"dz_dim", "k_store"}})},
      {{"单选维度=省份", "维度=门店"}, zoneChoices({{"dz_one", "k_prov"}, {"dz_dim", "k_store"}})},
      {{"dz_keys:k_a", "仅键维度=k_b"}, zoneChoices({{"dz_keys", "k_a"}, {"dz_keys", "k_b"}})},
      // Resolution failures.
      {{"单选维度=城市,省份"},
       "",
       R"(--dynamic-field "单选维度" (dzId: dz_one) 是单选动态维度，不能指定多个字段；请只保留一个字段，或改用卡片中 multiSelect=true 的动态维度)"},
      {{"单选维度=城市", "单选维度=省份"},
       "",
       R"(--dynamic-field "单选维度" (dzId: dz_one) 是单选动态维度，不能指定多个字段；请只保留一个字段，或改用卡片中 multiSelect=true 的动态维度)"},
      {{"单选维度=a,b"},
       "",
       R"(--dynamic-field 字段 "a" 不属于动态维度 "单选维度" (dzId: dz_one) 的可选范围；请先用 card get <cd_id> 查看可用字段名、fdId 或 key)"},
      {{"dz_dim:区域"}, "", R"(--dynamic-field key "区域" 不属于 dzId "dz_dim"；请先用 card get <cd_id> 查看可用 key)"},
      {{"维度=k_store"},
       "",
       R"(--dynamic-field 字段 "k_store" 在动态维度 "维度" (dzId: dz_dim) 下匹配到多个可选字段，需要使用 fdId、key，或兼容格式 dzId:key 明确指定)"},
      {{"dz_keys=k_a"},
       "",
       R"(--dynamic-field 动态维度标识 "dz_keys" 同时匹配 dzId 和动态维度名，需要使用兼容格式 dzId:key 或调整为唯一名称后重试；请先用 card get <cd_id> 查看可用动态维度)"},
      {{"仅键维度=k_c"},
       "",
       R"(--dynamic-field 字段 "k_c" 不属于动态维度 "仅键维度" (dzId: dz_keys)；该卡片仅暴露 key，请使用 card get 中展示的 key)"},
      {{"同名维度=t1"},
       "",
       R"(--dynamic-field 动态维度名 "同名维度" 重复，需要使用 dzId；请先用 card get <cd_id> 查看可用 dzId)"},
      {{"不存在=x"},
       "",
       R"(--dynamic-field 找不到动态维度 "不存在"；请先用 card get <cd_id> 查看可用动态维度名或 dzId)"},
      {{"维度:k_region"}, "", R"(--dynamic-field 找不到 dzId "维度"；请先用 card get <cd_id> 查看可用 dzId)"},
      {{"联动维度=联动字段"},
       "",
       R"(--dynamic-field "联动维度" 对应 dzId "dz_linked" 配置了 sourceDzIds 来源 (sourceCdId: "cd-other", sourceDzId: "dz_src")，首版仅支持无 sourceDzIds 的当前卡片自切换动态维度)"},
      {{"空维度=x,y"},
       "",
       R"(--dynamic-field "空维度" 对应 dzId "dz_empty" 未暴露可用字段，无法确认 "x,y"；请先用 card get <cd_id> 查看可用动态维度)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.front());
    // Drops the requests of the previous case; otherwise the counts below would include them.
    server_.ClearRequests();
    std::vector<std::string> flags = {"-f", "csv"};
    for (const std::string& t : c.texts) flags.insert(flags.end(), {"--dynamic-field", t});
    testutil::RunResult r = Preview("cd-zones", flags);
    auto bodies = DataBodies("/api/card/cd-zones/data");
    if (*c.error) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, std::string("Error: ") + c.error + "\n");
      // The card is read to learn its zones, and resolution fails before the data request, so this
      // one GET is all that may be recorded.
      EXPECT_EQ(RequestLines(), std::vector<std::string>{"GET /api/card/cd-zones"}) << "no data request";
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The table is the same for all successful cases, so the effect of the flag shows only in the
    // request body checked below.
    EXPECT_EQ(r.out, "区域,销售额\n华东,12.5\n");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["dynamicFieldFilters"], ParseJsonOrFail(c.choices));
  }
}

TEST_F(DynamicFieldE2E, FlagTextsThatDoNotParseSendNothing) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The first three texts have two separators or none; the others split correctly but have an
  // empty side, an empty list item, a line break or bad quoting. Columns in the quoting errors
  // count from the start of the value list, not of the flag: in a"b the stray quote is column 2.
  const Case cases[] = {
      {"a=b=c",
       R"(--dynamic-field "a=b=c" 格式错误，应为 "<动态维度名或dzId>=<字段名、fdId或key>"，或兼容格式 "<dzId>:<key>")"},
      {"a:b:c",
       R"(--dynamic-field "a:b:c" 格式错误，应为 "<动态维度名或dzId>=<字段名、fdId或key>"，或兼容格式 "<dzId>:<key>")"},
      {" 维度 ",
       R"(--dynamic-field " 维度 " 格式错误，应为 "<动态维度名或dzId>=<字段名、fdId或key>"，或兼容格式 "<dzId>:<key>")"},
      {" =区域", R"(--dynamic-field " =区域" 格式错误，动态维度和字段值不能为空)"},
      {"dz_dim: ", R"(--dynamic-field "dz_dim: " 格式错误，动态维度和字段值不能为空)"},
      {"维度=区域,,门店", R"(--dynamic-field "维度=区域,,门店" 格式错误，字段值列表中不能包含空值)"},
      {"维度=区域, ", R"(--dynamic-field "维度=区域, " 格式错误，字段值列表中不能包含空值)"},
      {"维度=区域\n门店", R"(--dynamic-field "维度=区域\n门店" 格式错误，字段值列表解析失败: 只能包含一行字段值)"},
      {R"(维度=a"b)",
       R"(--dynamic-field "维度=a\"b" 格式错误，字段值列表解析失败: parse error on line 1, column 2: bare " in non-quoted-field)"},
      {R"(维度="a"b)",
       R"(--dynamic-field "维度=\"a\"b" 格式错误，字段值列表解析失败: parse error on line 1, column 4: extraneous or missing " in quoted-field)"},
  };
  for (const Case& c : cases) {
    // A valid flag comes first, so the test also shows that one bad text stops the run whatever
    // precedes it.
    testutil::RunResult r = Preview("cd-zones", {"--dynamic-field", "维度=区域", "--dynamic-field", c.text});
    EXPECT_EQ(r.exitCode, 1) << c.text;
    EXPECT_EQ(r.err, std::string("Error: ") + c.error + "\n");
  }
  // The loop does not clear the log, so zero covers all cases: texts are parsed before even the
  // card is read.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(DynamicFieldE2E, ZonesCountOnlyUnderTheCardsMeta) {
  // This fails with the general error that the card exposes no zone settings, not with the one for
  // an unknown zone name.
  testutil::RunResult r = Preview("cd-top-zones", {"--dynamic-field", "顶层=顶层字段"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: 当前卡片未暴露动态维度配置，无法使用 --dynamic-field；请先用 card get <cd_id> 查看可用动态维度\n");
  EXPECT_TRUE(DataBodies("/api/card/cd-top-zones/data").empty());

  // A run without the flags has to omit both members altogether, not send them as empty lists.
  testutil::RunResult none = Preview("cd-plain", {"-f", "csv"});
  ASSERT_EQ(none.exitCode, 0) << none.err;
  auto bodies = DataBodies("/api/card/cd-plain/data");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_FALSE(bodies[0].contains("dynamicFieldFilters")) << "no flag, no member";
  EXPECT_FALSE(bodies[0].contains("dynamicParams"));
}

}  // namespace
}  // namespace tessvar
