// Typed member reads of the workflow package: a member of another kind than
// asked counts as absent.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "support/json.h"

namespace tessvar::cmdcore::workflow::detail {

using support::Json;
using support::JsonTextMember;

// The member when it is a list, else nullptr.
inline const Json* wfList(const Json& obj, std::string_view key) {
  const Json* v = support::JsonMember(obj, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

// The member when it is an object, else nullptr.
inline const Json* wfObject(const Json& obj, std::string_view key) {
  const Json* v = support::JsonMember(obj, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

// Whether the member is the boolean true.
inline bool wfTrue(const Json& obj, std::string_view key) {
  const Json* v = support::JsonMember(obj, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// A copy of the member, or null when absent (for the classifiers of single
// values, which take any value).
inline Json wfValue(const Json& obj, std::string_view key) {
  const Json* v = support::JsonMember(obj, key);
  return v != nullptr ? *v : Json();
}

// The first non-empty text among the members named.
inline std::string wfFirstText(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    std::string text = JsonTextMember(obj, key);
    if (!text.empty()) return text;
  }
  return {};
}

// The text of params.<key> when params is an object.
inline std::string wfParamText(const Json& task, std::string_view key) {
  const Json* params = wfObject(task, "params");
  return params != nullptr ? JsonTextMember(*params, key) : std::string();
}

}  // namespace tessvar::cmdcore::workflow::detail
