// Member reads of the workflow package: the support readers, where a member
// of another kind than asked counts as absent, and the one nested read of
// the package's own.
#pragma once

#include <string>
#include <string_view>

#include "support/json.h"

namespace tessvar::cmdcore::workflow::detail {

using support::Json;
using support::JsonBoolMember;
using support::JsonFirstText;
using support::JsonListMember;
using support::JsonMemberOrNull;
using support::JsonObjectMember;
using support::JsonTextMember;

// The text of params.<key> when params is an object.
inline std::string wfParamText(const Json& task, std::string_view key) {
  const Json* params = JsonObjectMember(task, "params");
  return params != nullptr ? JsonTextMember(*params, key) : std::string();
}

}  // namespace tessvar::cmdcore::workflow::detail
