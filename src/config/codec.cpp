/*
 * Converts the configuration and its profiles to and from JSON, keeping the secrets of a profile
 * in a separate entry. One list of members per record is walked by a writer or a reader, so a key
 * is spelled once for both directions. The file form leaves out password, token and OIDC
 * credentials; EncodeSecretEntry puts those into an entry of their own, and ApplySecretEntry
 * merges such an entry into a profile that has already been read. All readers of one document
 * share a single error slot, which is checked only after the whole walk, before any result is
 * handed out.
 */
#include <fmt/format.h>

#include <limits>

#include "config/internal.h"
#include "support/unicode.h"

namespace tessvar::config::detail {
namespace {

using support::Json;
using support::OrderedJson;

// Names the JSON type for error messages. The three number kinds share one name, so a fraction
// given for an integer field reads "cannot unmarshal number into field ... of type int64".
const char* jsonTypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
  }
}

// Reads the members of one JSON object into a record. The first type error
// is kept and makes the whole document unreadable.
class ObjectReader {
 public:
  // `obj` must already be known to be a JSON object, since member() asks its iterators for keys.
  // It is held by reference and `err` by pointer, so both must outlive the reader. `path` is the
  // prefix for messages and ends in "." unless it is empty.
  ObjectReader(const Json& obj, std::string path, support::Error* err) : obj_(obj), path_(std::move(path)), err_(err) {}

  // The member of that name: an exact match first, else the first whose
  // name is equal ignoring case. nullptr when absent or null.
  const Json* member(std::string_view key) const {
    auto it = obj_.find(std::string(key));
    const Json* found = it != obj_.end() ? &*it : nullptr;
    if (found == nullptr) {
      for (auto m = obj_.begin(); m != obj_.end(); ++m) {
        if (support::EqualFold(m.key(), key)) {
          found = &*m;
          break;
        }
      }
    }
    // An exact match that is null ends the search too: with "token": null and "Token": "x" the
    // result is nullptr, not "x". Callers then leave their field untouched, so null and absent
    // mean the same.
    if (found == nullptr || found->is_null()) return nullptr;
    return found;
  }

  void typeError(std::string_view key, const Json& v, std::string_view want) {
    // Later errors are dropped, so the message names the first mismatch in the order of the walk,
    // not in the order of the text.
    if (*err_) return;
    *err_ = support::NewError(
        fmt::format("json: cannot unmarshal {} into field {}{} of type {}", jsonTypeName(v), path_, key, want));
  }

  void str(std::string_view key, std::string& out) {
    const Json* v = member(key);
    if (v == nullptr) return;
    if (!v->is_string()) return typeError(key, *v, "string");
    out = v->get<std::string>();
  }

  void i64(std::string_view key, int64_t& out) {
    const Json* v = member(key);
    if (v == nullptr) return;
    // The library counts unsigned values as integers as well, so the second test leaves only the
    // signed ones here. Non-negative numbers from parsed text are unsigned and take the next
    // branch, where 9223372036854775807 still fits and 9223372036854775808 is a type error.
    // Floating-point values such as 1.0 are refused too.
    if (v->is_number_integer() && !v->is_number_unsigned()) {
      out = v->get<int64_t>();
    } else if (v->is_number_unsigned() &&
               v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(v->get<uint64_t>());
    } else {
      typeError(key, *v, "int64");
    }
  }

  void boolean(std::string_view key, bool& out) {
    const Json* v = member(key);
    if (v == nullptr) return;
    if (!v->is_boolean()) return typeError(key, *v, "bool");
    out = v->get<bool>();
  }

  void strList(std::string_view key, std::vector<std::string>& out) {
    const Json* v = member(key);
    if (v == nullptr) return;
    if (!v->is_array()) return typeError(key, *v, "[]string");
    // Collected aside so that a bad element leaves `out` as it was.
    std::vector<std::string> items;
    for (const auto& item : *v) {
      if (item.is_null()) {
        // A null element becomes an empty string and keeps its place: ["a", null] gives two items.
        items.emplace_back();
      } else if (item.is_string()) {
        items.push_back(item.get<std::string>());
      } else {
        return typeError(key, item, "string");
      }
    }
    out = std::move(items);
  }

  // A nested object: nullptr when absent or null, else the object (a type
  // error for anything else).
  const Json* object(std::string_view key) {
    const Json* v = member(key);
    if (v == nullptr) return nullptr;
    if (!v->is_object()) {
      typeError(key, *v, "object");
      return nullptr;
    }
    return v;
  }

  const std::string& path() const { return path_; }

 private:
  const Json& obj_;
  std::string path_;
  support::Error* err_;
};

// Whether a member is written to the file.
enum class In { Always, OmitEmpty, Never };

