// The service's operations: themes, the synchronous question and the
// insight with its polls.
#include <fmt/format.h>

#include "askvane/client.h"
#include "support/encoding.h"
#include "support/unicode.h"

namespace tessvar::askvane {

using support::Error;
using support::Json;
using support::Result;

namespace {

// Waits longer than this are cut to it, so that a deadline computed from
// the clock's current reading cannot overflow (about 31 years).
constexpr std::chrono::milliseconds kLongestWait{1'000'000'000'000LL};

// Wraps the probe error instead of making a fresh one, so that it stays recognisable as the cause;
// the text is its own message with ": missing themes" added.
Error missingThemesError() {
  return support::Wrap(errRetryableProbeResponse(), errRetryableProbeResponse().Message() + ": missing themes");
}

// The body members of a question, shared by the query and the insight start.
Json questionBody(std::string_view themeID, std::string_view message, std::string_view sessionID,
                  std::string_view externalContext) {
  // Theme and message are sent even when empty, while an empty session or context leaves its
  // member out altogether. Insight adds its own members to the returned object.
  Json body = Json::object();
  body["attachments"] = Json::array();
  body["theme_id"] = std::string(themeID);
  body["message"] = std::string(message);
  if (!sessionID.empty()) body["session_id"] = std::string(sessionID);
  if (!externalContext.empty()) body["external_context"] = std::string(externalContext);
  return body;
}

// The first non-blank text, or `fallback`.
std::string firstNonBlank(std::initializer_list<std::string_view> texts, std::string_view fallback) {
  // Blank texts are skipped, but the chosen one comes back untrimmed; a caller that compares it
  // has to trim it, as validateQueryMessage does.
  for (std::string_view t : texts) {
    if (!support::IsBlank(t)) return std::string(t);
  }
  return std::string(fallback);
}

// Fills `out` from "data" with `decode`; an absent "data" leaves it zero.
template <class T>
Client::DataReader readInto(T& out, Result<T> (*decode)(const Json&)) {
  // The reader holds `out` by reference and must not outlive it. `out` is assigned only after
  // decoding succeeded, so a decoding error leaves it as it was.
  return [&out, decode](const Json* data) -> Error {
    if (data == nullptr) return {};
    auto decoded = decode(*data);
    if (!decoded.ok()) return decoded.error();
    out = std::move(*decoded);
    return {};
  };
}

// Turns an answer that reports failure, or has nothing to show, into an error. FinalStatus decides
// unless blank: "success" there with AnswerStatus "failure" passes this check, while a blank one
// with AnswerStatus " Failure " fails. The status is checked before the content, so a failed
// answer without content still gives the service's own detail.
Error validateQueryMessage(const QueryMessage& m) {
  std::string status = firstNonBlank({m.FinalStatus, m.AnswerStatus}, "");
  if (support::ToLower(support::TrimSpace(status)) == "failure") {
    return support::NewError("Askvane query failed: " +
                             firstNonBlank({m.AnswerContext.Detail, m.AnswerContext.Msg}, "unknown failure"));
  }
  // One of the three is enough: columns without rows count as content, and so does an explanation
  // alone.
  if (support::IsBlank(m.Answer.Explain) && m.QueryResult.Columns.empty() && m.QueryResult.Preview.empty()) {
    return support::NewError("Askvane response missing query content");
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Themes.

Result<std::vector<Theme>> Client::ListThemes(const support::Context& ctx, std::optional<bool> insight) {
  Json body = Json::object();
  body["filter_enable"] = true;
  body["list_type"] = "CHAT";
  // Unset leaves the member out, which differs from sending false.
  if (insight) body["is_insight"] = *insight;
  Call call{"POST", "/theme/list-theme", std::move(body), false, true};
  std::vector<Theme> themes;
  Error err = request(ctx, call, [&](const Json* data) -> Error {
    if (data != nullptr) {
      if (Error bad = decode::RequireObject(*data, "data")) return bad;
    }
    const Json* list = data != nullptr ? support::JsonMember(*data, "themes") : nullptr;
    // Another deployment's service may answer with an envelope but no
    // themes; the next base URL is tried then.
    if (list == nullptr || list->is_null()) return missingThemesError();
    auto decoded = decodeThemes(*list);
    if (!decoded.ok()) return decoded.error();
    themes = std::move(*decoded);
    return {};
  });
  if (err) return err;
  return themes;
}

Error Client::ResolveBaseURL(const support::Context& ctx, bool insight) {
  auto themes = ListThemes(ctx, insight ? std::optional<bool>(true) : std::nullopt);
  return themes.error();
}

// A non-blank ID is returned trimmed and without a request, even when a name is given too.
// Otherwise a name costs one ListThemes call; with both blank the error comes before it.
Result<std::string> Client::ResolveThemeID(const support::Context& ctx, std::string_view themeID,
                                           std::string_view themeName, bool insight) {
  if (!support::IsBlank(themeID)) return support::TrimmedCopy(themeID);
  if (support::IsBlank(themeName)) return support::NewError(std::string(kMsgMissingTheme));
  auto themes = ListThemes(ctx, insight ? std::optional<bool>(true) : std::nullopt);
  if (!themes.ok()) return themes.error();
  return findThemeID(*themes, themeName);
}

// Compares trimmed, lower-case names and prefers an exact match to names that merely contain the
// text. With "Sales" and "Sales EU" in the list, " sales " finds the first, "eu" finds the second
// as the single partial match, and "sal" matches both and is an error rather than a guess.
Result<std::string> findThemeID(const std::vector<Theme>& themes, std::string_view wanted) {
  std::string want = support::ToLower(support::TrimSpace(wanted));
  const Theme* exact = nullptr;
  std::vector<const Theme*> partial;
  for (const Theme& t : themes) {
    std::string name = support::ToLower(support::TrimSpace(t.Name));
    if (name == want) {
      exact = &t;  // the last exact match wins
      continue;
    }
    if (name.find(want) != std::string::npos) partial.push_back(&t);
  }
  if (exact != nullptr && !exact->ID.empty()) return exact->ID;
  if (partial.size() == 1) return partial.front()->ID;
  if (partial.size() > 1) return support::NewError(fmt::format("主题名匹配到多个结果: {}", wanted));
  return support::NewError(fmt::format("未找到主题: {}", wanted));
}

// ---------------------------------------------------------------------------
// Query.

Result<QueryMessage> Client::Query(const support::Context& ctx, std::string_view themeID, std::string_view message,
                                   std::string_view sessionID, std::string_view externalContext) {
  Call call{"POST", "/chat/send-message-sync", questionBody(themeID, message, sessionID, externalContext), true, false};
  QueryMessage answer;
  Error err = request(ctx, call, readInto(answer, &decodeQueryMessage));
  if (err) return err;
  // Needed after a successful request too: an absent "data" leaves `answer` zero, and this check
  // turns that into an error.
  if (Error bad = validateQueryMessage(answer)) return bad;
  return answer;
}

// ---------------------------------------------------------------------------
// Insight.

Result<InsightPoll> Client::GetAgentAnswer(const support::Context& ctx, std::string_view themeID,
                                           std::string_view messageID) {
  std::string path = "/chat/get-agent-answer?" +
                     support::EncodeQuery({{"message_id", std::string(messageID)}, {"theme_id", std::string(themeID)}});
  Call call{"GET", std::move(path), std::nullopt, false, true};
  InsightPoll poll;
  Error err = request(ctx, call, readInto(poll, &decodeInsightPoll));
  if (!err) return poll;
  // The service answers this way while the analysis has not been filed yet.
  if (const apiError* e = support::As<apiError>(err);
      e != nullptr && e->Status == 200 && e->Code == 404 && e->Message == "Message not found.") {
    // Returned as a normal poll so that the loop in Insight goes on; an API error that misses one
    // of the three conditions is returned as an error.
    InsightPoll waiting;
    waiting.Status = "waiting";
    return waiting;
  }
  return err;
}

// Starts the analysis, then polls until the status is final, an error occurs or the deadline
// passes. Zero or negative times take the defaults and overlong ones are cut, both before the
// deadline is set.
Result<InsightPoll> Client::Insight(const support::Context& ctx, const InsightRequest& req,
                                    std::chrono::milliseconds timeout, std::chrono::milliseconds pollInterval) {
  if (timeout.count() <= 0) timeout = kDefaultInsightTimeout;
  if (pollInterval.count() <= 0) pollInterval = kDefaultPollInterval;
  timeout = std::min(timeout, kLongestWait);
  pollInterval = std::min(pollInterval, kLongestWait);

  // One deadline over the start and every poll.
  auto [dctx, cancel] = support::WithTimeout(ctx, timeout);
  // Cancels the derived context on every return below, so that none of them has to do it.
  struct Release {
    support::CancelFunc f;
    ~Release() {
      if (f) f();
    }
  } release{cancel};

  Json body = questionBody(req.ThemeID, req.Message, req.SessionID, req.ExternalContext);
  body["is_insight"] = 1;
  if (!req.AnalysisExpertID.empty() || !req.AgentMode.empty()) {
    Json config = Json::object();
    if (!req.AnalysisExpertID.empty()) config["analysis_expert_id"] = req.AnalysisExpertID;
    if (!req.AgentMode.empty()) config["agent_mode"] = req.AgentMode;
    body["config"] = std::move(config);
  }
  Call call{"POST", "/chat/send-message", std::move(body), true, false};
  InsightStart start;
  Error err = request(dctx, call, readInto(start, &decodeInsightStart));
  if (err) return err;
  // Also catches a start answer without "data", which leaves the record zero and no message to
  // poll for.
  if (support::IsBlank(start.MessageID)) return support::NewError("Askvane response missing message_id");

  const std::string timedOut = fmt::format("Insight request timed out after {}ms", timeout.count());
  // The first poll goes out before any wait. A status other than the three tested below, "waiting"
  // and an empty one included, counts as still running.
  while (true) {
    auto poll = GetAgentAnswer(dctx, req.ThemeID, start.MessageID);
    if (!poll.ok()) return poll.error();
    if (poll->Status == "failure" || poll->Status == "stopped") {
      return support::NewError(poll->Detail.empty() ? std::string("Insight request failed") : poll->Detail);
    }
    if (poll->Status == "success") return std::move(*poll);
    // `dctx` derives from `ctx` and ends with it, so asking the parent first tells the caller's
    // own cancellation from the timeout.
    if (Error parent = ctx.Err()) return parent;
    if (dctx.Done()) return support::NewError(timedOut);
    if (Error cut = sleepContext(dctx, pollInterval)) {
      if (Error parent = ctx.Err()) return parent;
      return support::NewError(timedOut);
    }
  }
}

}  // namespace tessvar::askvane
