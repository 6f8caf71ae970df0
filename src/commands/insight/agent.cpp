// `insight agent`: the platform's dashboard agents. Four reads print the
// server's JSON as it comes; `ask` submits a question, follows the server
// task that answers it and then the final message, all within one time
// budget. The server's task is never cancelled: when the budget runs out the
// command stops waiting and says so.
#include <chrono>
#include <ostream>

#include <fmt/format.h>

#include "cmdcore/runtime.h"
#include "commands/common/apifetch.h"
#include "commands/insight/internal.h"
#include "render/progress.h"
#include "support/context.h"
#include "support/encoding.h"
#include "support/json.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::insight {

using support::Error;
using support::Json;
using support::OrderedJson;
using support::Result;

namespace {

using AgentClock = support::Context::Clock;

// The four ids of one submitted question.
struct dashboardAgentRunRef {
  // parseDashboardAgentRunRef fills these in this order and refuses a result in which one is
  // empty, so the polling code uses them without checking again.
  std::string AgentID;
  std::string SessionID;
  std::string MessageID;
  std::string TaskID;
};

// Returns the trimmed id, and callers go on with that copy instead of the raw argument. The name
// only serves the message, so the same check works for agent_id and session_id.
Result<std::string> dashboardAgentRequiredID(std::string_view arg, std::string_view name) {
  std::string id = support::TrimmedCopy(arg);
  if (id.empty()) return support::NewError(fmt::format("{} 不能为空", name));
  return id;
}

// One request: within the time left of the context's deadline, or with the
// client's own time-out when there is none. Nothing is sent once the budget
// is spent.
Result<std::string> dashboardAgentDo(const support::Context& ctx, apiclient::Client& client, std::string_view method,
                                     std::string_view path, std::string_view body) {
  // A context that has already ended is reported with its own error before the clock is read.
  if (Error err = ctx.Err()) return err;
  std::optional<AgentClock::time_point> deadline = ctx.Deadline();
  if (!deadline) return client.Do(method, path, body);
  // The cast drops fractions, so 0.6 ms left counts as 0 and is reported as a spent budget; the
  // client is never handed a time-out of zero or less.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - AgentClock::now());
  if (left.count() <= 0) return support::ErrDeadlineExceeded();
  return client.DoWithTimeout(method, path, body, left);
}

// Takes the document out of its "response" envelope when it has one: {"response":[1]} yields [1],
// while a body without that member is returned whole. The member is copied out because the pointer
// leads into parsed, which ends with this function.
Result<Json> dashboardAgentPayload(std::string_view body) {
  auto parsed = support::ParseJson(unwrapEvalString(body));
  if (!parsed.ok()) return parsed.error();
  if (const Json* response = support::JsonMember(*parsed, "response")) return *response;
  return std::move(*parsed);
}

// Refuses arrays, strings and other kinds here, so that callers can go straight to looking up
// members. The label opens the message and says which answer had the wrong shape.
Result<Json> dashboardAgentObject(std::string_view body, std::string_view label) {
  auto payload = dashboardAgentPayload(body);
  if (!payload.ok()) return payload.error();
  if (!payload->is_object()) return support::NewError(fmt::format("{}不是 JSON 对象", label));
  return std::move(*payload);
}

// Puts the session, message and task ids into each failure after the question was submitted, since
// the server may still be working on it and the user needs them to find it again. Without a cause,
// as for a message that ended with no text, the label and ids are the whole error.
Error dashboardAgentRunError(const dashboardAgentRunRef& ref, std::string_view label, const Error& cause = {}) {
  std::string text =
      fmt::format("{}（sessionId={}, messageId={}, taskId={}）", label, ref.SessionID, ref.MessageID, ref.TaskID);
  if (!cause) return support::NewError(std::move(text));
  return support::WrapPrefix(cause, text);
}

// Shared by the read commands. The background context has no deadline, so dashboardAgentDo takes
// its branch with the client's own time-out. The body goes to printAPIJSON unparsed, so no member
// of the answer is required here.
Error runQuery(const Context& ctx, std::ostream& out, const std::string& path, std::string_view label) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  auto body = dashboardAgentDo(support::Context::Background(), **client, "GET", path, "");
  if (!body.ok()) return support::WrapPrefix(body.error(), fmt::format("{}失败", label));
  printAPIJSON(ctx, out, *body);
  return {};
}

