// The JSON Lines batch: one client for the whole input, requests decoded,
// sent and answered strictly one after another.
#include <fmt/format.h>

#include "commands/fetch/fetch.h"
#include "support/json.h"
#include "support/stdout.h"
#include "support/unicode.h"

namespace tessvar::commands::fetch {

using support::Error;
using support::LiteralValue;
using support::Result;

namespace {

// Takes the int a stream buffer returns, so end of input can be passed in and is simply not a
// space. Only JSON's four white space characters count.
bool isJSONSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Tells where a bare literal stops: in "true,1" the comma ends "true". End of input is not
// covered, so the caller tests for it separately.
bool endsScalar(int c) {
  return isJSONSpace(c) || c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"';
}

std::string_view kindName(const LiteralValue& v) {
  switch (v.kind()) {
    case LiteralValue::Kind::Null: return "null";
    case LiteralValue::Kind::Bool: return "boolean";
    case LiteralValue::Kind::Number: return "number";
    case LiteralValue::Kind::String: return "string";
    case LiteralValue::Kind::Array: return "array";
    case LiteralValue::Kind::Object: return "object";
  }
  return "value";
}

// For {"path":5} the message reads: cannot decode a JSON number into the "path" member (want a
// string).
Error wrongKind(const LiteralValue& v, std::string_view field, std::string_view want) {
  return support::NewError(
      fmt::format("cannot decode a JSON {} into the \"{}\" member (want {})", kindName(v), field, want));
}

// A string member; null leaves the field as it was.
Error decodeText(const LiteralValue& v, std::string_view field, std::string& into) {
  if (v.isNull()) return {};
  if (v.kind() != LiteralValue::Kind::String) return wrongKind(v, field, "a string");
  into = v.text();
  return {};
}

// Adds to the map without clearing it, so "headers" followed by "Headers" in one request merges
// both objects, the later value winning for a repeated name. A null object changes nothing,
// whereas a null value inside it sets that header to the empty string.
Error decodeHeaders(const LiteralValue& v, apiclient::HeaderMap& into) {
  if (v.isNull()) return {};
  if (v.kind() != LiteralValue::Kind::Object) return wrongKind(v, "headers", "an object of strings");
  for (const auto& [name, value] : v.members()) {
    if (value.isNull()) {
      into[name] = "";
    } else if (value.kind() == LiteralValue::Kind::String) {
      into[name] = value.text();
    } else {
      return wrongKind(value, "headers." + name, "a string");
    }
  }
  return {};
}

}  // namespace

Result<batchFetchRequest> decodeBatchFetchRequest(std::string_view value) {
  auto parsed = support::ParseJsonLiteral(value);
  if (!parsed.ok()) return parsed.error();
  batchFetchRequest req;
  // A null passes decoding as an empty request; executeBatchFetchRequest then answers it with
  // kInvalidBatchRequest, and the batch goes on.
  if (parsed->isNull()) return req;
  if (parsed->kind() != LiteralValue::Kind::Object) {
    return support::NewError(
        fmt::format("cannot decode a JSON {} into a batch request (want an object)", kindName(*parsed)));
  }
  for (const auto& [key, member] : parsed->members()) {
    std::string name = support::ToLower(key);
    // Stays empty for an unknown member, which is how such members are ignored.
    Error err;
    if (name == "id") err = decodeText(member, "id", req.ID);
    else if (name == "method") err = decodeText(member, "method", req.Method);
    else if (name == "path") err = decodeText(member, "path", req.Path);
    else if (name == "body") err = decodeText(member, "body", req.Body);
    else if (name == "headers") err = decodeHeaders(member, req.Headers);
    else if (name == "output") err = decodeText(member, "output", req.Output);
    if (err) return err;
  }
  return req;
}

Result<std::optional<std::string>> readNextJSONValue(std::istream& in) {
  // Works on the buffer itself to control each step: sgetc looks at a character without taking it,
  // sbumpc takes it, and snextc takes it and looks at the next one.
  std::streambuf* buf = in.rdbuf();
  using Traits = std::char_traits<char>;
  const int eof = Traits::eof();
  int c = buf->sgetc();
  while (c != eof && isJSONSpace(c)) c = buf->snextc();
  if (c == eof) {
    if (in.bad()) return support::NewError("read stdin: I/O error");
    return std::optional<std::string>();
  }
  std::string text;
  if (c == '{' || c == '[' || c == '"') {
    // Up to the bracket that closes the first one (or the closing quote);
    // whether the text is valid JSON is for the decoder to say.
    int depth = 0;
    // Brackets inside strings must not change the depth: in {"a":"}"} the first closing brace is
    // text, and only the last one brings the depth from 1 to 0.
    bool inString = false;
    bool escaped = false;
    while (c != eof) {
      text.push_back(static_cast<char>(c));
      // The character is taken before it is examined, so both breaks below leave the loop without
      // looking at what follows the value. Such a look could block until the other side writes
      // more.
      buf->sbumpc();
      if (inString) {
        // The character after a backslash is passed over whatever it is, so an escaped quote does
        // not close the string and the second of two backslashes does not escape anything.
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') {
          inString = false;
          // At depth 0 the closing quote ends a value that is itself a string; deeper down it ends
          // only a member name or a text.
          if (depth == 0) break;
        }
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        // Kinds of bracket are not matched, so "{]" ends here as well and is left for the decoder
        // to refuse. Input that ends early likewise returns the partial text.
        if (--depth <= 0) break;
      }
      c = buf->sgetc();
    }
  } else {
    // A bare literal: up to the next white space or structural character.
    while (c != eof && !endsScalar(c)) {
      text.push_back(static_cast<char>(c));
      // The end of a bare literal shows only in the character after it, which stays in the buffer:
      // "1{" gives "1", and the next call begins at the brace.
      c = buf->snextc();
    }
    // White space, opening brackets and quotes were dealt with earlier, so the character is one of
    // } ] , or a colon. Taking it guarantees that each call moves forward.
    if (text.empty()) {
      // A stray structural character is a value of its own (and an error).
      text.push_back(static_cast<char>(c));
      buf->sbumpc();
    }
  }
  return std::optional<std::string>(std::move(text));
}

