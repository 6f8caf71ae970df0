// Base URL validation and the lookup of profiles by URL. Request paths are
// appended to a base URL as they are, so a base URL must be exactly scheme,
// host, optional port and an optional canonical path.
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "config/config.h"
#include "config/internal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::config {
namespace {

using support::Error;
using support::Result;

// Escaping contexts of the URL reader, as RFC 3986 distinguishes them.
enum class Mode { Path, PathSegment, Host, Zone, Fragment };

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"': return false;
      default: break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~': return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::Path: return c == '?';
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::Fragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*': return false;
      default: break;
    }
  }
  return true;
}

// Percent-decoding with the checks of its context; nullopt on a malformed
// escape or, in a host, a character that may not stand there.
std::optional<std::string> unescape(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      unsigned char h = static_cast<unsigned char>(s[i + 1]), l = static_cast<unsigned char>(s[i + 2]);
      if (!isHex(h) || !isHex(l)) return std::nullopt;
      // In a host only bytes of multi-byte characters may be escaped (and
      // "%25" for the zone separator).
      if (mode == Mode::Host && unhex(h) < 8 && s.substr(i, 3) != "%25") return std::nullopt;
      if (mode == Mode::Zone) {
        auto v = static_cast<unsigned char>(unhex(h) << 4 | unhex(l));
        if (s.substr(i, 3) != "%25" && v != ' ' && shouldEscape(v, Mode::Host)) return std::nullopt;
      }
      i += 3;
      continue;
    }
    if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && shouldEscape(c, mode)) return std::nullopt;
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(unhex(static_cast<unsigned char>(s[i + 1])) << 4 |
                               unhex(static_cast<unsigned char>(s[i + 2])));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string escape(std::string_view s, Mode mode) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (shouldEscape(c, mode)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Whether a byte may stand in the escaped form of a path.
bool validEncodedPathByte(unsigned char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '[':
    case ']':
    case '%': return true;
    default: return !shouldEscape(c, Mode::Path);
  }
}

// Whether `s` is a valid escaped form of a path.
bool validEncodedPath(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return validEncodedPathByte(static_cast<unsigned char>(ch)); });
}

// Whether the path as written holds an ASCII character that may not stand
// in a URL path unescaped (a blank, `"`, `<`, `>`, `\`, `` ` ``, `^`, `{`,
// `|`, `}`): requests built on such a base URL fail in the HTTP layer.
bool hasRawPathCharacter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x80 && !validEncodedPathByte(c);
  });
}

// ":" followed by digits only, or nothing at all.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A port a connection can be made to: ":" and a number from 1 to 65535, or
// no port at all. An empty port (a lone ":") is refused too: the HTTP layer
// would only fail on it later, with a message naming no rule.
bool usablePort(std::string_view port) {
  if (port.empty()) return true;
  if (!validOptionalPort(port) || port.size() < 2) return false;
  std::string_view digits = port.substr(1);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 5) return false;
  long value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value >= 1 && value <= 65535;
}

std::optional<std::string> parseHost(std::string_view host) {
  if (support::HasPrefix(host, "[")) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (!usablePort(host.substr(close + 1))) return std::nullopt;
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto a = unescape(host.substr(0, zone), Mode::Host);
      auto b = unescape(host.substr(zone, close - zone), Mode::Zone);
      auto c = unescape(host.substr(close), Mode::Host);
      if (!a || !b || !c) return std::nullopt;
      return *a + *b + *c;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!usablePort(host.substr(colon))) return std::nullopt;
  }
  return unescape(host, Mode::Host);
}

struct ProfileURL {
  std::string scheme;       // lower case
  std::string host;         // decoded, with port and brackets
  std::string path;         // decoded
  std::string escapedPath;  // the escaped form ("" when there is no path)
  std::string normalizedPath;
  bool rawPathCharacter = false;  // the path as written holds a byte to escape

  std::string hostname() const { return splitHostPort().first; }
  std::string port() const { return splitHostPort().second; }

 private:
  std::pair<std::string, std::string> splitHostPort() const {
    std::string h = host, p;
    size_t colon = h.rfind(':');
    if (colon != std::string::npos && validOptionalPort(std::string_view(h).substr(colon))) {
      p = h.substr(colon + 1);
      h = h.substr(0, colon);
    }
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return {h, p};
  }
};

// Whether a path piece names a route boundary once decoded: a "/" or a "."
// or ".." element, possibly behind several layers of escaping. Nine layers
// in a row count as a boundary whatever they hide.
bool containsRouteBoundaryAfterDecoding(std::string decoded, std::string raw) {
  for (int layer = 1; decoded != raw; ++layer) {
    if (decoded.find('/') != std::string::npos || decoded == "." || decoded == ".." || layer >= 9) return true;
    auto next = unescape(decoded, Mode::PathSegment);
    if (!next) return false;
    raw = std::move(decoded);
    decoded = std::move(*next);
  }
  return false;
}

// The canonical form of an escaped path; nullopt when a piece does not
// decode or hides a route boundary.
std::optional<std::string> normalizedURLPath(std::string_view escapedPath) {
  std::string joined;
  bool first = true;
  for (const auto& piece : support::Split(escapedPath, "/")) {
    auto decoded = unescape(piece, Mode::PathSegment);
    if (!decoded) return std::nullopt;
    if (containsRouteBoundaryAfterDecoding(*decoded, piece)) return std::nullopt;
    if (!first) joined += '/';
    first = false;
    joined += escape(*decoded, Mode::PathSegment);
  }
  std::string cleaned = detail::CleanPath(joined);
  if (cleaned.empty() || cleaned == ".") return std::string("/");
  return cleaned;
}

