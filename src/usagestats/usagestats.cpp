/*
 * Decides whether a command is reported and gathers what the report says. Observe is the entry
 * point: it loads the configuration, checks the switch, works out the service domain from
 * environment credentials or the stored profile, and then fills in the optional account and user
 * fields. Only when a domain is known does it create or extend the installation id and session in
 * the configuration, and it hands the event to the sender last. Problems on the way end the report
 * silently, so the command itself is not disturbed.
 */
#include "usagestats/usagestats.h"

#include <cctype>
#include <ctime>

#include "support/encoding.h"
#include "support/unicode.h"
#include "usagestats/replaceable.h"

namespace tessvar::usagestats {

namespace {

// An empty `lookup` means the process environment. An unset variable and an empty one both come
// back as "", so callers cannot tell them apart.
std::string lookupValue(const credentials::LookupEnvFunc& lookup, const char* name) {
  std::optional<std::string> v = lookup ? lookup(name) : credentials::ProcessLookupEnv(name);
  return v ? *v : std::string();
}

Replaceable<NowFunc>& nowFunc() {
  static Replaceable<NowFunc> fn;
  return fn;
}

// True for an empty string, so callers that need digits must check the length as well.
bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The host part of an authority, or nullopt when it cannot be a host.
std::optional<std::string> hostOfAuthority(std::string_view authority) {
  // The last '@' ends the user information, so "user@host:8443" leaves "host:8443".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    // An address in brackets holds colons of its own, so it is cut at ']' and not at a colon:
    // "[::1]:443" gives the host "::1" and the rest ":443".
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
  } else {
    size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  // `rest` is empty or starts with ':', so dropping one character is valid. An empty port, as in
  // "host:", is accepted.
  if (!rest.empty() && !allDigits(rest.substr(1))) return std::nullopt;
  // Control characters, spaces, percent signs and delimiters make the whole authority invalid;
  // they are not stripped, since that could turn a malformed address into a different host.
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7f || c == '%' || c == '[' || c == ']' || c == '\\' || c == '<' || c == '>' || c == '"' ||
        c == '^' || c == '`' || c == '{' || c == '|' || c == '}')
      return std::nullopt;
  return std::string(host);
}

}  // namespace

Settings CurrentSettings(const credentials::LookupEnvFunc& lookup) {
  Settings s;
  s.collectEndpoint = std::string(support::TrimSpace(lookupValue(lookup, kEnvEndpoint)));
  s.measurementID = std::string(support::TrimSpace(lookupValue(lookup, kEnvMeasurementID)));
  s.apiSecret = std::string(support::TrimSpace(lookupValue(lookup, kEnvAPISecret)));
  // Lowercased because it is compared with the output of hostname(), which is lowercase too.
  s.hostedServiceHost = support::ToLower(support::TrimSpace(lookupValue(lookup, kEnvHostedHost)));
  return s;
}

bool EffectiveEnabled(const config::Config* /*cfg*/, const credentials::LookupEnvFunc& lookup) {
  std::string v = support::ToLower(support::TrimSpace(lookupValue(lookup, kEnvSwitch)));
  // Reporting is on unless it is switched off: an unset variable or an unknown word leaves it on,
  // while " OFF " turns it off after trimming and lowercasing.
  return !(v == "0" || v == "no" || v == "off" || v == "false");
}

std::string NormalizeUserName(std::string_view text) {
  std::string_view t = support::TrimSpace(text);
  size_t pos = 0;
  // Advances by whole decoded characters, so the cut does not fall inside a multi-byte one. The
  // limit counts characters, not bytes.
  for (size_t n = 0; n < kMaxUserNameRunes && pos < t.size(); ++n) pos += support::DecodeRune(t, pos).size;
  // Trimmed again because the cut may fall just after a space between two words.
  return std::string(support::TrimSpace(t.substr(0, pos)));
}

std::string hostname(std::string_view text) {
  std::string t(support::TrimSpace(text));
  if (t.empty()) return "";
  if (t.find("://") == std::string::npos) t = "https://" + t;
  size_t sep = t.find("://");
  std::string_view scheme = std::string_view(t).substr(0, sep);
  // A scheme must start with a letter and go on with letters, digits, '+', '-' or '.'.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return "";
  for (unsigned char c : scheme)
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
  std::string_view rest = std::string_view(t).substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::optional<std::string> host = hostOfAuthority(authority);
  if (!host || host->empty()) return "";
  if (host->find_first_of("/?#@") != std::string::npos) return "";
  return support::ToLower(*host);
}

