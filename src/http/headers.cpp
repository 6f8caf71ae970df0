// Header lists, cookies and URLs.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include <curl/curl.h>

#include "http/http.h"
#include "support/textfmt.h"

namespace tessvar::http {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

// Works on ASCII alone and ignores the locale, so header names compare the same everywhere.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns a view into the same text, valid only as long as the caller's string.
std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

}  // namespace

// "content-type" and "CONTENT-TYPE" both become "Content-Type". A name with a character not
// allowed in a token comes back untouched, so ValidateHeaders and the error text see it as given.
std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // True at the start and after each hyphen, so the next letter begins a new word.
    upper = (c == '-');
  }
  return out;
}

bool HeaderNameEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

Headers::Headers(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) Add(e.first, e.second);
}

// Leaves exactly one field of that name. The first one keeps its place in the list and takes the
// new value, and later duplicates go; a name not yet there is appended.
void Headers::Set(std::string_view name, std::string_view value) {
  auto first =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return HeaderNameEqual(e.first, name); });
  if (first == entries_.end()) {
    entries_.emplace_back(CanonicalHeaderKey(name), std::string(value));
    return;
  }
  first->second = std::string(value);
  // Starts after the first match, which must survive.
  auto rest = std::remove_if(first + 1, entries_.end(), [&](const Entry& e) { return HeaderNameEqual(e.first, name); });
  entries_.erase(rest, entries_.end());
}

// Appends even when the name is already present, as repeated fields such as Set-Cookie need.
void Headers::Add(std::string_view name, std::string_view value) {
  entries_.emplace_back(CanonicalHeaderKey(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  auto rest =
      std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return HeaderNameEqual(e.first, name); });
  entries_.erase(rest, entries_.end());
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return HeaderNameEqual(e.first, name); });
}

std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const auto& e : entries_) {
    if (HeaderNameEqual(e.first, name)) return e.second;
  }
  return std::nullopt;
}

// A missing field and one with an empty value both give ""; use Has or Get where the difference
// matters.
std::string Headers::Value(std::string_view name) const { return Get(name).value_or(""); }

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (HeaderNameEqual(e.first, name)) out.push_back(e.second);
  }
  return out;
}

// ---------------------------------------------------------------------------

std::optional<Cookie> ParseSetCookie(std::string_view line) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The "<=" gives even an empty line one piece, and "a=b;" gives "a=b" and "". Empty attribute
  // pieces are skipped below.
  while (start <= line.size()) {
    size_t semi = line.find(';', start);
    if (semi == std::string_view::npos) semi = line.size();
    parts.push_back(TrimOWS(line.substr(start, semi - start)));
    start = semi + 1;
  }
  if (parts.empty()) return std::nullopt;
  std::string_view first = parts[0];
  size_t eq = first.find('=');
  // The first piece must be name=value. Only its first "=" separates, so "a=b=c" has the value
  // "b=c".
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = TrimOWS(first.substr(0, eq));
  std::string_view value = TrimOWS(first.substr(eq + 1));
  if (name.empty()) return std::nullopt;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return std::nullopt;
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    // One surrounding pair of quotes is taken off before the check below, which rejects any quote
    // that remains.
    value = value.substr(1, value.size() - 2);
  }
  for (unsigned char c : value) {
    // Cookie octets: no control bytes, blanks inside, quotes, commas,
    // semicolons or backslashes.
    if (c < 0x20 || c == 0x7f || c == '"' || c == ';' || c == '\\') return std::nullopt;
  }
  Cookie cookie;
  cookie.name = std::string(name);
  cookie.value = std::string(value);
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view attr = parts[i];
    if (attr.empty()) continue;
    std::string_view key = attr;
    std::string_view val;
    size_t aeq = attr.find('=');
    if (aeq != std::string_view::npos) {
      key = TrimOWS(attr.substr(0, aeq));
      val = TrimOWS(attr.substr(aeq + 1));
    }
    // Attribute names match in any case. Unknown ones are ignored, and a repeated one overwrites
    // the earlier value.
    std::string lkey = Lower(key);
    if (lkey == "path") {
      cookie.path = std::string(val);
    } else if (lkey == "domain") {
      cookie.domain = std::string(val);
      // ".example.com" is stored as "example.com".
      if (!cookie.domain.empty() && cookie.domain.front() == '.') cookie.domain.erase(0, 1);
    } else if (lkey == "expires") {
      cookie.expires = std::string(val);
    } else if (lkey == "max-age") {
      int64_t n = 0;
      auto [ptr, ec] = std::from_chars(val.data(), val.data() + val.size(), n);
      // The whole value must be a number: "3600" and "-1" are taken, while "3600s" or an
      // overflowing number leaves maxAge as it was.
      if (ec == std::errc() && ptr == val.data() + val.size() && !val.empty()) cookie.maxAge = n;
    } else if (lkey == "secure") {
      cookie.secure = true;
    } else if (lkey == "httponly") {
      cookie.httpOnly = true;
    } else if (lkey == "samesite") {
      cookie.sameSite = std::string(val);
    }
  }
  return cookie;
}

