// The per-command context of the command-core handlers.
#pragma once

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "cmdcore/contract.h"
#include "cmdcore/provider.h"
#include "cmdcore/transport.h"
#include "render/format.h"
#include "support/endpoint.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore {

// Made once per command run and never changed afterwards; WithContract makes
// a changed copy.
struct Runtime {
  std::shared_ptr<const Transport> T;
  std::ostream* Out = &std::cout;
  std::ostream* Err = &std::cerr;
  // --format as typed (for messages) and the format it stands for.
  render::FormatChoice Format;
  bool Raw = false;
  bool Verbose = false;
  bool Brief = false;
  std::string BaseURL;
  std::string Domain;
  std::string LoginID;
  std::string InvocationStamp;

  // T->Do without extra headers.
  support::Result<std::string> Do(std::string_view method, std::string_view path, std::string_view body) const;
  // A copy whose transport also checks `contract` (before any older one).
  Runtime WithContract(const Contract& contract) const;
  // printAPIJSONTo on Out with Raw.
  support::Error printAPIJSON(std::string_view body) const;
  // Prints a value as indented JSON.
  support::Error printJSONValue(const support::Json& value) const;
  support::Error printJSONValue(const support::OrderedJson& value) const;
  // InvocationStamp, or the current local time in its form when empty.
  std::string invocationStamp() const;
};

// A provider whose runtimes are those of `provider` wrapped with `contract`;
// the errors of `provider` come back unchanged.
Provider ProviderWithContract(Provider provider, Contract contract);

// Local time as 20240131_235959.
std::string FormatInvocationStamp(std::chrono::system_clock::time_point t);

// "x-dom-id" and "user-id" (standard Base64 of the runtime's domain and
// login id, or of the signed-in user's profile when the runtime has neither).
support::Result<HeaderMap> contextHeaders(const Runtime& rt);

// The content of a body that is a JSON string literal; otherwise the body.
std::string unwrapEvalString(std::string_view body);
// An answer printed as it came, for `out` (or a terminal when `terminal`):
// the content of a body that is a JSON string literal, its control
// characters escaped on a terminal, since the wire held only escapes and the
// decoding would make them live; any other body byte for byte.
std::string unwrapEvalStringFor(const std::ostream& out, std::string_view body);
std::string unwrapEvalStringFor(bool terminal, std::string_view body);
// Prints an answer on `out`: with `raw` as it came (a JSON string unquoted,
// unwrapEvalStringFor), otherwise an object indented by two blanks, falling
// back to the text. Never fails.
support::Error printAPIJSONTo(std::ostream* out, bool raw, std::string_view body);
// The body as a JSON object, also when the object arrives inside a JSON
// string; null gives an empty object; else "无法解析 JSON 响应".
support::Result<support::Json> unwrapEvalResult(std::string_view body);
// The "response" member when it is an object; otherwise the object itself
// (one helper for every road).
using support::unwrapAPIResponse;

}  // namespace tessvar::cmdcore
