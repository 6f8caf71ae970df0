/*
 * Converts token expiries between Unix seconds, RFC 3339 text and time points, and reads and
 * writes a token set as JSON. Expiries made from seconds pass through FromUnixSeconds, which holds
 * them within what 64-bit nanoseconds can express. An absent expiry is written as the year 1 zero
 * time, and ParseRFC3339 turns that instant back into an absent one, so ToJson and FromJson agree.
 * InferExpiry is a separate step for a set that carries no expiry; FromJson does not call it.
 */
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "credentials/credentials.h"
#include "support/encoding.h"
#include "support/json.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::credentials {

namespace {

// FormatRFC3339 writes this for a missing expiry; ParseRFC3339 recognises the same instant by its
// seconds, not by its spelling.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// Unix seconds of the latest instant a time point holds; later expiries are
// clamped to it.
constexpr int64_t kMaxUnixSeconds = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
// The bound is 9223372035 seconds either way. The one second taken off leaves room to add a
// fraction of up to 999999999 ns without overflowing int64 nanoseconds.
constexpr int64_t kMinUnixSeconds = -kMaxUnixSeconds;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so that a leap day falls at its end. For 1970-01-01 this gives
  // y = 1969, yoe = 369, doy = 306 and doe = 135080; 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted by 399 first; this keeps yoe
  // within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369 and doy 306, hence mp 10
// (January, counted from March), and the last line moves 1969 on to 1970.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Reads exactly `n` ASCII digits at `pos`; a sign or a space fails. `out` may hold a partial
// number after a failure, so use it only when the result is true.
bool ParseDigits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

TimePoint FromUnixSeconds(int64_t secs) {
  // The clamp has to come before the conversion, since scaling a larger count to a finer unit
  // could overflow.
  if (secs > kMaxUnixSeconds) secs = kMaxUnixSeconds;
  if (secs < kMinUnixSeconds) secs = kMinUnixSeconds;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(secs)));
}

