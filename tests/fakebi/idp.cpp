#include "fakebi/idp.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tessvar::fakebi {

namespace {

std::string B64(const std::string& data, bool urlSafe) {
  static const char* std64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const char* url64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* tbl = urlSafe ? url64 : std64;
  std::string out;
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
  }
  if (i + 1 == data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    if (!urlSafe) out += "==";
  } else if (i + 2 == data.size()) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    if (!urlSafe) out += "=";
  }
  return out;
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FormUnescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexVal(s[i + 1]) >= 0 && HexVal(s[i + 2]) >= 0) {
      out += static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Standard Base64 with padding; nullopt when the text is not such.
std::optional<std::string> B64Decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - std::min<size_t>(pad, 2));
  return out;
}

std::string FormEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// One RSA key per test process: generating it is the slow part.
EVP_PKEY* ProcessKey() {
  static EVP_PKEY* key = [] {
    EVP_PKEY* k = EVP_RSA_gen(2048);
    if (k == nullptr) throw std::runtime_error("EVP_RSA_gen failed");
    return k;
  }();
  return key;
}

std::string BignumParam(const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(ProcessKey(), name, &bn) != 1) throw std::runtime_error("no RSA param");
  std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

std::string Sha256(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

Response OAuthErr(int status, const std::string& code, const std::string& description = "") {
  nlohmann::json j = {{"error", code}};
  if (!description.empty()) j["error_description"] = description;
  return JSON(j.dump(), status);
}

std::string QueryParam(const std::string& query, const std::string& name) {
  auto form = ParseForm(query);
  auto it = form.find(name);
  return it == form.end() ? "" : it->second;
}

}  // namespace

std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    std::string piece = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      out[FormUnescape(piece.substr(0, eq))] = eq == std::string::npos ? "" : FormUnescape(piece.substr(eq + 1));
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

FakeIdP::FakeIdP(Server& server, std::string clientID, std::string clientSecret)
    : server_(server), clientID_(std::move(clientID)), clientSecret_(std::move(clientSecret)) {
  ProcessKey();
  server_.Route("GET", "/.well-known/openid-configuration",
                [this](const Request&) { return JSON(DiscoveryDocument().dump()); });
  server_.Route("GET", "/oauth2/authorize", [this](const Request& r) { return authorize(r); });
  server_.Route("POST", "/oauth2/token", [this](const Request& r) { return token(r); });
  server_.Route("POST", "/oauth2/revoke", [this](const Request& r) {
    auto form = ParseForm(r.body);
    // A confidential client authenticates here too; a public one names
    // itself in the form only.
    if (r.HasHeader("Authorization") && !clientAuthenticated(r, form)) {
      return OAuthErr(401, "invalid_client", "client authentication failed");
    }
    std::lock_guard<std::mutex> lock(mu_);
    revoked_.push_back(form["token"]);
    return Text("", 200);
  });
  server_.Route("GET", "/oauth2/jwks", [this](const Request&) { return JSON(JWKS().dump()); });
}

std::string FakeIdP::Issuer() const { return server_.BaseURL(); }

nlohmann::json FakeIdP::DiscoveryDocument() const {
  const std::string base = Issuer();
  return {{"issuer", base},
          {"authorization_endpoint", base + "/oauth2/authorize"},
          {"token_endpoint", base + "/oauth2/token"},
          {"jwks_uri", base + "/oauth2/jwks"},
          {"revocation_endpoint", base + "/oauth2/revoke"}};
}

std::string FakeIdP::ModulusB64() const { return B64(BignumParam(OSSL_PKEY_PARAM_RSA_N), true); }
std::string FakeIdP::ExponentB64() const { return B64(BignumParam(OSSL_PKEY_PARAM_RSA_E), true); }

nlohmann::json FakeIdP::JWKS() const {
  nlohmann::json keys = nlohmann::json::array();
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& k : behaviour_.extraKeys) keys.push_back(k);
  }
  keys.push_back(
      {{"kty", "RSA"}, {"kid", kid_}, {"use", "sig"}, {"alg", "RS256"}, {"n", ModulusB64()}, {"e", ExponentB64()}});
  return {{"keys", keys}};
}

std::string FakeIdP::Sign(nlohmann::json header, const nlohmann::json& claims) const {
  if (!header.contains("alg")) header["alg"] = "RS256";
  if (!header.contains("kid")) header["kid"] = kid_;
  const std::string alg = header["alg"].is_string() ? header["alg"].get<std::string>() : "RS256";
  const EVP_MD* md = alg == "RS384" ? EVP_sha384() : alg == "RS512" ? EVP_sha512() : EVP_sha256();
  std::string signingInput = B64(header.dump(), true) + "." + B64(claims.dump(), true);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  std::string sig;
  if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, ProcessKey()) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(signingInput.data()),
                     signingInput.size()) == 1) {
    sig.resize(len);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size());
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  return signingInput + "." + B64(sig, true);
}

void FakeIdP::SetBehaviour(const Behaviour& b) {
  std::lock_guard<std::mutex> lock(mu_);
  behaviour_ = b;
}

