/*
 * Assembles the `auth` group and the separate `status` command: names, help texts, argument rules
 * and flags. The work itself is done by the runAuth… and runStatus handlers, to which each
 * command's closure passes the shared dependencies and its parsed options. Flags write into heap
 * objects that the closure co-owns, so these outlive the builder functions. Deps also supplies the
 * handlers with configuration and API clients, the latter through a replaceable factory.
 */
#include "commands/auth/auth.h"

#include "commands/auth/options.h"

namespace tessvar::commands::auth {

namespace {

// Shown wherever the help needs the address of a BI system.

std::string loginLongHelp() {
  // A std::string is needed because the text is joined with `+`, which cannot add the constant
  // directly to a string literal.
  std::string base(kExampleBaseURL);
  return "登录 BI 系统并保存认证信息。\n"
         "\n"
         "支持四种登录方式:\n"
         "  1. 用户名密码登录\n"
         "  2. 直接输入 uIdToken\n"
         "  3. 直接输入 Personal Access Token\n"
         "  4. 浏览器 OIDC 登录\n"
         "\n"
         "已经持有 uIdToken 时可使用 --token 直接保存。\n"
         "Personal Access Token 可从对应 BI 系统的 /personal-access-token 页面获取，\n"
         "例如 " +
         base +
         "/personal-access-token。\n"
         "\n"
         "示例:\n"
         "  tessvar auth login                                   # 交互式登录\n"
         "  tessvar auth login --profile staging                 # 指定环境名，登录后自动切换\n"
         "  tessvar auth login --url " +
         base +
         " --oidc\n"
         "  tessvar auth login --url " +
         base +
         " --token <uid-token>\n"
         "  tessvar auth login --url " +
         base +
         " --domain demo --token <uid-token>\n"
         "  tessvar auth login --url " +
         base + " --pat <pat>";
}

// Sets the parts common to the commands built here; long help, examples, flags and the handler are
// added by the caller. Without the last argument a command has no aliases.
std::unique_ptr<cli::Command> newCommand(std::string use, std::string shortHelp, cli::ArgsRule args,
                                         std::vector<std::string> aliases = {}) {
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(shortHelp));
  cmd->args = std::move(args);
  cmd->aliases = std::move(aliases);
  return cmd;
}

using SharedDeps = std::shared_ptr<const Deps>;

// Only `login` has enough flags to be built on its own. Its argument rule accepts positional
// arguments, but the closure drops them, so the options are the handler's only input.
std::unique_ptr<cli::Command> newLoginCmd(const SharedDeps& deps) {
  auto cmd = newCommand("login", "登录 BI 系统", cli::ArbitraryArgs());
  cmd->longHelp = loginLongHelp();
  auto opts = std::make_shared<LoginOptions>();
  cmd->run = [deps, opts](cli::Command& self, const std::vector<std::string>&) {
    return runAuthLogin(self, *deps, *opts);
  };
  // A reference into the object owned by `opts`. The flags below take addresses of its fields, and
  // the closure above holds the share that keeps them valid after this function returns.
  LoginOptions& o = *opts;
  cli::FlagSet& f = cmd->Flags();
  std::string base(kExampleBaseURL);
  f.String(&o.profile, "profile", "", "", "环境名称 (默认: default)");
  f.Bool(&o.makeDefault, "default", "", false, "兼容选项；登录成功后会自动切换到该环境");
  f.String(&o.url, "url", "", "", "BI 系统 URL，指定后跳过交互");
  f.String(&o.domain, "domain", "", "", "Domain，指定后跳过交互");
  f.String(&o.loginID, "login-id", "", "", "Login ID，指定后跳过交互");
  f.String(&o.password, "password", "", "", "密码，指定后跳过交互");
  f.String(&o.token, "token", "", "", "直接保存已有 Token，指定后跳过登录方式选择");
  // Two names for one value: the later one on the command line wins.
  f.String(&o.personalToken, "personal-token", "", "", "直接保存 Personal Access Token");
  f.String(&o.personalToken, "pat", "", "",
           "直接保存 Personal Access Token；请访问对应 BI 系统的 /personal-access-token 页面，例如 " + base +
               "/personal-access-token");
  // Off by default, so keeping the password in the configuration takes an explicit flag.
  f.Bool(&o.savePassword, "save-password", "", false, "将密码保存到配置中，启用 401 自动重新登录");
  f.Bool(&o.oidc, "oidc", "", false, "使用 OIDC 登录；优先读取上游环境变量，否则执行浏览器 Authorization Code + PKCE");
  // Accepted on the command line but left out of the help, which is why its description is empty.
  f.Bool(&o.oauth2, "oauth2", "", false, "").MarkHidden();
  f.String(&o.clientID, "client-id", "", "", "BI 环境中注册 OIDC 应用后获得的 Client ID");
  f.String(&o.clientSecret, "client-secret", "", "", "Confidential Client secret");
  f.String(&o.scope, "scope", "", "openid profile email", "OIDC scopes，空格分隔");
  // Bound as text, like the other string flags, so a value such as "5m0s" reaches the handler
  // unparsed and has to be checked there.
  f.String(&o.callbackTimeout, "callback-timeout", "", "5m0s", "等待浏览器 callback 的超时时间");
  // The default names no port. According to the flag's help a loopback address gets a random local
  // one, which fits the listener default below.
  f.String(&o.redirectURI, "redirect-uri", "", "http://127.0.0.1/auth/oidc/callback",
           "OIDC redirect URI；loopback 地址会自动补充本机随机端口");
  // Port 0 asks the operating system for a free port, so the real number is known only once the
  // listener is bound.
  f.String(&o.callbackListen, "callback-listen", "", "127.0.0.1:0", "本地 callback listener 地址");
  f.String(&o.tokenStore, "token-store", "", "keyring", "OIDC Token 存储: file 或 keyring");
  return cmd;
}

}  // namespace

