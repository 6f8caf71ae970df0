#include "cmdcore/task/task.h"

namespace tessvar::cmdcore::task {

std::unique_ptr<cli::Command> NewTaskCmd([[maybe_unused]] Provider provider) {
  return cli::NewGroupCommand("task", "任务排查相关操作", "查看运行中任务、任务历史以及任务详情。");
}

}  // namespace tessvar::cmdcore::task
