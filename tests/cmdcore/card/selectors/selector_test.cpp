// Page selectors: which card a selector reaches and through which targets,
// and the filters and parameters its default writes.
#include "cmdcore/card/selectors/selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdcore/card/selectors/pagedefaults.h"

namespace tessvar::cmdcore::card {
namespace {

using support::Json;

// EXPECT_TRUE rather than ASSERT_TRUE, because a fatal assertion can only stand in a function that
// returns void. Malformed text therefore marks the test failed, prints the text and hands back a
// default Json, and the caller carries on with it.
Json J(const char* text) {
  auto v = support::ParseJson(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

// The previewed card's content: two dataset columns, a zone field only in
// the chart and one declared dynamic parameter.
const char* kTargetContent = R"({
  "dsInfo":{"columns":[{"name":"区域","fdId":"fd_region","fdType":"STRING"},
                       {"name":"地区","fdId":"fd_area","fdType":"STRING"}],
            "config":{"dynamicParameters":[{"dpId":"dp_p","name":"参数P","valueType":"STRING"}]}},
  "meta":{"chartMain":{"zoneData":{"dimension":[{"fdId":"fd_city","name":"城市","fdType":"STRING"}]}}}})";

// Runs one selector per row against the card cd-x. The rows fix the precedence: explicit
// columnMappings come first, then a parameter binding, then a field looked up by name through
// targetCdIds or autoLink. A selector that has neither asFilter nor a parameter binding reaches
// nothing, even when its name equals a column.
TEST(SelectorAssociation, FirstRuleThatApplies) {
  struct Case {
    const char* what;
    // The whole selector card. Its settings may sit inside content or beside it, and one row
    // covers the second place.
    const char* selector;
    const char* targets;  // WriteJson of the targets
    // True when the selector names cd-x in targetCdIds but no field could be matched. A card that
    // was merely not linked gives empty targets with false here.
    bool incomplete;
    // Tells the two incomplete rows apart: true when auto-linking was on and found no field, false
    // when it was switched off. Rows where auto-linking succeeds still expect false.
    bool autoLink;
    // The reason a mapping can't be applied, empty when it can. The targets are returned in both
    // cases, so a caller has to look at this text and not only at the list.
    const char* unsupported;
  };
  // Name matching is traced by 地区筛选器: the suffix 筛选器 comes off, 地区 is found in the dataset columns
  // and gives fd_area. Blocking cd-x stops auto-linking, but a card that is also listed in
  // targetCdIds is still reached. Only the boolean false turns auto-linking off; the string "no"
  // leaves it on. A targetCdIds list without cd-x, and with no autoLink member, keeps the card
  // out.
  const Case cases[] = {
      {"one mapping, two fields on the card",
       R"({"cdId":"s","content":{"settings":{"asFilter":{"columnMappings":[{"targetFields":[
           {"cdId":"cd-x","fdId":"f1","name":"甲","extra":1},{"cdId":"other","fdId":"f9"},
           {"cdId":"cd-x","fdId":"f2","name":"乙"}]}]}}}})",
       R"([{"cdId":"cd-x","extra":1,"fdId":"f1","name":"甲"},{"cdId":"cd-x","fdId":"f2","name":"乙"}])", false, false,
       ""},
      {"two mappings on the card",
       R"({"cdId":"s","content":{"settings":{"asFilter":{"columnMappings":[
           {"targetFields":[{"cdId":"cd-x","fdId":"f1","name":"甲"}]},
           {"targetFields":[{"cdId":"cd-x","fdId":"f2","name":"乙"}]}]}}}})",
       R"([{"cdId":"cd-x","fdId":"f1","name":"甲"},{"cdId":"cd-x","fdId":"f2","name":"乙"}])", false, false,
       "多个 columnMappings"},
      {"detail level in lower case passes",
       R"({"cdId":"s","content":{"settings":{"asFilter":{"columnMappings":[{"filterLevel":"detail","aggrType":"",
           "targetFields":[{"cdId":"cd-x","fdId":"f1","name":"甲"}]}]}}}})",
       R"([{"cdId":"cd-x","fdId":"f1","name":"甲"}])", false, false, ""},
      {"aggregate level",
       R"({"cdId":"s","content":{"settings":{"asFilter":{"columnMappings":[{"filterLevel":"aggregate","aggrType":"sum",
           "targetFields":[{"cdId":"cd-x","fdId":"f1","name":"甲"}]}]}}}})",
       R"([{"cdId":"cd-x","fdId":"f1","name":"甲"}])", false, false, "filterLevel=AGGREGATE"},
      {"aggregation in its own case",
       R"({"cdId":"s","content":{"settings":{"asFilter":{"columnMappings":[{"aggrType":"sum",
           "targetFields":[{"cdId":"cd-x","fdId":"f1","name":"甲"}]}]}}}})",
       R"([{"cdId":"cd-x","fdId":"f1","name":"甲"}])", false, false, "aggrType=sum"},
      {"settings on the card itself",
       R"({"cdId":"s","content":{},"settings":{"asFilter":{"columnMappings":[{
           "targetFields":[{"cdId":"cd-x","fdId":"f1","name":"甲"}]}]}}})",
       R"([{"cdId":"cd-x","fdId":"f1","name":"甲"}])", false, false, ""},
      {"no asFilter: no association even for a matching name", R"({"cdId":"s","name":"区域","content":{}})", "[]",
       false, false, ""},
      {"an empty autoLink object auto-links; 地区筛选器 offers 地区",
       R"({"cdId":"s","name":"地区筛选器","content":{"settings":{"asFilter":{"autoLink":{}}}}})",
       R"([{"cdId":"cd-x","fdId":"fd_area","fdType":"STRING","name":"地区"}])", false, false, ""},
      {"an empty asFilter auto-links through the source field",
       R"({"cdId":"s","name":"甲","content":{"source":{"field":{"name":" 区域 "}},"settings":{"asFilter":{}}}})",
       R"([{"cdId":"cd-x","fdId":"fd_region","fdType":"STRING","name":"区域"}])", false, false, ""},
      {"a zone field is found when the dataset lacks it",
       R"({"cdId":"s","name":"城市选择器","content":{"settings":{"asFilter":{}}}})",
       R"([{"cdId":"cd-x","fdId":"fd_city","fdType":"STRING","name":"城市"}])", false, false, ""},
      {"target ids of other cards and no autoLink",
       R"({"cdId":"s","name":"区域","content":{"settings":{"asFilter":{"targetCdIds":["other"]}}}})", "[]", false,
       false, ""},
      {"blocked through autoLink",
       R"({"cdId":"s","name":"区域","content":{"settings":{"asFilter":{"autoLink":{"blockedCdIds":["cd-x"]}}}}})", "[]",
       false, false, ""},
      {"blocked through asFilter",
       R"({"cdId":"s","name":"区域","content":{"settings":{"asFilter":{"blockedCdIds":["cd-x"]}}}})", "[]", false,
       false, ""},
      {"blocked but named",
       R"({"cdId":"s","name":"区域","content":{"settings":{"asFilter":{"targetCdIds":["cd-x"],
           "blockedCdIds":["cd-x"]}}}})",
       R"([{"cdId":"cd-x","fdId":"fd_region","fdType":"STRING","name":"区域"}])", false, false, ""},
      {"named with auto-link off",
       R"({"cdId":"s","name":"区域","content":{"settings":{"asFilter":{"targetCdIds":["cd-x"],
           "autoLink":{"enabled":false}}}}})",
       "[]", true, false, ""},
      {"named, auto-link on, no such field",
       R"({"cdId":"s","name":"无此列","content":{"settings":{"asFilter":{"targetCdIds":["cd-x"],
           "autoLink":{"enabled":"no"}}}}})",
       "[]", true, true, ""},
      {"auto-link disabled, not named",
       R"({"cdId":"s","name":"区域","content":{"settings":{"asFilter":{"autoLink":{"enabled":false}}}}})", "[]", false,
       false, ""},
      {"parameter binding", R"({"cdId":"s","content":{"selectorType":"parameter","parameter":{"dpId":"dp_p"}}})",
       R"([{"cdId":"cd-x","dpId":"dp_p","name":"参数P"}])", false, false, ""},
      {"a mapping wins over the parameter binding",
       R"({"cdId":"s","content":{"selectorType":"PARAMETER","parameter":{"dpId":"dp_p"},"settings":{"asFilter":{
           "columnMappings":[{"targetFields":[{"cdId":"cd-x","fdId":"f1","name":"甲"}]}]}}}})",
       R"([{"cdId":"cd-x","fdId":"f1","name":"甲"}])", false, false, ""},
  };
  // The only content the lookup is given, so fd_region, fd_area, fd_city and the name 参数P in the
  // expected targets all come from here. Targets taken from columnMappings don't need it and may
  // use ids it lacks, such as f1.
  const Json content = J(kTargetContent);
  for (const Case& c : cases) {
    selectorAssociation a = selectorAssociationForCard(J(c.selector), {nullptr, &content}, "cd-x");
    // Compares text, so the order of targets matters but the member order in the selector does
    // not: WriteJson puts the keys in sorted order, which is why "extra" stands before "fdId" in
    // the first row. That row also shows that unknown members are carried over and fields of other
    // cards are dropped.
    EXPECT_EQ(support::WriteJson(Json(a.targets)), c.targets) << c.what;
    EXPECT_EQ(a.incomplete, c.incomplete) << c.what;
    EXPECT_EQ(a.autoLink, c.autoLink) << c.what;
    EXPECT_EQ(a.unsupportedMapping, c.unsupported) << c.what;
  }
}

