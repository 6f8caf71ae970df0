// The server-version command: the BI server's version and licence summary.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cmdcore/contract.h"
#include "cmdcore/provider.h"
#include "cmdcore/runtime.h"
#include "support/error.h"

namespace tessvar::cmdcore::serverversion {

struct ServerVersionLicenseInfo {
  std::string ExpireTime;            // "expireTime"
  std::string LimitUserCount;        // "limitUserCount"
  std::string LimitEditUserCount;    // "limitEditUserCount"
  std::string CurrentEditUserCount;  // "currentEditUserCount"
  std::string CurrentUserCount;      // "currentUserCount"
};

struct ServerVersionInfo {
  std::string Version;               // "version"
  std::string DataVersion;           // "dataVersion"
  std::string UpgradeTime;           // "upgradeTime"
  ServerVersionLicenseInfo License;  // "license"
};

// The endpoints server-version may call.
const Contract& ServerVersionContract();

// Builds the "server-version" command (alias "bi-version"). Its handler
// obtains its runtime from `provider` when it runs.
std::unique_ptr<cli::Command> NewServerVersionCmd(Provider provider);

// GET "/api/server-version" with the user's token and context headers.
support::Result<std::string> fetchServerVersionRaw(const Runtime& rt);
// Reads the answer (inside a JSON string, under "response" when present).
// Every member must be text; on error the record is empty.
support::Result<ServerVersionInfo> ParseServerVersionInfo(std::string_view body);
// The record in its declared member order.
support::OrderedJson ServerVersionInfoToJson(const ServerVersionInfo& info);
support::Error printServerVersion(const Runtime& rt, std::string_view body);

}  // namespace tessvar::cmdcore::serverversion
