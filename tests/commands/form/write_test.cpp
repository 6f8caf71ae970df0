// form add, form update and form delete against the form fixtures: the
// bodies sent, the results printed, the refusals that send no write, the
// batch insert from standard input and the sub-row insert through the
// parent row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/form/fixture.h"
#include "support/json.h"

namespace tessvar::commands::form {
namespace {

using ::testing::HasSubstr;

// Runs the add, update and delete commands and checks both what they print and the exact JSON the
// fake server recorded. Bodies picks out the payloads for one method and path, and Writes counts
// the requests that change data, so a refusal can be shown to have sent none. Both read the log in
// server_, which grows over the runs of a test until ClearRequests empties it. Sub-row inserts
// take the longest path: the existing rows are read page by page and sent back, with the new one
// last, in a single update of the parent row.
const std::string kAddOrders = "/survey-engine/api/form/fm-orders/data/add";
const std::string kAddVisits = "/survey-engine/api/form/fm-visits/data/add";
// A sub-row insert posts here, to the parent form's row p1, and not to an add path of the
// sub-form.
const std::string kUpdateParentP1 = "/survey-engine/api/form/fm-projects/data/p1/update";
const std::string kTaskData = "/survey-engine/api/form/fd_tasks/data";

class FormWriteTest : public FormCommandTest {
 protected:
  // Bodies come back in the order recorded, so comparing the whole vector checks the number and
  // order of requests too. A request without a body still yields an empty string.
  std::vector<std::string> Bodies(const std::string& method, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : server_.RequestsTo(method, path)) out.push_back(r.body);
    return out;
  }
  // Every request that changes data: the adds, updates and removes.
  size_t Writes() {
    // Matching is by path ending and ignores the method, because deleting one row is a GET. A POST
    // to /data itself is a read and is not counted. The endings exclude one another, so a request
    // counts once: a path ending in /remove-all does not end in /remove.
    size_t n = 0;
    for (const auto& r : server_.Requests()) {
      const std::string& p = r.path;
      for (const char* end : {"/data/add", "/update", "/remove", "/remove-all"}) {
        const std::string e(end);
        // The length test must come first: the sizes are unsigned, so for a path shorter than the
        // ending the subtraction would wrap to a huge position and compare would throw.
        if (p.size() >= e.size() && p.compare(p.size() - e.size(), e.size(), e) == 0) ++n;
      }
    }
    return n;
  }
};

TEST_F(FormWriteTest, OneRowFromSetFlagsInByteOrderOfTheKeys) {
  FormRun r = Run({"add", "fm-orders", "--set", "金额=25", "--set", "订单号=ORD-9"});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.out, "✓ 数据已插入 (rowId: r121)\n");
  EXPECT_EQ(r.err, "");
  // "订单号" (E8 ..) sorts before "金额" (E9 ..); 25 is a number in a
  // one-element list; the field's keyId goes along.
  EXPECT_EQ(Bodies("POST", kAddOrders),
            (std::vector<std::string>{R"({"data":[{"fdId":"fd_no","keyId":"k_no","type":"STRING","value":["ORD-9"]},)"
                                      R"({"fdId":"fd_amt","type":"NUMBER","value":[25]}]})"}));
}