bool containsControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

// Reads an absolute http(s) URL with a host and without user information.
std::optional<ProfileURL> parseProfileURL(std::string_view text) {
  std::string_view s = support::TrimSpace(text);
  if (containsControlByte(s)) return std::nullopt;
  // The fragment must still be a valid escaping, though it is not kept.
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    if (!unescape(s.substr(hash + 1), Mode::Fragment)) return std::nullopt;
    s = s.substr(0, hash);
  }
  // Scheme.
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':' && i > 0) colon = i;
    break;
  }
  if (colon == std::string_view::npos) return std::nullopt;
  ProfileURL u;
  u.scheme = support::ToLower(s.substr(0, colon));
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  std::string_view rest = s.substr(colon + 1);
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!support::HasPrefix(rest, "//")) return std::nullopt;
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view pathText = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // User information reaches up to the last "@"; none is allowed.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  auto host = parseHost(authority);
  if (!host || host->empty()) return std::nullopt;
  u.host = std::move(*host);
  if (u.hostname().empty()) return std::nullopt;
  auto path = unescape(pathText, Mode::Path);
  if (!path) return std::nullopt;
  u.path = std::move(*path);
  u.escapedPath = validEncodedPath(pathText) ? std::string(pathText) : escape(u.path, Mode::Path);
  u.rawPathCharacter = hasRawPathCharacter(pathText);
  auto normalized = normalizedURLPath(u.escapedPath);
  if (!normalized) return std::nullopt;
  u.normalizedPath = std::move(*normalized);
  return u;
}

// The URL as messages may show it: query and fragment cut off (marked with
// "…"), user information replaced by "xxxxx@".
std::string redactedURLForError(std::string_view url) {
  std::string out;
  size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) {
    out = std::string(url.substr(0, cut)) + "…";
  } else {
    out = std::string(url);
  }
  size_t start = out.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t at = out.rfind('@');
  if (at != std::string::npos && at >= start) out = out.substr(0, start) + "xxxxx@" + out.substr(at + 1);
  return out;
}

std::string defaultPort(const std::string& scheme) { return scheme == "http" ? "80" : "443"; }

bool sameURLAuthority(const ProfileURL& a, const ProfileURL& b) {
  if (!support::EqualFold(a.scheme, b.scheme)) return false;
  if (!support::EqualFold(a.hostname(), b.hostname())) return false;
  std::string pa = a.port().empty() ? defaultPort(a.scheme) : a.port();
  std::string pb = b.port().empty() ? defaultPort(b.scheme) : b.port();
  return pa == pb;
}

bool hostCharAllowed(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '-' || r == '.' ||
         r == '_' || r == ':' || r == '[' || r == ']';
}

}  // namespace

Error ValidateBaseURL(std::string_view url) {
  std::string_view trimmed = support::TrimSpace(url);
  if (trimmed.empty()) return support::NewError("URL 不能为空");
  const std::string shown = support::Quote(redactedURLForError(url));
  if (trimmed.size() != url.size()) return support::NewError("非法 URL: " + shown + "，首尾不能有空白字符");
  if (url.find_first_of("?#") != std::string_view::npos) {
    return support::NewError("非法 URL: " + shown + "，base_url 不能带查询参数或锚点");
  }
  if (support::HasSuffix(url, "/")) {
    return support::NewError("非法 URL: " + shown + "，base_url 末尾不能带 /（请求按 base_url+路径直接拼接）");
  }
  auto u = parseProfileURL(url);
  if (!u) return support::NewError("非法 URL: " + shown + "（需为 http(s)://主机名[:端口][/路径]）");
  for (size_t i = 0; i < u->host.size();) {
    auto d = support::DecodeRune(u->host, i);
    if (!hostCharAllowed(d.rune) || !d.valid) {
      std::string ch;
      support::AppendRune(ch, d.rune);
      return support::NewError("非法 URL: " + shown + "，主机名含非法字符 " + support::Quote(ch) +
                               "（Windows 下 URL 末尾请勿加反斜杠）");
    }
    i += d.size;
  }
  std::string escaped = u->escapedPath.empty() ? "/" : u->escapedPath;
  if (escaped != u->normalizedPath || u->rawPathCharacter) {
    return support::NewError("非法 URL: " + shown + "，路径需为规范形式 " + support::Quote(u->normalizedPath) +
                             "（不能含 //、. 或 ..）");
  }
  return {};
}

Result<std::vector<std::string>> Config::ProfileNamesByURL(std::string_view url) const {
  auto target = parseProfileURL(url);
  if (!target) return support::NewError("非法 URL");
  std::vector<std::string> names;
  size_t longest = 0;
  for (const auto& [name, p] : Profiles) {
    if (!p || support::TrimSpace(p->BaseURL).empty()) continue;
    auto base = parseProfileURL(p->BaseURL);
    if (!base || !sameURLAuthority(*base, *target)) continue;
    const std::string& bp = base->normalizedPath;
    const std::string& tp = target->normalizedPath;
    bool pathMatches =
        bp == "/" || bp == tp || (support::HasPrefix(tp, bp) && tp.size() > bp.size() && tp[bp.size()] == '/');
    if (!pathMatches) continue;
    if (bp.size() > longest) {
      longest = bp.size();
      names.clear();
    }
    if (bp.size() == longest) names.push_back(name);
  }
  return names;  // map order is byte order
}

}  // namespace tessvar::config
