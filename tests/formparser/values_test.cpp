// Row values: --data and --set texts read keeping their number literals,
// and keys resolved to the field-value objects of a form.
#include <gtest/gtest.h>

#include "formparser/schema.h"
#include "support/json.h"

namespace tessvar::formparser {
namespace {

using support::LiteralValue;

// Each entry as key=value with the value written back.
std::string entries(const FieldValues& values) {
  // The expected strings in the tests depend on iteration in byte order of the keys, which puts
  // Chinese keys after ASCII ones because their UTF-8 bytes are larger.
  std::string out;
  for (const auto& [key, value] : values) out += key + "=" + value.Write() + ";";
  return out;
}

SchemaInfo writeSchema() {
  SchemaInfo s;
  FieldDef name;
  name.FdID = "f_name";
  name.KeyID = "k_name";
  name.Name = "姓名";
  s.AddField(name);
  FieldDef tags;
  tags.FdID = "f_tags";
  tags.Name = "标签";
  tags.Type = "MULTI_VALUE_CHOOSER";
  s.AddField(tags);
  // The built-in columns go into a schema of their own and are merged, because merging is what
  // leaves 姓名 with f_name while c_name stays reachable by id.
  SchemaInfo columns;
  FieldDef creator;
  creator.FdID = "c_uid";
  creator.Name = "创建人";
  creator.BuildIn = true;
  creator.Editable = false;
  columns.AddField(creator);
  FieldDef clash = creator;
  clash.FdID = "c_name";
  clash.Name = "姓名";  // taken: reachable by id only
  columns.AddField(clash);
  s.MergeBuiltIns(columns);
  return s;
}

FieldValues values(std::initializer_list<std::pair<const char*, const char*>> entries) {
  FieldValues out;
  for (const auto& [key, json] : entries) {
    // Values pass through the literal-keeping parser, the form ResolveFieldValues takes. A text
    // that fails to parse marks the test as failed and leaves a default value.
    auto v = support::ParseJsonLiteral(json);
    EXPECT_TRUE(v.ok()) << json;
    out[key] = v.ok() ? *v : LiteralValue();
  }
  return out;
}

std::string written(const std::vector<LiteralValue>& row) { return LiteralValue::Array(row).Write(); }

TEST(ResolveFieldValues, ByNameThenByIDInByteOrder) {
  SchemaInfo s = writeSchema();
  // The key f_tags matches no name and is found by id. It comes first because "f" sorts before the
  // first byte of 姓. A null becomes the one-element list [null], an array stays as it is, and
  // keyId is left out for a field that has none.
  auto row = s.ResolveFieldValues(values({{"f_tags", R"(["a","b"])"}, {"姓名", "null"}}));
  ASSERT_TRUE(row.ok()) << row.error().Message();
  EXPECT_EQ(written(*row), R"([{"fdId":"f_tags","type":"MULTI_VALUE_CHOOSER","value":["a","b"]},)"
                           R"({"fdId":"f_name","keyId":"k_name","type":"STRING","value":[null]}])");
}

TEST(ResolveFieldValues, RefusedKeys) {
  struct Case {
    FieldValues given;
    std::string message;
  };
  // Unknown keys are reported together in sorted order, without the valid 姓名. A built-in column
  // outranks them even when the unknown key sorts first, and of two built-in columns the first in
  // byte order is named.
  const std::vector<Case> cases = {
      {values({{"zz", "1"}, {"aa", "2"}, {"姓名", "\"x\""}}), "未知字段: aa, zz"},
      {values({{"a未知", "1"}, {"创建人", "1"}}), "字段 \"创建人\" 是系统内置列（c_uid），由服务端自动维护，不可写入"},
      {values({{"c_name", "1"}}), "字段 \"c_name\" 是系统内置列（c_name），由服务端自动维护，不可写入"},
      {values({{"c_name", "1"}, {"c_uid", "1"}}), "字段 \"c_name\" 是系统内置列（c_name），由服务端自动维护，不可写入"},
  };
  SchemaInfo s = writeSchema();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto row = s.ResolveFieldValues(c.given);
    ASSERT_FALSE(row.ok());
    EXPECT_EQ(row.error().Message(), c.message);
  }
}

TEST(ParseDataJSON, ObjectsAndTheirFailures) {
  // The 23-digit number exceeds 64-bit integers and the precision of a double, so it survives only
  // if its digits are kept as text.
  auto data = ParseDataJSON(R"({"b": 1.10, "a": {"x": [1]}, "b": 12345678901234567890123})");
  ASSERT_TRUE(data.ok()) << data.error().Message();
  EXPECT_EQ(entries(*data), R"(a={"x":[1]};b=12345678901234567890123;)") << "the last of a repeated key";

  // A null, even with blanks around it, counts as no data and not as an error.
  auto none = ParseDataJSON(" null ");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // The last text is one valid object followed by another, so trailing content is refused too.
  for (const char* bad : {"[]", "\"x\"", "{", "{} {}"}) {
    SCOPED_TRACE(bad);
    auto r = ParseDataJSON(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message().rfind("解析 --data JSON 失败: ", 0), 0u) << r.error().Message();
  }
}

TEST(ParseSetFlags, CutAtTheFirstEqualsSign) {
  // Keys are trimmed, and a value that parses as JSON is taken as JSON. Otherwise it becomes a
  // string with its blanks kept, as in " x ". The key n is given twice: 7 is replaced by 8.
  auto set = ParseSetFlags({" 名称 =a=b", "n= 7 ", "t=true", "o={\"k\":1}", "s=\"q\"", "raw= x ", "n=8"});
  ASSERT_TRUE(set.ok()) << set.error().Message();
  EXPECT_EQ(entries(*set), R"(n=8;o={"k":1};raw=" x ";s="q";t=true;名称="a=b";)");

  // One malformed entry fails the whole call, although a=1 before it is well formed.
  auto bad = ParseSetFlags({"a=1", "no-equals"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "--set 格式错误 (应为 key=value): no-equals");
}

}  // namespace
}  // namespace tessvar::formparser