// Checks, before a question is submitted, that the session belongs to the agent, by searching the
// agent's own session list. The request runs on the caller's context and so uses up part of the
// same budget as the question itself.
Error validateDashboardAgentSession(const support::Context& ctx, apiclient::Client& client, const std::string& agentID,
                                    const std::string& sessionID) {
  auto segment = support::PathSegmentID(agentID);
  if (!segment.ok()) return segment.error();
  auto body = dashboardAgentDo(ctx, client, "GET", "/api/agent2-session/" + *segment + "/sessions", "");
  if (!body.ok()) return support::WrapPrefix(body.error(), "校验会话失败");
  auto sessions = dashboardAgentPayload(*body);
  if (!sessions.ok()) return support::WrapPrefix(sessions.error(), "解析会话列表失败");
  if (!sessions->is_array()) return support::NewError("解析会话列表失败: 返回结果不是数组");
  for (const Json& s : *sessions) {
    const std::string* sid = support::JsonStringMember(s, "sessionId");
    const std::string* aid = support::JsonStringMember(s, "agentId");
    // Both ids must match exactly and as strings; an entry that lacks either one as a string is
    // passed over. Falling out of the loop, also for an empty list, means the session is refused.
    if (sid != nullptr && aid != nullptr && *sid == sessionID && *aid == agentID) return {};
  }
  return support::NewError(fmt::format("会话 {} 不属于仪表板智能体 {}，未提交问题", sessionID, agentID));
}

// Reads the answer to the create call. All four ids are required, because the next steps poll by
// task and message id and compare the agent and session ids with the request.
Result<dashboardAgentRunRef> parseDashboardAgentRunRef(std::string_view body) {
  auto obj = dashboardAgentObject(body, "创建结果");
  if (!obj.ok()) return support::WrapPrefix(obj.error(), "解析创建结果失败");
  // The ids are trimmed; one of another kind reads as missing.
  const auto id = [&](std::string_view key) { return support::TrimmedCopy(support::JsonTextMember(*obj, key)); };
  // The initialisers follow the member order of the struct. All four are strings, so a swapped
  // pair would still compile and send the wrong id to the wrong endpoint.
  dashboardAgentRunRef ref{id("agentId"), id("sessionId"), id("messageId"), id("taskId")};
  // Collected first and reported together: a result without messageId and with a blank taskId ends
  // in "messageId, taskId" instead of naming just the first.
  std::vector<std::string> missing;
  if (ref.AgentID.empty()) missing.push_back("agentId");
  if (ref.SessionID.empty()) missing.push_back("sessionId");
  if (ref.MessageID.empty()) missing.push_back("messageId");
  if (ref.TaskID.empty()) missing.push_back("taskId");
  if (!missing.empty()) return support::NewError(fmt::format("创建结果缺少 {}", support::Join(missing, ", ")));
  return ref;
}

// Waits one poll interval, or stops when the budget runs out first.
Error waitDashboardAgentPoll(const support::Context& ctx, std::chrono::milliseconds interval,
                             const dashboardAgentRunRef& ref) {
  // A false result means the interval went by undisturbed and the caller may poll again.
  if (!ctx.WaitFor(interval)) return {};
  // The fallback gives the wrapped error a cause even when the context reports none.
  const Error cause = ctx.Err() ? ctx.Err() : support::ErrDeadlineExceeded();
  return support::WrapPrefix(
      cause, fmt::format("本地等待已停止，服务端任务可能仍在执行（sessionId={}, messageId={}, taskId={}）",
                         ref.SessionID, ref.MessageID, ref.TaskID));
}

