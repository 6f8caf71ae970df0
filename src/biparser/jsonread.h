// Readers of decoded JSON shared by the parsers of this package: a value of
// an unexpected kind reads as absent.
#pragma once

#include <string>
#include <string_view>

#include "support/json.h"

namespace tessvar::biparser::jsonread {

// The member `key` of an object; nullptr when the value is not an object or
// lacks the key.
inline const support::Json* Member(const support::Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The member when it is a text.
inline const std::string* TextMember(const support::Json& obj, std::string_view key) {
  const support::Json* v = Member(obj, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

}  // namespace tessvar::biparser::jsonread