// Checks the names offered for auto-linking and their order, since an earlier name is tried before
// a later one in a readable list of candidates. Names are trimmed, blanks are skipped and
// duplicates are kept once.
TEST(SelectorAssociation, SourceNamesAndDisplayName) {
  // Each place a name can come from is filled differently: source.field gives 区域 and the padded
  // 大区, content.field repeats 区域, sourceField adds only an alias, and the blank card name forces
  // the fallback to the card id.
  Json selector = J(R"({"cdId":" s1 ","name":"  ","content":{
      "source":{"field":{"name":"区域","alias":" 大区 ","parentFdName":""}},
      "field":{"name":"区域"},"sourceField":{"alias":"片区"}}})");
  // A blank name falls back to the id, which is returned with its spaces. The name list below
  // trims the same id to "s1", so the two results must not be used interchangeably.
  EXPECT_EQ(selectorDisplayName(selector), " s1 ");
  EXPECT_EQ(autoLinkSourceFieldNames(selector, selector["content"]),
            (std::vector<std::string>{"区域", "大区", "片区", "s1"}));
  Json named = J(R"({"cdId":"s2","name":"门店选择器","content":{}})");
  // The full name comes before the shortened one, so a column really called 门店选择器 is preferred to
  // 门店.
  EXPECT_EQ(autoLinkSourceFieldNames(named, named["content"]), (std::vector<std::string>{"门店选择器", "门店"}));
  // An id of spaces only counts as missing, although the padded id above was returned as it stood.
  EXPECT_EQ(selectorDisplayName(J(R"({"cdId":" "})")), "");
}

