/*
 * Turns the flags of `invoke` into one HTTP request to a forwarding route and prints the answer.
 * runGatewayInvoke first settles body, query, user headers and path from the flags alone, then
 * obtains the runtime, checks the method, merges the headers and sends through the transport's
 * ResponseDoer. The answer goes to printGatewayResponse, which picks the raw, verbose, JSON or
 * plain text form. Steps run in that order and the first error ends the command.
 */
#include "cmdcore/gateway/gateway.h"

#include <fmt/format.h>
#include <array>

#include "support/encoding.h"
#include "support/files.h"
#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::gateway {

namespace {

using support::Error;
using support::Result;

// Request headers that carry the caller's identity or session; the command
// sets them itself and never lets `--header` replace them.
constexpr std::array<std::string_view, 8> kReservedRequestHeaders = {
    "token",        "cookie",        "user-id",          "x-dom-id",
    "x-auth-token", "authorization", "x-personal-token", "proxy-authorization",
};

// Answer headers that may carry credentials and are never shown.
constexpr std::array<std::string_view, 7> kSensitiveResponseHeaders = {
    "token", "cookie", "set-cookie", "x-auth-token", "authorization", "x-personal-token", "proxy-authorization",
};

// Trims and lower-cases the name before comparing, so " Cookie " finds "cookie". The table entries
// are compared as written and therefore have to be lower case.
template <size_t N>
bool listedName(const std::array<std::string_view, N>& names, std::string_view name) {
  std::string key = support::ToLower(support::TrimSpace(name));
  for (std::string_view n : names) {
    if (key == n) return true;
  }
  return false;
}

bool isRouteChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A text on the runtime's output as it is, with a line break.
Error writeGatewayLine(const Runtime& rt, std::string_view text) {
  *rt.Out << text << '\n';
  // Flushing before the test lets a failure that shows only when buffered text is written out
  // reach the stream state.
  rt.Out->flush();
  if (!*rt.Out) return support::NewError("write error");
  return {};
}

// The text of an answer for reading (escaped on a terminal), with a line
// break.
Error writeGatewayText(const Runtime& rt, std::string_view text) {
  return writeGatewayLine(rt, support::ForTerminal(*rt.Out, text));
}

// Raw wins over verbose, and verbose over the plain forms. Only the verbose form shows the status
// code and headers; no status is turned into an error here.
Error printGatewayResponse(const Runtime& rt, const HTTPResponse& resp) {
  // --raw is the body byte for byte, wherever it goes.
  if (rt.Raw) return writeGatewayLine(rt, resp.Body);
  bool isJSON = false;
  support::Json body = decodeGatewayBody(resp.Body, isJSON);
  if (rt.Verbose) {
    support::Json shown = support::Json::object();
    shown["statusCode"] = resp.StatusCode;
    shown["headers"] = sanitizeGatewayResponseHeaders(resp.Headers);
    // The body is moved out, which is fine only because this branch returns before the later use
    // of it.
    shown["body"] = std::move(body);
    return rt.printJSONValue(shown);
  }
  if (isJSON) return rt.printJSONValue(body);
  return writeGatewayText(rt, resp.Body);
}

std::unique_ptr<cli::Command> newGatewayInvokeCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("invoke <route>", "调用已配置的请求转发路由（仅支持转发接口）");
  cmd->longHelp =
      "调用已配置的请求转发路由。路由必须预先在 BI 中配置；当前不提供路由管理或调试能力。排查请求时可加 --verbose "
      "查看 statusCode 和脱敏后的 headers。";
  cmd->args = cli::ExactArgs(1);
  // The flags write through pointers into this object and the handler reads it later, so the
  // handler's copy of the shared pointer keeps it alive after this function returns.
  auto opts = std::make_shared<gatewayInvocationOptions>();
  addGatewayInvocationFlags(*cmd, *opts);
  cmd->run = [provider, opts](cli::Command& self, const std::vector<std::string>& args) -> Error {
    return runGatewayInvoke(provider, self, args[0], *opts);
  };
  return cmd;
}

}  // namespace