TEST_F(FormWriteTest, SetValuesAsTheyAreSent) {
  struct Case {
    std::string set;
    std::string value;  // the "value" list sent for 备注
  };
  // The text after the first = is sent as JSON if it parses and as a string if not. So 25 becomes
  // a number, abc a string, and {"k": 1e400x} a string because the number in it is malformed. A
  // list is not wrapped a second time. Spaces around the key are dropped, and long numbers keep
  // their digits, which a double could not hold.
  const std::vector<Case> cases = {
      {"备注=25", "[25]"},
      {"备注=abc", R"(["abc"])"},
      {"备注=", R"([""])"},
      {"备注=null", "[null]"},
      {"备注=[1,2]", "[1,2]"},
      {"备注= \"a=b\" ", R"(["a=b"])"},
      {" 备注 =12345678901234567890123", "[12345678901234567890123]"},
      {"备注=0.1000000000000000055511151231257827", "[0.1000000000000000055511151231257827]"},
      {"备注={\"k\": 1e400x}", R"(["{\"k\": 1e400x}"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // Bodies returns what was recorded since the last clear, so without this the second case would
    // also see the first one's body.
    server_.ClearRequests();
    FormRun r = Run({"add", "fm-orders", "--set", c.set});
    ASSERT_FALSE(r.error) << r.error.Message();
    EXPECT_EQ(Bodies("POST", kAddOrders),
              (std::vector<std::string>{R"({"data":[{"fdId":"fd_note","type":"STRING","value":)" + c.value + "}]}"}));
  }
}

TEST_F(FormWriteTest, SetOverridesDataAndLaterSetsWin) {
  // 金额 goes from 1 to 2, and 备注 from x through y to z. The fields are ordered by the key as typed:
  // fd_no is ASCII and comes first, then 备注 (E5 ..), then 金额 (E9 ..).
  FormRun r = Run({"add", "fm-orders", "--data", R"({"金额": 1, "fd_no": "A", "备注": "x"})", "--set", "金额=2",
                   "--set", "备注=y", "--set", "备注=z"});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(Bodies("POST", kAddOrders),
            (std::vector<std::string>{R"({"data":[{"fdId":"fd_no","keyId":"k_no","type":"STRING","value":["A"]},)"
                                      R"({"fdId":"fd_note","type":"STRING","value":["z"]},)"
                                      R"({"fdId":"fd_amt","type":"NUMBER","value":[2]}]})"}))
      << "a key by field id; --set replaces the --data value of the same key";
}

TEST_F(FormWriteTest, RefusalsSendNoWrite) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    // False makes no claim about reads: such a case may fetch the schema before it is refused, and
    // only the absence of writes is checked.
    bool noRequest;  // refused before any request at all
  };
  // Giving no data flag and giving an empty object are different errors, and null counts as an
  // empty object. Unknown fields are gathered into one message instead of stopping at the first.
  // Built-in columns are refused both by display name and by field id.
  const std::vector<Case> cases = {
      {{"add", "fm-orders"}, "请指定 --data 或 --set", false},
      {{"add", "fm-orders", "--data", "{}"}, "未提供任何数据字段", false},
      {{"add", "fm-orders", "--data", "null"}, "未提供任何数据字段", false},
      {{"add", "fm-orders", "--data", "[1]"}, "解析 --data JSON 失败: JSON 值不是对象", false},
      {{"add", "fm-orders", "--set", "x"}, "--set 格式错误 (应为 key=value): x", false},
      {{"add", "fm-orders", "--set", "年龄=1", "--set", "颜色=2"}, "未知字段: 年龄, 颜色", false},
      // A built-in column wins over an unknown key, whichever comes first.
      {{"add", "fm-orders", "--set", "a未知=1", "--set", "创建人=bob"},
       "字段 \"创建人\" 是系统内置列（c_uid），由服务端自动维护，不可写入",
       false},
      {{"add", "fm-orders", "--set", "c_no=1"},
       "字段 \"c_no\" 是系统内置列（c_no），由服务端自动维护，不可写入",
       false},
      {{"add", "fm-orders", "--stdin", "--set", "金额=1"}, "--stdin 与 --data/--set 互斥", true},
      {{"add", "fm-orders", "--stdin", "--data", "{}"}, "--stdin 与 --data/--set 互斥", true},
      {{"add", "fd_tasks", "--stdin", "--parent-row", "p1"}, "--stdin 与 --parent-row 不能同时使用", true},
      {{"add", "fd_tasks", "--parent-row", "p1/x", "--set", "任务名=a"}, "parent-row 包含非法字符: p1/x", true},
      {{"add", "..", "--set", "a=1"}, "无效的资源 ID: \"..\"", true},
      {{"add", "fm-none", "--set", "a=1"}, "获取表单结构失败: API 错误 (code=404): 表单不存在", false},
      {{"update", "fm-orders", "r001"}, "请指定 --data 或 --set", false},
      {{"update", "fm-orders", "r?1", "--set", "金额=1"}, "rowId 包含非法字符: r?1", true},
      {{"update", "fm-orders", ".", "--set", "金额=1"}, "无效的资源 ID: \".\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    server_.ClearRequests();
    FormRun r = Run(c.args);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error.Message(), c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Writes(), 0u);
    if (c.noRequest) {
      EXPECT_EQ(server_.RequestCount(), 0u);
    }
  }
}

