// URL escaping, Base64, hashing and secure random bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace tessvar::support {

// Query component: unreserved (A-Z a-z 0-9 - _ . ~) kept, space as "+",
// every other byte as %XX with upper-case hex.
std::string QueryEscape(std::string_view s);
// Path segment: unreserved and "$ & + : = @" kept; "/", ";", ",", "?", space
// (as %20) and every other byte as %XX with upper-case hex.
std::string PathEscape(std::string_view s);
// An id as one path segment (PathEscape). "", "." and ".." cannot name a
// resource and are refused with `无效的资源 ID: "<id>"`, so that an id never
// changes which endpoint a path reaches; call it before anything is sent.
Result<std::string> PathSegmentID(std::string_view id);
Result<std::string> QueryUnescape(std::string_view s);  // "+" is a space
Result<std::string> PathUnescape(std::string_view s);

// An encoded query from ordered pairs: key=value joined by "&", both
// QueryEscape'd, pairs sorted by key (stable within a key).
std::string EncodeQuery(const std::vector<std::pair<std::string, std::string>>& pairs);

enum class Base64Alphabet { Standard, UrlSafe };
std::string Base64Encode(std::string_view data, Base64Alphabet alphabet = Base64Alphabet::Standard,
                         bool padding = true);
Result<std::string> Base64Decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard,
                                 bool padding = true);

// SHA-256 digest (32 raw bytes) through OpenSSL.
std::string Sha256(std::string_view data);
std::string HexEncode(std::string_view bytes);  // lower-case

// Secure random bytes (OpenSSL RAND_bytes).
Result<std::string> RandomBytes(size_t n);

}  // namespace tessvar::support