// Built on the first call and kept for the program's life, so the returned reference stays valid.
// The forwarding routes are marked mutating even for GET, which keeps a Do call on them away from
// DoParallelSafe.
const Contract& gatewayContract() {
  static const Contract contract{"gateway",
                                 {
                                     {"GET", "/api/gateway/routes/{routeCode}", true},
                                     {"POST", "/api/gateway/routes/{routeCode}", true},
                                     {"GET", "/api/gateway/routes/{routeCode}/**", true},
                                     {"POST", "/api/gateway/routes/{routeCode}/**", true},
                                     {"GET", "/api/user/profile", false},
                                 }};
  return contract;
}

// Stores addresses of the fields of `opts`, which must therefore outlive the command's parsing.
void addGatewayInvocationFlags(cli::Command& cmd, gatewayInvocationOptions& opts) {
  cli::FlagSet& f = cmd.Flags();
  f.String(&opts.method, "method", "", "GET", "网关入口方法，仅支持 GET 或 POST");
  f.String(&opts.path, "path", "", "", "尾部路径分段，以 / 分隔");
  f.StringArray(&opts.queries, "query", "", {}, "Query 参数 key=value，可重复指定");
  f.StringArray(&opts.headers, "header", "", {}, "请求头 key=value，可重复指定");
  f.String(&opts.body, "body", "", "", "请求体字符串");
  f.String(&opts.bodyFile, "body-file", "", "", "从文件读取请求体；与 --body 互斥");
}

// "a=b=c" gives key "a" with value "b=c", and " a = 1" gives key "a" with value " 1". Text without
// "=" and text with a blank key fail alike; a repeated key is an error rather than an overwrite.
Result<std::map<std::string, std::string>> parseGatewayKV(const std::vector<std::string>& values,
                                                          std::string_view flagName) {
  std::map<std::string, std::string> out;
  for (const std::string& value : values) {
    size_t eq = value.find('=');
    std::string key = eq == std::string::npos ? std::string() : support::TrimmedCopy(value.substr(0, eq));
    if (key.empty())
      return support::NewError(fmt::format("{} 参数 {} 必须是 key=value", flagName, support::Quote(value)));
    if (out.count(key) != 0) return support::NewError(fmt::format("{} 参数重复: {}", flagName, key));
    out.emplace(std::move(key), value.substr(eq + 1));
  }
  return out;
}

// Route "r1", extra path "/a/b/" and query x=1 make "/api/gateway/routes/r1/a/b?x=1". The route is
// limited to ASCII letters, digits and hyphens, so it cannot bring in a further segment.
Result<std::string> buildGatewayPath(std::string_view route, std::string_view extraPath,
                                     const std::map<std::string, std::string>& query) {
  std::string_view code = support::TrimSpace(route);
  if (code.empty()) return support::NewError("route 不能为空");
  for (char c : code) {
    if (!isRouteChar(c)) return support::NewError("route 只能包含字母、数字和中划线");
  }
  std::string path = "/api/gateway/routes/" + support::PathEscape(code);

  // Blanks are part of a segment: they are encoded, never trimmed.
  if (!support::IsBlank(extraPath)) {
    std::string_view rest = extraPath;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    for (const std::string& segment : support::Split(rest, "/")) {
      if (segment.empty()) return support::NewError("--path 不能包含空路径分段");
      // The server would resolve a dot segment against the route's own
      // path, reaching past the route.
      if (segment == "." || segment == "..") return support::NewError("--path 不能包含 \".\" 或 \"..\" 路径分段");
      // Escaping happens per segment after the split, so the slashes between segments stay
      // separators.
      path += "/" + support::PathEscape(segment);
    }
  }

  if (!query.empty()) {
    // The map iterates in key order, which gives the query its sorted form.
    std::vector<std::pair<std::string, std::string>> pairs(query.begin(), query.end());
    path += "?" + support::EncodeQuery(pairs);
  }
  return path;
}

Result<HeaderMap> gatewayHeaders(const Runtime& rt, const std::map<std::string, std::string>& userHeaders) {
  // All user names are checked before contextHeaders is called, so a reserved name is refused
  // without that work.
  for (const auto& entry : userHeaders) {
    if (listedName(kReservedRequestHeaders, entry.first)) {
      return support::NewError(
          fmt::format("--header {} 为保留认证/上下文 Header，不允许覆盖", support::Quote(entry.first)));
    }
  }
  HeaderMap out;
  if (!rt.BaseURL.empty()) {
    auto context = contextHeaders(rt);
    if (!context.ok()) return context.error();
    out = std::move(*context);
  }
  // User values go in last and replace a context header stored under the same key, unless the
  // reserved list has already refused the name.
  for (const auto& [name, value] : userHeaders) out[name] = value;
  return out;
}