support::Result<config::Config> Deps::loadConfig() const { return ctx.loadConfig(); }

// Goes through the `newClient` factory when one is set and otherwise creates the standard client.
// Only the chosen branch runs, so `cfg` is moved from once.
support::Result<std::shared_ptr<apiclient::Client>> Deps::clientFor(std::shared_ptr<config::Config> cfg,
                                                                    std::string_view profileName) const {
  auto client =
      newClient ? newClient(std::move(cfg), profileName) : apiclient::Client::New(std::move(cfg), profileName);
  // Applied to clients from either source, so a custom factory need not set the metadata itself.
  // The second test covers a factory that reports success with a null pointer; such a result is
  // returned unchanged.
  if (client.ok() && *client) (*client)->SetRequestMetadata(requestMetadata());
  return client;
}

// Moves the dependencies into one const object that the handlers of all subcommands share, so it
// lives as long as any of them and none can alter it for another.
std::unique_ptr<cli::Command> NewAuthCmd(Deps d) {
  auto deps = std::make_shared<const Deps>(std::move(d));
  std::string base(kExampleBaseURL);
  auto group = cli::NewGroupCommand("auth", "认证管理", "管理 BI 系统的认证信息，支持多环境配置。");

  group->AddCommand(newLoginCmd(deps));

  auto list = newCommand("list", "列出所有已配置的环境", cli::ArbitraryArgs());
  list->longHelp = "列出所有已配置的环境。可按登录 Domain 或 BI URL 筛选。";
  list->example = "  tessvar auth list\n  tessvar auth list --domain acme\n  tessvar auth list --url " + base +
                  "/dashboard/page/pg_123";
  // Separate from the object `use` creates further down, although the type is the same, so the
  // flags of one command never show up in the other.
  auto listOpts = std::make_shared<ProfileFilterOptions>();
  list->Flags().String(&listOpts->url, "url", "", "", "按 BI URL 筛选环境");
  list->Flags().String(&listOpts->domain, "domain", "", "", "按登录 Domain 筛选环境");
  list->run = [deps, listOpts](cli::Command& self, const std::vector<std::string>&) {
    return runAuthList(self, *deps, *listOpts);
  };
  group->AddCommand(std::move(list));

  auto status = newCommand("status", "查看当前认证状态", cli::ArbitraryArgs());
  // A single string needs no options struct, but it still lives on the heap, since the flag and
  // the handler outlast this function.
  auto statusProfile = std::make_shared<std::string>();
  status->Flags().String(statusProfile.get(), "profile", "", "", "环境名称");
  status->run = [deps, statusProfile](cli::Command& self, const std::vector<std::string>&) {
    return runAuthStatus(self, *deps, *statusProfile);
  };
  group->AddCommand(std::move(status));

  // AddCommand gives access to the command it has just taken over, so the handler can be set
  // afterwards without a local variable. `logout` below is built in the same way.
  group->AddCommand(newCommand("whoami", "查看当前登录用户信息", cli::ArbitraryArgs()))->run =
      [deps](cli::Command& self, const std::vector<std::string>&) { return runAuthWhoami(self, *deps); };

  // The name is optional because the flags can select the profile instead. The handler gets both
  // the arguments and the filter, and has to settle which one applies.
  auto use = newCommand("use [profile_name]", "切换默认环境", cli::MaximumNArgs(1));
  use->longHelp = "将指定环境设为默认。也可按已配置的登录 Domain 或 BI URL 选择环境。";
  use->example =
      "  tessvar auth use staging                 # 按名称切换\n"
      "  tessvar auth use --domain acme           # 按登录 Domain 切换\n"
      "  tessvar auth use --url " +
      base + "/dashboard/page/pg_123  # 按页面 URL 切换";
  auto useOpts = std::make_shared<ProfileFilterOptions>();
  use->Flags().String(&useOpts->url, "url", "", "", "按 BI URL 选择环境");
  use->Flags().String(&useOpts->domain, "domain", "", "", "按登录 Domain 选择环境");
  use->run = [deps, useOpts](cli::Command& self, const std::vector<std::string>& args) {
    return runAuthUse(self, args, *deps, *useOpts);
  };
  group->AddCommand(std::move(use));

  // Exactly one name is required, so a bare `auth remove` is rejected by the argument rule and
  // never falls back to the default profile. `rm` and `delete` are aliases of the same command.
  auto remove = newCommand("remove <profile_name>", "删除环境配置", cli::ExactArgs(1), {"rm", "delete"});
  remove->longHelp = "删除指定的环境配置。\n\n示例:\n  tessvar auth remove staging    # 删除 staging 环境";
  remove->run = [deps](cli::Command& self, const std::vector<std::string>& args) {
    return runAuthRemoveCommand(self, args, *deps);
  };
  group->AddCommand(std::move(remove));

  group
      ->AddCommand(newCommand("logout [profile_name]", "退出 OIDC 登录并清理 tessvar 自管 Token", cli::MaximumNArgs(1)))
      ->run = [deps](cli::Command& self, const std::vector<std::string>& args) {
    return runAuthLogoutCommand(self, args, *deps);
  };

  // Without a name the default profile is meant, as the first example shows.
  auto modify = newCommand("modify [profile_name]", "修改现有环境配置", cli::MaximumNArgs(1), {"edit", "update"});
  modify->longHelp =
      "修改现有环境的配置信息。支持交互式和非交互式两种模式。\n"
      "\n"
      "交互式: 已填写的字段会显示当前值，直接回车保持不变。\n"
      "非交互式: 通过 flags 指定要修改的字段，未指定的保持不变。";
  modify->example =
      "  tessvar auth modify                                          # 交互式修改默认环境\n"
      "  tessvar auth modify dev35                                    # 交互式修改指定环境\n"
      "  tessvar auth modify --password <password> --relogin          # 用密码重新登录 (不保存密码)\n"
      "  tessvar auth modify --password <password> --save-password    # 保存密码，启用 401 自动重新登录\n"
      "  tessvar auth modify --password <password> --save-password --relogin  # 保存密码并立即重新登录";
  auto modifyOpts = std::make_shared<ModifyOptions>();
  ModifyOptions& m = *modifyOpts;
  cli::FlagSet& mf = modify->Flags();
  mf.String(&m.url, "url", "", "", "修改 URL");
  mf.String(&m.domain, "domain", "", "", "修改 Domain");
  mf.String(&m.loginID, "login-id", "", "", "修改 Login ID");
  mf.String(&m.password, "password", "", "",
            "提供密码 (配合 --save-password 保存到配置，或配合 --relogin 用于本次登录)");
  // Independent of --relogin: the examples show a password used for one sign-in, kept for later,
  // or both at once. Neither flag is on by default.
  mf.Bool(&m.savePassword, "save-password", "", false, "将密码保存到配置中，启用 401 自动重新登录");
  mf.Bool(&m.relogin, "relogin", "", false, "立即重新登录获取新 token");
  modify->run = [deps, modifyOpts](cli::Command& self, const std::vector<std::string>& args) {
    return runAuthModify(self, args, *deps, *modifyOpts);
  };
  group->AddCommand(std::move(modify));

  auto detect = newCommand("detect-domain", "探测 BI 系统的默认域配置", cli::ArbitraryArgs());
  detect->longHelp =
      "访问 BI 登录页，解析服务端注入的默认域配置。\n"
      "如果系统管理员配置了 DEFAULT_COMPANY_DOMAIN，则该域会在登录时自动填充，\n"
      "用户登录页面上不会显示 Domain 输入框。\n"
      "此命令可查看当前环境是否配置了默认域，方便在 tessvar auth login 时使用。";
  // The flag's help limits this address to the case where no profile is configured; that choice is
  // made in the handler, which gets the string as typed.
  auto detectURL = std::make_shared<std::string>();
  detect->Flags().String(detectURL.get(), "url", "", "", "BI 系统 URL (未配置环境时使用)");
  detect->run = [deps, detectURL](cli::Command& self, const std::vector<std::string>&) {
    return runAuthDetectDomain(self, *deps, *detectURL);
  };
  group->AddCommand(std::move(detect));
  return group;
}

// Takes its own Deps and wraps them separately from NewAuthCmd, so this command can be attached to
// the root with or without the `auth` group. It differs from `auth status`, which has a --profile
// flag and another handler.
std::unique_ptr<cli::Command> NewStatusCmd(Deps d) {
  auto deps = std::make_shared<const Deps>(std::move(d));
  auto status = newCommand("status", "检查连接状态", cli::ArbitraryArgs());
  status->run = [deps](cli::Command& self, const std::vector<std::string>&) { return runStatus(self, *deps); };
  return status;
}

}  // namespace tessvar::commands::auth
