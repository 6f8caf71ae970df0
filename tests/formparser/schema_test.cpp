// Form schemas read from the form detail and the all-columns answers, and
// the merge of built-in system columns.
#include <gtest/gtest.h>

#include "formparser/schema.h"
#include "support/json.h"

namespace tessvar::formparser {
namespace {

using support::Json;

// Malformed text records a non-fatal failure and yields a default Json, so the calling test runs
// on but still ends as failed.
Json parse(std::string_view text) {
  auto j = support::ParseJson(text);
  EXPECT_TRUE(j.ok()) << j.error().Message();
  return j.ok() ? *j : Json();
}

// The six definition elements give five fields, so indexes shift after the skipped text: f_amt is
// element 2 of the definition but Fields[1], and f_grid is element 5 but Fields[4].
TEST(ParseSchemaFromFormGet, FieldsTypesAndSettings) {
  SchemaInfo s = ParseSchemaFromFormGet(parse(R"({
    "fmId": "fm1", "name": "订单", "description": 7, "fmType": "NORMAL", "parentId": null,
    "definition": [
      {"fdId": "f_no", "keyId": "k1", "name": "编号", "type": "", "settings": {"required": true, "editable": false}},
      "not a field",
      {"fdId": "f_amt", "name": "金额", "type": "NUMBER"},
      {"fdId": "f_items", "name": "明细", "type": "TABLE",
       "settings": {"required": true, "editable": true, "options": [{"label": "x", "value": "1"}]}},
      {"fdId": "f_tag", "name": "标签", "type": 5,
       "settings": {"required": "yes", "options": [{"label": "红", "value": "r"}, 3, {"label": 1, "value": "b"}]}},
      {"fdId": "f_grid", "name": "矩阵", "type": "MATRIX_TABLE"}
    ]})"));
  EXPECT_EQ(s.FmID, "fm1");
  EXPECT_EQ(s.Name, "订单");
  EXPECT_EQ(s.Description, "") << "a number is no text";
  EXPECT_EQ(s.FmType, "NORMAL");
  // A null parentId reads as empty text, just as the numeric description does.
  EXPECT_EQ(s.ParentID, "");
  ASSERT_EQ(s.Fields.size(), 5u) << "the text element is skipped";

  const FieldDef& no = s.Fields[0];
  EXPECT_EQ(no.Type, "STRING") << "an empty type";
  EXPECT_EQ(no.KeyID, "k1");
  EXPECT_TRUE(no.Required);
  EXPECT_FALSE(no.Editable);

  const FieldDef& amt = s.Fields[1];
  EXPECT_EQ(amt.Type, "NUMBER");
  EXPECT_FALSE(amt.Required) << "no settings";
  EXPECT_TRUE(amt.Editable) << "no settings";

  const FieldDef& items = s.Fields[2];
  EXPECT_TRUE(items.IsTableType());
  // The definition holds no separate sub-form id; a table field's own fdId serves as SubFmID.
  EXPECT_EQ(items.SubFmID, "f_items");
  EXPECT_FALSE(items.Editable) << "a sub-table is never edited in place, whatever its settings say";
  // The settings say required is true, yet a sub-table drops that flag together with editable.
  EXPECT_FALSE(items.Required);
  ASSERT_EQ(items.Options.size(), 1u) << "sub-tables keep their options";

  const FieldDef& tag = s.Fields[3];
  EXPECT_EQ(tag.Type, "STRING") << "a type that is no text";
  EXPECT_FALSE(tag.Required) << "a required that is no bool";
  // The settings object is present but has no editable key, so the default of true applies key by
  // key.
  EXPECT_TRUE(tag.Editable);
  // Three option entries give two options: the bare 3 is skipped, while the entry whose label is a
  // number stays with an empty label because it is still an object.
  ASSERT_EQ(tag.Options.size(), 2u);
  EXPECT_EQ(tag.Options[0].Label, "红");
  EXPECT_EQ(tag.Options[0].Value, "r");
  EXPECT_EQ(tag.Options[1].Label, "");
  EXPECT_EQ(tag.Options[1].Value, "b");

  // Table handling covers more than the type TABLE: MATRIX_TABLE gets a SubFmID as well.
  EXPECT_TRUE(s.Fields[4].IsTableType());
  EXPECT_EQ(s.Fields[4].SubFmID, "f_grid");

  // Comparing addresses shows that lookups return pointers into Fields and not separate copies.
  EXPECT_EQ(s.ByName("金额"), &s.Fields[1]);
  EXPECT_EQ(s.ByID("f_amt"), &s.Fields[1]);
  EXPECT_EQ(s.Lookup("f_tag"), &s.Fields[3]) << "by id when no name matches";
  EXPECT_EQ(s.Lookup("nope"), nullptr);
}

TEST(ParseSchemaFromFormGet, ALaterFieldTakesTheName) {
  SchemaInfo s = ParseSchemaFromFormGet(parse(R"({"definition": [
      {"fdId": "a", "name": "重名"}, {"fdId": "b", "name": "重名"}]})"));
  ASSERT_EQ(s.Fields.size(), 2u);
  EXPECT_EQ(s.ByName("重名")->FdID, "b");
  EXPECT_EQ(s.ByID("a")->FdID, "a") << "the earlier field stays reachable by id";

