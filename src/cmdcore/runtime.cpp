/*
 * Carries a command's requests and output. A Runtime passes each request to its transport, and the
 * answer comes back as text that may be a JSON document or a JSON string holding one. The unwrap
 * functions peel off that outer string, and the print functions build on them and end in one line
 * writer that flushes. WithContract puts a checking transport over the current one in a copy, so
 * the runtime it is called on keeps its own. contextHeaders may itself send a request through the
 * same transport.
 */
#include "cmdcore/runtime.h"

#include <ctime>

#include "support/encoding.h"
#include "support/terminal.h"

namespace tessvar::cmdcore {
namespace {

support::Error WriteLine(std::ostream* out, std::string_view text) {
  if (out == nullptr) return support::NewError("no output writer");
  *out << text << '\n';
  // Flushing before the test brings a failure of buffered output to light here; otherwise the
  // stream could still look good.
  out->flush();
  if (!*out) return support::NewError("write error");
  return {};
}

// A member that must be text when present (null counts as absent).
bool TextMember(const support::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  // A wrong type is the only false result. `out` keeps its old value for absent, null and mistyped
  // members alike.
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

support::Result<std::string> Runtime::Do(std::string_view method, std::string_view path, std::string_view body) const {
  return T->Do(method, path, body, {});
}

Runtime Runtime::WithContract(const Contract& contract) const {
  Runtime copy = *this;
  // The old transport is shared, not cloned, and the copy points at the same Out and Err streams.
  copy.T = std::make_shared<contractTransport>(T, contract);
  return copy;
}

Provider ProviderWithContract(Provider provider, Contract contract) {
  return [provider = std::move(provider),
          contract = std::move(contract)](cli::Command& cmd) -> support::Result<std::shared_ptr<Runtime>> {
    // The inner provider is asked again on each call, and the runtime it returns is left
    // unmodified because others may share it.
    auto base = provider(cmd);
    if (!base.ok()) return base.error();
    return std::make_shared<Runtime>((*base)->WithContract(contract));
  };
}

support::Error Runtime::printAPIJSON(std::string_view body) const { return printAPIJSONTo(Out, Raw, body); }

support::Error printAPIJSONTo(std::ostream* out, bool raw, std::string_view body) {
  const bool terminal = out != nullptr && support::IsTerminal(*out);
  if (raw) {
    (void)WriteLine(out, unwrapEvalStringFor(terminal, body));
    return {};
  }
  auto obj = unwrapEvalResult(body);
  if (obj.ok()) {
    // An empty Error means the line was written. A failed write falls through to the text form,
    // whose own result is dropped.
    if (!WriteLine(out, support::WriteJsonIndent(*obj))) return {};
  }
  (void)WriteLine(out, unwrapEvalStringFor(terminal, body));
  return {};
}

support::Error Runtime::printJSONValue(const support::Json& value) const {
  return WriteLine(Out, support::WriteJsonIndent(value));
}

support::Error Runtime::printJSONValue(const support::OrderedJson& value) const {
  return WriteLine(Out, support::WriteJsonIndent(value));
}

std::string Runtime::invocationStamp() const {
  // A preset stamp is the same on each call; without one, two calls can return different times.
  if (!InvocationStamp.empty()) return InvocationStamp;
  return FormatInvocationStamp(std::chrono::system_clock::now());
}

std::string FormatInvocationStamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  // With a four-digit year the text has 15 characters (8 digits, an underscore, 6 digits), well
  // within the buffer. strftime returns that count without the terminating null.
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
  return std::string(buf, n);
}

support::Result<HeaderMap> contextHeaders(const Runtime& rt) {
  HeaderMap headers;
  if (!rt.Domain.empty()) headers["x-dom-id"] = support::Base64Encode(rt.Domain);
  if (!rt.LoginID.empty()) headers["user-id"] = support::Base64Encode(rt.LoginID);
  // One known value is enough to skip the request, and the other header is then simply missing. A
  // Domain of "abc" alone gives only "x-dom-id" with "YWJj".
  if (!headers.empty()) return headers;

  // From here on a failure returns the headers still empty instead of an error, so the caller's
  // request can go ahead without them.
  auto body = rt.T->Do("GET", "/api/user/profile", "", {});
  if (!body.ok()) return headers;
  auto parsed = support::ParseJson(unwrapEvalString(*body));
  if (!parsed.ok() || !parsed->is_object()) return headers;
  std::string domId, loginId, email;
  auto resp = parsed->find("response");
  if (resp != parsed->end() && !resp->is_null()) {
    if (!resp->is_object()) return headers;
    // Headers are set only after all three members pass, so one mistyped member discards the
    // others too.
    if (!TextMember(*resp, "domId", domId) || !TextMember(*resp, "loginId", loginId) ||
        !TextMember(*resp, "email", email)) {
      return headers;
    }
  }
  if (!domId.empty()) headers["x-dom-id"] = support::Base64Encode(domId);
  // The login id wins; the email stands in only when the login id is empty.
  if (!loginId.empty()) {
    headers["user-id"] = support::Base64Encode(loginId);
  } else if (!email.empty()) {
    headers["user-id"] = support::Base64Encode(email);
  }
  return headers;
}

std::string unwrapEvalString(std::string_view body) {
  auto parsed = support::ParseJson(body);
  // Only one layer is removed: "{\"a\":1}" in quotes becomes {"a":1}, while a bare {"a":1} comes
  // back unchanged.
  if (parsed.ok() && parsed->is_string()) return parsed->get<std::string>();
  return std::string(body);
}

std::string unwrapEvalStringFor(bool terminal, std::string_view body) {
  auto parsed = support::ParseJson(body);
  if (!parsed.ok() || !parsed->is_string()) return std::string(body);
  const std::string& text = parsed->get_ref<const std::string&>();
  return terminal ? support::EscapeControls(text) : text;
}

std::string unwrapEvalStringFor(const std::ostream& out, std::string_view body) {
  return unwrapEvalStringFor(support::IsTerminal(out), body);
}

support::Result<support::Json> unwrapEvalResult(std::string_view body) {
  auto asObject = [](std::string_view text) -> std::optional<support::Json> {
    auto parsed = support::ParseJson(text);
    if (!parsed.ok()) return std::nullopt;
    if (parsed->is_null()) return support::Json::object();
    if (parsed->is_object()) return std::move(*parsed);
    return std::nullopt;
  };
  // The body is tried as it stands first, then with one string layer removed. A quoted object
  // fails the first try as a string and passes the second; a list, or an object quoted twice,
  // fails both.
  if (auto obj = asObject(body)) return std::move(*obj);
  if (auto obj = asObject(unwrapEvalString(body))) return std::move(*obj);
  return support::NewError("无法解析 JSON 响应");
}

}  // namespace tessvar::cmdcore