// Picks the most specific reason on offer: errorMessage, then result.error, then result itself
// when it is a plain string, and last a fixed text. Blank strings are skipped, so
// {"errorMessage":" ","result":{"error":"x"}} yields "x". The return value is therefore never
// empty.
std::string dashboardAgentTaskFailure(const Json& task) {
  if (const std::string* msg = support::JsonStringMember(task, "errorMessage"); msg && !support::IsBlank(*msg)) {
    return support::TrimmedCopy(*msg);
  }
  if (const Json* result = support::JsonMember(task, "result")) {
    if (const std::string* err = support::JsonStringMember(*result, "error"); err && !support::IsBlank(*err)) {
      return support::TrimmedCopy(*err);
    }
    // The kind is tested first because get_ref<const std::string&> is valid only on a string
    // value.
    if (result->is_string() && !support::IsBlank(result->get_ref<const std::string&>())) {
      return result->get<std::string>();
    }
  }
  return "服务端未返回失败原因";
}

// The task's status until it has finished.
Error waitDashboardAgentTask(const support::Context& ctx, apiclient::Client& client, std::chrono::milliseconds interval,
                             const dashboardAgentRunRef& ref) {
  // The id comes from the server, so it passes the same path check as one typed by the user. Once
  // is enough, as it stays the same for the whole loop.
  auto segment = support::PathSegmentID(ref.TaskID);
  if (!segment.ok()) return dashboardAgentRunError(ref, "查询任务状态失败", segment.error());
  // Asks at once and waits only between polls, so a task that is already finished costs no
  // interval. A failed request or an unreadable answer ends the wait; neither is tried again.
  for (;;) {
    auto body = dashboardAgentDo(ctx, client, "GET", "/api/task/" + *segment, "");
    if (!body.ok()) return dashboardAgentRunError(ref, "查询任务状态失败", body.error());
    auto task = dashboardAgentObject(*body, "任务状态");
    if (!task.ok()) return dashboardAgentRunError(ref, "解析任务状态失败", task.error());
    const std::string* s = support::JsonStringMember(*task, "status");
    // A status that is absent or not a string becomes empty, which matches none of the known names
    // and so ends below as unknown.
    const std::string status = s != nullptr ? *s : std::string();
    if (status == "FINISHED") return {};
    if (status == "FAILED" || status == "CANCELED" || status == "CANCELLED") {
      return dashboardAgentRunError(ref, "任务执行失败", support::NewError(dashboardAgentTaskFailure(*task)));
    }
    // The states that mean "keep waiting" are listed by name. A state the server adds later thus
    // stops the command with its name instead of being polled until the budget is gone; it has to
    // be added here to be waited for.
    if (status != "CREATED" && status != "QUEUEING" && status != "PROCESSING") {
      return dashboardAgentRunError(ref, "遇到未知任务状态", support::NewError("status=" + support::Quote(status)));
    }
    if (Error err = waitDashboardAgentPoll(ctx, interval, ref)) return err;
  }
}

// Runs after the task has finished and still polls, since the message may not carry its text at
// that moment. It returns the body as received, not the parsed message, so that
// printDashboardAgentResult can still print the server's JSON for --raw.
Result<std::string> waitDashboardAgentMessage(const support::Context& ctx, apiclient::Client& client,
                                              std::chrono::milliseconds interval, const dashboardAgentRunRef& ref) {
  auto segment = support::PathSegmentID(ref.MessageID);
  if (!segment.ok()) return dashboardAgentRunError(ref, "获取最终消息失败", segment.error());
  for (;;) {
    auto body = dashboardAgentDo(ctx, client, "GET", "/api/agent2-message/" + *segment, "");
    if (!body.ok()) return dashboardAgentRunError(ref, "获取最终消息失败", body.error());
    auto message = dashboardAgentObject(*body, "最终消息");
    if (!message.ok()) return dashboardAgentRunError(ref, "解析最终消息失败", message.error());
    // The answer is looked at before the status, so the status branches below only deal with
    // messages that have no text yet.
    if (const Json* answer = support::JsonMember(*message, "answer")) {
      const std::string* content = support::JsonStringMember(*answer, "content");
      if (content != nullptr && !content->empty()) return std::move(*body);
    }
    const std::string* s = support::JsonStringMember(*message, "status");
    const std::string status = s != nullptr ? *s : std::string();
    if (status == "FAILED") return dashboardAgentRunError(ref, "消息生成失败");
    if (status == "SUCCESS") return dashboardAgentRunError(ref, "消息已完成但没有可用回答");
    // An empty status counts as still in progress here, unlike in the task loop, where it is an
    // unknown state.
    if (!status.empty() && status != "PENDING" && status != "RUNNING") {
      return dashboardAgentRunError(ref, "遇到未知消息状态", support::NewError("status=" + support::Quote(status)));
    }
    if (Error err = waitDashboardAgentPoll(ctx, interval, ref)) return err;
  }
}