std::string FormatRFC3339(const std::optional<TimePoint>& t) {
  if (!t) return std::string(kZeroTime);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  // The remainder of a time before 1970 is negative, so a unit is borrowed to round down. One
  // nanosecond before the epoch becomes secs = -1, frac = 999999999, then days = -1, rem = 86399:
  // 1969-12-31T23:59:59.999999999Z.
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", y, m, d, rem / 3600, (rem / 60) % 60, rem % 60);
  if (frac != 0) {
    // Nine digits keep the leading zeros of the fraction; the trailing ones are then dropped, so
    // 500000000 ns is written ".5".
    std::string f = fmt::format("{:09d}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  out += "Z";
  return out;
}

// Three outcomes: a time, an empty optional for the zero time, or an error for malformed or
// out-of-range text.
support::Result<std::optional<TimePoint>> ParseRFC3339(std::string_view s) {
  auto bad = [&]() { return support::NewError(fmt::format("parsing time {}: not RFC 3339", support::Quote(s))); };
  int64_t y, mo, d, h, mi, se;
  // The shortest valid text, such as 2024-01-01T00:00:00Z, has 20 characters; checking that first
  // makes the fixed indexes below valid.
  if (s.size() < 20 || !ParseDigits(s, 0, 4, y) || s[4] != '-' || !ParseDigits(s, 5, 2, mo) || s[7] != '-' ||
      !ParseDigits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !ParseDigits(s, 11, 2, h) || s[13] != ':' ||
      !ParseDigits(s, 14, 2, mi) || s[16] != ':' || !ParseDigits(s, 17, 2, se)) {
    return bad();
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return bad();
  size_t pos = 19;
  int64_t fracNs = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are consumed but dropped, so a finer fraction is truncated, not
      // rejected.
      if (digits < 9) {
        fracNs = fracNs * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (pos == start) return bad();
    // Scales a short fraction to nanoseconds: ".5" is read as 5 and becomes 500000000.
    for (; digits < 9; ++digits) fracNs *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int64_t oh, om;
    if (!ParseDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !ParseDigits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    // The offset is subtracted later to reach UTC: "+08:00" gives 28800, so
    // 1970-01-01T08:00:00+08:00 is second 0.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  int64_t secs =
      DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + se - offset;
  // The zero time stands for an unknown expiry.
  if (secs == DaysFromCivil(1, 1, 1) * 86400 && fracNs == 0) return std::optional<TimePoint>();
  // This comes after the zero-time test because year 1 lies far below kMinUnixSeconds and would
  // otherwise be refused here.
  if (secs > kMaxUnixSeconds || secs < kMinUnixSeconds) {
    return support::NewError(fmt::format("parsing time {}: out of range", support::Quote(s)));
  }
  return std::optional<TimePoint>(FromUnixSeconds(secs) +
                                  std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(fracNs)));
}

// An unknown expiry counts as not expired. The limit itself counts as expired: with a skew of 60
// s, a token ending at 12:00:00 is expired from 11:59:00 on.
bool TokenSet::Expired(TimePoint now, Duration skew) const {
  if (!ExpiresAt) return false;
  return !(now + std::chrono::duration_cast<TimePoint::duration>(skew) < *ExpiresAt);
}

// Takes the expiry from the "exp" claim in the middle part of a three-part access token. An expiry
// already set is kept, and a token that cannot be read this way leaves it absent without reporting
// an error.
void TokenSet::InferExpiry() {
  if (ExpiresAt) return;
  auto parts = support::Split(AccessToken, ".");
  if (parts.size() != 3) return;
  auto payload = support::Base64Decode(parts[1], support::Base64Alphabet::UrlSafe, false);
  if (!payload.ok()) return;
  auto claims = support::ParseJson(*payload);
  if (!claims.ok() || !claims->is_object()) return;
  auto it = claims->find("exp");
  if (it == claims->end()) return;
  auto exp = support::JsonNumber(*it);
  if (!exp || !(*exp > 0)) return;
  ExpiresAt = FromUnixSeconds(support::TruncToInt64(*exp));
}

std::string TokenSet::ToJson() const {
  support::OrderedJson j = support::OrderedJson::object();
  j["access_token"] = AccessToken;
  if (!RefreshToken.empty()) j["refresh_token"] = RefreshToken;
  if (!IDToken.empty()) j["id_token"] = IDToken;
  if (!ClientID.empty()) j["client_id"] = ClientID;
  if (!ClientSecret.empty()) j["client_secret"] = ClientSecret;
  // Written even when unknown, as the zero time, while the empty optional texts above are left
  // out.
  j["expires_at"] = FormatRFC3339(ExpiresAt);
  return support::WriteJson(j);
}

support::Result<TokenSet> TokenSet::FromJson(std::string_view text) {
  auto parsed = support::ParseJson(text);
  if (!parsed.ok()) return parsed.error();
  const support::Json& j = *parsed;
  // A JSON null reads as an empty set, not as an error.
  if (j.is_null()) return TokenSet{};
  if (!j.is_object()) {
    return support::NewError("json: cannot unmarshal " + std::string(j.type_name()) + " into a token set");
  }
  TokenSet set;
  const std::pair<const char*, std::string*> texts[] = {{"access_token", &set.AccessToken},
                                                        {"refresh_token", &set.RefreshToken},
                                                        {"id_token", &set.IDToken},
                                                        {"client_id", &set.ClientID},
                                                        {"client_secret", &set.ClientSecret}};
  for (const auto& [key, field] : texts) {
    auto it = j.find(key);
    // A missing or null member leaves the field empty, the access token included; a member of
    // another kind ends the parse with an error.
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) {
      return support::NewError(
          fmt::format("json: cannot unmarshal {} into field {} of type string", it->type_name(), key));
    }
    *field = it->get<std::string>();
  }
  auto it = j.find("expires_at");
  if (it != j.end() && !it->is_null()) {
    if (!it->is_string()) {
      return support::NewError(fmt::format("json: cannot unmarshal {} into field expires_at", it->type_name()));
    }
    auto t = ParseRFC3339(it->get<std::string>());
    if (!t.ok()) return t.error();
    set.ExpiresAt = *t;
  }
  return set;
}

}  // namespace tessvar::credentials
