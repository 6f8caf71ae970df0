// Work the server runs for a command: one SQL query over datasets, and the
// asynchronous ETL node preview with its task, both shaped per test.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakebi/ops.h"
#include "fakebi/server.h"

namespace tessvar::fakebi {

inline constexpr const char* kRunETLID = "etl-run";
inline constexpr const char* kRunTaskID = "task-run-1";

// What the routes answer; tests change it between runs (under `mu`).
struct ServerRunState {
  std::mutex mu;
  // POST /api/data-source/execute-sql-query and its older public twin.
  Response sqlMain;
  Response sqlFallback;
  // GET /api/etl/etl-run: the flow definition.
  Response definition;
  // POST /api/etl/preview-async.
  Response submit;
  // GET /api/task/task-run-1: the n-th poll gets the n-th answer, the last one
  // repeats.
  std::vector<Response> polls;
  // POST /api/task/task-run-1/cancel.
  Response cancel;

  // Slow servers, for interrupts that come while a request is under way.
  // `holdCancel`: a cancel gets no answer until ReleaseHeldAnswers (for the
  // command: never).
  bool holdCancel = false;
  // `pollsAwaitCancel`: every poll after the first waits until a cancel has
  // arrived before it answers, and the cancel then answers only
  // `cancelAfterPollMs` after that poll's answer was handed over.
  bool pollsAwaitCancel = false;
  int cancelAfterPollMs = 0;

  // The routes' own bookkeeping for the above (under `mu`).
  std::condition_variable changed;
  bool released = false;
  bool cancelArrived = false;
  bool heldPollAnswered = false;
};

// Lets every held answer go (waiting routes answer at once); call it before
// the server stops.
void ReleaseHeldAnswers(ServerRunState& state);

// A flow "etl-run" (nodes "n-input" and "n-filter", version 7) whose preview
// runs as task "task-run-1": RUNNING at the first poll, then FINISHED with
// two columns and three rows. The SQL route answers a small result; the
// public twin answers 404.
std::shared_ptr<ServerRunState> AddServerRunFixtures(Server& server, const Authorizer& authorize = {});

// A task record: {"status": status} plus "result" (raw JSON, when not empty)
// and "errorMessage" (when not empty).
Response TaskAnswer(const std::string& status, const std::string& resultJSON = "",
                    const std::string& errorMessage = "");

}  // namespace tessvar::fakebi
