/*
 * Turns the body of a failed HTTP response into an APIError and renders it as one line of text.
 * formatAPIErrorForResponse adds the request's method and path to what formatAPIError builds from
 * the status and body. The body is tried from most to least specific: a JSON "error" object, then
 * a message elsewhere in the JSON object, then the raw text. The helpers signal "nothing found" by
 * an empty string or zero, and that is what moves the search to the next source.
 */
#include "apiclient/api_error.h"

#include <fmt/format.h>

#include "support/compiler.h"
#include "support/encoding.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::apiclient {
namespace {

using support::Json;

// A candidate message: a string that is not blank, returned untrimmed.
std::optional<std::string> Candidate(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const std::string& s = it->get_ref<const std::string&>();
  if (support::TrimSpace(s).empty()) return std::nullopt;
  return s;
}

// The order of the keys is their priority; a blank or non-string value does not stop the search.
std::optional<std::string> FirstCandidate(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (auto c = Candidate(object, k)) return c;
  }
  return std::nullopt;
}

// Numbers as the doubles they denote, so the details read as the server's
// values would after a generic decode.
Json NumbersAsDoubles(const Json& v) {
  // Integers beyond 2^53 may round here: 9007199254740993 becomes 9007199254740992.
  if (v.is_number()) return Json(v.get<double>());
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(NumbersAsDoubles(e));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = NumbersAsDoubles(it.value());
    return out;
  }
  return v;
}

}  // namespace

// Strings, booleans and null give 0, which callers take as "no code"; a quoted "1001" therefore
// counts as absent. Unsigned values above INT64_MAX are clamped, since the cast would turn them
// negative.
int64_t asInt(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      uint64_t u = value.get<uint64_t>();
      return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
    }
    return value.get<int64_t>();
  }
  if (value.is_number_float()) return support::TruncToInt64(value.get<double>());
  return 0;
}

// The object's own text wins over text nested in "error" or "response", and a nonzero error_code
// is the last resort.
std::string extractErrorMessage(const Json& object) {
  if (!object.is_object()) return "";
  if (auto c = FirstCandidate(object, {"message", "msg", "error_msg"})) return *c;
  auto err = object.find("error");
  if (err != object.end() && err->is_object()) {
    if (auto c = FirstCandidate(*err, {"message", "msg"})) return *c;
  }
  auto resp = object.find("response");
  if (resp != object.end() && resp->is_object()) {
    if (auto c = FirstCandidate(*resp, {"message", "msg", "error_msg"})) return *c;
  }
  auto code = object.find("error_code");
  if (code != object.end()) {
    int64_t n = asInt(*code);
    if (n != 0) return fmt::format("error_code={}", n);
  }
  return "";
}

std::string nestedErrorDetails(const Json& errorObject) {
  if (!errorObject.is_object()) return "";
  Json copy = Json::object();
  for (auto it = errorObject.begin(); it != errorObject.end(); ++it) {
    const std::string& k = it.key();
    // These keys are reported separately by formatNestedAPIError, so repeating them would print
    // them twice.
    if (k == "msg" || k == "status" || k == "message" || k == "error_msg") continue;
    copy[k] = NumbersAsDoubles(it.value());
  }
  if (copy.empty()) return "";
  return support::WriteJson(copy);
}

// An error of status 1001, message "bad" and id 7 gives businessStatus=1001, then message=bad,
// then details holding only the id. Absent parts leave no separator behind, and an empty object
// gives "".
std::string formatNestedAPIError(const Json& errorObject) {
  std::vector<std::string> parts;
  auto status = errorObject.find("status");
  int64_t bs = status != errorObject.end() ? asInt(*status) : 0;
  if (bs != 0) parts.push_back(fmt::format("businessStatus={}", bs));
  std::string msg = extractErrorMessage(errorObject);
  if (!msg.empty()) parts.push_back("message=" + msg);
  std::string details = nestedErrorDetails(errorObject);
  if (!details.empty()) parts.push_back("details=" + details);
  return support::Join(parts, ", ");
}

APIError formatAPIError(int statusCode, std::string_view status, std::string_view body) {
  APIError e;
  e.StatusCode = statusCode;
  e.Status = std::string(status);
  if (body.empty()) return e;
  auto parsed = support::ParseJson(body);
  if (parsed.ok() && parsed->is_object()) {
    const Json& obj = *parsed;
    auto err = obj.find("error");
    if (err != obj.end() && err->is_object()) {
      auto st = err->find("status");
      e.BusinessStatus = st != err->end() ? asInt(*st) : 0;
      e.ServerMessage = extractErrorMessage(*err);
      e.Details = nestedErrorDetails(*err);
      e.Message = formatNestedAPIError(*err);
      // Empty for an error object such as {}, in which case the outer object may still carry a
      // message.
      if (!e.Message.empty()) return e;
    }
    std::string msg = extractErrorMessage(obj);
    if (!msg.empty()) {
      e.Message = msg;
      if (e.ServerMessage.empty()) e.ServerMessage = msg;
      return e;
    }
  }
  // Reached when the body is not a JSON object or holds no message in the places searched.
  e.Message = std::string(support::TrimSpace(body));
  if (e.ServerMessage.empty()) e.ServerMessage = e.Message;
  return e;
}

support::Error formatAPIErrorForResponse(const http::Response& resp, std::string_view body) {
  APIError e = formatAPIError(resp.statusCode, resp.Status(), body);
  if (!resp.url.empty()) {
    auto u = http::ParseURL(resp.url);
    if (u.ok()) {
      e.Method = resp.method;
      // A path that does not unescape is kept in its encoded form rather than dropped.
      auto decoded = support::PathUnescape(u->path);
      e.Path = decoded.ok() ? *decoded : u->path;
    }
  }
  return support::MakeError<APIError>(std::move(e));
}

TESSVAR_GCC12_STRING_BOUNDS_BEGIN
std::string APIError::Error() const {
  std::string text = fmt::format("API {}", StatusCode);
  std::string_view reason = Status;
  std::string code = std::to_string(StatusCode);
  // Status may already start with the code: "404 Not Found" is cut to "Not Found", so the text
  // reads "API 404 Not Found" with the number once.
  if (support::HasPrefix(reason, code)) reason.remove_prefix(code.size());
  reason = support::TrimSpace(reason);
  if (!reason.empty()) text += " " + std::string(reason);
  if (!Method.empty() && !Path.empty()) text += fmt::format(" ({} {})", Method, Path);
  if (!Message.empty()) text += ": " + Message;
  return text;
}
TESSVAR_GCC12_STRING_BOUNDS_END

bool IsStatusCode(const support::Error& err, int code) {
  const APIError* e = support::As<APIError>(err);
  return e != nullptr && e->StatusCode == code;
}

// An error that holds no APIError never matches. Status 0 matches an APIError whose error object
// had no numeric status.
bool IsBusinessStatus(const support::Error& err, int64_t status) {
  const APIError* e = support::As<APIError>(err);
  return e != nullptr && e->BusinessStatus == status;
}

}  // namespace tessvar::apiclient
