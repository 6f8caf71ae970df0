// Profile management: `auth remove`, `auth logout` and `auth modify`, with
// the rule that a configuration is saved before any credential it referred
// to is deleted, and the revocation of OIDC tokens at the identity provider.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/auth/options.h"
#include "config/config.h"
#include "credentials/credentials.h"
#include "oidc/oidc.h"
#include "support/context.h"
#include "support/error.h"

namespace tessvar::commands::auth {

// The handlers (runAuthRemoveCommand, runAuthLogoutCommand, runAuthModify)
// are declared with the others in options.h; remove and logout run inside
// the OIDC refresh lock.

// Removes the named profile (the default one for an empty name); messages
// go to `out`.
support::Error runAuthRemove(const support::Context& ctx, const Deps& d, const std::string& name, std::ostream& out);
// Ends the OIDC login of the profile named by the argument, else by the
// global --profile, else the default one.
support::Error runAuthLogout(const support::Context& ctx, cli::Command& cmd, const std::vector<std::string>& args,
                             const Deps& d);

// A credential to delete once the configuration no longer refers to it.
struct CredentialCleanup {
  std::shared_ptr<credentials::Store> store;
  std::string ref;
};

// The credential-store entry of a keyring-stored OIDC profile; none for
// every other profile.
std::optional<CredentialCleanup> oidcKeyringCleanup(const config::Profile& profile);

// Runs `save`; only when it succeeded deletes `ref` from `store` (when both
// are given). A failed save deletes nothing.
support::Error saveConfigThenDeleteCredential(const support::Context& ctx, const std::function<support::Error()>& save,
                                              credentials::Store* store, const std::string& ref);

// Asks the identity provider to revoke the profile's stored token; every
// problem is a warning on `warn`, never a failure.
void revokeOIDCBeforeLogout(const support::Context& ctx, const config::Profile& profile, credentials::Store& store,
                            std::ostream& warn);

// Revokes the refresh token of `set` (else its access token) at the
// provider's revocation endpoint. Null arguments succeed at once.
support::Error revokeOIDCCredential(const support::Context& ctx, const config::Profile* profile,
                                    const credentials::TokenSet* set);

// Whether the token may be sent to the discovered revocation endpoint: the
// document must come from the issuer the profile logged in with (when one
// is recorded), and the endpoint must not be plain HTTP to another machine.
support::Error checkRevocationTarget(const oidc::DiscoveryDocument& doc, const config::Profile& profile);

}  // namespace tessvar::commands::auth
