/*
 * Serves canned answers for a SQL query, a flow definition and an asynchronous preview task, and
 * can hold the task's poll and cancel answers back to play a slow server. The routes and the test
 * share one ServerRunState: handlers read it under its mutex at each request, so a test can swap
 * an answer between runs. Polls and cancels wait on its condition variable and wake each other
 * through its flags. ReleaseHeldAnswers ends these waits early; without it each wait gives up at
 * its time limit.
 */
#include "fakebi/serverruns.h"

#include <algorithm>
#include <chrono>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

namespace {

// A held answer goes at the latest after this, so that a test that forgot
// to release it still ends.
constexpr std::chrono::seconds kHeldAnswerLimit{90};

constexpr const char* kDefinition =
    R"({"code":0,"response":{"name":"订单清洗","version":7,"actions":[)"
    R"({"id":"n-input","type":"INPUT_DATASET","name":"订单","position":{"x":1.5,"y":2}},)"
    R"({"id":"n-filter","type":"FILTER_ROWS","name":"过滤","sources":["n-input"]}]}})";

// Bare result with rows as arrays: TaskAnswer adds the code/response envelope, which kSQLResult
// carries itself.
constexpr const char* kPreviewResult = R"({"columns":[{"name":"name"},{"name":"stars"}],)"
                                       R"("data":[["tessvar",1500000],["orvelle",12.5],["none",null]]})";

constexpr const char* kSQLResult = R"({"code":0,"response":{"columns":[{"name":"城市"},{"name":"金额"}],)"
                                   R"("rows":[{"城市":"上海","金额":12.5},{"城市":"北京","金额":null}],"total":2}})";

}  // namespace

Response TaskAnswer(const std::string& status, const std::string& resultJSON, const std::string& errorMessage) {
  std::string body = R"({"code":0,"response":{"status":")" + status + "\"";
  // Inserted as raw JSON, while the status and the error message go between quotes unescaped, so
  // callers pass text that needs no escaping.
  if (!resultJSON.empty()) body += ",\"result\":" + resultJSON;
  if (!errorMessage.empty()) body += ",\"errorMessage\":\"" + errorMessage + "\"";
  return JSON(body + "}}");
}

std::shared_ptr<ServerRunState> AddServerRunFixtures(Server& server, const Authorizer& authorize) {
  auto st = std::make_shared<ServerRunState>();
  st->sqlMain = JSON(kSQLResult);
  st->sqlFallback = ErrorBody(404, 404, "No static resource api/public-api/data-source/execute-sql-query.");
  st->definition = JSON(kDefinition);
  st->submit = JSON(std::string(R"({"code":0,"response":{"taskId":")") + kRunTaskID + "\"}}");
  st->polls = {TaskAnswer("RUNNING"), TaskAnswer("FINISHED", kPreviewResult)};
  st->cancel = JSON(R"({"code":0,"response":true})");

  auto answer = [st](Response ServerRunState::*member) {
    return [st, member](const Request&) {
      std::lock_guard<std::mutex> lock(st->mu);
      // The return copies the Response while the lock is still held, so a test changing it under
      // `mu` cannot tear it.
      return (*st).*member;
    };
  };
  server.Route("POST", "/api/data-source/execute-sql-query", Guarded(authorize, answer(&ServerRunState::sqlMain)));
  server.Route("POST", "/api/public-api/data-source/execute-sql-query",
               Guarded(authorize, answer(&ServerRunState::sqlFallback)));
  server.Route("GET", std::string("/api/etl/") + kRunETLID, Guarded(authorize, answer(&ServerRunState::definition)));
  server.Route("POST", "/api/etl/preview-async", Guarded(authorize, answer(&ServerRunState::submit)));
  // Counts polls over the server's whole run: putting a new list in `polls` does not start it
  // again from the first answer.
  auto polled = std::make_shared<size_t>(0);
  server.Route("GET", std::string("/api/task/") + kRunTaskID, Guarded(authorize, [st, polled](const Request&) {
                 std::unique_lock<std::mutex> lock(st->mu);
                 if (st->polls.empty()) return ErrorBody(404, 404, "任务不存在");
                 // With two answers, polls 1, 2, 3 read indexes 0, 1, 1.
                 size_t i = std::min(*polled, st->polls.size() - 1);
                 ++*polled;
                 if (st->pollsAwaitCancel && i > 0) {
                   // Waiting gives up the mutex, which lets the cancel route set its flag.
                   st->changed.wait_for(lock, kHeldAnswerLimit, [&] { return st->cancelArrived || st->released; });
                   st->heldPollAnswered = true;
                   st->changed.notify_all();
                 }
                 return st->polls[i];
               }));
  server.Route("POST", std::string("/api/task/") + kRunTaskID + "/cancel", Guarded(authorize, [st](const Request&) {
                 std::unique_lock<std::mutex> lock(st->mu);
                 st->cancelArrived = true;
                 st->changed.notify_all();
                 if (st->holdCancel) {
                   st->changed.wait_for(lock, kHeldAnswerLimit, [&] { return st->released; });
                 } else if (st->pollsAwaitCancel) {
                   st->changed.wait_for(lock, kHeldAnswerLimit, [&] { return st->heldPollAnswered || st->released; });
                   // The poll's flag is set before its answer is sent; this pause gives that
                   // answer a head start.
                   st->changed.wait_for(lock, std::chrono::milliseconds(st->cancelAfterPollMs),
                                        [&] { return st->released; });
                 }
                 return st->cancel;
               }));
  return st;
}

void ReleaseHeldAnswers(ServerRunState& state) {
  std::lock_guard<std::mutex> lock(state.mu);
  // Nothing here resets the flag, so later requests are not held either.
  state.released = true;
  state.changed.notify_all();
}

}  // namespace tessvar::fakebi
