/*
 * Finds the OIDC credential to use by trying the environment, then the external store, then the
 * CLI store, stopping at the first hit. Only "not found" moves the search on; another failure ends
 * it with that error. The result records its owner, which tells callers whether the token is
 * managed elsewhere.
 */
#include "credentials/credentials.h"

namespace tessvar::credentials {

const support::Error& ErrCredentialNotFound() {
  // A single static instance, because callers recognise this error by identity and not by its
  // text.
  static const support::Error err = support::NewError("OIDC credential not found");
  return err;
}

const support::Error& ErrCredentialReferenceChanged() {
  static const support::Error err = support::NewError("OIDC credential reference changed");
  return err;
}

support::Result<Credential> Resolver::Resolve(const support::Context& ctx, const config::Profile* profile) const {
  // Tokens handed in through the environment win over whatever the profile
  // says.
  auto env = ResolveEnvironment(LookupEnv);
  // A half-configured environment stops here, even if the profile has a usable credential.
  if (env.Err) return env.Err;
  if (env.Credential) return *env.Credential;

  // Returns nullopt for "try the next source"; a filled optional is final, whether it holds a
  // credential or an error.
  auto fromStore = [&](Store& store, const std::string& ref, std::string_view owner,
                       const char* failure) -> std::optional<support::Result<Credential>> {
    auto set = store.Load(ctx, ref);
    if (set.ok()) {
      set->InferExpiry();
      return support::Result<Credential>(Credential{std::string(owner), std::move(*set)});
    }
    if (support::Is(set.error(), ErrCredentialNotFound())) return std::nullopt;
    return support::Result<Credential>(support::WrapPrefix(set.error(), failure));
  };
  if (profile != nullptr && ExternalStore && !profile->ExternalCredentialRef.empty()) {
    if (auto r = fromStore(*ExternalStore, profile->ExternalCredentialRef, kOwnerExternal, "读取上游 OIDC 凭据失败")) {
      return std::move(*r);
    }
  }
  if (profile != nullptr && CLIStore && !profile->CredentialRef.empty()) {
    if (auto r = fromStore(*CLIStore, profile->CredentialRef, kOwnerCLI, "读取 tessvar OIDC 凭据失败")) {
      return std::move(*r);
    }
  }
  return ErrCredentialNotFound();
}

}  // namespace tessvar::credentials
