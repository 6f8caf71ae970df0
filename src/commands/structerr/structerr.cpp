/*
 * Describes a failed API call as one prefixed JSON line when an environment switch is on.
 * emitStructuredError drives the steps: one function copies the API error's fields into a payload,
 * the next serialises it and shrinks it to the size limit. A nullopt from either means nothing is
 * written. The error passed in is only read, so the caller can still report it.
 */
#include "commands/structerr/structerr.h"

#include <cstdlib>

#include "apiclient/api_error.h"
#include "support/json.h"

namespace tessvar::commands::structerr {

bool structuredErrorsEnabled(const EnvLookup& lookup) {
  std::optional<std::string> value;
  if (lookup) {
    // A given lookup replaces the process environment entirely: when it returns nullopt, getenv is
    // not tried.
    value = lookup(kSwitchVariable);
  } else if (const char* env = std::getenv(std::string(kSwitchVariable).c_str())) {
    value = env;
  }
  return value.has_value() && *value == "1";
}

std::string structuredErrorPayload::JSON() const {
  // Written by hand so that "details" goes out byte for byte as the client
  // recorded it.
  std::string out = "{\"statusCode\":" + std::to_string(StatusCode);
  // "statusCode" is written first without condition, so each later member can bring its own
  // leading comma and be skipped freely. Keys are not escaped and must be plain literals.
  auto text = [&out](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    out += ",\"";
    out += key;
    out += "\":" + support::JsonQuote(value);
  };
  text("status", Status);
  if (BusinessStatus != 0) out += ",\"businessStatus\":" + std::to_string(BusinessStatus);
  text("message", Message);
  text("method", Method);
  text("path", Path);
  // Embedded without quoting or checking, so Details must already be one valid JSON value;
  // structuredErrorPayloadFor ensures that for the payloads it builds.
  if (!Details.empty()) out += ",\"details\":" + Details;
  out += ",\"source\":" + support::JsonQuote(Source) + "}";
  return out;
}

std::optional<structuredErrorPayload> structuredErrorPayloadFor(const support::Error& err, const EnvLookup& lookup) {
  if (!err || !structuredErrorsEnabled(lookup)) return std::nullopt;
  const auto* api = support::As<apiclient::APIError>(err);
  if (api == nullptr) return std::nullopt;
  structuredErrorPayload p;
  p.StatusCode = api->StatusCode;
  p.Status = api->Status;
  p.BusinessStatus = api->BusinessStatus;
  p.Message = api->ServerMessage;
  p.Method = api->Method;
  p.Path = api->Path;
  // Only a whole JSON value may be embedded: details too long are left out,
  // never cut.
  if (!api->Details.empty() && api->Details.size() <= kMaxDetailsBytes && support::ParseJson(api->Details).ok()) {
    p.Details = api->Details;
  }
  return p;
}

std::optional<std::string> structuredErrorLine(const std::optional<structuredErrorPayload>& payload) {
  if (!payload) return std::nullopt;
  structuredErrorPayload copy = *payload;
  // Captures the copy by reference, so each call serialises what is left after the latest clear.
  auto line = [&copy] { return std::string(kLinePrefix) + copy.JSON(); };
  std::string out = line();
  if (out.size() <= kMaxLineBytes) return out;
  // Whole fields are dropped because cutting the finished text would break the JSON. With a
  // 9000-byte message and 100 bytes of details, dropping the details is not enough, and the line
  // fits once the message goes too.
  copy.Details.clear();
  out = line();
  if (out.size() <= kMaxLineBytes) return out;
  copy.Message.clear();
  out = line();
  if (out.size() <= kMaxLineBytes) return out;
  copy.Path.clear();
  copy.Status.clear();
  out = line();
  if (out.size() <= kMaxLineBytes) return out;
  return std::nullopt;
}

void emitStructuredError(const support::Error& err, std::ostream& errOut, const EnvLookup& lookup) {
  auto line = structuredErrorLine(structuredErrorPayloadFor(err, lookup));
  if (!line) return;
  errOut << *line << "\n";
  // Flushed so the line is out before the caller goes on to report its own error.
  errOut.flush();
}

}  // namespace tessvar::commands::structerr
