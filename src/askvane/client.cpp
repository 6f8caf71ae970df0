// Construction, the candidate base URLs and the rules that decide retries.
#include "askvane/client.h"

#include <fmt/format.h>

#include "support/encoding.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::askvane {

using support::Error;
using support::Result;

std::string apiError::Text() const {
  if (!Message.empty()) return Message;
  return fmt::format("Askvane request failed with status {}", Status);
}

// The error is built on the first call and the same object is returned from then on, so the
// reference stays valid after the call. shouldRetryWithNextBaseURL matches failures against it.
const Error& errRetryableProbeResponse() {
  static const Error e = support::NewError("retryable askvane probe response");
  return e;
}

// ---------------------------------------------------------------------------
// Candidate base URLs.

namespace {

constexpr std::string_view kChatPrefix = "/api/chat/public-api";
constexpr std::string_view kPublicPrefix = "/public-api";

// A decoded path written for a URL: letters, digits, "-_.~" and
// "$&+,/:;=@" as they are, every other byte as %XX.
std::string escapeURLPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    // "%" is not in the kept set, so a literal percent sign in the decoded path becomes "%25". The
    // input must therefore be decoded first, or an existing escape would be escaped twice.
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high four bits come first: a blank, 0x20, gives kHex[2] and kHex[0], so "%20". Reading
      // the bytes as unsigned keeps both indexes within 0 to 15 for UTF-8 bytes too.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Whether the text names a scheme ("x://") and a host after it.
bool hasSchemeAndHost(std::string_view text) {
  size_t sep = text.find("://");
  // A separator at position 0, as in "://host", has no scheme and is refused.
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view authority = text.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User info ends at the last "@", so a password holding an "@" does not pass for the host.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  // A bracketed IPv6 host has colons of its own, so the port cut below would not suit it. "[::1]"
  // passes, while "[]" has only two characters and fails.
  if (!authority.empty() && authority.front() == '[') return authority.size() > 2;
  // A port alone is no host: ":8080" is cut to nothing and fails, "host:8080" leaves "host".
  // Without a colon the whole authority is tested.
  return !authority.substr(0, authority.rfind(':')).empty();
}

// Control characters make any text unreadable as a URL, scheme or not.
bool hasControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<std::string>> CandidateBaseURLs(std::string_view biBaseURL) {
  std::string_view text = support::TrimSpace(biBaseURL);
  auto parseFailure = [&](const Error& cause) { return support::WrapPrefix(cause, "解析 base_url 失败"); };
  // Text with control characters skips this message and goes on to ParseURL.
  if (!hasControl(text) && !hasSchemeAndHost(text)) {
    return support::NewError(fmt::format("非法 base_url: {}", biBaseURL));
  }
  auto parsed = http::ParseURL(text);
  if (!parsed.ok()) return parseFailure(parsed.error());
  auto decoded = support::PathUnescape(parsed->path);
  if (!decoded.ok()) {
    return parseFailure(support::NewError("parse " + support::Quote(text) + ": " + decoded.error().Message()));
  }
  // Trimming comes after decoding, so an encoded blank at the end of the path goes too. The
  // trailing slashes go because both prefixes start with one.
  std::string basePath(support::TrimSpace(*decoded));
  while (!basePath.empty() && basePath.back() == '/') basePath.pop_back();

  std::string origin = parsed->scheme + "://";
  if (!parsed->userinfo.empty()) origin += parsed->userinfo + "@";
  origin += parsed->HostPort();

  std::vector<std::string> paths;
  paths.push_back(std::string(kChatPrefix));
  if (!basePath.empty()) paths.push_back(basePath + std::string(kChatPrefix));
  paths.push_back(basePath + std::string(kPublicPrefix));
  paths.push_back(std::string(kPublicPrefix));

  std::vector<std::string> out;
  for (const std::string& p : paths) {
    std::string candidate = origin + escapeURLPath(p);
    while (!candidate.empty() && candidate.back() == '/') candidate.pop_back();
    bool seen = false;
    for (const std::string& earlier : out) seen = seen || earlier == candidate;
    if (!seen) out.push_back(std::move(candidate));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Construction.

Client Client::New(std::string_view baseURL, std::string_view uidToken) {
  Client c;
  std::string_view base = support::TrimSpace(baseURL);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  c.baseURL_ = std::string(base);
  c.uidToken_ = support::TrimmedCopy(uidToken);
  c.deviceID_ = std::string(kDeviceID);
  c.http_ = http::Client(http::Client::Options{std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout)});
  return c;
}

Result<Client> Client::NewFromBIBaseURLWithoutProbe(std::string_view biBaseURL, std::string_view uidToken) {
  auto candidates = CandidateBaseURLs(biBaseURL);
  if (!candidates.ok()) return candidates.error();
  Client c = New(candidates->front(), uidToken);
  // A successful candidate list holds at least one entry, so front() and begin() + 1 are valid.
  // Client::request tries baseURL_ first and then these in order, so the candidate order carries
  // over.
  c.fallbackBaseURLs_.assign(candidates->begin() + 1, candidates->end());
  return c;
}

// ---------------------------------------------------------------------------
// Retry rules.

bool isTokenExpiredMessage(std::string_view message) {
  static const char* const kPhrases[] = {
      "token expired", "token is expired", "expired token", "invalid token", "token invalid",
      "not login",     "not logged in",    "登录已过期",    "登录过期",      "未登录",
      "token已过期",   "token 失效",       "token失效",
  };
  // Lower case and single blanks let "Token   Expired" match "token expired". A new phrase in the
  // table must be written in that form or it can never match.
  std::string text = support::ToLower(support::Join(support::Fields(message), " "));
  for (const char* phrase : kPhrases) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

bool isOIDCAuthExpiredError(const Error& err) {
  const apiError* e = support::As<apiError>(err);
  if (e == nullptr) return false;
  // Code 5001 alone does not count here, unlike in isAuthExpiredError: the message must also speak
  // of the token. Otherwise another 5001 failure would force a bearer refresh.
  return e->Status == 401 || e->Code == 401 || (e->Code == 5001 && isTokenExpiredMessage(e->Message));
}

bool isAuthExpiredError(const Error& err) {
  const apiError* e = support::As<apiError>(err);
  if (e == nullptr) return false;
  return e->Status == 401 || e->Status == 403 || e->Code == 401 || e->Code == 403 || e->Code == 5001;
}

bool isSafeOIDCReplay(std::string_view method, std::string_view path) {
  std::string m = support::ToUpper(support::TrimSpace(method));
  if (m == "GET" || m == "HEAD" || m == "OPTIONS") return true;
  // The theme list is a POST that only reads, so sending it twice does no harm. For another POST,
  // the caller refreshes the token and then asks the user to run the command again.
  return m == "POST" && support::HasSuffix(path, "/theme/list-theme");
}

bool shouldRetryWithNextBaseURL(const support::Context& ctx, bool fallover, const Error& err) {
  // An ended context stops the loop, since a further attempt would run under the same context.
  if (!fallover || !err || ctx.Done()) return false;
  if (support::Is(err, errRetryableProbeResponse())) return true;
  const apiError* e = support::As<apiError>(err);
  // Failures without an apiError, such as a failed connection or a time-out, end the loop at once.
  if (e == nullptr) return false;
  if (e->InvalidJSON) return true;
  // Either the HTTP status or the envelope's code is enough, so a 404 reported inside an HTTP 200
  // answer also moves on. A status of 500 with a readable envelope and code 0 does not.
  for (int64_t code : {401, 403, 404, 405}) {
    if (e->Status == code || e->Code == code) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Waiting.

Error sleepContext(const support::Context& ctx, std::chrono::milliseconds d) {
  if (d.count() <= 0) return {};
  // A true result from WaitFor means that the context ended before the delay had passed.
  if (ctx.WaitFor(d)) return ctx.Err();
  return {};
}

}  // namespace tessvar::askvane
