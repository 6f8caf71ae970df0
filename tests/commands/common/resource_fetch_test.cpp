// The command layer's tree, search and detail reads against the fake server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_layer_fixture.h"
#include "commands/common/resource_fetch.h"
#include "commands/root.h"
#include "config/config.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "keyring/keyring.h"
#include "testutil/testutil.h"

namespace tessvar::commands {
namespace {

// Answers each read from a canned route, then inspects the last request the server recorded, so
// the returned body and the target or JSON sent are both pinned. The tests share one context per
// fixture, which builds its client on the first read that needs it and keeps it in the run's
// session. A test that needs another profile must therefore replace the session as well as the
// name.
class ResourceFetchTest : public commandtest::CommandLayerTest {
 protected:
  // Made at construction, before SetUp stores the profile; that order works because the
  // configuration is not read until a call asks for the client.
  Context ctx_ = NewContext(globals_.get());
  void SetUp() override {
    CommandLayerTest::SetUp();
    Store("prod", "password", "tok-1");
  }
};

TEST_F(ResourceFetchTest, EachFunctionMakesItsOneCall) {
  server_.Route("GET", "/api/directory/{type}/authorized-tree", fakebi::JSON(R"({"tree":1})"));
  server_.Route("GET", "/api/directory/{type}/search", fakebi::JSON(R"({"search":1})"));
  server_.Route("POST", "/api/global-search", fakebi::JSON(R"({"global":1})"));
  server_.Route("GET", "/api/etl/{id}", fakebi::JSON(R"({"response":{"name":"flow"}})"));

  EXPECT_EQ(*fetchTreeData(ctx_, "ETL"), R"({"tree":1})");
  EXPECT_EQ(server_.Requests().back().target, "/api/directory/ETL/authorized-tree");

  EXPECT_EQ(*fetchSearchData(ctx_, "DATA_SET", "销售", ""), R"({"search":1})");
  // The short form fills in a limit of 500 and an offset of 0. The trailing ampersand keeps a
  // value such as 5000 from matching.
  EXPECT_THAT(server_.Requests().back().target, ::testing::HasSubstr("limit=500&"));
  EXPECT_THAT(server_.Requests().back().target, ::testing::HasSubstr("&offset=0&"));

  EXPECT_EQ(*fetchSearchDataWithPagination(ctx_, "DATA_SET", "k", "d", 7, 14), R"({"search":1})");
  // The type goes out twice, in the path and as dirType, and 7 and 14 pass through unchanged.
  EXPECT_EQ(server_.Requests().back().target,
            "/api/directory/DATA_SET/search?dirId=d&dirType=DATA_SET&limit=7&nameLike=k&offset=14&orderBy=fileType&"
            "permissionType=ALL&resourceOnly=true&searchCategory=ALL");

  EXPECT_EQ(*fetchGlobalSearchData(ctx_, "k", 3, 6), R"({"global":1})");
  EXPECT_EQ(server_.Requests().back().body,
            R"({"isMobile":false,"keyword":"k","limit":3,"offset":6,"resourceType":"ALL"})");

  // SkipLineage leaves the detail read as the last request; its response envelope comes back under
  // data.
  auto detail = fetchDetailData(ctx_, "ETL", "e1", {apiclient::GetDetailOptions{.SkipLineage = true}});
  ASSERT_TRUE(detail.ok()) << detail.error().Message();
  EXPECT_EQ(*detail, R"({"data":{"name":"flow"}})");
  EXPECT_EQ(server_.Requests().back().target, "/api/etl/e1");
}

TEST_F(ResourceFetchTest, ErrorsComeBackUnchanged) {
  server_.Route("GET", "/api/directory/{type}/authorized-tree", fakebi::ErrorBody(403, 1030, "需要个人访问令牌"));
  auto tree = fetchTreeData(ctx_, "ETL");
  ASSERT_FALSE(tree.ok());
  EXPECT_TRUE(apiclient::IsStatusCode(tree.error(), 403));
  EXPECT_TRUE(apiclient::IsBusinessStatus(tree.error(), 1030));

  // A run keeps the client it built first: the unknown profile is the next
  // run's.
  server_.ClearRequests();
  globals_->session = std::make_shared<RunSession>();
  globals_->profile = "nope";
  auto detail = fetchDetailData(ctx_, "PAGE", "p1");
  ASSERT_FALSE(detail.ok());
  EXPECT_EQ(detail.error().Message(), "未找到配置 'nope'，请先执行 auth login");
  // Zero holds only because the record was cleared after the tree read above.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessvar::commands
