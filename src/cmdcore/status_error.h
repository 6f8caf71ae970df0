// The error command-core handlers see for a failed API call.
#pragma once

#include <cstdint>
#include <string>

#include "support/endpoint.h"
#include "support/error.h"

namespace tessvar::cmdcore {

class StatusError : public support::FieldMessageError {
 public:
  StatusError(int code, std::string message, int64_t businessStatus)
      : Code(code), Message(std::move(message)), BusinessStatus(businessStatus) {}

  int Code = 0;
  std::string Message;
  int64_t BusinessStatus = 0;

  std::string Error() const { return Message; }

 protected:
  std::string Text() const override { return Message; }
};

// An older server lacks the endpoint: a 500 whose text holds one of the
// endpoint-unavailable fragments.
bool IsEndpointUnavailableError(const support::Error& err);

}  // namespace tessvar::cmdcore
