/*
 * Builds the task command group and runs its requests. The provider is wrapped with the contract
 * once for the whole group; each handler calls it at run time and passes the runtime to a run
 * function. Those functions only prepare the method, path and body, while fetchAndPrint sends the
 * request, prints the answer and adds the command's failure message. Flag values live in shared
 * records, because they are filled in after the builder has returned.
 */
#include "cmdcore/task/task.h"

#include "support/encoding.h"
#include "support/json.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::task {

namespace {

using support::Error;

// Wraps the provider's runtime in the task contract.
Provider taskProvider(Provider provider) {
  return [provider](cli::Command& cmd) -> support::Result<std::shared_ptr<Runtime>> {
    auto base = provider(cmd);
    if (!base.ok()) return base.error();
    // A new Runtime is made for each call, so the one the provider returned keeps its own
    // transport.
    return std::make_shared<Runtime>((*base)->WithContract(taskContract()));
  };
}

// One request through the runtime's transport, printed on success and
// wrapped in the command's own message on failure.
Error fetchAndPrint(const Runtime& rt, std::string_view method, const support::Result<std::string>& path,
                    std::string_view body, const char* failure) {
  // The path arrives as a Result so that an unusable id gets the same failure message as a failed
  // request, and nothing is sent.
  if (!path.ok()) return support::WrapPrefix(path.error(), failure);
  auto answer = rt.T->Do(method, *path, body, {});
  if (!answer.ok()) return support::WrapPrefix(answer.error(), failure);
  return rt.printAPIJSON(*answer);
}

// "/api/task/" + prefix + the id as one segment + suffix.
support::Result<std::string> taskPath(std::string_view prefix, std::string_view taskID, std::string_view suffix) {
  // Only the id is converted; prefix and suffix are appended as given and must already be valid
  // path text. Prefix "orvelle/", segment "42" and suffix "/detail?limit=200&offset=0" give
  // "/api/task/orvelle/42/detail?limit=200&offset=0".
  auto segment = support::PathSegmentID(taskID);
  if (!segment.ok()) return segment.error();
  std::string path = "/api/task/";
  path.append(prefix).append(*segment).append(suffix);
  return path;
}

std::unique_ptr<cli::Command> newTaskRunningCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("running", "查看运行中的任务");
  // Extra arguments are accepted, and the handler ignores them.
  cmd->args = cli::ArbitraryArgs();
  cmd->run = [provider](cli::Command& self, const std::vector<std::string>&) -> Error {
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    return runTaskRunning(**rt);
  };
  return cmd;
}

std::unique_ptr<cli::Command> newTaskHistoryCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("history", "查询任务历史");
  cmd->args = cli::ArbitraryArgs();
  // The flags write through pointers into this record, and the handler's copy of the shared
  // pointer keeps it alive. A plain local would be gone by the time the flags are parsed.
  auto filters = std::make_shared<taskHistoryFilters>();
  cli::FlagSet& f = cmd->Flags();
  f.String(&filters->objectNameLike, "object-name-like", "", "", "按对象名模糊筛选");
  f.String(&filters->userNameLike, "user-name-like", "", "", "按用户名模糊筛选");
  f.String(&filters->taskTypes, "task-types", "", "", "任务类型，多个值用逗号分隔");
  f.String(&filters->status, "status", "", "", "任务状态");
  f.String(&filters->startTime, "start-time", "", "", "开始时间，例如 2026-03-30 10:00:00");
  f.String(&filters->endTime, "end-time", "", "", "结束时间，例如 2026-03-30 12:00:00");
  cmd->run = [provider, filters](cli::Command& self, const std::vector<std::string>&) -> Error {
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    return runTaskHistory(**rt, *filters);
  };
  return cmd;
}

std::unique_ptr<cli::Command> newTaskGetCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("get <task_id>", "获取任务概要信息");
  // The handler reads args[0] without a check and relies on this rule for it.
  cmd->args = cli::ExactArgs(1);
  cmd->run = [provider](cli::Command& self, const std::vector<std::string>& args) -> Error {
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    return runTaskGet(**rt, args[0]);
  };
  return cmd;
}

std::unique_ptr<cli::Command> newTaskDetailCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("detail <task_id>", "获取任务明细记录");
  cmd->args = cli::ExactArgs(1);
  struct Paging {
    int offset = 0;
    int limit = 200;
  };
  // Shared for the same lifetime reason as the history filters: flags write to it, the handler
  // reads it later.
  auto paging = std::make_shared<Paging>();
  cli::FlagSet& f = cmd->Flags();
  // The defaults stand both here and in Paging, so a change has to touch both.
  f.Int(&paging->offset, "offset", "", 0, "分页偏移量");
  f.Int(&paging->limit, "limit", "", 200, "返回条数限制");
  cmd->run = [provider, paging](cli::Command& self, const std::vector<std::string>& args) -> Error {
    // A bad page fails before the configuration is read.
    if (Error err = validateTaskDetailPaging(paging->offset, paging->limit)) return err;
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    return runTaskDetail(**rt, args[0], paging->offset, paging->limit);
  };
  return cmd;
}

}  // namespace

