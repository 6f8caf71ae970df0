/*
 * Removes a profile from the configuration and then its OIDC credential from the keyring. The
 * command takes the refresh lock first and holds it over loading, saving and deleting. The
 * credential to delete is worked out from the loaded profile, and the save goes through only if
 * the file still holds that same profile. When the removed profile was the default, another one
 * takes its place in the same save.
 */
#include <ostream>

#include "commands/auth/manage.h"
#include "commands/auth/options.h"
#include "commands/auth/refresh_lock.h"
#include "support/unicode.h"

namespace tessvar::commands::auth {

// Yields nothing unless the profile uses OIDC, stores in the keyring and has a reference; other
// profiles have no entry to delete here.
std::optional<CredentialCleanup> oidcKeyringCleanup(const config::Profile& profile) {
  if (profile.AuthMethod != config::kAuthOIDC || profile.OIDCTokenStore != "keyring" || profile.CredentialRef.empty()) {
    return std::nullopt;
  }
  // The default service on purpose: the entry is found under "tessvar"
  // whatever name the program runs under.
  return CredentialCleanup{std::make_shared<credentials::KeyringStore>(), profile.CredentialRef};
}

// Saving comes first: if it fails, the credential is untouched and the profile still works. If
// only the deletion fails, the caller gets an error although the profile is already gone from the
// file.
support::Error saveConfigThenDeleteCredential(const support::Context& ctx, const std::function<support::Error()>& save,
                                              credentials::Store* store, const std::string& ref) {
  if (support::Error err = save()) return support::WrapPrefix(err, "保存配置失败");
  if (store == nullptr || ref.empty()) return {};
  if (support::Error err = store->Delete(ctx, ref)) {
    return support::WrapPrefix(err, "配置已保存，但删除旧 OIDC 钥匙串凭据失败");
  }
  return {};
}

support::Error runAuthRemove(const support::Context& ctx, const Deps& d, const std::string& name, std::ostream& out) {
  if (std::string usageName(support::TrimSpace(name)); !usageName.empty() && d.hooks.usageProfileOverride) {
    d.hooks.usageProfileOverride(usageName);
  }
  auto loaded = d.loadConfig();
  if (!loaded.ok()) return loaded.error();
  config::Config& cfg = loaded.value();

  std::string target = name.empty() ? cfg.DefaultProfileName() : name;
  auto it = cfg.Profiles.find(target);
  if (it == cfg.Profiles.end() || !it->second) return support::NewError("未找到环境 '" + target + "'");
  config::ProfilePtr removed = it->second;
  std::optional<CredentialCleanup> cleanup = oidcKeyringCleanup(*removed);
  if (d.hooks.removedProfileOverrides) d.hooks.removedProfileOverrides(*removed);

  // The profile leaves the file as it is now, so that what other commands
  // saved meanwhile stays; a profile that itself changed since it was read
  // is not removed unseen.
  std::string newDefault;
  auto drop = [&](config::Config& fresh) -> support::Error {
    auto current = fresh.Profiles.find(target);
    // Compared by value with the loaded copy, so the credential reference taken from that copy is
    // still the one in the file.
    if (current == fresh.Profiles.end() || !current->second || !(*current->second == *removed)) {
      const support::Error& modified = config::ErrConfigModified();
      return support::Wrap(modified, modified.Message() + "，请重新执行命令");
    }
    fresh.Profiles.erase(current);
    newDefault.clear();
    if (removed->IsDefault) {
      // The first remaining profile in name order becomes the default: removing default "b" from
      // a, b, c picks "a". With none left, newDefault stays empty and nothing is announced.
      for (const auto& [otherName, other] : fresh.Profiles) {
        if (!other) continue;
        other->IsDefault = true;
        newDefault = otherName;
        break;
      }
    }
    return {};
  };

  // The new default is announced only once it is on disk.
  auto save = [&]() -> support::Error {
    if (support::Error err = config::SaveChange(cfg, drop)) return err;
    if (!newDefault.empty()) out << "已将 '" << newDefault << "' 设为新的默认环境\n";
    return {};
  };
  // Without a cleanup the null store makes this a plain save.
  if (support::Error err = saveConfigThenDeleteCredential(ctx, save, cleanup ? cleanup->store.get() : nullptr,
                                                          cleanup ? cleanup->ref : std::string())) {
    return err;
  }
  out << "已删除环境 '" << target << "'\n";
  return {};
}

support::Error runAuthRemoveCommand(cli::Command& cmd, const std::vector<std::string>& args, const Deps& d) {
  support::Context ctx = support::Context::Background();
  std::string name = args.empty() ? std::string() : args[0];
  return withOIDCRefreshLock(ctx, [&]() { return runAuthRemove(ctx, d, name, cmd.Out()); });
}

}  // namespace tessvar::commands::auth