// Feeds selector contents to resolveSelectorDefaultValue and checks which defaults take effect,
// which are quietly absent and which are errors. The middle group matters most: a missing or empty
// default is a success with effective false, not a failure.
TEST(SelectorDefaultValue, EveryKindOfDefault) {
  struct Case {
    const char* content;
    // Kept apart from values because a null test is effective with an empty list, while an empty
    // default is not effective at all.
    bool effective;
    const char* values;
    // Returned as the selector spells it: "month" and "DAY" both come back unchanged. It is also
    // kept when there is no value, as the FIRST_PICK row shows.
    const char* granularity;
    // Empty means success is expected. It comes last with a default so that most rows can leave it
    // out.
    const char* error = "";
  };
  // A plain string is the name of a time macro and is looked up in options: 本月 passes over 上月 and
  // takes the two dates of the second entry. An unknown macro, or one whose value is empty, is an
  // error, whereas a blank string is simply no default. A single value is wrapped in a list, so 5
  // becomes [5], and false still counts as a value. LATEST and TIME_MACRO need a resolved value in
  // the page, because nothing is computed here.
  const Case cases[] = {
      {R"({})", false, "[]", ""},
      {R"({"defaultValue":null})", false, "[]", ""},
      {R"({"defaultValue":"本月","options":[{"name":"上月","value":["x"]},{"name":"本月","value":["2024-05-01","2024-05-31"]}]})",
       true, R"(["2024-05-01","2024-05-31"])", ""},
      {R"({"defaultValue":"本月","options":[{"name":"本月","value":[]}]})", false, "[]", "",
       "时间宏 \"本月\" 没有后端解析后的 value"},
      {R"({"defaultValue":"去年","options":[{"name":"本月","value":["x"]}]})", false, "[]", "",
       "找不到默认时间宏 \"去年\" 对应的后端解析值"},
      {R"({"defaultValue":"  "})", false, "[]", ""},
      {R"({"defaultValue":{"valueType":"FIXED_VALUE","value":["a","b"]}})", true, R"(["a","b"])", ""},
      {R"({"defaultValue":{"valueType":"fixed_value"}})", false, "[]", ""},
      {R"({"defaultValue":{"valueType":"ALL","value":null}})", false, "[]", ""},
      {R"({"defaultValue":{"valueType":"latest"}})", false, "[]", "",
       "LATEST 需要运行时求值且页面未提供解析结果，首版暂不支持"},
      {R"({"defaultValue":{"valueType":"FIXED_VALUE"},"filterType":"is_null"})", true, "[]", ""},
      {R"({"defaultValue":{"valueType":"ALL"},"filterType":"NOT_NULL"})", true, "[]", ""},
      {R"({"defaultValue":{"valueType":"MAX","value":[]}})", false, "[]", ""},
      {R"({"defaultValue":{"valueType":"max","value":5}})", true, "[5]", ""},
      {R"({"defaultValue":{"valueType":"FIRST_PICK","granularity":"month"}})", false, "[]", "month"},
      {R"({"defaultValue":{"valueType":"TIME_MACRO"}})", false, "[]", "", "动态时间默认值需要运行时求值，首版暂不支持"},
      {R"({"defaultValue":{"valueType":"TIME_MACRO","value":["a","b"],"granularity":"DAY"}})", true, R"(["a","b"])",
       "DAY"},
      {R"({"defaultValue":{"value":"2024-05","granularity":"month"}})", true, R"(["2024-05"])", "month"},
      {R"({"defaultValue":[]})", false, "[]", ""},
      {R"({"defaultValue":["x",2]})", true, R"(["x",2])", ""},
      {R"({"defaultValue":7})", true, "[7]", ""},
      {R"({"defaultValue":false})", true, "[false]", ""},
  };
  for (const Case& c : cases) {
    auto v = resolveSelectorDefaultValue(J(c.content));
    // Looks at the first character to tell an error row from a success row. The continue keeps an
    // expected failure from reaching the code below that reads the result.
    if (*c.error) {
      ASSERT_FALSE(v.ok()) << c.content;
      EXPECT_EQ(v.error().Message(), c.error);
      continue;
    }
    // A fatal assertion returns from the whole test, so the rows after a failing one are not run.
    ASSERT_TRUE(v.ok()) << c.content << ": " << v.error().Message();
    EXPECT_EQ(v->effective, c.effective) << c.content;
    EXPECT_EQ(support::WriteJson(Json(v->values)), c.values) << c.content;
    EXPECT_EQ(v->granularity, c.granularity) << c.content;
  }
}

