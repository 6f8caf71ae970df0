/*
 * Previews the output of one ETL node by submitting a server task and polling it. The run closure
 * of makeETLPreviewCmd drives it all: it loads the definition, appends filter and sort nodes to a
 * copy of the actions, submits, polls and prints. Meanwhile an interruptWatcher turns Ctrl-C into
 * a cancellation on its own thread. The signal handler, that thread and the command share
 * process-wide atomics, and gEnding settles which side finishes the command. Poll results may be
 * shown once ClaimEnd has succeeded.
 */
#include "commands/etl/preview.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <thread>

#include "commands/common/apifetch.h"
#include "commands/common/transforms.h"
#include "render/format.h"
#include "render/progress.h"
#include "support/encoding.h"
#include "support/endpoint.h"
#include "support/files.h"
#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::etl {

using support::Error;
using support::Json;

namespace {

constexpr const char* kPreviewLong =
    "预览 ETL 指定节点的输出数据。\n"
    "\n"
    "ETL 预览是异步操作：发送预览请求后轮询任务状态，直到完成或超时。\n"
    "进程被 Ctrl-C 中断或超时时，会自动取消服务端任务。\n"
    "\n"
    "--filter 会在目标节点后追加一个 FILTER_ROWS 节点，--sort-asc/--sort-desc 会追加一个 SQL_SCRIPT 节点执行 ORDER "
    "BY，不修改原 ETL。\n"
    "--sort-asc 与 --sort-desc 互斥，只能指定一个。\n"
    "\n"
    "示例:\n"
    "  tessvar etl preview <etl_id> <node_id>\n"
    "  tessvar etl preview <etl_id> <node_id> --filter \"name EQ test\"\n"
    "  tessvar etl preview <etl_id> <node_id> --sort-desc stargazerCount";

// timeout is in seconds and bounds the polling, not the fetch of the definition or the submission.
// limit cuts the table after the rows have arrived.
struct ETLPreviewOptions {
  std::vector<std::string> filters;
  std::string combineType = "AND";
  std::string sortAsc;
  std::string sortDesc;
  std::vector<std::string> columns;
  int64_t timeout = 120;
  int64_t limit = 0;
};

// The answer decoded, its "response" member when that is an object.
support::Result<Json> decodeETLAnswer(const support::Result<std::string>& body) {
  if (!body.ok()) return body.error();
  auto obj = unwrapEvalResult(*body);
  if (!obj.ok()) return obj.error();
  return support::unwrapAPIResponse(std::move(*obj));
}

// Wall-clock time, used to give the temporary nodes ids that differ from run to run. Elapsed time
// is measured with steady_clock instead.
int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Json zeroPosition() { return Json{{"x", 0}, {"y", 0}}; }

// What the console interrupt and the handler share while a watcher runs
// (one at a time): the write end of its pipe (-1 when none runs), the
// interrupts seen, and who ends the command.
std::atomic<int> gInterruptPipe{-1};
std::atomic<int> gInterrupts{0};
// The state leaves kEndOpen by compare-and-exchange, so exactly one side can win. It returns to
// kEndOpen when Start prepares the next watcher.
enum : int { kEndOpen, kEndByHandler, kEndByInterrupt };
std::atomic<int> gEnding{kEndOpen};

// Runs in signal context, so it keeps to atomics, write and _exit and leaves the printing and the
// network request to the watcher's thread. errno is saved and restored because the interrupted
// code may be about to read it.
extern "C" void onConsoleInterrupt(int) {
  int saved = errno;
  // A second interrupt, or one that comes when the handler already ends the
  // command (printing the result, or cancelling after the time-out), ends
  // the process at once.
  if (gInterrupts.fetch_add(1) > 0) ::_exit(130);
  int open = kEndOpen;
  if (!gEnding.compare_exchange_strong(open, kEndByInterrupt)) ::_exit(130);
  int fd = gInterruptPipe.load();
  if (fd >= 0) {
    // The value of the byte does not matter; its arrival wakes the poll in State::run. The pipe is
    // non-blocking, so this write cannot hang the handler.
    char b = 1;
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
}

// Resetting to -1 makes a second call harmless and keeps a reused descriptor number from being
// closed by mistake.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// The id is turned into a path segment first, and one that is rejected there ends the call before
// any request is sent.
support::Result<Json> fetchETLDefinition(const Context& ctx, std::string_view etlID) {
  auto id = support::PathSegmentID(etlID);
  if (!id.ok()) return id.error();
  return decodeETLAnswer(fetchAPIDataWithHeaders(ctx, "GET", "/api/etl/" + *id, "", {}));
}

// Builds a node that reads from nodeID through "sources". Its conditions keep the order given, and
// combineType is upper-cased, so "or" is sent as "OR".
Json buildETLFilterNode(std::string_view nodeID, const std::vector<filter::FilterCondition>& conditions,
                        std::string_view combineType, int64_t nanos) {
  Json conds = Json::array();
  for (const filter::FilterCondition& c : conditions) {
    Json cond = {{"name", c.ColumnName}, {"fdType", "STRING"}, {"filterType", c.Operator}};
    // A condition without values is sent with no "filterValue" member at all, not with an empty
    // array.
    if (!c.Values.empty()) {
      Json values = Json::array();
      for (const std::string& v : c.Values) values.push_back(Json{{"v", v}, {"type", "VALUE"}});
      cond["filterValue"] = std::move(values);
    }
    conds.push_back(std::move(cond));
  }
  return Json{{"type", "FILTER_ROWS"},
              {"id", fmt::format("__tessvar_filter_{}", nanos)},
              {"name", "筛选数据行"},
              {"conditions", std::move(conds)},
              {"combineType", support::ToUpper(combineType)},
              {"sources", Json::array({std::string(nodeID)})},
              {"position", zeroPosition()}};
}

// sortAsc decides the direction: when it is empty, sortDesc supplies the column. The caller has to
// make sure that exactly one is set, because with both the descending one is silently dropped.
Json buildETLSortNode(std::string_view follow, std::string_view sortAsc, std::string_view sortDesc, int64_t nanos) {
  const bool asc = !sortAsc.empty();
  std::string column(asc ? sortAsc : sortDesc);
  std::string quoted;
  // A backtick inside a quoted SQL name is written twice, or it would end the name early. The
  // column a`b becomes `a``b` in the ORDER BY clause.
  for (char ch : column) {
    quoted += ch;
    if (ch == '`') quoted += '`';
  }
  return Json{{"type", "SQL_SCRIPT"},
              {"id", fmt::format("__tessvar_sort_{}", nanos)},
              {"name", "排序"},
              {"sql", fmt::format("SELECT * FROM input1 ORDER BY `{}` {}", quoted, asc ? "ASC" : "DESC")},
              {"sqlStatus", "valid"},
              {"sources", Json::array({std::string(follow)})},
              {"position", zeroPosition()},
              {"aliases", Json::object()}};
}

support::Result<std::string> submitETLPreview(const Context& ctx, const Json& body) {
  auto answer = decodeETLAnswer(fetchAPIDataWithHeaders(ctx, "POST", "/api/etl/preview-async", support::WriteJson(body),
                                                        {{"Content-Type", "application/json"}}));
  if (!answer.ok()) return answer.error();
  // The keys are tried in order, and an empty or non-text id counts as absent. With
  // {"existingTaskId": "", "taskId": "t1"} the answer is t1. If neither fits, the error carries
  // the whole answer.
  for (const char* key : {"existingTaskId", "taskId"}) {
    const std::string* id = support::JsonStringMember(*answer, key);
    if (id != nullptr && !id->empty()) return *id;
  }
  return support::NewError("未获取到 taskId: " + support::FormatValue(*answer));
}

support::Result<Json> fetchTaskStatus(const Context& ctx, std::string_view taskID) {
  auto id = support::PathSegmentID(taskID);
  if (!id.ok()) return id.error();
  return decodeETLAnswer(fetchAPIDataWithHeaders(ctx, "GET", "/api/task/" + *id, "", {}));
}

// Returns a copy, so the result does not depend on the task staying alive. A text result is parsed
// and accepted if it holds an object; an array, a number or broken JSON gives none.
std::optional<Json> extractTaskResult(const Json& task) {
  const Json* result = support::JsonMember(task, "result");
  if (result == nullptr) return std::nullopt;
  if (result->is_object()) return *result;
  if (result->is_string() && !result->get<std::string>().empty()) {
    auto parsed = support::ParseJson(result->get<std::string>());
    if (parsed.ok() && parsed->is_object()) return std::move(*parsed);
  }
  return std::nullopt;
}

// Returns nothing, so a failed cancellation is reported on err and cannot replace the caller's own
// outcome. It takes no deadline from the caller, because after a time-out that one has already
// expired.
void cancelETLTask(const Context& ctx, std::string_view taskID, std::ostream& err) {
  auto id = support::PathSegmentID(taskID);
  auto client = getAPIClient(ctx);
  // The first failure wins: a rejected id, then a missing client, then the request itself. The
  // later steps are not evaluated after an earlier failure.
  support::Result<std::string> answer =
      !id.ok()       ? support::Result<std::string>(id.error())
      : !client.ok() ? support::Result<std::string>(client.error())
                     : (*client)->DoWithTimeout("POST", "/api/task/" + *id + "/cancel", "", kETLCancelTimeout);
  if (answer.ok()) {
    err << "任务已取消\n";
  } else {
    err << support::ForTerminal(err, "取消任务失败: " + answer.error().Message()) << "\n";
  }
  err.flush();
}

// Since the deadline is checked at the top of the loop, the wait can overrun by a pause and a
// request. With a limit of 2 s and instant answers, requests go out at 0 and 1 s, and the check at
// 2.5 s ends the poll. A failed status request ends it at once, with no retry.
support::Result<Json> pollTaskResult(const support::Context& deadline, std::string_view taskID,
                                     const taskPollHooks& hooks) {
  double waitMs = 1000;
  for (;;) {
    if (deadline.Done()) return support::ErrDeadlineExceeded();
    auto task = hooks.fetchStatus(taskID);
    if (!task.ok()) return task.error();
    const std::string status = support::JsonTextMember(*task, "status");
    if (status == "FINISHED") {
      auto result = extractTaskResult(*task);
      if (!result) return support::NewError("任务完成但无结果数据");
      return std::move(*result);
    }
    // A status other than these two and FINISHED, even a missing one, counts as still running and
    // leads to another pause.
    if (status == "FAILED" || status == "CANCELLED") {
      std::string why = support::JsonTextMember(*task, "errorMessage");
      // Without an error message the task's result is shown as the reason, and "<nil>" when there
      // is no result either.
      if (why.empty()) {
        const Json* result = support::JsonMember(*task, "result");
        why = result != nullptr ? support::FormatValue(*result) : "<nil>";
      }
      return support::NewError(fmt::format("任务{}: {}", status, why));
    }
    hooks.sleep(std::chrono::milliseconds(static_cast<int64_t>(waitMs)));
    // The fourth pause is 3375 ms; the next product would be 5062.5 ms and is capped at 5000.
    waitMs = std::min(waitMs * 1.5, 5000.0);
  }
}

std::string formatDuration(std::chrono::nanoseconds d) {
  if (d < std::chrono::seconds(1)) {
    // Below one second the value is cut, not rounded: 999.9 ms prints as "999ms" and can never
    // read "1000ms".
    return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }
  const double secs = std::chrono::duration<double>(d).count();
  // Rounded to what is printed before the form is chosen: 59.96 s is a
  // minute, not "60.0s".
  const double tenths = std::round(secs * 10);
  // 59.94 s gives 599 tenths and prints "59.9s". 59.96 s gives 600, so it goes on to the minute
  // form, where 60 whole seconds become "1m0s".
  if (tenths < 600) return fmt::format("{:.1f}s", tenths / 10);
  const long long whole = std::llround(secs);
  return fmt::format("{}m{}s", whole / 60, whole % 60);
}

// Tolerates a result of unexpected shape: missing or non-array "columns" and "data" leave the
// table empty, and rows that are not arrays are skipped. A null value becomes an empty cell. The
// row count is taken here, before the caller applies its display limit.
render::TabularData buildETLPreviewTabular(const Json& result, std::string_view etlID, std::string_view nodeID) {
  render::TabularData t;
  if (const Json* columns = support::JsonMember(result, "columns"); columns != nullptr && columns->is_array()) {
    for (const Json& c : *columns) {
      if (c.is_object()) t.Headers.push_back(support::JsonTextMember(c, "name"));
    }
  }
  if (const Json* data = support::JsonMember(result, "data"); data != nullptr && data->is_array()) {
    for (const Json& row : *data) {
      if (!row.is_array()) continue;
      std::vector<std::string> cells;
      for (const Json& v : row) cells.push_back(v.is_null() ? std::string() : support::FormatValue(v));
      t.Rows.push_back(std::move(cells));
    }
  }
  t.Summary = {{"etlId", std::string(etlID)}, {"nodeId", std::string(nodeID)}, {"行数", std::to_string(t.Rows.size())}};
  return t;
}

// Lives on the heap because the thread keeps a raw pointer to it, which stays valid when the
// owning unique_ptr is moved into the watcher. A descriptor of -1 is not open, so Start can return
// early at any step and the destructor closes just what was opened.
struct interruptWatcher::State {
  int sigRead = -1, sigWrite = -1;
  int releaseRead = -1, releaseWrite = -1;
  struct sigaction previous {};
  bool installed = false;
  std::function<void()> onInterrupt;
  std::thread thread;

  ~State() {
    closeFd(sigRead);
    closeFd(sigWrite);
    closeFd(releaseRead);
    closeFd(releaseWrite);
  }

  // Body of the watcher's thread. It sleeps until a byte arrives on either pipe and runs the
  // callback at most once.
  void run() {
    for (;;) {
      pollfd fds[2] = {{sigRead, POLLIN, 0}, {releaseRead, POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      // poll returns with EINTR when a signal is handled on this thread; that is no failure, and
      // the next round finds the handler's byte in the pipe.
      if (rc < 0 && errno != EINTR) return;
      if (rc <= 0) continue;
      // The release is looked at first, so if both pipes are ready the thread leaves without
      // running the callback.
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        onInterrupt();
        return;
      }
    }
  }
};

interruptWatcher::interruptWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

support::Result<std::unique_ptr<interruptWatcher>> interruptWatcher::Start(std::function<void()> onInterrupt) {
  auto st = std::make_unique<State>();
  st->onInterrupt = std::move(onInterrupt);
  int sig[2], rel[2];
  // Non-blocking for the sake of the signal handler, which writes to it. Close-on-exec keeps both
  // pipes out of programs the process might start.
  if (::pipe2(sig, O_CLOEXEC | O_NONBLOCK) != 0) return support::PathError("pipe", "interrupt", errno);
  st->sigRead = sig[0];
  st->sigWrite = sig[1];
  if (::pipe2(rel, O_CLOEXEC) != 0) return support::PathError("pipe", "interrupt", errno);
  st->releaseRead = rel[0];
  st->releaseWrite = rel[1];

  // The shared state must be ready before sigaction installs the handler, which can run from that
  // moment on. A count left by an earlier watcher would make the first Ctrl-C exit without
  // cancelling.
  gInterrupts.store(0);
  gEnding.store(kEndOpen);
  gInterruptPipe.store(st->sigWrite);
  struct sigaction sa {};
  sa.sa_handler = onConsoleInterrupt;
  sigemptyset(&sa.sa_mask);
  // Lets many interrupted system calls resume instead of failing with EINTR, so a request in
  // progress is less disturbed. poll is not among them, hence the check in State::run.
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &sa, &st->previous) != 0) {
    // The pipe is about to be closed together with st, so its number must not stay published.
    gInterruptPipe.store(-1);
    return support::PathError("sigaction", "SIGINT", errno);
  }
  st->installed = true;
  State* raw = st.get();
  // Started last, once nothing else can fail. An interrupt that comes between sigaction and this
  // line is not lost, because its byte waits in the pipe.
  st->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<interruptWatcher>(new interruptWatcher(std::move(st)));
}

// May be called again: a failed exchange stores the current state in open, so a claim the handler
// already holds also gives true.
bool interruptWatcher::ClaimEnd() {
  int open = kEndOpen;
  return gEnding.compare_exchange_strong(open, kEndByHandler) || open == kEndByHandler;
}

interruptWatcher::~interruptWatcher() {
  // The signal first, so that no interrupt is taken after the release.
  if (state_->installed) ::sigaction(SIGINT, &state_->previous, nullptr);
  // Withdrawn before the state closes the descriptor, whose number could then belong to something
  // else.
  gInterruptPipe.store(-1);
  char b = 1;
  (void)!::write(state_->releaseWrite, &b, 1);
  // The thread must be gone before state_ is destroyed, since it uses the descriptors and the
  // callback held there. If the callback is running, the join waits for it.
  if (state_->thread.joinable()) state_->thread.join();
}

std::unique_ptr<cli::Command> makeETLPreviewCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("preview <etl_id> <node_id>", "预览 ETL 节点数据");
  cmd->SetSilenceUsage(true);
  cmd->longHelp = kPreviewLong;
  cmd->args = cli::ExactArgs(2);
  auto o = std::make_shared<ETLPreviewOptions>();
  auto& f = cmd->Flags();
  f.StringArray(&o->filters, "filter", "", {}, "筛选条件，格式: \"列名 操作符 值\"，可多次指定");
  f.String(&o->combineType, "combine-type", "", "AND", "多条件组合方式: AND 或 OR");
  f.String(&o->sortAsc, "sort-asc", "", "", "按列升序排序 (与 --sort-desc 互斥)");
  f.String(&o->sortDesc, "sort-desc", "", "", "按列降序排序 (与 --sort-asc 互斥)");
  f.StringSlice(&o->columns, "columns", "", {}, "只显示指定列，逗号分隔 (客户端执行)");
  f.Int64(&o->timeout, "timeout", "", 120, "预览超时时间 (秒)");
  f.Int64(&o->limit, "limit", "", 0, "限制显示行数 (客户端截断，0=不限)");
  // The first half works on a private copy of the flow and sends it; the second half waits under
  // the watcher and prints. Argument access needs no check, because ExactArgs(2) guards it.
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>& args) -> Error {
    const std::string& etlID = args[0];
    const std::string& nodeID = args[1];
    if (!o->sortAsc.empty() && !o->sortDesc.empty()) {
      return support::NewError("--sort-asc 和 --sort-desc 互斥，只能指定一个");
    }
    auto def = fetchETLDefinition(ctx, etlID);
    if (!def.ok()) return support::WrapPrefix(def.error(), "获取 ETL 定义失败");

    // A copy of the stored nodes. The temporary ones are appended to it and travel in the preview
    // request alone.
    Json actions = Json::array();
    if (const Json* a = support::JsonMember(*def, "actions"); a != nullptr && a->is_array()) actions = *a;
    const std::string name = support::JsonTextMember(*def, "name");
    const Json* versionMember = support::JsonMember(*def, "version");
    Json version = versionMember != nullptr ? *versionMember : Json();
    bool found = false;
    // Looks through the stored nodes before any temporary one is added, so a mistyped node id is
    // reported without starting a server task.
    for (const Json& action : actions) {
      const std::string* id = support::JsonStringMember(action, "id");
      if (id != nullptr && *id == nodeID) {
        found = true;
        break;
      }
    }
    if (!found) return support::NewError(fmt::format("节点 {} 不存在于 ETL {} 中", nodeID, etlID));

    // target follows the end of the chain. For node n1 with a filter and a sort, the filter reads
    // n1, the sort reads the filter, and the request asks for the sort node. Sorting comes last so
    // that it orders the rows already filtered.
    std::string target = nodeID;
    if (!o->filters.empty()) {
      auto conditions = filter::ParseFilterFlagsWithColumns(o->filters);
      if (!conditions.ok()) return conditions.error();
      Json node = buildETLFilterNode(target, *conditions, o->combineType, nowNanos());
      // The id has to be read before the node is moved into actions on the next line.
      target = node["id"].get<std::string>();
      actions.push_back(std::move(node));
    }
    if (!o->sortAsc.empty() || !o->sortDesc.empty()) {
      Json node = buildETLSortNode(target, o->sortAsc, o->sortDesc, nowNanos());
      target = node["id"].get<std::string>();
      actions.push_back(std::move(node));
    }

    // The reported duration starts here: it covers submission and waiting, but not the fetch of
    // the definition.
    const auto start = std::chrono::steady_clock::now();
    Json body = {{"actions", std::move(actions)},
                 {"nodeId", target},
                 {"dataFlowId", etlID},
                 {"dataFlowName", name},
                 {"version", std::move(version)}};
    auto taskID = submitETLPreview(ctx, body);
    if (!taskID.ok()) return support::WrapPrefix(taskID.error(), "提交预览请求失败");
    std::ostream& err = self.Err();
    err << support::ForTerminal(err, fmt::format("预览任务已提交 (taskId: {})，等待结果...", *taskID)) << "\n";
    err.flush();

    // Zero or less is already past; a far-off time is clamped so that the
    // clock arithmetic cannot overflow.
    const int64_t timeoutSecs = std::clamp<int64_t>(o->timeout, -1, int64_t{1} << 30);
    // The upper clamp of 2^30 s is about 1.07e18 ns, below the 9.2e18 that 64 bits can hold. With
    // --timeout 0 the task is still submitted, but the poll ends before its first status request
    // and the task is cancelled.
    auto [deadline, release] = support::WithTimeout(support::Context::Background(), std::chrono::seconds(timeoutSecs));
    // The progress line, made after the watcher (which takes SIGINT first)
    // and kept until after it. An interrupt takes the line away for good,
    // whichever of the two sees the other first; the thread that made it
    // never comes back to it then.
    std::optional<render::ProgressLine> progress;
    // Written by the command's thread and read by the watcher's, as interrupted is the other way
    // round; both are therefore atomic.
    std::atomic<render::ProgressLine*> shownLine{nullptr};
    std::atomic<bool> interrupted{false};
    std::unique_ptr<interruptWatcher> watcher;
    {
      // The callback gets its own copy of the id. err, shownLine and interrupted are captured by
      // reference, so the watcher has to be gone before they are.
      const std::string id = *taskID;
      auto started = interruptWatcher::Start([ctx, id, &err, &shownLine, &interrupted] {
        interrupted.store(true);
        if (render::ProgressLine* line = shownLine.load()) line->Halt();
        err << "\n收到中断信号，正在取消任务...\n";
        err.flush();
        cancelETLTask(ctx, id, err);
        err.flush();
        // _Exit runs no destructors and flushes no streams, so whatever should still appear is
        // flushed by hand first.
        std::fflush(stderr);
        // At once: no table, no error line, no usage event.
        std::_Exit(130);
      });
      // Without a watcher an interrupt keeps its default effect.
      if (started.ok()) watcher = std::move(*started);
    }
    // Declared after the progress line and the atomics, so it is destroyed before them on every
    // return. That stops and joins the watcher while everything its callback refers to still
    // exists.
    struct releaseOnReturn {
      std::unique_ptr<interruptWatcher>& watcher;
      support::CancelFunc& release;
      ~releaseOnReturn() {
        watcher.reset();
        release();
      }
    } cleanup{watcher, release};

    taskPollHooks hooks;
    hooks.fetchStatus = [&ctx](std::string_view id) { return fetchTaskStatus(ctx, id); };
    hooks.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    progress.emplace(err, "等待预览结果");
    // Publishing the line and then reading interrupted mirrors the callback, which sets
    // interrupted and then reads the line. Whatever the timing, at least one side sees the other
    // and halts the line. Swapping either pair would open a gap in which neither does.
    shownLine.store(&*progress);
    if (interrupted.load()) progress->Halt();
    auto result = pollTaskResult(deadline, *taskID, hooks);
    // An interrupt that came first ends the command on the watcher's road:
    // whatever this poll brought is not shown.
    if (watcher && !watcher->ClaimEnd()) {
      // pause returns after each handled signal, so it is repeated. The process ends elsewhere:
      // through the callback's _Exit once the cancellation is done, or through a second interrupt.
      for (;;) ::pause();
    }
    // Taken away before errors, the cancel report or the table are written, so that they do not
    // mix with the progress line.
    progress.reset();
    if (!result.ok()) {
      // Running out of time is the one poll error that cancels the task. The others, such as a
      // FAILED task or a status request that went wrong, are passed on with a prefix.
      if (support::Is(result.error(), support::ErrDeadlineExceeded())) {
        cancelETLTask(ctx, *taskID, err);
        return support::NewError(
            fmt::format("查询超时 ({}s)，已取消任务。请简化查询或避免预览有问题的节点", o->timeout));
      }
      return support::WrapPrefix(result.error(), "获取预览结果失败");
    }

    std::ostream& out = self.Out();
    // Raw output is the task's result as received: the column choice, the row limit and the
    // summary do not apply to it.
    if (ctx.flags().raw) {
      out << support::WriteJsonIndent(*result) << "\n";
      out.flush();
      return {};
    }
    render::TabularData table = buildETLPreviewTabular(*result, etlID, nodeID);
    table.Summary.push_back({"耗时", formatDuration(std::chrono::steady_clock::now() - start)});
    // Works on rows already received, so --limit and --columns shorten the display and not the
    // server's work. Filtering and sorting were part of the submitted task.
    if (Error e = applyTransforms(table, "", "", o->limit, o->columns, err)) return e;
    out << render::RenderTabular(table, ctx.flags().format.name(), support::IsTerminal(out));
    out.flush();
    return {};
  };
  return cmd;
}

}  // namespace tessvar::commands::etl