TEST_F(FormWriteTest, TheResultOfAnAdd) {
  FormRun json = Run({"add", "fm-orders", "--set", "金额=1", "-f", "json"});
  ASSERT_FALSE(json.error) << json.error.Message();
  // The j delimiter is needed because the message ends in a parenthesis followed by a quote, which
  // would close a plain raw string early.
  EXPECT_EQ(json.out, R"j({"ok":true,"action":"add","rowId":"r121","message":"✓ 数据已插入 (rowId: r121)"})j"
                      "\n");

  FormRun noID = Run({"add", "fm-visits", "--set", "状态=已拜访"});
  ASSERT_FALSE(noID.error) << noID.error.Message();
  EXPECT_EQ(noID.out, "✓ 数据已插入\n") << "an answer without a rowId";

  // This value makes the fixture refuse the row in the envelope, so the failure has to be read
  // from the code in the answer, and no success line may be printed.
  FormRun refused = Run({"add", "fm-visits", "--set", "状态=拒绝"});
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error.Message(), "API 错误 (code=400): 数据校验失败");
  EXPECT_EQ(refused.out, "");
}

TEST_F(FormWriteTest, StdinRowsOneByOneWithEmptyRowsSkipped) {
  // Five elements cover the possible ends of a row: the first and last are inserted, {} and null
  // are skipped, and the fourth is refused by the server.
  FormRun r = Run({"add", "fm-visits", "--stdin", "-f", "json"},
                  R"([{"状态": "a"}, {}, null, {"状态": "拒绝"}, {"备注": 12345678901234567890123, "状态": "b"}])");
  ASSERT_TRUE(r.error);
  // Skipped rows count as failed: two skipped and one refused make 3 of 5. A bad row does not stop
  // the later ones.
  EXPECT_EQ(r.error.Message(), "部分行插入失败: 3/5 行失败");
  // Row numbers start at 1 and count positions in the input, so a skipped row still uses up its
  // number.
  EXPECT_EQ(r.err,
            "行 2 跳过: 未提供任何数据字段\n"
            "行 3 跳过: 未提供任何数据字段\n"
            "行 4 插入失败: API 错误 (code=400): 数据校验失败\n"
            "Error: 部分行插入失败: 3/5 行失败\n");
  // The summary is printed to standard output even though the run ends in an error; count holds
  // only the two inserted rows.
  EXPECT_EQ(r.out,
            R"({"ok":false,"action":"add","count":2,"total":5,"failed":3,"message":"✓ 批量插入完成: 2/5 行成功"})"
            "\n");
  // Three bodies for two successes: the refused row was sent, and the row after it still follows.
  // The long number from standard input keeps its digits.
  EXPECT_EQ(Bodies("POST", kAddVisits),
            (std::vector<std::string>{
                R"({"data":[{"fdId":"fd_v_status","type":"STRING","value":["a"]}]})",
                R"({"data":[{"fdId":"fd_v_status","type":"STRING","value":["拒绝"]}]})",
                R"({"data":[{"fdId":"fd_v_note","type":"STRING","value":[12345678901234567890123]},)"
                R"({"fdId":"fd_v_status","type":"STRING","value":["b"]}]})",
            }))
      << "empty rows are not sent";
}