// The first 50 characters (code points) of the question.
std::string dashboardAgentTitle(std::string_view question) {
  size_t pos = 0;
  // Each step advances by the byte length of one decoded character, so the cut falls between
  // characters and not inside a UTF-8 sequence. For 60 characters of three bytes each the title is
  // the first 150 bytes; a shorter question is returned whole.
  for (int n = 0; n < 50 && pos < question.size(); ++n) pos += support::DecodeRune(question, pos).size;
  return std::string(question.substr(0, pos));
}

// One question after the checks of runDashboardAgentAsk: ids are trimmed and both durations are
// positive. An empty sessionID asks for a new session and an empty expertID is not sent. The
// timeout covers the whole run, not a single request.
struct dashboardAgentAsk {
  std::string agentID;
  std::string question;
  std::string sessionID;
  std::string expertID;
  std::chrono::milliseconds pollInterval;
  std::chrono::milliseconds timeout;
};

// Checks the session if one is given, submits the question, compares the returned ids with the
// request, then waits for the task and after it for the message. Each step gets the same context,
// so time spent early is gone later: with 300000 ms, a session check of 10000 ms leaves 290000 ms
// for the rest.
Result<std::string> runDashboardAgentInsight(apiclient::Client& client, const dashboardAgentAsk& a) {
  auto [ctx, release] = support::WithTimeout(support::Context::Background(), a.timeout);
  // Calls the context's cancel function on every way out, including the early error returns. It
  // ends the local context only and sends nothing to the server.
  struct Release {
    support::CancelFunc f;
    ~Release() { f(); }
  } releaseOnExit{release};

  if (!a.sessionID.empty()) {
    if (Error err = validateDashboardAgentSession(ctx, client, a.agentID, a.sessionID)) return err;
  }
  // Optional members are left out instead of being sent empty; the absence of sessionId is what
  // asks for a new session.
  OrderedJson req = OrderedJson::object();
  if (!a.sessionID.empty()) req["sessionId"] = a.sessionID;
  req["agentId"] = a.agentID;
  req["question"] = a.question;
  req["title"] = dashboardAgentTitle(a.question);
  if (!a.expertID.empty()) req["expertId"] = a.expertID;
  auto created = dashboardAgentDo(ctx, client, "POST", "/api/agent2-message/create", support::WriteJson(req));
  if (!created.ok()) return support::WrapPrefix(created.error(), "提交问题失败");
  auto ref = parseDashboardAgentRunRef(*created);
  if (!ref.ok()) return ref.error();
  // The task already exists at this point, so the message lists its ids. The comparison comes
  // before polling, so that an answer from a different agent is not waited for or printed.
  if (ref->AgentID != a.agentID) {
    return support::NewError(
        fmt::format("返回的仪表板智能体与请求不一致（agentId={}, sessionId={}, messageId={}, taskId={}）", ref->AgentID,
                    ref->SessionID, ref->MessageID, ref->TaskID));
  }
  // Checked only for a follow-up question; for a new session the id is the server's choice and
  // there is nothing to compare it with.
  if (!a.sessionID.empty() && ref->SessionID != a.sessionID) {
    return support::NewError(
        fmt::format("返回的仪表板智能体会话与请求不一致（requestedSessionId={}, agentId={}, sessionId={}, "
                    "messageId={}, taskId={}）",
                    a.sessionID, ref->AgentID, ref->SessionID, ref->MessageID, ref->TaskID));
  }
  if (Error err = waitDashboardAgentTask(ctx, client, a.pollInterval, *ref)) return err;
  return waitDashboardAgentMessage(ctx, client, a.pollInterval, *ref);
}

