// The shared fake transport behaves as command-core tests rely on.
#include "cmdcore/fake_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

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
  // "GET /never" stays unused: this test reads the list of unused answers.
  t->allowUnusedAnswers();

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

// The test failures `run` reports, caught instead of failing this test.
std::vector<std::string> FailuresOf(const std::function<void()>& run) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    run();
  }
  std::vector<std::string> out;
  for (int i = 0; i < results.size(); ++i) {
    EXPECT_TRUE(results.GetTestPartResult(i).nonfatally_failed()) << "a failure, never an abort";
    out.push_back(results.GetTestPartResult(i).message());
  }
  return out;
}

// The check at destruction: each answer nothing asked for is one failure of
// the running test, and only an explicit opt-out silences it.
TEST(FakeTransportTest, UnusedAnswersFailTheTestWhenTheTransportGoes) {
  using ::testing::ElementsAre;
  using ::testing::HasSubstr;
  using ::testing::IsEmpty;
  EXPECT_THAT(FailuresOf([] {
                FakeRuntime fr;
                fr.transport->answer("GET /used", "u");
                fr.transport->answer("GET /stale", "s");
                fr.transport->answerStatus("POST /stale-error", 500);
                Runtime rt = fr.runtime();
                EXPECT_EQ(*rt.Do("GET", "/used", ""), "u");
              }),
              ElementsAre(HasSubstr("answer never asked for: GET /stale"),
                          HasSubstr("answer never asked for: POST /stale-error")));

  // Replacing an answer before any call leaves only the new one to ask for.
  EXPECT_THAT(FailuresOf([] {
                FakeTransport t;
                t.answer("GET /x", "old");
                t.answer("GET /x", "new");
                EXPECT_EQ(*t.Do("GET", "/x", "", {}), "new");
              }),
              IsEmpty());
  // Calls the handler answers need no table answer; the opt-out keeps an
  // unused one quiet.
  EXPECT_THAT(FailuresOf([] {
                FakeTransport t([](const Call&) { return std::string("h"); });
                t.answer("GET /left", "l");
                t.allowUnusedAnswers();
                EXPECT_EQ(*t.Do("GET", "/other", "", {}), "h");
              }),
              IsEmpty());
}

// A request neither the table nor a handler answers fails the running test,
// naming it, and its caller gets an error that is no server status, so no
// command can take it for a "not found" and go another way.
TEST(FakeTransportTest, ARequestWithoutAnAnswerFailsTheTest) {
  using ::testing::ElementsAre;
  using ::testing::HasSubstr;
  support::Result<std::string> got = std::string();
  support::Result<std::string> gotParallel = std::string();
  EXPECT_THAT(FailuresOf([&] {
                FakeTransport t;
                t.answer("GET /known", "k");
                EXPECT_EQ(*t.Do("GET", "/known", "", {}), "k");
                got = t.Do("GET", "/unknown?x=1", "", {});
                gotParallel = t.DoParallelSafe("POST", "/other", "{}", {});
              }),
              ElementsAre(HasSubstr("request without an answer: GET /unknown?x=1"),
                          HasSubstr("request without an answer: POST /other")));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(support::As<StatusError>(got.error()), nullptr);
  EXPECT_THAT(got.error().Message(), HasSubstr("GET /unknown?x=1"));
  ASSERT_FALSE(gotParallel.ok());
  EXPECT_EQ(support::As<StatusError>(gotParallel.error()), nullptr);
}

}  // namespace
}  // namespace tessvar::cmdcore::testing