TEST_F(FormWriteTest, StdinWithoutRows) {
  // An empty array and a bare null both mean zero rows, which is a success and not an input error.
  for (const char* text : {"[]", " null\n"}) {
    SCOPED_TRACE(text);
    FormRun r = Run({"add", "fm-visits", "--stdin"}, std::string(text));
    ASSERT_FALSE(r.error) << r.error.Message();
    EXPECT_EQ(r.out, "✓ 批量插入完成: 0/0 行成功\n");
    EXPECT_EQ(r.err, "");
  }
  // The log is not cleared in the loop, so this one check covers both runs.
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(FormWriteTest, StdinThatIsNoArrayOfObjects) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The element number in the message starts at 1. The third case holds a valid array followed by
  // more JSON, which must be rejected and not ignored. The last two messages are given only up to
  // the prefix, as the rest is the parser's detail.
  const std::vector<Case> cases = {
      {R"({"状态": "a"})", "解析 stdin JSON 数组失败: JSON 值不是数组"},
      {R"([{"状态": "a"}, "b"])", "解析 stdin JSON 数组失败: 第 2 个元素不是 JSON 对象"},
      {R"([{"状态": "a"}] [])", "解析 stdin JSON 数组失败: "},
      {"", "解析 stdin JSON 数组失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FormRun r = Run({"add", "fm-visits", "--stdin"}, c.text);
    ASSERT_TRUE(r.error);
    // Cutting the message to the expected length turns this into a prefix check, while the full
    // messages above are still compared in full.
    EXPECT_EQ(r.error.Message().substr(0, c.message.size()), c.message);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Writes(), 0u) << "nothing is sent when the input cannot be read whole";
}

TEST_F(FormWriteTest, SubRowRewritesTheParentsSubTableWithEveryExistingRow) {
  FormRun r = Run({"add", "fd_tasks", "--parent-row", "p1", "--set", "工时=2", "--set", "任务名=验收"});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.out, "✓ 子行已插入 (parentRow: p1)\n");
  // Read, read again just before the write, and read once more after it.
  EXPECT_EQ(Bodies("POST", kTaskData), std::vector<std::string>(3, R"({"limit":10000,"offset":0})"));
  // The rows of p1 only, those with a sub id; LABEL, IMAGE_SHEET and the
  // built-in c_uid are not sent back; a list stays a list, an absent or
  // null member is []; numbers keep the server's digits; the field value
  // always carries its keyId.
  const std::string task = R"({"fdId":"fd_task","keyId":"k_task","type":"STRING","value":)";
  // These fragments stop right after "value":, so the expected body below can append a different
  // list for each row.
  const std::string owner = R"({"fdId":"fd_owner","type":"MULTI_VALUE_CHOOSER","value":)";
  const std::string hours = R"({"fdId":"fd_hours","type":"NUMBER","value":)";
  // Existing rows begin with their rowId object; the new row has none and comes last. Its fields
  // are ordered by key, 任务名 (E4 ..) before 工时 (E5 ..), although the flags were given the other way
  // round. The update carries the sub-table as a whole, so a row left out here would not be
  // written back.
  EXPECT_EQ(Bodies("POST", kUpdateParentP1),
            (std::vector<std::string>{R"({"data":[{"fdId":"fd_tasks","keyId":"k_tasks","type":"TABLE","value":[)"
                                      R"([{"rowId":"t1"},)" +
                                      task + R"(["设计"]},)" + owner + R"(["alice","bob"]},)" + hours +
                                      R"([12345678901234567890123]}],)"
                                      R"([{"rowId":"t3"},)" +
                                      task + R"(["开发"]},)" + owner + "[]}," + hours +
                                      R"([0.1000000000000000055511151231257827]}],)"
                                      R"([{"rowId":"t4"},)" +
                                      task + R"(["测试"]},)" + owner + "[]}," + hours + "[]}],[" + task +
                                      R"(["验收"]},)" + hours + "[2]}]]}]}"}));

  // A sub-table field without a keyId still sends "keyId"; a parent row
  // without sub-rows gets the new one alone.
  server_.ClearRequests();
  FormRun notes = Run({"add", "fd_notes", "--parent-row", "p1", "--set", "备注=x"});
  ASSERT_FALSE(notes.error) << notes.error.Message();
  EXPECT_EQ(Bodies("POST", kUpdateParentP1),
            (std::vector<std::string>{R"({"data":[{"fdId":"fd_notes","keyId":"","type":"TABLE","value":[)"
                                      R"([{"fdId":"fd_b","type":"STRING","value":["x"]}]]}]})"}));

  // Two updates have been sent by now or cleared before; without emptying the log again, the zero
  // check below would count the fd_notes write.
  server_.ClearRequests();
  FormRun broken = Run({"add", "fd_broken", "--parent-row", "p1", "--set", "备注=x"});
  ASSERT_TRUE(broken.error);
  // The message gives the offset of the unreadable page, here the first one.
  EXPECT_EQ(broken.error.Message(), "查询现有子行失败: 子表分页响应格式异常 (offset=0)");
  EXPECT_EQ(Writes(), 0u) << "a page that cannot be read rewrites nothing";
}

