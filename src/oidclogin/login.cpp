/*
 * Carries out a browser login from discovery to a checked token set, and separately starts the
 * program that shows a URL to the user. Login hands the authorization URL to a callback in its
 * options and then blocks on a local callback server; it does not call the opening functions
 * itself. Those form a chain: OpenInBrowser picks the program, OpenBrowser checks the URL, and
 * SpawnDetached starts the process. The state, nonce and verifier of one transaction link the
 * steps of Login, so they must come from the same transaction throughout.
 */
#include "oidclogin/login.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "oidc/oidc.h"
#include "support/env.h"
#include "support/files.h"
#include "support/textfmt.h"
#include "support/unicode.h"

extern char** environ;

namespace tessvar::oidclogin {

namespace {

constexpr auto kDefaultHTTPTimeout = std::chrono::seconds(30);
constexpr auto kDefaultCallbackTimeout = std::chrono::seconds(300);

// Exact, case-sensitive match of a whole list entry; a single entry "openid profile" would not
// count as openid.
bool HasScope(const std::vector<std::string>& scopes, std::string_view scope) {
  for (const auto& s : scopes) {
    if (s == scope) return true;
  }
  return false;
}

// The host of an absolute URL ("" when it has none).
std::string HostOf(std::string_view url) {
  auto parsed = oidc::ValidateURL("url", url, true);
  return parsed.ok() ? parsed->host : std::string();
}

}  // namespace

// Runs strictly in order, since each stage needs results of earlier ones: endpoints from
// discovery, the redirect URI from the callback server, the code from the browser. The first
// failure ends the login, and no tokens are returned unless all checks before the end have passed.
support::Result<Result> Login(const support::Context& ctx, const Options& opts) {
  if (opts.ClientID.empty()) return support::NewError("OIDC client_id 不能为空");
  if (support::TrimSpace(opts.ClientSecret).empty()) {
    return support::NewError("Confidential Client 缺少 client secret");
  }
  const http::Client client = opts.HTTPClient
                                  ? *opts.HTTPClient
                                  : http::Client(http::Client::Options{std::chrono::milliseconds(kDefaultHTTPTimeout)});

  auto doc = oidc::Discover(ctx, client, opts.BaseURL, false);
  if (!doc.ok()) {
    // The unsupported case is passed on without the discovery prefix, unlike other discovery
    // failures.
    if (support::Is(doc.error(), oidc::ErrOIDCUnsupported())) return doc.error();
    return support::WrapPrefix(doc.error(), "OIDC Discovery 失败");
  }
  auto tx = oidc::NewLoginTransaction();
  if (!tx.ok()) return tx.error();
  // Created before the authorization URL is built, because that URL must carry the redirect URI
  // with the server's real port. It receives the same state that goes into the URL.
  auto server = oidc::CallbackServer::New(opts.CallbackListen, opts.RedirectURI, tx->State);
  if (!server.ok()) return server.error();
  // The server is closed on every way out (its destructor closes it).
  std::unique_ptr<oidc::CallbackServer> callback = std::move(*server);
  const std::string redirectURI = callback->RedirectURI();

  oidc::TokenClient tokens;
  tokens.HTTPClient = client;
  tokens.TokenEndpoint = doc->TokenEndpoint;
  tokens.ClientID = opts.ClientID;
  tokens.ClientSecret = opts.ClientSecret;
  tokens.ClientAuthMethod = std::string(oidc::kClientSecretBasic);
  // A wrong client id or secret fails here, before the user sees a browser.
  if (auto err = tokens.ValidateClientCredentials(ctx, tx->CodeVerifier, redirectURI)) return err;

  auto authURL = oidc::BuildAuthorizationURL(&*doc, opts.ClientID, redirectURI, opts.Scopes, *tx);
  if (!authURL.ok()) return authURL.error();
  if (opts.AuthorizationURL) opts.AuthorizationURL(*authURL);

  const auto timeout = opts.CallbackTimeout > std::chrono::nanoseconds::zero()
                           ? opts.CallbackTimeout
                           : std::chrono::nanoseconds(kDefaultCallbackTimeout);
  // The time limit applies to the wait alone. The code exchange below uses `ctx` again, so a user
  // who finishes just before the limit does not lose the login to it.
  auto [waitCtx, cancel] = support::WithTimeout(ctx, timeout);
  auto code = callback->Wait(waitCtx);
  cancel();
  if (!code.ok()) {
    // A provider that rejects the client or redirect URI shows its error page and does not call
    // back, which looks like a time-out here. Hence the hint about both settings; other errors are
    // returned unchanged.
    if (support::Is(code.error(), support::ErrDeadlineExceeded())) {
      return support::WrapPrefix(code.error(),
                                 "浏览器未完成 OIDC 回调；如果浏览器显示 HTTP 400，请检查 client_id 是否存在、"
                                 "redirect_uri 是否已在 BI OIDC 应用中登记");
    }
    return code.error();
  }

  // The redirect URI must equal the one in the authorization request, and the verifier must be the
  // one behind its challenge, or the token endpoint refuses the code.
  auto answer = tokens.ExchangeCode(ctx, code->Code, tx->CodeVerifier, redirectURI);
  if (!answer.ok()) return support::WrapPrefix(answer.error(), "OIDC Authorization Code 交换失败");
  if (HasScope(opts.Scopes, "openid") && answer->IDToken.empty()) {
    return support::NewError("OIDC Token 响应缺少 id_token");
  }
  // An ID token that arrives without the openid scope is verified as well; one that is absent is
  // accepted only when that scope was not requested.
  if (!answer->IDToken.empty()) {
    // The key set may travel in clear only where the discovery document
    // was allowed to name plain-HTTP endpoints.
    const bool insecure = oidc::InsecureHTTPAllowedFor(opts.BaseURL, HostOf(doc->JWKSURI), false);
    // The nonce from the authorization URL ties the token to this login; issuer and key set
    // address come from discovery, the expected client from the options.
    auto claims = oidc::VerifyIDToken(ctx, client, answer->IDToken, doc->Issuer, opts.ClientID, tx->Nonce, doc->JWKSURI,
                                      {}, std::chrono::nanoseconds::zero(), insecure);
    if (!claims.ok()) return support::WrapPrefix(claims.error(), "OIDC ID Token 校验失败");
  }

  Result out;
  out.Credential.AccessToken = answer->AccessToken;
  out.Credential.RefreshToken = answer->RefreshToken;
  out.Credential.IDToken = answer->IDToken;
  out.Credential.ClientID = opts.ClientID;
  out.Credential.ClientSecret = opts.ClientSecret;
  out.Credential.ExpiresAt = answer->ExpiresAt;
  out.Issuer = doc->Issuer;
  out.RedirectURI = redirectURI;
  return out;
}

std::string_view CurrentOS() { return "linux"; }

// The URL is passed as an argument of its own, so its & and ? characters need no shell quoting.
// Other system names give an error.
support::Result<BrowserCommand> BrowserCommandFor(std::string_view goos, std::string_view url) {
  if (goos == "windows") return BrowserCommand{"rundll32", {"url.dll,FileProtocolHandler", std::string(url)}};
  if (goos == "darwin") return BrowserCommand{"open", {std::string(url)}};
  if (goos == "linux") return BrowserCommand{"xdg-open", {std::string(url)}};
  return support::NewError(fmt::format("当前操作系统 {} 不支持自动打开浏览器", goos));
}

support::Error SpawnDetached(const BrowserCommand& cmd) {
  // posix_spawnp wants mutable char pointers, hence the copies. All strings are added before any
  // pointer is taken, because a growing vector may move short strings and leave earlier pointers
  // dangling.
  std::vector<std::string> argvStore;
  argvStore.push_back(cmd.program);
  for (const auto& a : cmd.args) argvStore.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Points stdin, stdout and stderr at /dev/null, so the started program's messages do not mix
  // with this process's output.
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Its own session: the browser outlives this process and never reads
  // its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // Looks the program up in PATH when its name has no slash. The error number is the return value,
  // not errno.
  int rc = posix_spawnp(&pid, cmd.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return support::NewError(fmt::format("exec: {}: {}", support::Quote(cmd.program), support::ErrnoText(rc)));
  }
  // Its exit status is never read, but it is reaped so that no zombie stays.
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt waitpid with EINTR; without the retry the child would then stay
    // unreaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

// Builds the platform's command first, so an unsupported system is reported before the URL is
// looked at. A custom `spawn` receives that command and is called only after the scheme check has
// passed.
support::Error OpenBrowser(std::string_view url, std::string_view goos, const Spawner& spawn) {
  auto cmd = BrowserCommandFor(goos.empty() ? CurrentOS() : goos, url);
  if (!cmd.ok()) return cmd.error();
  // Only web addresses reach the opener: it would start anything else too.
  std::string lower = support::ToLower(url);
  if (!support::HasPrefix(lower, "http://") && !support::HasPrefix(lower, "https://")) {
    return support::WrapPrefix(support::NewError("只能在浏览器中打开 http 或 https URL"), "打开系统默认浏览器失败");
  }
  auto err = spawn ? spawn(*cmd) : SpawnDetached(*cmd);
  if (err) return support::WrapPrefix(err, "打开系统默认浏览器失败");
  return {};
}

support::Error OpenInBrowser(const std::string& url) {
  // The trimmed value is one program name, not a command line: "firefox --new-window" would be
  // looked up as a single name containing a space.
  std::string opener = support::TrimmedCopy(support::EnvValue(kEnvBrowser));
  if (opener.empty()) return OpenBrowser(url);
  // Replaces the command but keeps OpenBrowser's checks in front. Capturing by reference works
  // because the spawner is called before OpenBrowser returns.
  return OpenBrowser(url, {}, [&opener, &url](const BrowserCommand&) {
    return SpawnDetached(BrowserCommand{opener, {url}});
  });
}

}  // namespace tessvar::oidclogin
