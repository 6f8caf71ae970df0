#include "cmdcore/card/card.h"

namespace tessvar::cmdcore::card {

std::unique_ptr<cli::Command> NewCardCmd([[maybe_unused]] Provider provider) {
  return cli::NewGroupCommand("card", "卡片操作",
                              "获取 BI 仪表板中卡片的元信息和数据。卡片 ID (cdId) 可通过 page get 命令获取。\n"
                              "\n"
                              "子命令:\n"
                              "  get      获取卡片元信息（所在页面、数据集、类型等）\n"
                              "  preview  预览卡片数据（自动检测卡片类型）");
}

}  // namespace tessvar::cmdcore::card