// The empty string stands for "not set", so a successful call with an empty body, or a download,
// gives only "id" and "ok".
std::string batchFetchResponse::JSON() const {
  std::string out = "{\"id\":" + support::JsonQuote(ID) + ",\"ok\":" + (OK ? "true" : "false");
  if (!Body.empty()) out += ",\"body\":" + support::JsonQuote(Body);
  if (!Error.empty()) out += ",\"error\":" + support::JsonQuote(Error);
  if (Skipped) out += ",\"skipped\":true";
  if (APIError) out += ",\"apiError\":" + APIError->JSON();
  out += "}";
  return out;
}

batchFetchResponse executeBatchFetchRequest(apiclient::Client& client, const batchState& state,
                                            const BodyTransform& transform, const batchFetchRequest& req,
                                            const structerr::EnvLookup& lookup) {
  batchFetchResponse resp;
  resp.ID = req.ID;
  if (state.aborted) {
    resp.Error = fmt::format("skipped: aborted after request {} failed (--stop-on-error)", state.abortedBy);
    resp.Skipped = true;
    return resp;
  }
  std::string method = support::ToUpper(support::TrimSpace(req.Method));
  // This check and the next return before any request is sent and leave APIError unset; only a
  // failed call fills it. Trimming the path serves the test alone.
  if (method.empty() || support::TrimSpace(req.Path).empty()) {
    resp.Error = std::string(kInvalidBatchRequest);
    return resp;
  }
  // The path is sent as given, so it must not lead away from the profile's
  // server (and its credentials with it).
  if (apiclient::CheckRequestPath(client.ProfileBaseURL(), req.Path)) {
    resp.Error = std::string(kUnsafeBatchPath);
    return resp;
  }
  Error failure;
  // A non-empty Output selects the download, whose answer line carries neither the body nor the
  // byte count.
  if (!req.Output.empty()) {
    auto n = client.DoDownload(method, req.Path, req.Body, req.Output, req.Headers);
    if (n.ok()) {
      resp.OK = true;
      return resp;
    }
    failure = n.error();
    resp.Error = "API 下载失败: " + failure.Message();
  } else {
    auto body = client.DoWithHeaders(method, req.Path, req.Body, req.Headers);
    if (body.ok()) {
      resp.OK = true;
      // The transform may be an empty function, in which case the body is moved over unchanged.
      resp.Body = transform ? transform(*body) : std::move(*body);
      return resp;
    }
    failure = body.error();
    resp.Error = "API 调用失败: " + failure.Message();
  }
  resp.APIError = structerr::structuredErrorPayloadFor(failure, lookup);
  return resp;
}

Error runFetchBatch(apiclient::Client& client, std::istream& in, std::ostream& out, bool stopOnError,
                    const BodyTransform& transform, const structerr::EnvLookup& lookup) {
  batchState state;
  // Counts values, not lines, from 1, so the error message names the right request even when blank
  // lines or several values on one line occur.
  for (int index = 1;; ++index) {
    auto value = readNextJSONValue(in);
    if (value.ok() && !value->has_value()) return {};
    Result<batchFetchRequest> req =
        value.ok() ? decodeBatchFetchRequest(**value) : Result<batchFetchRequest>(value.error());
    // An undecodable value ends the batch without an answer line of its own, unlike a failed
    // request, which is answered and followed by the next. Lines already written stay.
    if (!req.ok()) {
      return support::Wrap(req.error(), fmt::format("解析第 {} 个批量请求失败: {}", index, req.error().Message()));
    }
    batchFetchResponse resp = executeBatchFetchRequest(client, state, transform, *req, lookup);
    out << resp.JSON() << '\n';
    if (Error err = support::FlushStdout(out)) return support::WrapPrefix(err, "写入批量响应失败");
    // Aborting does not leave the loop: later values are still read, decoded and answered as
    // skipped. If "b" fails among "a", "b" and "c", then "c" is reported as skipped after "b".
    // Failed requests show only in their answer lines, as the function still returns no error at
    // the end of input.
    if (!resp.OK && !resp.Skipped && stopOnError && !state.aborted) {
      state.aborted = true;
      state.abortedBy = req->ID;
    }
  }
}

}  // namespace tessvar::commands::fetch