// Prints the answer's text and a line break. With --raw, or when the body does not parse or holds
// no text, control falls through to the JSON output, so the result is not lost.
void printDashboardAgentResult(const Context& ctx, std::ostream& out, std::string_view body) {
  if (!ctx.flags().raw) {
    auto message = dashboardAgentPayload(body);
    if (message.ok()) {
      const Json* answer = support::JsonMember(*message, "answer");
      const std::string* content = answer != nullptr ? support::JsonStringMember(*answer, "content") : nullptr;
      if (content != nullptr && !content->empty()) {
        writeInsightText(out, *content);
        out << "\n";
        return;
      }
    }
  }
  printAPIJSON(ctx, out, body);
}

// The two numbers are repeated as flag defaults in newAgentAskCmd and have to be changed in both
// places. At 2000 ms between polls, 300000 ms leave room for at most about 150 waits.
struct dashboardAgentAskOptions {
  std::string message;
  std::string sessionID;
  std::string expertID;
  int64_t pollIntervalMs = 2000;
  int64_t timeoutMs = 300000;
};

// Refuses bad input before a client is made or a request is sent, then runs the question and
// prints the result.
Error runDashboardAgentAsk(const Context& ctx, std::ostream& out, std::ostream& err, const dashboardAgentAskOptions& o,
                           const std::string& arg) {
  auto agentID = dashboardAgentRequiredID(arg, "agent_id");
  if (!agentID.ok()) return agentID.error();
  // Only tests for blankness; the question itself is sent as typed, with its outer spaces.
  if (support::IsBlank(o.message)) return support::NewError("--message 不能为空");
  // The interval is the only pause between two polls, so zero would turn the wait into a stream of
  // requests.
  if (o.pollIntervalMs <= 0) return support::NewError("--poll-interval-ms 必须大于 0");
  if (o.timeoutMs <= 0) return support::NewError("--timeout-ms 必须大于 0");
  dashboardAgentAsk a{*agentID,
                      o.message,
                      support::TrimmedCopy(o.sessionID),
                      support::TrimmedCopy(o.expertID),
                      std::chrono::milliseconds(o.pollIntervalMs),
                      std::chrono::milliseconds(o.timeoutMs)};
  // Ids that go into a path are refused before anything is sent.
  if (auto seg = support::PathSegmentID(a.agentID); !seg.ok()) return seg.error();
  if (!a.sessionID.empty()) {
    if (auto seg = support::PathSegmentID(a.sessionID); !seg.ok()) return seg.error();
  }
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  // The progress line goes to the error stream, so a redirected standard output holds nothing but
  // the answer.
  render::ProgressLine progress(err, "等待回答");
  auto body = runDashboardAgentInsight(**client, a);
  // Finished before the result is examined, so neither the error nor the answer is written while
  // the line is still active.
  progress.Finish();
  if (!body.ok()) return support::WrapPrefix(body.error(), "调用仪表板智能体失败");
  printDashboardAgentResult(ctx, out, *body);
  return {};
}

// get, sessions and messages: one id in the path.
std::unique_ptr<cli::Command> newAgentReadCmd(const Context& ctx, std::string use, std::string shortHelp,
                                              std::string idName, std::string prefix, std::string suffix,
                                              std::string label) {
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(shortHelp));
  cmd->args = cli::ExactArgs(1);
  // The strings are captured by value because the function's parameters are gone by the time the
  // command runs. ExactArgs(1) above is what makes args.at(0) valid.
  cmd->run = [ctx, idName, prefix, suffix, label](cli::Command& self, const std::vector<std::string>& args) -> Error {
    auto id = dashboardAgentRequiredID(args.at(0), idName);
    if (!id.ok()) return id.error();
    auto segment = support::PathSegmentID(*id);
    if (!segment.ok()) return segment.error();
    // The path is prefix, checked id and suffix: with the segment a1, the sessions command reads
    // /api/agent2-session/a1/sessions. The get command has an empty suffix.
    return runQuery(ctx, self.Out(), prefix + *segment + suffix, label);
  };
  return cmd;
}

