// The command tree. Groups are attached here, explicitly and in a fixed
// order, rather than by whichever static initialiser happens to run first.
// Help lists subcommands sorted by name, so the order shows nowhere else.
#include "cmdcore/card/card.h"
#include "cmdcore/gateway/gateway.h"
#include "cmdcore/metric/metric.h"
#include "cmdcore/metricattribution/metricattribution.h"
#include "cmdcore/serverversion/serverversion.h"
#include "cmdcore/task/task.h"
#include "cmdcore/workflow/workflow.h"
#include "commands/analyze/analyze.h"
#include "commands/app/app.h"
#include "commands/askvane/askvane.h"
#include "commands/auth/auth.h"
#include "commands/ds/ds.h"
#include "commands/etl/etl.h"
#include "commands/fetch/fetch.h"
#include "commands/form/form.h"
#include "commands/insight/insight.h"
#include "commands/page/page.h"
#include "commands/root.h"
#include "commands/search/search.h"
#include "commands/url/url.h"
#include "commands/usage.h"

namespace tessvar::commands {

namespace {

// The command-core groups, each built once with the runtime provider before
// anything is attached.
struct CoreCommands {
  std::unique_ptr<cli::Command> card, gateway, metric, metricAttribution, serverVersion, task, workflow;
};

CoreCommands buildCoreCommands(const cmdcore::Provider& provider, std::istream& in) {
  CoreCommands c;
  c.card = cmdcore::card::NewCardCmd(provider);
  c.gateway = cmdcore::gateway::NewGatewayCmd(provider);
  c.metric = cmdcore::metric::NewMetricCmd(provider, in);
  c.metricAttribution = cmdcore::metricattribution::NewMetricAttributionCmd(provider);
  c.task = cmdcore::task::NewTaskCmd(provider);
  c.workflow = cmdcore::workflow::NewWorkflowCmd(provider);
  c.serverVersion = cmdcore::serverversion::NewServerVersionCmd(provider);
  return c;
}

// What the login and profile commands report to the run's usage observer;
// nothing without one.
auth::Hooks usageHooks(const std::shared_ptr<UsageStats>& usage) {
  if (!usage) return {};
  return auth::Hooks{
      .usageProfileOverride = [usage](const std::string& name) { usage->SetProfileOverride(name); },
      .captureLoginUserName = [usage](config::Config& cfg,
                                      const config::Profile& profile) { usage->CaptureLoginUserName(cfg, profile); },
      .trialAccountMasked = usageStatsTrialAccountMasked,
      .userNameOverride = [usage](const std::string& name) { usage->SetUserNameOverride(name); },
      .removedProfileOverrides =
          [usage](const config::Profile& profile) { usage->SetRemovedProfileOverrides(profile); },
  };
}

}  // namespace

std::unique_ptr<cli::Command> BuildRootCommand(const std::shared_ptr<UsageStats>& usage) {
  auto globals = std::make_shared<GlobalOptions>();
  if (usage) usage->globals = globals;
  std::unique_ptr<cli::Command> root = NewRootCmd(globals);
  // Every Context points at `globals`, which the root command keeps alive.
  const Context ctx = NewContext(globals.get());
  CoreCommands core = buildCoreCommands(cmdCoreProvider(globals), *ctx.in);

  // Command-core groups, in their attachment order.
  root->AddCommand(std::move(core.card));
  root->AddCommand(std::move(core.gateway));
  root->AddCommand(std::move(core.metric));
  root->AddCommand(std::move(core.metricAttribution));
  root->AddCommand(std::move(core.serverVersion));
  root->AddCommand(std::move(core.task));
  root->AddCommand(std::move(core.workflow));

  // Groups of other subsystems (auth, status, ds, etl, page, search, url,
  // form, fetch, askvane, insight, app, analyze, ...) are attached here.
  root->AddCommand(analyze::NewAnalyzeCmd());
  root->AddCommand(askvane::NewAskvaneCmd(ctx));
  root->AddCommand(app::NewAppCmd(ctx));
  auth::Deps authDeps;
  authDeps.ctx = ctx;
  authDeps.hooks = usageHooks(usage);
  root->AddCommand(auth::NewAuthCmd(authDeps));
  root->AddCommand(auth::NewStatusCmd(authDeps));
  root->AddCommand(etl::NewETLCmd(ctx));
  root->AddCommand(ds::NewDsCmd(ctx));
  root->AddCommand(page::NewPageCmd(ctx));
  root->AddCommand(search::NewSearchCmd(ctx));
  root->AddCommand(url::NewURLCmd(ctx));
  root->AddCommand(insight::NewInsightCmd(ctx));
  root->AddCommand(form::NewFormCmd(ctx));
  root->AddCommand(fetch::NewFetchCmd(ctx));

  root->AddCommand(NewVersionCmd());
  return root;
}

}  // namespace tessvar::commands