std::string maskMainlandMobile(std::string_view text) {
  std::string_view t = support::TrimSpace(text);
  // Anything but exactly 11 digits gives "", so an email address or another kind of login name is
  // not passed on in part. "13912345678" becomes "139****5678".
  if (t.size() != 11 || !allDigits(t)) return "";
  return std::string(t.substr(0, 3)) + "****" + std::string(t.substr(7));
}

bool isMaskedMainlandMobile(std::string_view text) {
  std::string_view t = support::TrimSpace(text);
  // Matches the shape that maskMainlandMobile produces: 3 digits, 4 asterisks, 4 digits, 11
  // characters in all.
  return t.size() == 11 && allDigits(t.substr(0, 3)) && t.substr(3, 4) == "****" && allDigits(t.substr(7));
}

std::string TrialAccountMaskedFromProfile(const config::Profile* profile, std::string_view serviceDomain,
                                          const credentials::LookupEnvFunc& lookup) {
  if (profile == nullptr) return "";
  std::string hosted = CurrentSettings(lookup).hostedServiceHost;
  // Without a configured hosted service no profile belongs to it.
  if (hosted.empty()) return "";
  // Both the profile's own address and the domain being reported must be the hosted service; an
  // override that names another domain therefore suppresses the account.
  if (hostname(profile->BaseURL) != hosted) return "";
  if (support::ToLower(support::TrimSpace(serviceDomain)) != hosted) return "";
  if (profile->AuthMethod == config::kAuthPersonalToken) {
    std::string_view stored = support::TrimSpace(profile->UsageStatsTrialAccountMasked);
    // The stored value is used only if it is already masked, so a full number in that field is not
    // sent.
    return isMaskedMainlandMobile(stored) ? std::string(stored) : std::string();
  }
  if (support::HasPrefix(support::ToLower(support::TrimSpace(profile->Domain)), "workshop"))
    return maskMainlandMobile(profile->LoginID);
  return "";
}

bool externalAuthActive(const credentials::LookupEnvFunc& lookup) {
  return credentials::ResolveEnvironment(lookup).Present || credentials::ResolveOAuth2Environment(lookup).Present;
}

std::string environmentServiceDomain(const credentials::LookupEnvFunc& lookup) {
  credentials::EnvironmentResolution oidc = credentials::ResolveEnvironment(lookup);
  credentials::OAuth2Resolution oauth2 = credentials::ResolveOAuth2Environment(lookup);
  // With both kinds of credentials present there is no single host to name, so the result is empty
  // and Observe sends nothing. A kind that is present but did not resolve also gives "".
  if (oidc.Present && oauth2.Present) return "";
  if (oauth2.Present) return oauth2.Err ? std::string() : hostname(oauth2.Env.BaseURL);
  if (oidc.Present) return oidc.Err ? std::string() : hostname(oidc.BaseURL);
  return "";
}

void SetNowFunc(NowFunc now) { nowFunc().Set(std::move(now)); }

int64_t NowUnix() {
  // Get() returns a copy, so the function runs outside the lock and may be replaced meanwhile.
  if (NowFunc now = nowFunc().Get()) return now();
  return static_cast<int64_t>(std::time(nullptr));
}

support::Result<std::string> randomID() {
  auto bytes = support::RandomBytes(16);
  if (!bytes) return bytes.error();
  // 16 random bytes become 32 hexadecimal characters.
  return support::HexEncode(*bytes);
}

namespace {

// Continues the session of `st` at `now`, or starts one when it is missing
// or timed out.
void touchSession(config::UsageStatsConfig& st, int64_t now) {
  // A session's id is the time it started. A gap of exactly kSessionTimeoutSeconds still continues
  // it; one second more starts a new one.
  if (st.SessionID <= 0 || st.SessionUpdatedAt <= 0 || now - st.SessionUpdatedAt > kSessionTimeoutSeconds)
    st.SessionID = now;
  st.SessionUpdatedAt = now;
}

}  // namespace

