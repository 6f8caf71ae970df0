// The bridge from the command layer to the API client: the runtime provider
// of the command-core handlers and the transport it builds over the client.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "apiclient/client.h"
#include "cmdcore/runtime.h"
#include "cmdcore/transport.h"
#include "support/error.h"

namespace tessvar::commands {

// Replaces a header value with the profile's token (or leaves the header out).
inline constexpr std::string_view kUIDTokenPlaceholder = "__TESSVAR_UID_TOKEN__";

// The Transport of command-core code over the command's API client. API
// errors reach the handlers as cmdcore::StatusError.
class directTransport final : public cmdcore::Transport,
                              public cmdcore::ParallelSafeDoer,
                              public cmdcore::ResponseDoer {
 public:
  directTransport(std::shared_ptr<apiclient::Client> client, std::string legacyToken)
      : client_(std::move(client)), legacyToken_(std::move(legacyToken)) {}

  support::Result<std::string> Do(std::string_view method, std::string_view path, std::string_view body,
                                  const cmdcore::HeaderMap& headers) const override;
  support::Result<int64_t> Download(std::string_view method, std::string_view path, std::string_view body,
                                    const std::string& destPath, const cmdcore::HeaderMap& headers) const override;
  support::Result<std::string> Multipart(std::string_view method, std::string_view path, const cmdcore::FileMap& files,
                                         const cmdcore::FieldMap& fields,
                                         const cmdcore::HeaderMap& headers) const override;
  support::Result<std::string> DoParallelSafe(std::string_view method, std::string_view path, std::string_view body,
                                              const cmdcore::HeaderMap& headers) const override;
  support::Result<cmdcore::HTTPResponse> DoResponse(std::string_view method, std::string_view path,
                                                    std::string_view body,
                                                    const cmdcore::HeaderMap& headers) const override;

  const cmdcore::ParallelSafeDoer* AsParallelSafe() const override { return this; }
  const cmdcore::ResponseDoer* AsResponseDoer() const override { return this; }

  // Fills the placeholder header values; never changes `headers`.
  cmdcore::HeaderMap prepareHeaders(const cmdcore::HeaderMap& headers) const;

  const std::shared_ptr<apiclient::Client>& client() const { return client_; }
  const std::string& legacyToken() const { return legacyToken_; }

 private:
  support::Result<std::string> call(std::string_view method, std::string_view path, std::string_view body,
                                    const cmdcore::HeaderMap& headers, bool replaySafe) const;

  std::shared_ptr<apiclient::Client> client_;
  std::string legacyToken_;
};

// An error whose chain holds an APIError becomes a StatusError with the
// APIError's status and business status and the whole error text; any
// other error is returned unchanged.
support::Error wrapStatusError(const support::Error& err);

}  // namespace tessvar::commands