TEST_F(FormWriteTest, SubRowRefusals) {
  struct Case {
    std::string fmID;
    std::string set;
    std::string message;
  };
  // The cases fail at different steps: a form that has no parent, a parent that does not list the
  // sub-table field, an unusable id, and a built-in column. No argument in the third case is "..",
  // so that id comes from form data and goes through the same check as a typed one.
  const std::vector<Case> cases = {
      {"fm-visits", "状态=a", "表单 fm-visits 不是子表（缺少 parentId），不能使用 --parent-row"},
      {"fd_orphan", "备注=a", "主表中未找到子表字段 fd_orphan"},
      {"fd_stray", "备注=a", "无效的资源 ID: \"..\""},
      {"fd_tasks", "创建人=a", "字段 \"创建人\" 是系统内置列（c_uid），由服务端自动维护，不可写入"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmID);
    FormRun r = Run({"add", c.fmID, "--parent-row", "p1", "--set", c.set});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error.Message(), c.message);
  }
  EXPECT_EQ(Writes(), 0u);
  // The built-in column is refused before the existing sub-rows of fd_tasks are read, not just
  // before the write.
  EXPECT_TRUE(server_.RequestsTo("POST", kTaskData).empty());
}

TEST_F(FormWriteTest, SubRowsAreReadToTheLastPage) {
  struct Case {
    int rows;
    // Zero leaves the pages uncapped, as the cases with 10000 and 9999 rows show.
    int pageCap;
    std::vector<std::string> queries;  // of each read before the write
    std::vector<std::string> after;    // of the read after it, one row more
  };
  // The offset advances by the rows received, not by the limit: 10 rows in pages of 4 are read at
  // 0, 4 and 8. With the new row there are 11, in pages of 4, 4 and 3, so the queries stay the
  // same. Stepping by 10000 would miss six rows.
  const std::vector<std::string> capped = {R"({"limit":10000,"offset":0})", R"({"limit":10000,"offset":4})",
                                           R"({"limit":10000,"offset":8})"};
  const std::vector<std::string> twoPages = {R"({"limit":10000,"offset":0})", R"({"limit":10000,"offset":10000})"};
  // In the last case 9999 rows make a short page, so one request is enough. The write brings the
  // table to 10000, a full page, and the read after it needs a second request.
  const std::vector<Case> cases = {
      // A server that caps its pages below the size asked for: "count" says
      // more rows are there.
      {10, 4, capped, capped},
      // A full page asks for another, which is empty (or, after the write,
      // holds the new row).
      {10000, 0, twoPages, twoPages},
      {9999, 0, {R"({"limit":10000,"offset":0})"}, twoPages},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    server_.ClearRequests();
    fakebi::FormFixtureOptions options;
    options.taskRows = c.rows;
    options.taskPageCap = c.pageCap;
    // Registering the fixtures again replaces the sub-row routes with ones that serve this case's
    // row count and page cap.
    fakebi::AddFormFixtures(server_, options);
    FormRun r = Run({"add", "fd_tasks", "--parent-row", "p1", "--set", "任务名=新"});
    ASSERT_FALSE(r.error) << r.error.Message();
    // The queries of the reads before the write appear twice, once for the first read and once for
    // the repeat just before the write; those of the check afterwards follow.
    std::vector<std::string> queries = c.queries;
    queries.insert(queries.end(), c.queries.begin(), c.queries.end());
    queries.insert(queries.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(Bodies("POST", kTaskData), queries);
    std::vector<std::string> sent = Bodies("POST", kUpdateParentP1);
    ASSERT_EQ(sent.size(), 1u);
    auto body = support::ParseJson(sent[0]);
    ASSERT_TRUE(body.ok());
    const support::Json& rows = (*body)["data"][0]["value"];
    // The existing rows plus the new one. This must hold before the fixed positions below are used
    // as indexes.
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.rows) + 1);
    EXPECT_EQ(rows[0][0]["rowId"], "g1");
    EXPECT_EQ(rows[static_cast<size_t>(c.rows) - 1][0]["rowId"], "g" + std::to_string(c.rows)) << "the last row read";
    // The new row has no rowId object in front, so its element 0 is already the field 任务名.
    EXPECT_EQ(rows[static_cast<size_t>(c.rows)][0]["value"][0], "新");
  }
}

