// `etl preview <etl_id> <node_id>`: the output rows of one node of a data
// flow, computed by the server as an asynchronous task that is polled until
// it finishes, fails or runs out of time. Filters and a sort order travel as
// temporary nodes appended behind the chosen node; the stored flow is never
// written. An interrupt or the time limit cancels the server task.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/common/context.h"
#include "filter/filter.h"
#include "render/tabular.h"
#include "support/context.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::commands::etl {

std::unique_ptr<cli::Command> makeETLPreviewCmd(const Context& ctx);

// GET "/api/etl/<id>" (the id one escaped path segment); the "response"
// member when it is an object, else the decoded answer.
support::Result<support::Json> fetchETLDefinition(const Context& ctx, std::string_view etlID);

// The temporary nodes; `nanos` makes their ids ("__tessvar_filter_<nanos>").
support::Json buildETLFilterNode(std::string_view nodeID, const std::vector<filter::FilterCondition>& conditions,
                                 std::string_view combineType, int64_t nanos);
support::Json buildETLSortNode(std::string_view follow, std::string_view sortAsc, std::string_view sortDesc,
                               int64_t nanos);

// POST "/api/etl/preview-async"; the task id ("existingTaskId" first).
support::Result<std::string> submitETLPreview(const Context& ctx, const support::Json& body);
// GET "/api/task/<task id>".
support::Result<support::Json> fetchTaskStatus(const Context& ctx, std::string_view taskID);
// The task's "result" object, also inside a JSON text; none otherwise.
std::optional<support::Json> extractTaskResult(const support::Json& task);
// The cancellation's own time limit: a server that never answers it keeps
// an interrupted or timed-out preview no longer than this.
inline constexpr std::chrono::seconds kETLCancelTimeout{10};

// POST "/api/task/<task id>/cancel" within kETLCancelTimeout; reports the
// outcome on `err`.
void cancelETLTask(const Context& ctx, std::string_view taskID, std::ostream& err);

// What the poller waits with and asks through, so that its schedule can be
// followed without real time passing.
struct taskPollHooks {
  std::function<support::Result<support::Json>(std::string_view taskID)> fetchStatus;
  std::function<void(std::chrono::milliseconds)> sleep;
};
// Asks at once, then after pauses of 1, 1.5, 2.25, 3.375 and then 5 s. The
// deadline is looked at before each request (an expired deadline ends the
// poll with support::ErrDeadlineExceeded()); a pause is never cut short.
support::Result<support::Json> pollTaskResult(const support::Context& deadline, std::string_view taskID,
                                              const taskPollHooks& hooks);

// "950ms", "12.3s", "2m5s"; rounded to the printed precision first, so
// that 59.96 s reads "1m0s".
std::string formatDuration(std::chrono::nanoseconds d);

// The result table with "etlId", "nodeId" and "行数" in its summary.
render::TabularData buildETLPreviewTabular(const support::Json& result, std::string_view etlID,
                                           std::string_view nodeID);

// Watches for the console interrupt from its start to its destruction. On
// the first interrupt `onInterrupt` runs on the watcher's own thread (it is
// meant to end the process); a second one ends the process at once with
// exit code 130, as does one that comes after the handler claimed the end
// of the command. Destruction first restores the previous disposition of
// the signal, then releases and joins the watcher.
class interruptWatcher {
 public:
  static support::Result<std::unique_ptr<interruptWatcher>> Start(std::function<void()> onInterrupt);
  // Claims the rest of the command for the handler (printing its result or
  // its error); false when an interrupt came first, whose road then ends
  // the process.
  bool ClaimEnd();
  ~interruptWatcher();
  interruptWatcher(const interruptWatcher&) = delete;
  interruptWatcher& operator=(const interruptWatcher&) = delete;

  struct State;

 private:
  explicit interruptWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tessvar::commands::etl
