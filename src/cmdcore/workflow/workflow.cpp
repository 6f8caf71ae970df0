#include "cmdcore/workflow/workflow.h"

#include "cmdcore/tree/tree.h"

namespace tessvar::cmdcore::workflow {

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

std::unique_ptr<cli::Command> NewWorkflowCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("workflow", "工作流/数据流相关操作（高级应用）");
  cmd->longHelp = "查询工作流（PROCESS）和数据流（DATAFLOW/DB_DATAFLOW）的定义、详情等信息。";
  cmd->hidden = true;
  cmd->AddCommand(tree::newResourceTreeCmd(provider, WorkflowContract(), "MASTER_FLOW", "工作流"));
  return cmd;
}

}  // namespace tessvar::cmdcore::workflow
