// The workflow command tree: its contract, flags and argument rules.
#include "cmdcore/workflow/workflow.h"

#include "cmdcore/tree/tree.h"

namespace tessvar::cmdcore::workflow {

namespace {

using support::Error;

using idHandler = Error (*)(const Runtime&, std::string_view);

// A command of one id argument that runs `handler`.
std::unique_ptr<cli::Command> newWorkflowIDCmd(Provider provider, std::string use, std::string shortHelp,
                                               idHandler handler) {
  // `use` and `shortHelp` are taken by value so that they can be moved into the command.
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(shortHelp));
  cmd->args = cli::ExactArgs(1);
  // The provider is copied into the closure and asked for a runtime only when the command runs, so
  // building the tree needs none. The handler is a plain function pointer and cannot carry
  // options, which is why commands with flags of their own set up `run` themselves.
  cmd->run = [provider, handler](cli::Command& self, const std::vector<std::string>& args) -> Error {
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    // Reading args[0] relies on the ExactArgs(1) rule set above; loosening that rule means
    // checking the size here.
    return handler(**rt, args[0]);
  };
  return cmd;
}

// A group holding one "get".
std::unique_ptr<cli::Command> newWorkflowGetGroup(std::string name, const std::string& shortHelp,
                                                  std::unique_ptr<cli::Command> get) {
  // The subcommand is handed over to the group, which owns it from then on.
  auto group = cli::NewGroupCommand(std::move(name), shortHelp, "");
  group->AddCommand(std::move(get));
  return group;
}

// The flags write through raw pointers into `opts`. The closure holds a shared_ptr to the same
// record, which keeps those pointers valid for as long as the command can run.
std::unique_ptr<cli::Command> newWorkflowListCmd(Provider provider, std::shared_ptr<workflowOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("list [keyword]", "分页搜索工作流");
  cmd->longHelp =
      "分页搜索工作流。使用 --show-embedded 可同时展示工作流内嵌的数据流节点。\n"
      "\n"
      "示例:\n"
      "  tessvar workflow list\n"
      "  tessvar workflow list 销售\n"
      "  tessvar workflow list --show-embedded\n"
      "  tessvar workflow list --page-size 20 --page-no 2";
  // The keyword is optional, so the handler gets the whole argument list, which may be empty,
  // rather than args[0].
  cmd->args = cli::MaximumNArgs(1);
  cli::FlagSet& f = cmd->Flags();
  // These defaults repeat the initial values in workflowOptions (page 1, 20 rows, embedded flows
  // shown). Change both together.
  f.Int(&opts->pageNo, "page-no", "", 1, "页码 (从 1 开始)");
  f.Int(&opts->pageSize, "page-size", "", 20, "每页条数");
  f.String(&opts->parentDir, "parent-dir", "", "", "父目录 ID");
  f.Bool(&opts->showChild, "show-child", "", false, "是否显示子工作流");
  f.Bool(&opts->showEmbedded, "show-embedded", "", true, "展示工作流内嵌的数据流节点 (默认开启)");
  cmd->run = [provider, opts](cli::Command& self, const std::vector<std::string>& args) -> Error {
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    return runWorkflowList(**rt, *opts, args);
  };
  return cmd;
}

// Takes the argument rule and the run closure from newWorkflowIDCmd and adds only the long help.
std::unique_ptr<cli::Command> newWorkflowGetCmd(Provider provider) {
  auto cmd =
      newWorkflowIDCmd(std::move(provider), "get <processDefinitionId>", "查询工作流/数据流详情", runWorkflowGet);
  cmd->longHelp =
      "根据 processDefinitionId 查询工作流或数据流的完整定义。\n"
      "\n"
      "返回内容包含工作流节点 DAG、数据流 actions、调度配置等。\n"
      "\n"
      "示例:\n"
      "  tessvar workflow get <processDefinitionId>\n"
      "  tessvar workflow get <processDefinitionId> --raw\n"
      "  tessvar workflow get <processDefinitionId> -f json";
  return cmd;
}

// Built by hand because newWorkflowGetGroup holds a single subcommand and this group has two,
// "get" and "event". Each child receives its own copy of the provider.
std::unique_ptr<cli::Command> newWorkflowScheduleCmd(const Provider& provider) {
  auto group = cli::NewGroupCommand("schedule", "查询工作流调度配置", "");
  group->AddCommand(
      newWorkflowIDCmd(provider, "get <processDefinitionId>", "查询工作流调度配置", runWorkflowScheduleGet));
  group->AddCommand(
      newWorkflowIDCmd(provider, "event <processDefinitionId>", "查询工作流事件调度配置", runWorkflowScheduleEventGet));
  return group;
}

// The handler needs the two flag values besides the id, so this command cannot go through
// newWorkflowIDCmd. Its flags bind into the record that `list` uses too, but into fields that
// `list` does not bind.
std::unique_ptr<cli::Command> newWorkflowInstanceCmd(Provider provider, std::shared_ptr<workflowOptions> opts) {
  auto get = std::make_unique<cli::Command>("get <processInstanceId>", "查询工作流实例详情");
  get->args = cli::ExactArgs(1);
  cli::FlagSet& f = get->Flags();
  f.String(&opts->instanceDomID, "dom-id", "", "", "Domain ID；为空时使用当前环境的 domain");
  f.String(&opts->instanceWorkflowID, "workflow-id", "", "", "工作流 ID；指定后优先从工作流详情解析 domId");
  get->run = [provider, opts](cli::Command& self, const std::vector<std::string>& args) -> Error {
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    return runWorkflowInstanceGet(**rt, *opts, args[0]);
  };
  return newWorkflowGetGroup("instance", "查询工作流实例", std::move(get));
}

}  // namespace

