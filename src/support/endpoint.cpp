/*
 * Recognises answers that mean an endpoint is missing by searching their text for known fragments,
 * and strips the "response" envelope from an answer. The two parts are independent and keep no
 * state beyond the fixed fragment list.
 */
#include "support/endpoint.h"

#include "support/unicode.h"

namespace tessvar::support {

const std::vector<std::string>& EndpointUnavailableFragments() {
  static const std::vector<std::string> fragments = {
      "not found",          "no handler",  "no route",    "route not found",
      "not implemented",    "not support", "method_post", "method not supported",
      "request method",     "unsupported", "not exist",   "no endpoint",
      "endpoint not found", "接口不存在",  "接口未找到",  "路由不存在",
      "路由未找到",         "未实现",      "不支持",      "不存在"};
  return fragments;
}

bool endpointUnavailableText(std::string_view text) {
  // The fragments are lower-case, so lowering the text makes the search ignore letter case. A new
  // fragment must be lower-case as well or it cannot match.
  std::string lowered = ToLower(TrimSpace(text));
  if (lowered.empty()) return false;
  for (const auto& f : EndpointUnavailableFragments()) {
    if (lowered.find(f) != std::string::npos) return true;
  }
  return false;
}

Json unwrapAPIResponse(const Json& object) {
  auto it = object.find("response");
  if (it != object.end() && it->is_object()) return *it;
  return object;
}

Json unwrapAPIResponse(Json&& object) {
  auto it = object.find("response");
  // The member is moved out of the answer instead of copied, which leaves the caller's object
  // without its content.
  if (it != object.end() && it->is_object()) return std::move(*it);
  return std::move(object);
}

}  // namespace tessvar::support