TEST_F(FormWriteTest, ARowAnotherClientAddsBeforeTheWriteIsWrittenBack) {
  fakebi::FormFixtureOptions options;
  options.otherSubRowAfterReads = 1;  // right after the first read
  fakebi::AddFormFixtures(server_, options);
  FormRun r = Run({"add", "fd_tasks", "--parent-row", "p1", "--set", "任务名=新"});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.out, "✓ 子行已插入 (parentRow: p1)\n");
  std::vector<std::string> sent = Bodies("POST", kUpdateParentP1);
  ASSERT_EQ(sent.size(), 1u);
  auto body = support::ParseJson(sent[0]);
  ASSERT_TRUE(body.ok());
  std::vector<std::string> ids;
  for (const support::Json& row : (*body)["data"][0]["value"]) {
    // An existing row starts with its rowId object, while a new row starts with a field, so the
    // first element tells them apart.
    ids.push_back(row[0].contains("rowId") ? row[0]["rowId"].get<std::string>() : "(new)");
  }
  // other-1 appears only after the first read, so it can be in the body only if the command uses
  // the rows of its second read. It goes before the new row, like the other existing ones.
  EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t3", "t4", "other-1", "(new)"}));
}

TEST_F(FormWriteTest, UpdateSendsOnlyTheGivenFields) {
  // The row id has a space to test escaping, and 30.50 must be sent with its final zero, which a
  // round trip through a double would drop.
  FormRun r = Run({"update", "fm-orders", "r 1", "--data", R"({"金额": 30.50})"});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.out, "✓ 数据已更新 (rowId: r 1)\n");
  // The recorded path is unescaped, so it is matched with a plain space; the escaped form is
  // checked on target below.
  EXPECT_EQ(Bodies("POST", "/survey-engine/api/form/fm-orders/data/r 1/update"),
            (std::vector<std::string>{R"({"data":[{"fdId":"fd_amt","type":"NUMBER","value":[30.50]}]})"}));
  EXPECT_TRUE(DataBodies("fm-orders").empty()) << "the row is not read";
  auto sent = server_.RequestsTo("POST", "/survey-engine/api/form/fm-orders/data/r 1/update");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].target, HasSubstr("/data/r%201/update")) << "the row id is one escaped segment";

  FormRun json = Run({"update", "fm-orders", "r001", "--set", "备注=x", "-f", "json"});
  ASSERT_FALSE(json.error) << json.error.Message();
  EXPECT_EQ(json.out, R"j({"ok":true,"action":"update","rowId":"r001","message":"✓ 数据已更新 (rowId: r001)"})j"
                      "\n");
}

