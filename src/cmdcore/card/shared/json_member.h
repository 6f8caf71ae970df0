// The two reading rules of the card's decoded server replies that go beyond
// picking a member of a kind (support/json.h has those).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/json.h"
#include "support/textfmt.h"

namespace tessvar::cmdcore::card::detail {

// The list of a reply that carries one: the reply itself when it is a list,
// else its "response" list, else its "data" list; nullptr otherwise.
inline const support::Json* replyList(const support::Json& reply) {
  if (reply.is_array()) return &reply;
  const support::Json* list = support::JsonListMember(reply, "response");
  return list ? list : support::JsonListMember(reply, "data");
}

// A number member cut to a whole number through its double; 0 when absent
// or not a number.
inline int64_t wholeNumberMember(const support::Json& obj, std::string_view key) {
  const std::optional<double> n = support::JsonNumberMember(obj, key);
  return n ? support::TruncToInt64(*n) : 0;
}

}  // namespace tessvar::cmdcore::card::detail