// Builds a resolved default directly, without going through resolveSelectorDefaultValue. effective
// is set even for an empty list, which the null test row relies on. The text in values has to be a
// JSON array.
selectorDefaultValue DefaultOf(const char* values, const char* granularity = "") {
  selectorDefaultValue v;
  v.effective = true;
  // The Json returned by J is the range itself, so it lives until the loop ends. Iterating over a
  // member of that temporary instead would not reliably extend its lifetime.
  for (const Json& e : J(values)) v.values.push_back(e);
  v.granularity = granularity;
  return v;
}

// Turns one resolved default into column filters or dynamic parameters for the given targets. A
// target with dpId becomes a parameter, the others become filters, and an error on one target
// discards what earlier targets had produced.
TEST(SelectorDefaultsForTargets, FiltersAndParameters) {
  struct Case {
    const char* what;
    const char* content;  // the selector's content
    // The targets as JSON text, in the form that selectorAssociationForCard returns them.
    const char* targets;
    const char* values;
    const char* granularity;
    // The first character decides how the row is read: '[' means success, anything else is the
    // expected error message. The string must not be empty, because front() is undefined on an
    // empty string.
    const char* filters;  // WriteJson of the filters, or the error
    // Defaults to an empty list, so a row that only expects filters also checks that no parameter
    // was written.
    const char* params = "[]";
  };
  const char* region = R"([{"cdId":"cd-x","fdId":"f","name":"区域","fdType":"STRING"}])";
  // Has no fdType on purpose. The type is found in the map of field types under "cd-x|d", whereas
  // the region target above brings its own.
  const char* date = R"([{"cdId":"cd-x","fdId":"d","name":"日期"}])";
  // Neither target has a cdId or valueType; the type has to come from the metadata in
  // targetContent.
  const char* twoParams = R"([{"dpId":"dp_from","name":"开始"},{"dpId":"dp_to","name":"结束"}])";
  // With month, field d becomes d_month of type SUB_DATE with 日期 as its parent, while day and
  // second leave d alone. TIME_MACRO sets BT even over a filterType of IN, or gives its first and
  // second value to two parameters in target order. CALENDAR goes the other way: d_month is cut
  // back to d, and e_week to e, whose type is taken from the selector's own e_day. Several
  // parameter values are joined with commas, which is why a value containing a comma is refused.
  const Case cases[] = {
      {"two fixed values, no filter type", "{}", region, R"(["a","b"])", "",
       R"([{"fdId":"f","fdType":"STRING","filterType":"IN","filterValue":["a","b"],"name":"区域"}])"},
      {"a null test carries null", R"({"filterType":"is_null"})", region, "[]", "",
       R"([{"fdId":"f","fdType":"STRING","filterType":"IS_NULL","filterValue":null,"name":"区域"}])"},
      {"type from the field types; day leaves the field", R"({"filterType":" "})", date, R"(["2024-05-01"])", "day",
       R"([{"fdId":"d","fdType":"DATE","filterType":"IN","filterValue":["2024-05-01"],"name":"日期"}])"},
      {"second leaves the field", "{}", date, R"(["x"])", "SECOND",
       R"([{"fdId":"d","fdType":"DATE","filterType":"IN","filterValue":["x"],"name":"日期"}])"},
      {"month makes a date part", "{}", date, R"(["2024-05"])", "month",
       R"([{"fdId":"d_month","fdType":"SUB_DATE","filterType":"IN","filterValue":["2024-05"],"granularity":"MONTH",)"
       R"("name":"日期","parentFdName":"日期"}])"},
      {"a granularity without suffix", "{}", date, R"(["x"])", "fortnight", "日期粒度 FORTNIGHT 首版暂不支持"},
      {"no type anywhere", "{}", R"([{"cdId":"cd-x","fdId":"nope","name":"无类型"}])", R"(["x"])", "",
       "目标字段 \"无类型\" 缺少 fdType"},
      {"no field id", "{}", R"([{"cdId":"cd-x","name":"区域","fdType":"STRING"}])", R"(["x"])", "",
       "目标字段缺少 fdId 或 name"},
      {"time macro on one field", R"({"selectorType":"time_macro","filterType":"IN"})", date,
       R"(["2024-05-01","2024-05-31"])", "",
       R"([{"fdId":"d","fdType":"DATE","filterType":"BT","filterValue":["2024-05-01","2024-05-31"],"name":"日期"}])"},
      {"time macro on two parameters", R"({"selectorType":"TIME_MACRO"})", twoParams, R"(["2024-05-01","2024-05-31"])",
       "", "[]",
       R"([{"defaultValue":"2024-05-01","dpId":"dp_from","missingRequiredValue":false,"name":"开始","sourceCdId":"s",)"
       R"("valueType":"DATE"},{"defaultValue":"2024-05-31","dpId":"dp_to","missingRequiredValue":false,)"
       R"("name":"结束","sourceCdId":"s","valueType":"DATE"}])"},
      {"time macro with one value", R"({"selectorType":"TIME_MACRO"})", date, R"(["2024-05-01"])", "",
       "时间宏仅支持一个日期字段区间，或两个动态参数分别映射起止值"},
      {"time macro with three targets", R"({"selectorType":"TIME_MACRO"})",
       R"([{"dpId":"dp_from"},{"dpId":"dp_to"},{"dpId":"dp_p"}])", R"(["a","b"])", "",
       "时间宏仅支持一个日期字段区间，或两个动态参数分别映射起止值"},
      {"calendar on a date part with a typed base", R"({"selectorType":"calendar"})",
       R"([{"cdId":"cd-x","fdId":"d_month","name":"日期","fdType":"SUB_DATE"}])", R"(["2024-05-01"])", "",
       R"([{"fdId":"d","fdType":"DATE","filterType":"IN","filterValue":["2024-05-01"],"name":"日期"}])"},
      {"calendar base typed by the selector's source field",
       R"({"selectorType":"CALENDAR","source":{"field":{"fdId":"e_day","fdType":"DATETIME"}}})",
       R"([{"cdId":"cd-x","fdId":"e_week","name":"时间","fdType":"SUB_DATE"}])", R"(["x"])", "",
       R"([{"fdId":"e","fdType":"DATETIME","filterType":"IN","filterValue":["x"],"name":"时间"}])"},
      {"calendar base that cannot be recovered", R"({"selectorType":"CALENDAR"})",
       R"([{"cdId":"cd-x","fdId":"e_week","name":"时间","fdType":"SUB_DATE"}])", R"(["x"])", "",
       "日期目标字段 \"e_week\" 为 SUB_DATE，但页面元信息无法恢复基础字段类型"},
      {"two values need a multiple parameter", "{}", R"([{"dpId":"dp_single","name":"单选"}])", "[1,2]", "",
       "动态参数 \"dp_single\" 不是明确的多选参数，不能应用多个默认值"},
      {"numbers as the writer spells them", "{}", R"([{"dpId":"dp_multi"}])", "[1000000,20240515,1.5e-05,true]", "",
       "[]",
       R"([{"defaultValue":"1000000,20240515,0.000015,true","dpId":"dp_multi","missingRequiredValue":false,)"
       R"("multiple":true,"name":"多选","sourceCdId":"s","valueType":"NUMBER"}])"},
      {"a comma in a value", "{}", R"([{"dpId":"dp_single"}])", R"(["a,b"])", "",
       "动态参数 \"dp_single\" 的默认值包含逗号，首版无法安全序列化"},
      {"no metadata anywhere", "{}", R"([{"dpId":"dp_none","name":"无"}])", R"(["a"])", "",
       "动态参数 \"dp_none\" 缺少卡片内嵌元数据"},
      {"the selector's parameter as metadata, validated under the target's name",
       R"({"parameter":{"dpId":"dp_sel","name":""}})", R"([{"dpId":"dp_sel","name":"选择器参数"}])", R"(["a"])", "",
       "动态参数 \"选择器参数\" 缺少必要字段 name"},
      {"the target itself as metadata", "{}", R"([{"dpId":"dp_t","name":"目标","valueType":"STRING","cdId":"cd-x"}])",
       R"(["a"])", "", "[]",
       R"([{"cdId":"cd-x","defaultValue":"a","dpId":"dp_t","missingRequiredValue":false,"name":"目标",)"
       R"("sourceCdId":"s","valueType":"STRING"}])"},
      {"a failing later target leaves nothing", "{}",
       R"([{"cdId":"cd-x","fdId":"f","name":"区域","fdType":"STRING"},{"dpId":"dp_none"}])", R"(["a"])", "",
       "动态参数 \"dp_none\" 缺少卡片内嵌元数据"},
  };
  // Parameter metadata embedded in the card. dp_multi alone is marked multiple, so [1,2] is
  // refused for dp_single. dp_sel, dp_t and dp_none are left out: the first is found in the
  // selector's parameter, the second in the target itself, and the third nowhere.
  const Json targetContent = J(R"({"dsInfo":{"config":{"dynamicParameters":[
      {"dpId":"dp_from","name":"开始","valueType":"DATE"},{"dpId":"dp_to","name":"结束","valueType":"DATE"},
      {"dpId":"dp_single","name":"单选","valueType":"STRING"},
      {"dpId":"dp_multi","name":"多选","valueType":"NUMBER","multiple":true}]}}})");
  // Keyed by card id and field id joined with '|'. The calendar row needs the entry for the base
  // field d, since the SUB_DATE type of d_month can't be used for a whole date.
  const cardFieldTypes types = {{"cd-x|d", "DATE"}, {"cd-x|d_month", "SUB_DATE"}};
  // Passed separately from its content, which differs by row. Its cdId is what appears as
  // sourceCdId in the expected parameters.
  const Json selector = J(R"({"cdId":"s","name":"选择器"})");
  for (const Case& c : cases) {
    std::vector<Json> targets;
    for (const Json& t : J(c.targets)) targets.push_back(t);
    auto built = buildSelectorDefaultsForTargets(selector, J(c.content), targets, &targetContent, types,
                                                 DefaultOf(c.values, c.granularity));
    if (std::string(c.filters).front() != '[') {
      ASSERT_FALSE(built.ok()) << c.what;
      EXPECT_EQ(built.error().Message(), c.filters) << c.what;
      continue;
    }
    ASSERT_TRUE(built.ok()) << c.what << ": " << built.error().Message();
    EXPECT_EQ(support::WriteJson(Json(built->filters)), c.filters) << c.what;
    EXPECT_EQ(support::WriteJson(Json(built->dynamicParams)), c.params) << c.what;
  }
}