const Contract& taskContract() {
  // Each path a run function builds needs its pattern here, with the id written as {taskId}. A new
  // request must be added to this list as well.
  static const Contract contract{"task",
                                 {
                                     {"GET", "/api/task/running", false},
                                     {"POST", "/api/task/orvelle/history/details", false},
                                     {"GET", "/api/task/{taskId}", false},
                                     {"GET", "/api/task/orvelle/{taskId}/detail", false},
                                 }};
  return contract;
}

std::vector<std::string> parseCSVList(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& piece : support::Split(text, ",")) {
    // `item` may only view into `piece`, so it is copied into `out` before the loop moves on.
    // Order and duplicates are kept: " a, ,b,a" gives "a", "b", "a".
    std::string_view item = support::TrimSpace(piece);
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

std::string buildTaskHistoryBody(const taskHistoryFilters& filters) {
  support::Json body = support::Json::object();
  // The name filters are matched as typed, blanks included; the rest are
  // sent trimmed. Each is sent only when it holds more than blanks.
  auto addUntrimmed = [&body](const char* key, const std::string& value) {
    if (!support::IsBlank(value)) body[key] = value;
  };
  auto addTrimmed = [&body](const char* key, const std::string& value) {
    if (!support::IsBlank(value)) body[key] = support::TrimmedCopy(value);
  };
  addUntrimmed("objectNameLike", filters.objectNameLike);
  addUntrimmed("userNameLike", filters.userNameLike);
  // A value of only commas and blanks gives an empty list, and the key is then left out instead of
  // sent as [].
  std::vector<std::string> types = parseCSVList(filters.taskTypes);
  if (!types.empty()) body["taskTypes"] = types;
  // The `status` filter goes out under the key "taskStatus". Typed as " x ", it is sent as "x",
  // while the same text in objectNameLike keeps its blanks.
  addTrimmed("taskStatus", filters.status);
  addTrimmed("startTime", filters.startTime);
  addTrimmed("endTime", filters.endTime);
  return support::WriteJson(body);
}

Error validateTaskDetailPaging(int offset, int limit) {
  // Offset 0 is the first page and passes, but limit 0 is refused. There is no upper bound on
  // either.
  if (offset < 0) return support::NewError("--offset 不能小于 0");
  if (limit <= 0) return support::NewError("--limit 必须大于 0");
  return {};
}

Error runTaskRunning(const Runtime& rt) {
  // The explicit std::string is needed because the parameter is a Result: a bare literal would
  // take two user-defined conversions, which C++ does not do implicitly.
  return fetchAndPrint(rt, "GET", std::string("/api/task/running"), "", "获取运行中任务失败");
}

Error runTaskHistory(const Runtime& rt, const taskHistoryFilters& filters) {
  // The body is a temporary passed as a view; it lives until this call has returned, so
  // fetchAndPrint must not keep the view.
  return fetchAndPrint(rt, "POST", std::string("/api/task/orvelle/history/details"), buildTaskHistoryBody(filters),
                       "查询任务历史失败");
}

Error runTaskGet(const Runtime& rt, std::string_view taskID) {
  return fetchAndPrint(rt, "GET", taskPath("", taskID, ""), "", "获取任务详情失败");
}

Error runTaskDetail(const Runtime& rt, std::string_view taskID, int offset, int limit) {
  // The numbers are not checked here; the handler has to call validateTaskDetailPaging first.
  std::string query = support::EncodeQuery({{"limit", std::to_string(limit)}, {"offset", std::to_string(offset)}});
  return fetchAndPrint(rt, "GET", taskPath("orvelle/", taskID, "/detail?" + query), "", "获取任务明细失败");
}

std::unique_ptr<cli::Command> NewTaskCmd(Provider provider) {
  auto group = cli::NewGroupCommand("task", "任务排查相关操作", "查看运行中任务、任务历史以及任务详情。");
  // Wrapping here, before any subcommand is built, puts all of them under the contract. A
  // subcommand given the bare provider would run without it.
  Provider wrapped = taskProvider(std::move(provider));
  group->AddCommand(newTaskRunningCmd(wrapped));
  group->AddCommand(newTaskHistoryCmd(wrapped));
  group->AddCommand(newTaskGetCmd(wrapped));
  group->AddCommand(newTaskDetailCmd(wrapped));
  return group;
}

}  // namespace tessvar::cmdcore::task
