// The task group (running, history, get, detail): a look into the server's
// task runs, one request per command, the answer printed as JSON.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/contract.h"
#include "cmdcore/provider.h"
#include "cmdcore/runtime.h"
#include "support/error.h"

namespace tessvar::cmdcore::task {

// Builds the "task" command group. Its handlers obtain their runtime from
// `provider` when they run.
std::unique_ptr<cli::Command> NewTaskCmd(Provider provider);

// The endpoints the group may call; all of them are reads.
const Contract& taskContract();

// The filters of `task history`, as typed.
struct taskHistoryFilters {
  std::string objectNameLike;
  std::string userNameLike;
  std::string taskTypes;
  std::string status;
  std::string startTime;
  std::string endTime;
};

// The pieces of a comma-separated text, each trimmed, empty ones dropped.
std::vector<std::string> parseCSVList(std::string_view text);

// The history request body: compact JSON with only the filters whose
// trimmed text is not empty; "{}" without any.
std::string buildTaskHistoryBody(const taskHistoryFilters& filters);

// The handlers, each over a runtime that already carries the task contract.
support::Error runTaskRunning(const Runtime& rt);
support::Error runTaskHistory(const Runtime& rt, const taskHistoryFilters& filters);
support::Error runTaskGet(const Runtime& rt, std::string_view taskID);
support::Error runTaskDetail(const Runtime& rt, std::string_view taskID, int offset, int limit);

// The checks of `task detail` that come before anything is read.
support::Error validateTaskDetailPaging(int offset, int limit);

}  // namespace tessvar::cmdcore::task
