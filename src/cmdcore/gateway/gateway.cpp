#include "cmdcore/gateway/gateway.h"

namespace tessvar::cmdcore::gateway {

std::unique_ptr<cli::Command> NewGatewayCmd([[maybe_unused]] Provider provider) {
  return cli::NewGroupCommand(
      "gateway", "请求转发接口调用（PAT 暂不支持管理接口）",
      "调用已配置的请求转发路由。当前仅开放转发接口调用，路由管理和调试接口暂不支持 PAT，未提供对应子命令。");
}

}  // namespace tessvar::cmdcore::gateway