UsageState ensureUsageStatsState(config::Config& cfg) {
  // Work on a copy, so that cfg is unchanged if no id can be made and the comparison below can
  // tell whether a save is needed.
  config::UsageStatsConfig st = cfg.UsageStats;
  if (support::TrimSpace(st.AnonymousID).empty()) {
    auto id = randomID();
    if (!id) return {};
    st.AnonymousID = *id;
  }
  const int64_t now = NowUnix();
  touchSession(st, now);
  // A second command within the same second of a live session changes nothing, which saves a write
  // to the file.
  if (!(st == cfg.UsageStats)) {
    // Other commands may have saved since this one loaded the file: their
    // installation id and session, when the file has them by now, are the
    // ones to continue, and their other changes stay.
    auto keep = [&st, now](config::Config& fresh) -> support::Error {
      config::UsageStatsConfig merged = fresh.UsageStats;
      if (support::TrimSpace(merged.AnonymousID).empty()) merged.AnonymousID = st.AnonymousID;
      // Applied again to the state from the file, because its session may be newer than the one
      // this process loaded.
      touchSession(merged, now);
      fresh.UsageStats = merged;
      return {};
    };
    if (support::Error err = config::SaveChange(cfg, keep)) return {};
  }
  // Taken from cfg and not from `st`, as the merge may have kept another command's id; this relies
  // on SaveChange leaving the saved state in cfg.
  return {cfg.UsageStats.AnonymousID, cfg.UsageStats.SessionID, true};
}

std::string clientID(std::string_view serviceDomain, std::string_view anonymousID) {
  std::string input;
  input.append(serviceDomain).append(":").append(anonymousID);
  // Hashing the domain together with the installation id gives one installation a different client
  // id for each service. The first 16 bytes of the digest make 32 hexadecimal characters.
  return support::HexEncode(support::Sha256(input).substr(0, 16));
}

int64_t sessionID(const Event& event) { return event.SessionID > 0 ? event.SessionID : NowUnix(); }

std::string commandPath(const cli::Command& cmd) {
  std::vector<std::string> words = support::Fields(cmd.CommandPath());
  if (words.size() <= 1) return cmd.Name();
  // Drops the program's own name: a path of "prog auth login" is reported as "auth login". The
  // root command has no further words and is reported by its name, above.
  words.erase(words.begin());
  return support::Join(words, " ");
}

void Observe(const cli::Command* cmd, std::string_view appVersion, std::string_view profileName,
             std::string_view domainOverride, std::string_view trialAccountOverride, std::string_view userName) {
  if (cmd == nullptr) return;
  auto cfg = config::Load();
  if (!cfg || !EffectiveEnabled(&*cfg)) return;

  Event ev;
  ev.AppVersion = std::string(appVersion);
  ev.Command = commandPath(*cmd);
  // Checked first, so a stored profile's account and user name are not attached to a command that
  // ran with credentials from the environment.
  if (externalAuthActive()) {
    // Environment credentials describe no stored profile: the host only.
    ev.ServiceDomain = environmentServiceDomain();
    if (ev.ServiceDomain.empty()) return;
  } else {
    config::ProfilePtr profile = cfg->GetProfile(profileName);
    ev.ServiceDomain = std::string(support::TrimSpace(domainOverride));
    // The override is used as given, only trimmed, while the profile's address is reduced to its
    // host.
    if (ev.ServiceDomain.empty() && profile) ev.ServiceDomain = hostname(profile->BaseURL);
    if (ev.ServiceDomain.empty()) return;
    ev.TrialAccount = std::string(support::TrimSpace(trialAccountOverride));
    if (ev.TrialAccount.empty()) ev.TrialAccount = TrialAccountMaskedFromProfile(profile.get(), ev.ServiceDomain);
    ev.UserName = NormalizeUserName(userName);
    if (ev.UserName.empty() && profile) ev.UserName = NormalizeUserName(profile->UsageStatsUserName);
  }
  // Left until a domain is known, so commands that will not be reported do not write to the
  // configuration.
  UsageState state = ensureUsageStatsState(*cfg);
  if (!state.ok) return;
  ev.AnonymousID = state.anonymousID;
  ev.SessionID = state.sessionID;
  sendBestEffort(ev);
}

}  // namespace tessvar::usagestats
