/*
 * Connects the commands to the API client. For a command, the provider gets client and
 * configuration from the session, fills a runtime with the global options and output streams, and
 * gives it a directTransport. The transport's methods first pass their headers through
 * prepareHeaders and then call the client; except in DoResponse, API errors are turned into status
 * errors on the way back.
 */
#include "commands/provider.h"

#include <chrono>

#include "cli/command.h"
#include "cmdcore/status_error.h"
#include "commands/root.h"
#include "config/config.h"

namespace tessvar::commands {

using support::Error;
using support::Result;

// Only an APIError is converted, keeping its message, HTTP status and business status; success and
// other errors pass through unchanged, so callers can look for StatusError alone.
Error wrapStatusError(const Error& err) {
  if (!err) return err;
  const apiclient::APIError* api = support::As<apiclient::APIError>(err);
  if (api == nullptr) return err;
  return support::MakeError<cmdcore::StatusError>(api->StatusCode, err.Message(), api->BusinessStatus);
}

cmdcore::HeaderMap directTransport::prepareHeaders(const cmdcore::HeaderMap& headers) const {
  if (headers.empty()) return headers;
  cmdcore::HeaderMap out;
  for (const auto& [name, value] : headers) {
    // A placeholder value asks for the legacy token. Without such a token the header is dropped,
    // so the placeholder text itself is not sent.
    if (value == kUIDTokenPlaceholder) {
      if (!legacyToken_.empty()) out[name] = legacyToken_;
      continue;
    }
    out[name] = value;
  }
  return out;
}

Result<std::string> directTransport::Do(std::string_view method, std::string_view path, std::string_view body,
                                        const cmdcore::HeaderMap& headers) const {
  return call(method, path, body, headers, false);
}

Result<std::string> directTransport::DoParallelSafe(std::string_view method, std::string_view path,
                                                    std::string_view body, const cmdcore::HeaderMap& headers) const {
  // Differs from Do only in the replaySafe flag: the caller declares that the request may be sent
  // again, so pass only requests for which a repeat does no harm.
  return call(method, path, body, headers, true);
}

Result<std::string> directTransport::call(std::string_view method, std::string_view path, std::string_view body,
                                          const cmdcore::HeaderMap& headers, bool replaySafe) const {
  auto r = client_->DoAuthenticated(method, path, body, prepareHeaders(headers), replaySafe, false);
  if (!r.ok()) return wrapStatusError(r.error());
  return r;
}

Result<cmdcore::HTTPResponse> directTransport::DoResponse(std::string_view method, std::string_view path,
                                                          std::string_view body,
                                                          const cmdcore::HeaderMap& headers) const {
  apiclient::StatusResponse r = client_->DoStatusWithHeaders(method, path, body, prepareHeaders(headers));
  // The error is returned as it is, without wrapStatusError; otherwise status, headers and body go
  // to the caller, who has to judge the status code.
  if (r.Err) return r.Err;
  cmdcore::HTTPResponse out;
  out.StatusCode = r.StatusCode;
  out.Headers = std::move(r.Headers);
  out.Body = std::move(r.Body);
  return out;
}

Result<int64_t> directTransport::Download(std::string_view method, std::string_view path, std::string_view body,
                                          const std::string& destPath, const cmdcore::HeaderMap& headers) const {
  auto r = client_->DoDownload(method, path, body, destPath, prepareHeaders(headers));
  if (!r.ok()) return wrapStatusError(r.error());
  return r;
}

Result<std::string> directTransport::Multipart(std::string_view method, std::string_view path,
                                               const cmdcore::FileMap& files, const cmdcore::FieldMap& fields,
                                               const cmdcore::HeaderMap& headers) const {
  auto r = client_->DoMultipartWithHeaders(method, path, files, fields, prepareHeaders(headers));
  if (!r.ok()) return wrapStatusError(r.error());
  return r;
}

namespace {

Result<std::shared_ptr<cmdcore::Runtime>> provideRuntime(cli::Command& cmd, const GlobalOptions& g) {
  auto built = g.session->Get(g, cmd.Err());
  if (!built.ok()) return built.error();
  const std::shared_ptr<apiclient::Client>& client = built->client;
  config::ProfilePtr configured = built->config->GetProfile(g.profile);

  auto rt = std::make_shared<cmdcore::Runtime>();
  // The runtime only borrows the two streams, so they have to outlive it.
  rt->Out = &cmd.Out();
  rt->Err = &cmd.Err();
  rt->Format = g.format;
  rt->Raw = g.raw;
  rt->Verbose = g.verbose;
  rt->Brief = g.brief;
  rt->InvocationStamp = cmdcore::FormatInvocationStamp(std::chrono::system_clock::now());
  rt->BaseURL = client->ProfileBaseURL();
  std::string legacyToken;
  // Domain, login id and legacy token are taken from the profile only if it exists and the client
  // does not use external authentication; otherwise they stay empty.
  if (configured && !client->UsesExternalAuth()) {
    rt->Domain = configured->Domain;
    rt->LoginID = configured->LoginID;
    // A personal token is not handed on as the legacy token, so under that method headers with the
    // placeholder are left out.
    if (!configured->Token.empty() && configured->AuthMethod != config::kAuthPersonalToken) {
      legacyToken = configured->Token;
    }
  }
  // The transport shares ownership of the client, which therefore stays alive after `built` is
  // gone.
  rt->T = std::make_shared<directTransport>(client, std::move(legacyToken));
  return rt;
}

}  // namespace

cmdcore::Provider cmdCoreProvider(std::shared_ptr<const GlobalOptions> globals) {
  // The options are read when a command asks for its runtime, not when the provider is made; the
  // captured pointer keeps them alive until then.
  return [globals](cli::Command& cmd) { return provideRuntime(cmd, *globals); };
}

}  // namespace tessvar::commands