TEST_F(FormWriteTest, DeleteArgumentRules) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // --yes alone selects nothing. With both a row id and --all, the missing confirmation is
  // reported first, and the conflict only once --yes is given. The last two cases put the bad id
  // second, so checking just the first id would not be enough.
  const std::vector<Case> cases = {
      {{"delete", "fm-orders"}, "请指定 rowId 或使用 --all --yes 删除全部"},
      {{"delete", "fm-orders", "--yes"}, "请指定 rowId 或使用 --all --yes 删除全部"},
      {{"delete", "fm-orders", "--all"}, "删除全部数据需要 --yes 确认"},
      {{"delete", "fm-orders", "r001", "--all"}, "删除全部数据需要 --yes 确认"},
      {{"delete", "fm-orders", "r001", "--all", "--yes"}, "--all 与 rowId 参数互斥"},
      {{"delete", "fm-orders", "r001", "r#2"}, "rowId 包含非法字符: r#2"},
      {{"delete", "fm-orders", "r001", ".."}, "无效的资源 ID: \"..\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    FormRun r = Run(c.args);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error.Message(), c.message);
    EXPECT_EQ(r.out, "");
  }
  // Nothing clears the log between cases, so zero here holds for the whole table, including the
  // valid r001 listed before a bad id.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(FormWriteTest, DeleteOneSeveralOrAll) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
    std::string body;
    std::string out;
  };
  // The number of ids picks the request: one id is a GET with the id in the path, several are one
  // POST with a JSON array, and --all posts a null filter. For r001, r002 and r999 the server
  // counts 2, and that is printed instead of 3.
  const std::vector<Case> cases = {
      {{"delete", "fm-orders", "r001", "--yes"},
       "GET",
       "/survey-engine/api/form/fm-orders/data/r001/remove",
       "",
       "✓ 已删除 1 行 (rowId: r001)\n"},
      {{"delete", "fm-orders", "r001", "-f", "json"},
       "GET",
       "/survey-engine/api/form/fm-orders/data/r001/remove",
       "",
       R"j({"ok":true,"action":"delete","rowId":"r001","count":1,"message":"✓ 已删除 1 行 (rowId: r001)"})j"
       "\n"},
      // The server's own count when it gives one, else the ids asked for.
      {{"delete", "fm-orders", "r001", "r002", "r999"},
       "POST",
       "/survey-engine/api/form/fm-orders/data/remove",
       R"(["r001","r002","r999"])",
       "✓ 已删除 2 行\n"},
      {{"delete", "fm-visits", "v1", "v2", "v3"},
       "POST",
       "/survey-engine/api/form/fm-visits/data/remove",
       R"(["v1","v2","v3"])",
       "✓ 已删除 3 行\n"},
      {{"delete", "fm-orders", "--all", "--yes", "-f", "json"},
       "POST",
       "/survey-engine/api/form/fm-orders/data/remove-all",
       R"({"filter":null})",
       R"({"ok":true,"action":"delete","count":42,"message":"✓ 已删除 42 行"})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    server_.ClearRequests();
    FormRun r = Run(c.args);
    ASSERT_FALSE(r.error) << r.error.Message();
    EXPECT_EQ(r.out, c.out);
    // Several ids must go out as one batch, not as one request per row.
    EXPECT_EQ(Writes(), 1u);
    // For the GET the expected body is empty, so this still checks that exactly one such request
    // was made.
    EXPECT_EQ(Bodies(c.method, c.path), (std::vector<std::string>{c.body}));
  }

  FormRun missing = Run({"delete", "fm-none", "r1"});
  ASSERT_TRUE(missing.error);
  // A refusal inside the envelope is reported without the operation prefix that the next test
  // expects for failed requests.
  EXPECT_EQ(missing.error.Message(), "API 错误 (code=404): 表单不存在");
}

TEST_F(FormWriteTest, AFailedWriteNamesWhatFailed) {
  struct Case {
    std::string method;
    std::string route;
    std::vector<std::string> args;
    std::string prefix;
  };
  // The update route fails in two cases with different prefixes, so the wording must follow the
  // command and not the path. For the sub-row insert, a failing read and a failing write are also
  // told apart.
  const std::vector<Case> cases = {
      {"POST", "/survey-engine/api/form/{fmId}/data/add", {"add", "fm-orders", "--set", "金额=1"}, "插入数据失败: "},
      {"POST",
       "/survey-engine/api/form/{fmId}/data/{rowId}/update",
       {"update", "fm-orders", "r001", "--set", "金额=1"},
       "更新数据失败: "},
      {"POST",
       "/survey-engine/api/form/{fmId}/data/{rowId}/update",
       {"add", "fd_tasks", "--parent-row", "p1", "--set", "任务名=a"},
       "插入子行失败: "},
      {"POST",
       "/survey-engine/api/form/{fmId}/data",
       {"add", "fd_tasks", "--parent-row", "p1", "--set", "任务名=a"},
       "查询现有子行失败: "},
      {"GET", "/survey-engine/api/form/{fmId}/data/{rowId}/remove", {"delete", "fm-orders", "r001"}, "删除数据失败: "},
      {"POST",
       "/survey-engine/api/form/{fmId}/data/remove",
       {"delete", "fm-orders", "r001", "r002"},
       "批量删除数据失败: "},
      {"POST",
       "/survey-engine/api/form/{fmId}/data/remove-all",
       {"delete", "fm-orders", "--all", "--yes"},
       "删除全部数据失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    fakebi::AddFormFixtures(server_);  // later routes win: this undoes the last case's failure
    // This must come after the fixtures are registered; the other way round, their route would win
    // and the command would succeed.
    server_.Route(c.method, c.route, fakebi::ErrorBody(500, 500, "内部错误"));
    FormRun r = Run(c.args);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error.Message().substr(0, c.prefix.size()), c.prefix) << r.error.Message();
    EXPECT_THAT(r.error.Message(), HasSubstr("内部错误"));
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace tessvar::commands::form
