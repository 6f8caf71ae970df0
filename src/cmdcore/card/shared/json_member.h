// Member access on decoded server replies, where a member of the wrong JSON
// kind counts as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace tessvar::cmdcore::card::detail {

// The member, or nullptr when `obj` is not an object or lacks it.
inline const support::Json* member(const support::Json& obj, std::string_view key) {
  return support::JsonMember(obj, key);
}

// The member when it is a string, else nullptr.
inline const std::string* stringMember(const support::Json& obj, std::string_view key) {
  return support::JsonStringMember(obj, key);
}

// The member when it is a string, else "".
inline std::string textMember(const support::Json& obj, std::string_view key) {
  const std::string* s = stringMember(obj, key);
  return s ? *s : std::string();
}

// The member when it is a list, else nullptr.
inline const support::Json* listMember(const support::Json& obj, std::string_view key) {
  const support::Json* v = member(obj, key);
  return v && v->is_array() ? v : nullptr;
}

// The list of a reply that carries one: the reply itself when it is a list,
// else its "response" list, else its "data" list; nullptr otherwise.
inline const support::Json* replyList(const support::Json& reply) {
  if (reply.is_array()) return &reply;
  const support::Json* list = listMember(reply, "response");
  return list ? list : listMember(reply, "data");
}

// The member when it is a boolean.
inline std::optional<bool> boolMember(const support::Json& obj, std::string_view key) {
  return support::JsonBoolMember(obj, key);
}

}  // namespace tessvar::cmdcore::card::detail
