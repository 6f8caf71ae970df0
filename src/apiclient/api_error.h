// The error of every answer of the BI server outside 200-299.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "support/endpoint.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::apiclient {

using support::FieldMessageError;

class APIError : public FieldMessageError {
 public:
  int StatusCode = 0;
  std::string Status;          // "404 Not Found"
  std::string Message;         // the message part of the text; may be empty
  int64_t BusinessStatus = 0;  // numeric "status" of the body's "error" object
  std::string Method;          // empty when the request is not known
  std::string Path;            // decoded, without query; empty when not known
  std::string ServerMessage;   // the server's own text, undecorated
  std::string Details;         // compact JSON object, or empty

  // The error text: "API 404 Not Found (GET /x): message".
  std::string Error() const;

 protected:
  std::string Text() const override { return Error(); }
};

// The APIError of an answer: status code, status text and body read as the
// server's error shapes allow. Method and Path stay empty.
APIError formatAPIError(int statusCode, std::string_view status, std::string_view body);

// The APIError of an HTTP answer, with Method and Path taken from the
// answer's request (the URL's path decoded, without query).
support::Error formatAPIErrorForResponse(const http::Response& resp, std::string_view body);

// The message of one decoded JSON object, or "".
std::string extractErrorMessage(const support::Json& object);
// "businessStatus=%d, message=..., details=..." of an "error" object.
std::string formatNestedAPIError(const support::Json& errorObject);
// The other members of an "error" object as compact JSON; "" when none.
std::string nestedErrorDetails(const support::Json& errorObject);
// A decoded JSON value as a whole number: numbers cut toward zero, anything
// else 0.
int64_t asInt(const support::Json& value);

// True when the chain holds an APIError with this status code.
bool IsStatusCode(const support::Error& err, int code);
// True when the chain holds an APIError with this business status.
bool IsBusinessStatus(const support::Error& err, int64_t status);

// The endpoint-unavailable fragments live below both the client and the
// command core.
using support::EndpointUnavailableFragments;
using support::endpointUnavailableText;

}  // namespace tessvar::apiclient