// The members of the file's records, in their declared order: one list that
// both the writer and the reader walk. `R` is the record, const or not.
template <class R, class V>
void visitOIDCCredentials(R& c, V& v) {
  v("access_token", c.AccessToken, In::OmitEmpty);
  v("refresh_token", c.RefreshToken, In::OmitEmpty);
  v("id_token", c.IDToken, In::OmitEmpty);
  v("client_id", c.ClientID, In::OmitEmpty);
  v("client_secret", c.ClientSecret, In::OmitEmpty);
  v("expires_at", c.ExpiresAt, In::OmitEmpty);
}

// The order of these calls is the order of the members in the written file. In::Never affects only
// the writer: a password, token or oidc_credentials found in a file is still read, but is not
// written back by this visitor. A new secret field needs In::Never here and its own lines in
// EncodeSecretEntry and ApplySecretEntry.
template <class R, class V>
void visitProfile(R& p, V& v) {
  v("name", p.Name, In::Always);
  v("base_url", p.BaseURL, In::Always);
  v("domain", p.Domain, In::OmitEmpty);
  v("login_id", p.LoginID, In::OmitEmpty);
  v("password", p.Password, In::Never);
  v("auth_method", p.AuthMethod, In::Always);
  v("token", p.Token, In::Never);
  v("issued_at", p.IssuedAt, In::OmitEmpty);
  v("expires_at", p.ExpiresAt, In::OmitEmpty);
  v("init_time", p.InitTime, In::OmitEmpty);
  v("updated_at", p.UpdatedAt, In::OmitEmpty);
  v("is_default", p.IsDefault, In::OmitEmpty);
  v("oidc_issuer", p.OIDCIssuer, In::OmitEmpty);
  v("oidc_client_id", p.OIDCClientID, In::OmitEmpty);
  v("oidc_scopes", p.OIDCScopes, In::OmitEmpty);
  v("oidc_token_owner", p.OIDCTokenOwner, In::OmitEmpty);
  v("oidc_token_store", p.OIDCTokenStore, In::OmitEmpty);
  v("oidc_redirect_uri", p.OIDCRedirectURI, In::OmitEmpty);
  v("oidc_callback_listen", p.OIDCCallbackListen, In::OmitEmpty);
  v("credential_ref", p.CredentialRef, In::OmitEmpty);
  v("external_credential_ref", p.ExternalCredentialRef, In::OmitEmpty);
  v("usage_stats_trial_account_masked", p.UsageStatsTrialAccountMasked, In::OmitEmpty);
  v("usage_stats_user_name", p.UsageStatsUserName, In::OmitEmpty);
  v("usage_stats_user_name_attempt_at", p.UsageStatsUserNameAttemptAt, In::OmitEmpty);
  v("oidc_credentials", p.OIDCCredentials, In::Never);
}

template <class R, class V>
void visitUsageStats(R& u, V& v) {
  v("anonymous_id", u.AnonymousID, In::OmitEmpty);
  v("session_id", u.SessionID, In::OmitEmpty);
  v("session_updated_at", u.SessionUpdatedAt, In::OmitEmpty);
}

// The isEmpty overloads decide what OmitEmpty drops: an empty string or list, 0 and false. A field
// type without an overload here does not compile in the Writer.
bool isEmpty(const std::string& v) { return v.empty(); }
bool isEmpty(int64_t v) { return v == 0; }
bool isEmpty(bool v) { return !v; }
bool isEmpty(const std::vector<std::string>& v) { return v.empty(); }

struct Writer {
  OrderedJson out = OrderedJson::object();

  template <class T>
  void operator()(const char* key, const T& value, In in) {
    if (in == In::Never || (in == In::OmitEmpty && isEmpty(value))) return;
    out[key] = value;
  }
  // Chosen over the template for this type. An absent value is left out even with In::Always,
  // while a present one whose fields are all empty is written as {} and so reads back as present.
  void operator()(const char* key, const std::optional<OIDCCredentials>& value, In in) {
    if (in == In::Never || !value) return;
    Writer inner;
    visitOIDCCredentials(*value, inner);
    out[key] = std::move(inner.out);
  }
};

// Takes the same calls as Writer but ignores the In argument, so each listed member is read if it
// is there.
struct Reader {
  ObjectReader r;
  support::Error* err;

  void operator()(const char* key, std::string& out, In) { r.str(key, out); }
  void operator()(const char* key, int64_t& out, In) { r.i64(key, out); }
  void operator()(const char* key, bool& out, In) { r.boolean(key, out); }
  void operator()(const char* key, std::vector<std::string>& out, In) { r.strList(key, out); }
  void operator()(const char* key, std::optional<OIDCCredentials>& out, In) {
    if (const Json* c = r.object(key)) {
      // Extends the prefix for messages, for example from "profiles.work." to
      // "profiles.work.oidc_credentials.".
      Reader inner{ObjectReader(*c, r.path() + key + ".", err), err};
      out.emplace();
      visitOIDCCredentials(*out, inner);
    }
  }
};