// Both halves compare entries by identity. A filter is identified by its fdId with the date suffix
// removed, or by its name if it has no id; a parameter is identified by its dpId. Validation
// rejects two page defaults with one identity, and merging lets the user's entry replace the
// page's.
TEST(PageDefaultChecks, UniquenessAndMerges) {
  auto filter = [](const char* text) { return J(text); };
  cardPageDefaults record;
  // d_month with granularity MONTH reduces to d, so it collides with the plain d although the two
  // ids differ.
  record.filters = {filter(R"({"fdId":"d_month","granularity":"MONTH","name":"日期"})"),
                    filter(R"({"fdId":"d","name":"日期"})")};
  support::Error err = validateUniquePageDefaults(record);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "无法应用页面默认筛选：多个选择器同时写入字段 d，默认值来源不唯一");
  // A missing fdId and an empty one are treated alike: both entries are identified as name:区域.
  record.filters = {filter(R"({"name":"区域"})"), filter(R"({"name":"区域","fdId":""})")};
  err = validateUniquePageDefaults(record);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "无法应用页面默认筛选：多个选择器同时写入字段 name:区域，默认值来源不唯一");
  // With neither id nor name there is nothing to compare, and that is an error even for a single
  // filter.
  record.filters = {filter(R"({"filterType":"IN"})")};
  EXPECT_EQ(validateUniquePageDefaults(record).Message(), "无法应用页面默认筛选：默认字段筛选缺少可识别目标");
  // Clears the filter from the previous check, whose error would otherwise be mixed up with those
  // expected for the parameters.
  record.filters = {};
  // A numeric dpId counts as missing, because only a string identifies a parameter.
  record.dynamicParams = {filter(R"({"dpId":"p"})"), filter(R"({"dpId":7})")};
  EXPECT_EQ(validateUniquePageDefaults(record).Message(), "无法应用页面默认筛选：默认动态参数缺少 dpId");
  record.dynamicParams = {filter(R"({"dpId":"p"})"), filter(R"({"dpId":"p"})")};
  EXPECT_EQ(validateUniquePageDefaults(record).Message(),
            "无法应用页面默认筛选：多个选择器同时写入动态参数 p，默认值来源不唯一");

  const std::vector<Json> page = {filter(R"({"fdId":"a","v":"page"})"),
                                  filter(R"({"fdId":"d_month","granularity":"MONTH"})"), filter(R"({"v":"keyless"})")};
  const std::vector<Json> user = {filter(R"({"fdId":"d_day","granularity":"DAY","v":"user"})")};
  // The user's DAY filter removes the page's MONTH filter, since both reduce to d. What is left of
  // the page comes first in its own order, then the user's entries. An entry without identity
  // can't be matched and is kept.
  EXPECT_EQ(support::WriteJson(Json(mergeDefaultColumnFilters(page, user))),
            R"([{"fdId":"a","v":"page"},{"v":"keyless"},{"fdId":"d_day","granularity":"DAY","v":"user"}])");
  const std::vector<Json> pageParams = {filter(R"({"dpId":"p1","v":1})"), filter(R"({"dpId":"p2","v":1})"),
                                        filter(R"({"v":"no id"})")};
  const std::vector<Json> userParams = {filter(R"({"dpId":"p2","v":2})"), filter(R"({"v":"user no id"})")};
  // p2 appears once with the user's value 2, after the page entries. The entries without dpId
  // survive on both sides.
  EXPECT_EQ(support::WriteJson(Json(mergeDefaultDynamicParams(pageParams, userParams))),
            R"([{"dpId":"p1","v":1},{"v":"no id"},{"dpId":"p2","v":2},{"v":"user no id"}])");
}

