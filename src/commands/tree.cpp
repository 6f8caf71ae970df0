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
#include "commands/usage.h"

namespace tessvar::commands {

namespace {

// The command-core groups, each built once with the runtime provider before
// anything is attached.
struct CoreCommands {
  std::unique_ptr<cli::Command> card, gateway, metric, metricAttribution, serverVersion, task, workflow;
};

CoreCommands buildCoreCommands(const cmdcore::Provider& provider) {
  CoreCommands c;
  c.card = cmdcore::card::NewCardCmd(provider);
  c.gateway = cmdcore::gateway::NewGatewayCmd(provider);
  c.metric = cmdcore::metric::NewMetricCmd(provider);
  c.metricAttribution = cmdcore::metricattribution::NewMetricAttributionCmd(provider);
  c.task = cmdcore::task::NewTaskCmd(provider);
  c.workflow = cmdcore::workflow::NewWorkflowCmd(provider);
  c.serverVersion = cmdcore::serverversion::NewServerVersionCmd(provider);
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> BuildRootCommand() {
  std::unique_ptr<cli::Command> root = NewRootCmd();
  CoreCommands core = buildCoreCommands(cmdCoreProvider);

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
  root->AddCommand(askvane::NewAskvaneCmd(NewContext(&Globals())));
  root->AddCommand(app::NewAppCmd(NewContext(&Globals())));
  auth::SetHooks(auth::Hooks{
      .usageProfileOverride = [](const std::string& name) { setUsageStatsProfileOverride(name); },
      .captureLoginUserName = [](config::Config& cfg,
                                 const config::Profile& profile) { captureLoginUsageStatsUserName(cfg, profile); },
      .trialAccountMasked = usageStatsTrialAccountMasked,
      .userNameOverride = [](const std::string& name) { setUsageStatsUserNameOverride(name); },
      .removedProfileOverrides = setUsageStatsRemovedProfileOverrides,
  });
  root->AddCommand(auth::NewAuthCmd());
  root->AddCommand(auth::NewStatusCmd());
  root->AddCommand(etl::NewETLCmd(NewContext(&Globals())));
  root->AddCommand(ds::NewDsCmd(NewContext(&Globals())));
  root->AddCommand(page::NewPageCmd(NewContext(&Globals())));
  root->AddCommand(insight::NewInsightCmd(NewContext(&Globals())));
  root->AddCommand(form::NewFormCmd(NewContext(&Globals())));
  root->AddCommand(fetch::NewFetchCmd(NewContext(&Globals())));

  root->AddCommand(NewVersionCmd());
  return root;
}

}  // namespace tessvar::commands