std::unique_ptr<cli::Command> newAgentListCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("list", "查询可用的仪表板智能体列表");
  cmd->args = cli::NoArgs();
  struct Options {
    int64_t offset = 0;
    int64_t limit = 200;
  };
  // The flags keep pointers to these fields and the run function reads them later, so the options
  // must outlive this function; the lambda's shared pointer sees to that.
  auto o = std::make_shared<Options>();
  cmd->Flags().Int64(&o->offset, "offset", "", 0, "分页偏移量");
  cmd->Flags().Int64(&o->limit, "limit", "", 200, "返回条数限制");
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>&) -> Error {
    // The range checks sit in the run function because the values are known only after the command
    // line has been parsed.
    if (o->offset < 0) return support::NewError("--offset 不能小于 0");
    if (o->limit <= 0) return support::NewError("--limit 必须大于 0");
    const std::string query =
        support::EncodeQuery({{"limit", std::to_string(o->limit)}, {"offset", std::to_string(o->offset)}});
    return runQuery(ctx, self.Out(), "/api/agent2/list?" + query, "查询仪表板智能体列表");
  };
  return cmd;
}

std::unique_ptr<cli::Command> newAgentAskCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("ask <agent_id>", "向仪表板智能体提问并等待最终结果");
  cmd->longHelp =
      "向基于仪表板配置的仪表板智能体（Dashboard Agent）提问，并等待最终结果。\n\n"
      "不传 --session-id 时创建新会话；传入已有 session ID 时继续追问。";
  cmd->args = cli::ExactArgs(1);
  auto o = std::make_shared<dashboardAgentAskOptions>();
  cli::FlagSet& f = cmd->Flags();
  // The mark demands that the flag is given; a blank value is still possible and is refused in
  // runDashboardAgentAsk.
  f.String(&o->message, "message", "", "", "问题内容").MarkRequired();
  f.String(&o->sessionID, "session-id", "", "", "已有会话 ID，用于继续追问");
  f.String(&o->expertID, "expert-id", "", "", "指定分析专家 ID");
  f.Int64(&o->pollIntervalMs, "poll-interval-ms", "", 2000, "轮询间隔，毫秒");
  f.Int64(&o->timeoutMs, "timeout-ms", "", 300000, "超时时间，毫秒");
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>& args) -> Error {
    return runDashboardAgentAsk(ctx, self.Out(), self.Err(), *o, args.at(0));
  };
  return cmd;
}

}  // namespace

// Takes no Limits, unlike the sibling commands: the reads use the client's own time-out and ask
// brings its budget in a flag. Three of the commands differ only in their texts and path, so they
// share newAgentReadCmd.
std::unique_ptr<cli::Command> newInsightAgentCmd(const Context& ctx) {
  auto group = cli::NewGroupCommand("agent", "查询和调用仪表板智能体（Dashboard Agent）",
                                    "查询和调用基于仪表板配置的仪表板智能体（Dashboard Agent）。\n\n"
                                    "该能力与 tessvar askvane 基于数据集主题的问数和洞察能力相互独立。\n"
                                    "Agent 和专家均使用 ID 调用，tessvar 不解析名称。");
  group->AddCommand(newAgentListCmd(ctx));
  group->AddCommand(newAgentReadCmd(ctx, "get <agent_id>", "查询仪表板智能体详情和专家列表", "agent_id", "/api/agent2/",
                                    "", "查询仪表板智能体详情"));
  group->AddCommand(newAgentAskCmd(ctx));
  group->AddCommand(newAgentReadCmd(ctx, "sessions <agent_id>", "查询仪表板智能体的会话列表", "agent_id",
                                    "/api/agent2-session/", "/sessions", "查询仪表板智能体会话列表"));
  group->AddCommand(newAgentReadCmd(ctx, "messages <session_id>", "查询会话中的已有消息", "session_id",
                                    "/api/agent2-message/", "/messages", "查询仪表板智能体会话消息"));
  return group;
}

}  // namespace tessvar::commands::insight