// An explicit flag wins and is returned untouched, spaces included. Otherwise pgID and pgIDs are
// trimmed, blanks dropped and duplicates merged, and the result has to be exactly one id: "p1"
// with {"p1", " p1 "} gives p1, while "p1" with {"p2"} is ambiguous and lists both.
TEST(PageDefaultChecks, PageChoice) {
  struct Case {
    const char* flag;
    const char* pgID;
    std::vector<std::string> pgIDs;
    // Holds either the chosen id or the error message; the loop picks whichever the call returned
    // and compares it with this one text.
    const char* want;
  };
  const Case cases[] = {
      {" p9 ", "p1", {"p2"}, " p9 "},
      {"", "p1", {"p1", " p1 "}, "p1"},
      {"", " ", {"", " p2"}, "p2"},
      {"", "p1", {"p2"}, "卡片属于多个页面，请使用 --page-id 指定默认筛选上下文；候选页面: p1, p2"},
      {"", "", {}, "卡片元信息未提供所属页面；使用 --with-default-filters 时请同时传 --page-id <pgId>"},
  };
  for (const Case& c : cases) {
    cardMeta meta;
    meta.pgID = c.pgID;
    meta.pgIDs = c.pgIDs;
    auto id = resolveCardDefaultPageID(c.flag, meta);
    EXPECT_EQ(id.ok() ? *id : id.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace tessvar::cmdcore::card