// The contract is built on the first call and lives until the program ends, so callers may keep
// the reference. Names in braces stand for path segments filled in per request. The two POST rows
// also only read: they fetch a page of the list and a batch of permissions. A command that calls a
// further endpoint needs a row here.
const Contract& WorkflowContract() {
  static const Contract c{"workflow",
                          {
                              {"GET", "/api/directory/MASTER_FLOW/authorized-tree", false},
                              {"POST", "/api/offline-dev/process/list-paging", false},
                              {"GET", "/api/offline-dev/process/{processDefinitionId}/select-by-id", false},
                              {"GET", "/api/offline-dev/process/{processDefinitionId}/schedule/info", false},
                              {"GET", "/api/offline-dev/event/trigger/config", false},
                              {"GET", "/api/offline-dev/alert/fetch/{processDefinitionId}/details", false},
                              {"POST", "/api/resource-authenticate/batch-get-resource-permission", false},
                              {"GET", "/api/offline-dev/process/instance/{processInstanceId}/select-by-id", false},
                          }};
  return c;
}

// Puts the group together: the provider is bound to the contract once, and every subcommand
// defined in this package gets a copy of that bound provider.
std::unique_ptr<cli::Command> NewWorkflowCmd(Provider provider) {
  auto cmd = cli::NewGroupCommand("workflow", "工作流/数据流相关操作（高级应用）",
                                  "查询工作流（PROCESS）和数据流（DATAFLOW/DB_DATAFLOW）的定义、详情等信息。");
  cmd->hidden = true;
  // One options record for the whole group, made afresh with every tree.
  auto opts = std::make_shared<workflowOptions>();
  // `provider` is passed on without a move because the directory tree below takes it unbound,
  // along with the contract.
  Provider wrapped = ProviderWithContract(provider, WorkflowContract());
  cmd->AddCommand(newWorkflowListCmd(wrapped, opts));
  cmd->AddCommand(newWorkflowGetCmd(wrapped));
  cmd->AddCommand(newWorkflowIDCmd(wrapped, "lineage <processDefinitionId>", "查询工作流节点血缘", runWorkflowLineage));
  cmd->AddCommand(newWorkflowScheduleCmd(wrapped));
  // Alert and permission have one query each, so both use the same shape: a group around one id
  // command, typed as "workflow alert get <processDefinitionId>".
  cmd->AddCommand(newWorkflowGetGroup(
      "alert", "查询工作流告警配置",
      newWorkflowIDCmd(wrapped, "get <processDefinitionId>", "查询工作流告警配置", runWorkflowAlertGet)));
  cmd->AddCommand(newWorkflowGetGroup(
      "permission", "查询工作流权限",
      newWorkflowIDCmd(wrapped, "get <processDefinitionId>", "查询工作流权限", runWorkflowPermissionGet)));
  // Shares `opts` with the list command, so both closures keep the one record alive.
  cmd->AddCommand(newWorkflowInstanceCmd(wrapped, opts));
  // The tree reads the directory through the same contract.
  cmd->AddCommand(tree::newResourceTreeCmd(provider, WorkflowContract(), "MASTER_FLOW", "工作流"));
  return cmd;
}

}  // namespace tessvar::cmdcore::workflow
