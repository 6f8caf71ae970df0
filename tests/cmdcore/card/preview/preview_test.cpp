// The preview driver's pieces: summaries, truncation, transforms, output
// destinations, card get hints, and the driver over an in-process server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cmdcore/card/card.h"
#include "cmdcore/card/get.h"
#include "cmdcore/card/preview/preview.h"
#include "cmdcore/card/shared/filterkey.h"
#include "cmdcore/fake_transport.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar::cmdcore::card {
namespace {

using support::Json;
using testing::Call;
using testing::FakeTransport;
using ::testing::HasSubstr;
using testing::ParseJsonOrFail;
using ::testing::StartsWith;

// Two column filters count as the same target when their keys match, so the key has to hide the
// date part. The suffix is cut from the field id only if it belongs to the filter's own
// granularity: f_month with MONTH gives fd:f, while f_day with MONTH stays fd:f_day.
TEST(ColumnFilterTarget, FieldIdWithoutGranularitySuffixElseName) {
  struct Case {
    const char* filter;
    const char* key;
  };
  // The granularity matches in either case, and one without a known suffix, such as DECADE, cuts
  // nothing. An id has to be a non-empty string: both "" and the number 3 fall back to the name.
  // With no usable name either, or with a value that is no object, the key is empty.
  const Case cases[] = {
      {R"({"fdId":"f_month","granularity":"MONTH","name":"日期"})", "fd:f"},
      {R"({"fdId":"f_month","granularity":"month"})", "fd:f"},
      {R"({"fdId":"f_month","name":"x"})", "fd:f_month"},
      {R"({"fdId":"f_day","granularity":"MONTH"})", "fd:f_day"},
      {R"({"fdId":"f_x","granularity":"DECADE"})", "fd:f_x"},
      {R"({"fdId":"","name":"城市"})", "name:城市"},
      {R"({"fdId":3,"name":"城市"})", "name:城市"},
      {R"({"name":""})", ""},
      {R"("text")", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(columnFilterTarget(ParseJsonOrFail(c.filter)), c.key) << c.filter;
  // With no granularity to compare, the id's ending alone decides. It has to be in lower case, so
  // x_Day stays whole, and a long suffix such as _yearbyweek goes in one piece.
  EXPECT_EQ(stripDateGranularitySuffix("x_dayofweek"), "x");
  EXPECT_EQ(stripDateGranularitySuffix("x_day"), "x");
  EXPECT_EQ(stripDateGranularitySuffix("x_yearbyweek"), "x");
  EXPECT_EQ(stripDateGranularitySuffix("x_Day"), "x_Day");
  // The way back from granularity to suffix includes the underscore; an unknown granularity gives
  // an empty string, so appending it changes nothing.
  EXPECT_EQ(dateGranularitySuffix("yearbyweek"), "_yearbyweek");
  EXPECT_EQ(dateGranularitySuffix("DECADE"), "");
}

// Each item reads label, operator, value and, in brackets, its source. The source is looked up by
// the key columnFilterTarget gives; a filter found neither among the explicit targets nor among
// the page sources still reads [--filter], as 空, 非空 and 多 do.
TEST(AppliedFilters, ItemsWithLabelsValuesAndSources) {
  // Together these cover the formatting rules: operators print in upper case, a blank or absent
  // filterType reads as IN, and a parent field name plus granularity replaces the derived field's
  // name. A missing filterValue prints nothing, but a null prints <nil>. The number 1000000 prints
  // as 1e+06, and 42 is dropped.
  std::vector<Json> filters = {
      ParseJsonOrFail(R"({"name":"金额","filterType":"gt","filterValue":["100"],"fdId":"f1"})"),
      ParseJsonOrFail(R"({"name":"d_month","parentFdName":"日期","granularity":"MONTH","filterType":"EQ",)"
                      R"("filterValue":["2024-01"],"fdId":"d_month"})"),
      ParseJsonOrFail(R"({"name":"城市","filterType":"  ","filterValue":"北京"})"),
      ParseJsonOrFail(R"({"name":"空","filterType":"IS_NULL"})"),
      ParseJsonOrFail(R"({"name":"非空","filterType":"NOT_NULL","filterValue":null})"),
      ParseJsonOrFail(R"({"name":"多","filterValue":[1000000,true,null]})"),
      ParseJsonOrFail("42"),
  };
  // The empty name of p1 makes its dpId the label; p2 has no default value and prints <nil>.
  std::vector<Json> params = {ParseJsonOrFail(R"({"dpId":"p1","name":"","defaultValue":"a,b"})"),
                              ParseJsonOrFail(R"({"dpId":"p2","name":"年份"})")};
  cardPageDefaults page;
  // Filter sources are keyed like columnFilterTarget: d_month with MONTH finds fd:d, and 城市 has no
  // fdId and is found by name. Parameter sources use the bare dpId, and runtimeSelectors holds
  // selector titles, which is how 城市选择 gets its extra mark.
  page.filterSources = {{"fd:d", "日期选择"}, {"name:城市", "城市选择"}};
  page.paramSources = {{"p2", "年份选择"}};
  page.runtimeSelectors = {"城市选择"};
  // The fifth argument holds the filter keys the user set, the last one the parameter ids; p1
  // reads [--dynamic-param] because it is in the latter.
  std::string s = describeAppliedFilters(filters, params, true, true, {"fd:f1"}, page, {"p1"});
  EXPECT_EQ(s,
            "金额 GT 100 [--filter]; 日期(month) EQ 2024-01 [页面默认·日期选择]; "
            "城市 IN 北京 [页面默认·城市选择·运行态求值]; 空 IS_NULL [--filter]; 非空 NOT_NULL <nil> [--filter]; 多 IN "
            "1e+06,true,<nil> [--filter]; "
            "p1=a,b [--dynamic-param]; 年份=<nil> [页面默认·年份选择]");

  // An explicit target wins over a page source for the same key.
  EXPECT_EQ(describeAppliedFilters({filters[1]}, {}, true, true, {"fd:d"}, page, {}),
            "日期(month) EQ 2024-01 [--filter]");
}

// With no item to show, the two flags choose the wording: true and true say that the page was
// checked, false and true add the hint to --with-default-filters, and false twice leaves the bare
// 无.
TEST(AppliedFilters, NothingAppliedDependsOnTheCase) {
  cardPageDefaults none;
  EXPECT_EQ(describeAppliedFilters({}, {}, true, true, {}, none, {}), "无（已检查页面筛选器，无关联默认条件）");
  EXPECT_EQ(describeAppliedFilters({}, {}, false, true, {}, none, {}),
            "无（未应用页面筛选器默认值；需与页面一致时加 --with-default-filters）");
  EXPECT_EQ(describeAppliedFilters({}, {}, false, false, {}, none, {}), "无");
  EXPECT_EQ(describeAppliedFilters({ParseJsonOrFail("[1]")}, {}, false, false, {}, none, {}), "无")
      << "filters that are no objects give no item";
}

// The card type decides where the signs of truncation are read: selector types at the top level,
// the others inside chartMain. A sign in the other type's place is ignored, as the CHART row with
// exceedLimit shows.
TEST(CardTruncation, SelectorAndChartReplies) {
  struct Case {
    const char* type;
    const char* reply;
    bool truncated;
  };
  // A count above the limit means truncation only if both are numbers and the limit is not 0: 11
  // against 10 is cut, "11" against 10 is not, and 10 against 10 is complete. hasMoreData has to
  // be the boolean true; "yes" does not count.
  const Case cases[] = {
      {"SELECTOR", R"({"exceedLimit":true})", true},
      {"TREE_SELECTOR", R"({"count":11,"limit":10})", true},
      {"SELECTOR", R"({"count":11,"limit":0})", false},
      {"SELECTOR", R"({"count":"11","limit":10})", false},
      {"SELECTOR", R"({"chartMain":{"hasMoreData":true}})", false},
      {"CHART", R"({"chartMain":{"hasMoreData":true}})", true},
      {"CHART", R"({"chartMain":{"count":20,"limit":10}})", true},
      {"CHART", R"({"chartMain":{"count":10,"limit":10,"hasMoreData":false}})", false},
      {"CHART", R"({"exceedLimit":true})", false},
      {"PIVOT", R"({"chartMain":{"hasMoreData":"yes"}})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(cardDataTruncated(c.type, ParseJsonOrFail(c.reply)), c.truncated) << c.reply;
  EXPECT_EQ(buildTruncatedSortError(20000),
            "排序需要基于完整返回数据执行，但当前卡片数据超过本次取数上限 20000 行；排序取数下限为 10000 行，"
            "请传入更大的 --limit 后重试，或移除排序参数");
  // A limit of 0 means that none was sent, so the message names the server's default in place of a
  // number.
  EXPECT_THAT(buildTruncatedSortError(0), HasSubstr("超过本次取数上限 服务端默认上限；"));
}

// The stamp comes from the runtime and not from the clock at the time of the call, which lets the
// test expect exact names.
TEST(OutputPath, ExtensionByFormatAndSafeId) {
  Runtime rt;
  rt.InvocationStamp = "20240515_093000";
  EXPECT_EQ(defaultCardPreviewOutputPath(rt, "c1", "csv"), "card_c1_20240515_093000.csv");
  // A slash left in the id would turn the file name into a path through other directories; slash,
  // backslash and colon each become an underscore.
  EXPECT_EQ(defaultCardPreviewOutputPath(rt, "a/b\\c:d", "json"), "card_a_b_c_d_20240515_093000.json");
  EXPECT_EQ(defaultCardPreviewOutputPath(rt, "c1", "excel"), "card_c1_20240515_093000.xls");
  // Formats without an extension of their own, here auto and table, end in txt.
  EXPECT_EQ(defaultCardPreviewOutputPath(rt, "c1", "auto"), "card_c1_20240515_093000.txt");
  EXPECT_EQ(defaultCardPreviewOutputPath(rt, "c1", "table"), "card_c1_20240515_093000.txt");
}

// Both checks go by the error's text, so a change in how that text is built can switch a hint off.
TEST(CardGetHints, WhichErrorsGetWhichHint) {
  EXPECT_TRUE(isCardGetNotFoundFromBackend("API 404: 找不到相关卡片"));
  // The status is found in upper or lower case, as JSON or as key=value, but a space after the
  // JSON colon already defeats the match.
  EXPECT_TRUE(isCardGetNotFoundFromBackend(R"({"STATUS":1002})"));
  EXPECT_TRUE(isCardGetNotFoundFromBackend("x Status=1002 y"));
  EXPECT_FALSE(isCardGetNotFoundFromBackend(R"({"status": 1002})"));
  EXPECT_FALSE(isCardGetNotFoundFromBackend("status=1003"));

  // Two marks are needed together: a 500 status and a sign of a null value. A plain 500, such as
  // the one for the database, gets no hint.
  EXPECT_TRUE(isCardGetServerCompatibilityError("API 500 (GET /api/card/c): NullPointerException"));
  EXPECT_TRUE(isCardGetServerCompatibilityError("HTTP 500: None.get"));
  EXPECT_TRUE(isCardGetServerCompatibilityError("500 Internal Server Error: null pointer"));
  EXPECT_FALSE(isCardGetServerCompatibilityError("api 500: nullpointer")) << "the status marker is case-sensitive";
  EXPECT_FALSE(isCardGetServerCompatibilityError("API 500: database down"));

  // This text satisfies both checks, so the result shows which one formatCardGetError asks first.
  support::Error cause = support::NewError("API 500 Internal Server Error: 找不到相关卡片 NullPointerException");
  support::Error both = formatCardGetError("c7", cause);
  EXPECT_THAT(both.Message(), HasSubstr("返回“找不到相关卡片”")) << "the first hint wins";
  // The cause stays in the chain behind the longer message, so callers can still test for it.
  EXPECT_TRUE(support::Is(both, cause));

  support::Error npe = formatCardGetError("c7", support::NewError("API 500: NullPointerException"));
  EXPECT_EQ(npe.Message(),
            "获取卡片信息失败: API 500: NullPointerException\n\n提示: 后端 GET /api/card/c7 返回 500，常见于 "
            "DATA/CHART 卡片元数据接口兼容性问题；这不一定表示 quellis publish 失败。可先用 `tessvar card preview "
            "c7` 验证数据，或用 `tessvar page get <pageId>` / `quellis screenshot <pageId>` 验证页面渲染");
  EXPECT_EQ(formatCardGetError("c7", support::NewError("API 503")).Message(), "获取卡片信息失败: API 503");
}

// The card group over an in-process server, run like the command line does.
class CardDriver : public ::testing::Test {
 protected:
  // The fixture keeps a reference of its own, so Run can hand the transport to the runtime and a
  // test can read calls() afterwards. Call it before Run.
  std::shared_ptr<FakeTransport> Serve(FakeTransport::Handler h) {
    transport_ = std::make_shared<FakeTransport>(std::move(h));
    return transport_;
  }

  // Each run builds a new command group and empties both buffers, so flags and output don't carry
  // over. The transport is kept, and its calls add up over several runs. The returned error is
  // false on success.
  support::Error Run(std::vector<std::string> args, const std::string& format = "auto", bool verbose = false,
                     bool raw = false) {
    out_.str("");
    err_.str("");
    // This factory stands in for the handling of global options: format, verbose and raw are set
    // directly, so args hold just the subcommand and its own flags.
    auto group = NewCardCmd([=, this](cli::Command&) -> support::Result<std::shared_ptr<Runtime>> {
      auto rt = std::make_shared<Runtime>();
      rt->T = transport_;
      rt->Out = &out_;
      rt->Err = &err_;
      rt->Format = format;
      rt->Verbose = verbose;
      rt->Raw = raw;
      return rt;
    });
    group->SetOut(&out_);
    group->SetErr(&err_);
    // Usage text after a failed run would end up in the streams that tests compare with exact
    // strings.
    group->SetSilenceUsage(true);
    group->SetArgs(std::move(args));
    return group->Execute().err;
  }

  std::shared_ptr<FakeTransport> transport_;
  std::ostringstream out_, err_;
};

TEST_F(CardDriver, OtherCardTypesUseTheChartEndpointWithoutRowItems) {
  auto t = Serve([](const Call& c) -> support::Result<std::string> {
    if (c.method == "GET") return std::string(R"({"cdType":"PIVOT"})");
    return std::string(
        R"({"chartMain":{"column":{"values":[[{"title":"v"}]]},"data":[[{"v":1}],[{"v":2}]],"count":2}})");
  });
  ASSERT_FALSE(Run({"preview", "x1"}, "table"));
  // Stops the test before calls()[1] is read from too short a list. The first call is the metadata
  // read, the second the data request.
  ASSERT_EQ(t->calls().size(), 2u);
  EXPECT_EQ(t->calls()[1].path, "/api/card/x1/data");
  EXPECT_THAT(out_.str(), HasSubstr("筛选"));
  EXPECT_THAT(out_.str(), HasSubstr("无"));
  // For this type the summary has neither a row item nor the hint to --with-default-filters, so 无
  // stands alone.
  EXPECT_THAT(out_.str(), ::testing::Not(HasSubstr("展示行")));
  EXPECT_THAT(out_.str(), ::testing::Not(HasSubstr("需与页面一致")));
}

// A failed metadata read does not end the preview: the card is taken for a CHART and its data is
// requested. The cause would be lost without verbose, since the quiet run leaves the error stream
// empty.
TEST_F(CardDriver, FailedMetadataPreviewsAsChartAndWarnsWhenVerbose) {
  auto t = Serve([](const Call& c) -> support::Result<std::string> {
    if (c.method == "GET") return support::NewError("API 500 boom");
    return std::string(R"({"chartMain":{"column":{"values":[[{"title":"v"}]]},"data":[[{"v":5}]],"count":1}})");
  });
  ASSERT_FALSE(Run({"preview", "c1"}, "csv"));
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(out_.str(), "v\n5\n");
  ASSERT_FALSE(Run({"preview", "c1"}, "csv", true));
  EXPECT_EQ(err_.str(), "检测卡片类型失败: API 500 boom，默认使用 CHART\n");
}

TEST_F(CardDriver, ReplyThatIsNoObjectIsPrintedAsItCame) {
  Serve([](const Call& c) -> support::Result<std::string> {
    if (c.method == "GET") return std::string(R"({"cdType":"CHART"})");
    // This is valid JSON but a string, so there are no columns to lay out; its content is printed
    // without the quotes, with a line end added.
    return std::string(R"("plain text")");
  });
  ASSERT_FALSE(Run({"preview", "c1", "--limit", "0"}));
  EXPECT_EQ(out_.str(), "plain text\n");
  EXPECT_EQ(transport_->calls()[1].body, R"({"view":"GRID"})") << "--limit 0 sends neither offset nor limit";
}

TEST_F(CardDriver, AmbiguousColumnStopsBeforeOutput) {
  Serve([](const Call& c) -> support::Result<std::string> {
    if (c.method == "GET") return std::string(R"({"cdType":"CHART"})");
    return std::string(
        R"({"chartMain":{"column":{"values":[[{"title":"2023"},{"title":"销售额"}],[{"title":"2024"},{"title":"销售额"}]]},)"
        R"("data":[[{"v":1},{"v":2}]],"count":1}})");
  });
  support::Error err = Run({"preview", "c1", "--columns", "销售额"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "列名 \"销售额\" 存在歧义，请使用完整路径：2023 > 销售额, 2024 > 销售额");
  EXPECT_EQ(out_.str(), "");
  // The second column is chosen, so the value 2 is printed and 1 is not.
  ASSERT_FALSE(Run({"preview", "c1", "--columns", "2024 > 销售额", "-o", "-"}));
  EXPECT_EQ(out_.str(), "2024 > 销售额\n2\n");
}

// The text is part of the metadata, so one request is enough, and --limit is accepted without
// leading to a data read.
TEST_F(CardDriver, TextCardsGoToTheTextPreview) {
  Serve([](const Call& c) -> support::Result<std::string> {
    if (c.method == "GET") return std::string(R"({"cdType":"TEXT","content":{"text":"你好"}})");
    // A stray data request would get this error and fail the run.
    return support::NewError("no data request expected");
  });
  ASSERT_FALSE(Run({"preview", "t1", "--limit", "5"}));
  EXPECT_EQ(out_.str(), "--- TEXT card: t1 ---\n\n你好\n");
  EXPECT_EQ(transport_->calls().size(), 1u);
}

TEST_F(CardDriver, CardGetReadsWrappedBareAndQuotedReplies) {
  std::string body;
  // The handler holds body by reference, so each assignment below changes the reply of the next
  // run.
  Serve([&](const Call& c) -> support::Result<std::string> {
    EXPECT_EQ(c.path, "/api/card/c1");
    return body;
  });
  body = R"({"response":{"cdId":"c1","name":"销售","cdType":"CHART"}})";
  ASSERT_FALSE(Run({"get", "c1"}, "json"));
  std::string wrapped = out_.str();
  EXPECT_THAT(wrapped, StartsWith("# Card: 销售"));
  body = R"({"cdId":"c1","name":"销售","cdType":"CHART"})";
  ASSERT_FALSE(Run({"get", "c1"}));
  EXPECT_EQ(out_.str(), wrapped) << "a bare card reads like a wrapped one";
  // Here the card is JSON text inside a JSON string; the raw output is that inner text with its
  // escapes resolved.
  body = R"("{\"cdId\":\"c1\",\"name\":\"销售\"}")";
  ASSERT_FALSE(Run({"get", "c1"}, "auto", false, true));
  EXPECT_EQ(out_.str(), "{\"cdId\":\"c1\",\"name\":\"销售\"}\n") << "--raw prints a JSON string's content";
  body = "<html>oops</html>";
  ASSERT_FALSE(Run({"get", "c1"}));
  EXPECT_EQ(out_.str(), "<html>oops</html>\n") << "an undecodable reply is printed as it came";
}

// The order of checks is what counts: metadata first, then the refusal by card type, then the page
// id, all before the page is read.
TEST_F(CardDriver, PageDefaultsAreRefusedAfterTheTypeChecksAndBadPageIDsBeforeAnyPageRead) {
  Serve([](const Call& c) -> support::Result<std::string> {
    if (c.path == "/api/card/cx") {
      return std::string(
          R"({"cdType":"CUSTOM","content":{"subType":"COMPLEX_REPORT","props":{"version":"COMPLEX_REPORT_PRO"}}})");
    }
    if (c.path == "/api/card/c1") return std::string(R"({"cdType":"CHART"})");
    // A page or data request would end in this message and not in the expected one.
    return support::NewError("no request expected");
  });
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The plain chart passes the type check and fails on its page id; the report card is refused
  // although no page id was given.
  const Case cases[] = {
      {{"preview", "c1", "--with-default-filters", "--page-id", ".."}, "无效的资源 ID: \"..\""},
      {{"preview", "cx", "--with-default-filters"}, "复杂报表 Pro 首版暂不支持 --with-default-filters"},
  };
  for (const Case& c : cases) {
    support::Error err = Run(c.args);
    ASSERT_TRUE(err) << c.message;
    EXPECT_EQ(err.Message(), c.message);
  }
  // The transport is shared by both runs, so the two calls are one for each case.
  EXPECT_EQ(transport_->calls().size(), 2u) << "one metadata read per run, nothing else";
}

TEST_F(CardDriver, FileWriteFailureReportsNothingOnOutput) {
  testutil::TempDir dir;
  Serve([](const Call& c) -> support::Result<std::string> {
    if (c.method == "GET") return std::string(R"({"cdType":"CHART"})");
    return std::string(R"({"chartMain":{"column":{"values":[[{"title":"v"}]]},"data":[[{"v":5}]],"count":1}})");
  });
  // The parent directory does not exist and is not created, so the write fails after the data was
  // read. The success report must not appear then.
  support::Error err = Run({"preview", "c1", "-o", dir.Join("missing/out.csv")});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), StartsWith("写入输出文件失败: "));
  EXPECT_EQ(out_.str(), "");

  // With a file as destination, standard output gets the report: row count, filter summary and
  // table structure. The column has no type in the reply, so a dash is shown.
  ASSERT_FALSE(Run({"preview", "c1", "-o", dir.Join("out.txt"), "--columns", "v"}, "auto"));
  EXPECT_EQ(out_.str(), "已写入 1 行到 " + dir.Join("out.txt") + "\n筛选: " +
                            "无（未应用页面筛选器默认值；需与页面一致时加 --with-default-filters）\n表结构:\n- v: -\n");
}

}  // namespace
}  // namespace tessvar::cmdcore::card