// The type of `visit` selects the instantiation of the visitor for a const record and a Writer, so
// callers can pass the bare template name.
template <class R>
OrderedJson write(const R& record, void (*visit)(const R&, Writer&)) {
  Writer w;
  visit(record, w);
  return std::move(w.out);
}

template <class R>
void read(const Json& obj, const std::string& path, support::Error* err, R& record, void (*visit)(R&, Reader&)) {
  Reader rd{ObjectReader(obj, path, err), err};
  visit(record, rd);
}

}  // namespace

OrderedJson ConfigToFileJson(const Config& cfg) {
  OrderedJson j = OrderedJson::object();
  OrderedJson profiles = OrderedJson::object();
  for (const auto& [name, p] : cfg.Profiles) {
    // A null profile keeps its name in the file as a JSON null, and ConfigFromFileJson turns it
    // back into a null pointer.
    profiles[name] = p ? write<Profile>(*p, visitProfile) : OrderedJson(nullptr);
  }
  j["profiles"] = std::move(profiles);
  if (!cfg.PendingOIDCCleanupRefs.empty()) j["pending_oidc_cleanup_refs"] = cfg.PendingOIDCCleanupRefs;
  if (cfg.TokenRefreshInterval != 0) j["token_refresh_interval_seconds"] = cfg.TokenRefreshInterval;
  if (!cfg.AppDefaultPath.empty()) j["app_default_path"] = cfg.AppDefaultPath;
  // Written even when no member is set, then as {}; the three members before it are left out when
  // empty or zero.
  j["usage_stats"] = write<UsageStatsConfig>(cfg.UsageStats, visitUsageStats);
  return j;
}

// A null document gives a default Config, any other non-object an error. Reading goes on after a
// type error, but the partly filled Config is then dropped in favour of the error.
support::Result<Config> ConfigFromFileJson(const Json& doc) {
  Config cfg;
  if (doc.is_null()) return cfg;
  if (!doc.is_object()) {
    return support::NewError(
        fmt::format("json: cannot unmarshal {} into a configuration of type object", jsonTypeName(doc)));
  }
  support::Error err;
  ObjectReader r(doc, "", &err);
  if (const Json* profiles = r.object("profiles")) {
    for (const auto& [name, value] : profiles->items()) {
      if (value.is_null()) {
        cfg.Profiles[name] = nullptr;
      } else if (!value.is_object()) {
        r.typeError("profiles." + name, value, "object");
      } else {
        auto p = std::make_shared<Profile>();
        read<Profile>(value, "profiles." + name + ".", &err, *p, visitProfile);
        cfg.Profiles[name] = std::move(p);
      }
    }
  }
  r.strList("pending_oidc_cleanup_refs", cfg.PendingOIDCCleanupRefs);
  r.i64("token_refresh_interval_seconds", cfg.TokenRefreshInterval);
  r.str("app_default_path", cfg.AppDefaultPath);
  if (const Json* usage = r.object("usage_stats")) {
    read<UsageStatsConfig>(*usage, "usage_stats.", &err, cfg.UsageStats, visitUsageStats);
  }
  if (err) return err;
  return cfg;
}

// Returns nullopt when there is no secret to store, so callers can tell this from an entry. A
// profile with only a token gives an object with the single member "token".
std::optional<std::string> EncodeSecretEntry(const Profile& p) {
  if (p.Password.empty() && p.Token.empty() && !p.OIDCCredentials) return std::nullopt;
  Writer w;
  w("password", p.Password, In::OmitEmpty);
  w("token", p.Token, In::OmitEmpty);
  w("oidc_credentials", p.OIDCCredentials, In::OmitEmpty);
  return support::WriteJson(w.out);
}

// Reads into locals first, so `p` is unchanged when the value does not parse, is not an object or
// has a member of the wrong type. Unlike the configuration document, a JSON null is an error here.
support::Error ApplySecretEntry(std::string_view value, Profile& p) {
  auto doc = support::ParseJson(value);
  if (!doc.ok()) return doc.error();
  if (!doc->is_object()) {
    return support::NewError(
        fmt::format("json: cannot unmarshal {} into a credential entry of type object", jsonTypeName(*doc)));
  }
  support::Error err;
  Reader r{ObjectReader(*doc, "", &err), &err};
  std::string password, token;
  std::optional<OIDCCredentials> oidc;
  r("password", password, In::Always);
  r("token", token, In::Always);
  r("oidc_credentials", oidc, In::Always);
  if (err) return err;
  // What the file itself holds wins.
  if (p.Password.empty()) p.Password = std::move(password);
  if (p.Token.empty()) p.Token = std::move(token);
  // Taken as a whole: credentials already present in the profile are not filled up field by field
  // from the entry.
  if (!p.OIDCCredentials) p.OIDCCredentials = std::move(oidc);
  return {};
}

}  // namespace tessvar::config::detail