// ---------------------------------------------------------------------------

std::string URL::EffectivePort() const {
  if (!port.empty()) return port;
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return "";
}

std::string URL::HostPort() const {
  // A colon in the host marks an IPv6 address, which needs its brackets back: "::1" with port 8080
  // becomes "[::1]:8080".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port.empty() ? h : h + ":" + port;
}

// Host case does not matter here. The schemes are compared as stored, which works for parsed URLs
// because ParseURL lower-cases them.
bool URL::SameOrigin(const URL& other) const {
  return scheme == other.scheme && Lower(host) == Lower(other.host) && EffectivePort() == other.EffectivePort();
}

// Cuts the text from the outside in: scheme, fragment, query, path, user info, then host and port.
// Only absolute http and https URLs pass, and nothing is percent-decoded.
support::Result<URL> ParseURL(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return support::NewError("parse " + support::Quote(text) + ": " + std::string(why));
  };
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == ' ') return fail("invalid character in URL");
  }
  URL u;
  size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return fail("missing protocol scheme");
  u.scheme = Lower(text.substr(0, colon));
  if (u.scheme != "http" && u.scheme != "https") return fail("unsupported protocol scheme");
  std::string_view rest = text.substr(colon + 3);
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  size_t slash = rest.find('/');
  // Without a slash the authority is all that remains, and the path stays empty instead of
  // becoming "/".
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) u.path = std::string(rest.substr(slash));
  // The last "@" separates, so an earlier one stays in the user info and never becomes part of the
  // host.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    u.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view hostPart = authority;
  std::string_view portPart;
  if (!authority.empty() && authority.front() == '[') {
    // Inside brackets colons belong to the address, so the port is looked for only after the "]".
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    hostPart = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid port");
      portPart = after.substr(1);
    }
  } else {
    size_t pc = authority.rfind(':');
    if (pc != std::string_view::npos) {
      hostPart = authority.substr(0, pc);
      portPart = authority.substr(pc + 1);
    }
  }
  if (hostPart.empty()) return fail("missing host");
  for (unsigned char c : portPart) {
    if (c < '0' || c > '9') return fail("invalid port");
  }
  u.host = std::string(hostPart);
  u.port = std::string(portPart);
  return u;
}

support::Result<std::string> ResolveReference(std::string_view base, std::string_view ref) {
  struct UrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
  };
  std::unique_ptr<CURLU, UrlDeleter> h(curl_url());
  if (!h) return support::NewError("out of memory");
  // The views need not end in a NUL, but curl_url_set takes C strings.
  std::string b(base), r(ref);
  if (curl_url_set(h.get(), CURLUPART_URL, b.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return support::NewError("parse " + support::Quote(base) + ": invalid URL");
  }
  if (curl_url_set(h.get(), CURLUPART_URL, r.c_str(), 0) != CURLUE_OK) {
    return support::NewError("parse " + support::Quote(ref) + ": invalid URL");
  }
  char* out = nullptr;
  if (curl_url_get(h.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) {
    return support::NewError("parse " + support::Quote(ref) + ": invalid URL");
  }
  // The text belongs to libcurl and is copied before curl_free releases it.
  std::string result(out);
  curl_free(out);
  return result;
}

}  // namespace tessvar::http
