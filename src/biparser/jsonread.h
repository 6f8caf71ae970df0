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
  return support::JsonMember(obj, key);
}

// The member when it is a text.
inline const std::string* TextMember(const support::Json& obj, std::string_view key) {
  return support::JsonStringMember(obj, key);
}

// The member when it is a text, else the empty text.
inline std::string Text(const support::Json& obj, std::string_view key) {
  const std::string* s = support::JsonStringMember(obj, key);
  return s != nullptr ? *s : std::string();
}

}  // namespace tessvar::biparser::jsonread
