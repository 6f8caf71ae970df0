/*
 * Tells whether an error means a missing endpoint, from the typed status if it is a 500 and
 * otherwise from the text.
 */
#include "cmdcore/status_error.h"

#include "support/unicode.h"

namespace tessvar::cmdcore {

bool IsEndpointUnavailableError(const support::Error& err) {
  if (!err) return false;
  if (const StatusError* se = support::As<StatusError>(err); se != nullptr && se->Code == 500) {
    return support::endpointUnavailableText(se->Message);
  }
  // A StatusError with another code also gets here and needs "500" in its text.
  std::string text = support::ToLower(support::TrimSpace(err.Message()));
  if (text.find("500") == std::string::npos) return false;
  return support::endpointUnavailableText(text);
}

}  // namespace tessvar::cmdcore