  SchemaInfo copy = s;
  // An index that held pointers would still lead into s after the copy. Comparing with the address
  // in copy.Fields catches that, where comparing ids would not.
  EXPECT_EQ(copy.ByName("重名"), &copy.Fields[1]) << "a copy resolves into its own fields";
}

TEST(ParseSchemaFromFormGet, AnythingButADefinitionListGivesNoFields) {
  // Covers a definition of the wrong kind, a missing one, and roots that are an array, null or a
  // bare string. None of them is an error; the result is just empty.
  for (const char* text : {R"({"definition": {"a": 1}})", R"({"name": "x"})", "[]", "null", R"("text")"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(ParseSchemaFromFormGet(parse(text)).Fields.empty());
  }
}

TEST(ParseSchemaFromColumns, BothShapesGiveTheSameFields) {
  const std::string columns = R"([
      {"fdId": "f1", "name": "名称", "type": "STRING", "keyId": "k1"},
      {"fdId": "c_uid", "name": "创建人", "build-in": true},
      {"fdId": "f2", "name": "金额", "type": "NUMBER", "build-in": "yes"},
      42])";
  // The wrapped shape puts the same column list under "columns" of the first array element, beside
  // the form's id and name. The bare list carries neither, so FmID stays empty there.
  SchemaInfo wrapped =
      ParseSchemaFromColumns(parse(R"([{"fmId": "fm1", "fmName": "订单", "columns": )" + columns + "}]"));
  SchemaInfo bare = ParseSchemaFromColumns(parse(columns));

  EXPECT_EQ(wrapped.FmID, "fm1");
  EXPECT_EQ(wrapped.Name, "订单");
  EXPECT_EQ(bare.FmID, "");
  for (const SchemaInfo* s : {&wrapped, &bare}) {
    // Four elements give three fields; the number 42 is skipped.
    ASSERT_EQ(s->Fields.size(), 3u);
    EXPECT_EQ(s->Fields[0].FdID, "f1");
    EXPECT_EQ(s->Fields[0].KeyID, "k1");
    EXPECT_FALSE(s->Fields[0].BuildIn);
    // Editable follows from build-in here: f1 has no such flag and is editable, c_uid has it set
    // to true and is not.
    EXPECT_TRUE(s->Fields[0].Editable);
    EXPECT_EQ(s->Fields[1].Type, "STRING");
    EXPECT_TRUE(s->Fields[1].BuildIn);
    EXPECT_FALSE(s->Fields[1].Editable);
    EXPECT_FALSE(s->Fields[2].BuildIn) << "a build-in that is no bool";
    EXPECT_EQ(s->ByName("金额")->FdID, "f2");
  }
}

TEST(ParseSchemaFromColumns, OtherShapesGiveNoFields) {
  // The third and fourth texts each hold a usable column, but at a place where a list is expected,
  // so it is not picked up.
  for (const char* text :
       {"[]", "[1, 2]", R"({"columns": [{"fdId": "f"}]})", R"([{"columns": {"fdId": "f"}}])", "null", R"("f")"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(ParseSchemaFromColumns(parse(text)).Fields.empty());
  }
}

TEST(MergeBuiltIns, BuiltInColumnsFollowAndNeverTakeAName) {
  SchemaInfo s = ParseSchemaFromFormGet(parse(R"({"definition": [
      {"fdId": "f_no", "name": "订单号"}, {"fdId": "f_amt", "name": "金额", "type": "NUMBER"}]})"));
  // Two defined fields meet four columns: f_no is already known by id, f_extra is not built in,
  // and c_uid and c_no are appended in column order, which makes 2 + 2 = 4.
  s.MergeBuiltIns(ParseSchemaFromColumns(parse(R"([
      {"fdId": "f_no", "name": "订单号", "build-in": true},
      {"fdId": "c_uid", "name": "创建人", "build-in": true},
      {"fdId": "f_extra", "name": "额外", "build-in": false},
      {"fdId": "c_no", "name": "订单号", "build-in": true}])")));

  ASSERT_EQ(s.Fields.size(), 4u) << "a known id and a column that is not built in are left out";
  EXPECT_EQ(s.Fields[2].FdID, "c_uid");
  EXPECT_EQ(s.Fields[3].FdID, "c_no");
  EXPECT_TRUE(s.Fields[3].BuildIn);
  EXPECT_FALSE(s.Fields[3].Editable);
  EXPECT_EQ(s.ByName("订单号")->FdID, "f_no") << "the defined field keeps its name";
  EXPECT_EQ(s.ByID("c_no"), &s.Fields[3]) << "the clashing built-in column is reachable by id";
  EXPECT_EQ(s.ByName("创建人"), &s.Fields[2]);
  EXPECT_FALSE(s.ByID("f_no")->BuildIn) << "the defined field is not replaced";
  // Lookup tries the name and then the id, so null here means the dropped column left no name
  // entry behind.
  EXPECT_EQ(s.Lookup("额外"), nullptr);
}

}  // namespace
}  // namespace tessvar::formparser
