// The shared fake transport behaves as command-core tests rely on.
#include "cmdcore/fake_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace tessvar::cmdcore::testing {
namespace {

TEST(FakeTransportTest, TableThenHandlerThen404) {
  auto t = std::make_shared<FakeTransport>([](const Call& c) -> support::Result<std::string> {
    if (c.path == "/h") return std::string("from handler");
    return support::MakeError<StatusError>(404, "API 404 Not Found (" + c.method + " " + c.path + ")", 0);
  });
  t->answer("GET /a?x=1", "A");
  t->answerStatus("POST /b", 500, "boom", 7);
  t->answer("GET /never", "unused");

  EXPECT_EQ(*t->Do("GET", "/a?x=1", "", {}), "A");
  auto b = t->DoParallelSafe("POST", "/b", "{}", {});
  ASSERT_FALSE(b.ok());
  const StatusError* se = support::As<StatusError>(b.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Code, 500);
  EXPECT_EQ(se->BusinessStatus, 7);
  EXPECT_EQ(*t->Do("GET", "/h", "", {}), "from handler");
  EXPECT_FALSE(t->Do("GET", "/a", "", {}).ok()) << "the query is part of the key";

  std::vector<Call> calls = t->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(calls[1].parallelSafe);
  EXPECT_EQ(calls[1].body, "{}");
  EXPECT_THAT(t->unusedAnswers(), ::testing::ElementsAre("GET /never"));
}

TEST(FakeTransportTest, CallsFromManyThreadsAreAllLogged) {
  FakeRuntime fr;
  fr.transport->answer("GET /x", "ok");
  Runtime rt = fr.runtime();
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&rt] {
      for (int j = 0; j < 50; ++j) EXPECT_EQ(*rt.Do("GET", "/x", ""), "ok");
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(fr.transport->calls().size(), 400u);
  fr.transport->expectAllAnswersUsed();
}

}  // namespace
}  // namespace tessvar::cmdcore::testing