FakeIdP::Behaviour FakeIdP::GetBehaviour() const {
  std::lock_guard<std::mutex> lock(mu_);
  return behaviour_;
}

void FakeIdP::AddRefreshToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  refreshTokens_[token] = true;
}

int FakeIdP::RefreshCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refreshCount_;
}

int FakeIdP::CodeExchangeCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return codeCount_;
}

std::vector<std::string> FakeIdP::RevokedTokens() const {
  std::lock_guard<std::mutex> lock(mu_);
  return revoked_;
}

Response FakeIdP::authorize(const Request& req) {
  const std::string redirect = QueryParam(req.query, "redirect_uri");
  const std::string state = QueryParam(req.query, "state");
  if (QueryParam(req.query, "client_id") != clientID_) return Text("unknown client", 400);
  if (QueryParam(req.query, "response_type") != "code" || QueryParam(req.query, "code_challenge_method") != "S256" ||
      redirect.empty()) {
    return Text("bad request", 400);
  }
  std::string code;
  {
    std::lock_guard<std::mutex> lock(mu_);
    code = "code-" + std::to_string(++serial_);
    codes_[code] = {redirect, QueryParam(req.query, "code_challenge"), QueryParam(req.query, "nonce")};
  }
  Response r = Text("", 302);
  r.headers.emplace_back("Location", redirect + "?code=" + FormEscape(code) + "&state=" + FormEscape(state));
  return r;
}

bool FakeIdP::clientAuthenticated(const Request& req, const std::map<std::string, std::string>& form) const {
  // HTTP Basic as RFC 6749 section 2.3.1 has it: the id and the secret are
  // each form-encoded before they are joined, so each is decoded after the
  // split at the first ":".
  const std::string auth = req.Header("Authorization");
  if (!auth.empty()) {
    if (auth.rfind("Basic ", 0) != 0) return false;
    auto pair = B64Decode(auth.substr(6));
    if (!pair) return false;
    size_t colon = pair->find(':');
    if (colon == std::string::npos) return false;
    return FormUnescape(pair->substr(0, colon)) == clientID_ && FormUnescape(pair->substr(colon + 1)) == clientSecret_;
  }
  auto id = form.find("client_id");
  auto secret = form.find("client_secret");
  return id != form.end() && secret != form.end() && id->second == clientID_ && secret->second == clientSecret_;
}

std::string FakeIdP::idToken(const std::string& nonce) const {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  nlohmann::json claims = {{"iss", Issuer()}, {"sub", "user-1"}, {"aud", clientID_}, {"iat", now}, {"exp", now + 600}};
  if (!nonce.empty()) claims["nonce"] = nonce;
  return Sign(nlohmann::json::object(), claims);
}

Response FakeIdP::token(const Request& req) {
  auto form = ParseForm(req.body);
  if (!clientAuthenticated(req, form)) return OAuthErr(401, "invalid_client", "client authentication failed");
  std::lock_guard<std::mutex> lock(mu_);
  const Behaviour b = behaviour_;
  nlohmann::json answer = {{"token_type", "Bearer"}, {"expires_in", b.expiresIn}};
  const std::string grant = form["grant_type"];
  if (grant == "authorization_code") {
    auto it = codes_.find(form["code"]);
    if (it == codes_.end()) return OAuthErr(400, "invalid_grant", "unknown authorization code");
    Authorization a = it->second;
    codes_.erase(it);
    if (a.redirectURI != form["redirect_uri"]) return OAuthErr(400, "invalid_grant", "redirect_uri mismatch");
    if (B64(Sha256(form["code_verifier"]), true) != a.codeChallenge) {
      return OAuthErr(400, "invalid_grant", "PKCE verification failed");
    }
    ++codeCount_;
    answer["access_token"] = "access-" + std::to_string(++serial_);
    if (b.issueRefreshToken) {
      std::string rt = "refresh-" + std::to_string(++serial_);
      refreshTokens_[rt] = true;
      answer["refresh_token"] = rt;
    }
    if (b.issueIDToken) answer["id_token"] = idToken(b.nonceOverride.empty() ? a.nonce : b.nonceOverride);
    answer["scope"] = "openid profile";
    return JSON(answer.dump());
  }
  if (grant == "refresh_token") {
    ++refreshCount_;
    auto it = refreshTokens_.find(form["refresh_token"]);
    if (b.refreshInvalidGrant || it == refreshTokens_.end()) {
      return OAuthErr(400, "invalid_grant", "refresh token is not valid");
    }
    answer["access_token"] = "access-" + std::to_string(++serial_);
    if (b.rotateRefreshToken) {
      refreshTokens_.erase(it);
      std::string rt = "refresh-" + std::to_string(++serial_);
      refreshTokens_[rt] = true;
      answer["refresh_token"] = rt;
    }
    return JSON(answer.dump());
  }
  return OAuthErr(400, "unsupported_grant_type");
}

}  // namespace tessvar::fakebi
