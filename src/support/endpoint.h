// What every layer that talks to the server shares about its answers: the
// error record whose text comes from a field, the words by which an older
// server says that it lacks an endpoint, and the unwrapping of the
// "response" envelope.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace tessvar::support {

// A base for error records that carry a data field named Message: the
// error-chain text comes from Text(), so the field may hide the name.
class FieldMessageError : public ErrorValue {
 public:
  std::string Message() const final { return Text(); }

 protected:
  virtual std::string Text() const = 0;
};

// The 20 lower-case fragments that say an older server lacks an endpoint, in
// the order they are tested.
const std::vector<std::string>& EndpointUnavailableFragments();
// Trimmed, lower-cased text holds one of the fragments.
bool endpointUnavailableText(std::string_view text);

// The answer's "response" member when it is an object, else the object.
support::Json unwrapAPIResponse(const support::Json& object);
support::Json unwrapAPIResponse(support::Json&& object);

}  // namespace tessvar::support