// The body "{\"a\":1}" sent as a JSON string becomes an object, and the string "12" becomes the
// number 12. A string whose text is not JSON stays a string, with `isJSON` still true. Only one
// such layer is opened.
support::Json decodeGatewayBody(std::string_view body, bool& isJSON) {
  auto parsed = support::ParseJson(body);
  isJSON = parsed.ok();
  if (!isJSON) return support::Json(std::string(body));
  if (parsed->is_string()) {
    auto inner = support::ParseJson(parsed->get_ref<const std::string&>());
    if (inner.ok()) return std::move(*inner);
  }
  return std::move(*parsed);
}

bool isSensitiveGatewayHeader(std::string_view name) { return listedName(kSensitiveResponseHeaders, name); }

// Filters by name only; the values of the remaining headers are copied unchanged.
HeaderMap sanitizeGatewayResponseHeaders(const HeaderMap& headers) {
  HeaderMap out;
  for (const auto& [name, value] : headers) {
    if (!isSensitiveGatewayHeader(name)) out.emplace(name, value);
  }
  return out;
}

Error runGatewayInvoke(const Provider& provider, cli::Command& cmd, std::string_view route,
                       const gatewayInvocationOptions& opts) {
  // An empty value counts as not given, so an empty --body next to --body-file passes and the file
  // is read.
  if (!opts.body.empty() && !opts.bodyFile.empty()) return support::NewError("--body 与 --body-file 不能同时使用");
  std::string body = opts.body;
  if (!opts.bodyFile.empty()) {
    auto content = support::ReadFile(opts.bodyFile);
    if (!content.ok()) return support::WrapPrefix(content.error(), "读取 --body-file 失败");
    body = std::move(*content);
  }
  auto query = parseGatewayKV(opts.queries, "--query");
  if (!query.ok()) return query.error();
  auto userHeaders = parseGatewayKV(opts.headers, "--header");
  if (!userHeaders.ok()) return userHeaders.error();
  auto path = buildGatewayPath(route, opts.path, *query);
  if (!path.ok()) return path.error();

  // The runtime is requested only after the input above has been accepted, so a bad flag value or
  // unreadable file fails before the provider runs.
  auto rt = provider(cmd);
  if (!rt.ok()) return rt.error();
  // Trimmed and upper-cased, so " post " is sent as POST.
  std::string method = support::ToUpper(support::TrimSpace(opts.method));
  if (method != "GET" && method != "POST") return support::NewError("--method 只支持 GET 或 POST");
  auto headers = gatewayHeaders(**rt, *userHeaders);
  if (!headers.ok()) return headers.error();

  // A contractTransport returns itself here, so its lack of inner support surfaces as an error
  // from DoResponse instead, and gets the prefix added below.
  const ResponseDoer* doer = (*rt)->T->AsResponseDoer();
  if (doer == nullptr) return support::NewError("调用请求转发路由失败: 传输层不支持原始响应，请升级 tessvar-lite/kit");
  auto resp = doer->DoResponse(method, *path, body, *headers);
  if (!resp.ok()) return support::WrapPrefix(resp.error(), "调用请求转发路由失败");
  return printGatewayResponse(**rt, *resp);
}

std::unique_ptr<cli::Command> NewGatewayCmd(Provider provider) {
  auto group = cli::NewGroupCommand(
      "gateway", "请求转发接口调用（PAT 暂不支持管理接口）",
      "调用已配置的请求转发路由。当前仅开放转发接口调用，路由管理和调试接口暂不支持 PAT，未提供对应子命令。");
  // The provider is bound to the contract before the subcommand receives it, so `invoke` has no
  // access to the unbound one.
  group->AddCommand(newGatewayInvokeCmd(ProviderWithContract(std::move(provider), gatewayContract())));
  return group;
}

}  // namespace tessvar::cmdcore::gateway
