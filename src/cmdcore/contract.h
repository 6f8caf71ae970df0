// Per-command endpoint allow-lists and the transport that enforces them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/transport.h"
#include "support/json.h"

namespace tessvar::cmdcore {

struct Endpoint {
  std::string Method;
  // A path template without query: "{name}" stands for one non-empty
  // segment; a last segment "**" or "{name...}" for any number of further
  // segments.
  std::string Path;
  bool Mutating = false;
};

struct Contract {
  std::string Command;
  std::vector<Endpoint> Endpoints;

  // The first endpoint (table order) whose method equals `method` ignoring
  // case and whose template matches the path (query cut off); otherwise the
  // violation error.
  support::Result<Endpoint> match(std::string_view method, std::string_view path) const;
};

// {"command":..., "endpoints":[{"method":..., "path":..., "mutating":true}]}
support::OrderedJson ContractToJson(const Contract& contract);

// The path up to its first "?".
std::string_view stripQuery(std::string_view path);
// Whether a path (without query) fits a template.
bool matchPathTemplate(std::string_view tmpl, std::string_view path);
// The error of a call the contract does not allow.
support::Error violation(const Contract& contract, std::string_view method, std::string_view path);

// A Transport that lets through only the calls its contract declares.
class contractTransport final : public Transport, public ResponseDoer, public RequestBudgeter {
 public:
  contractTransport(std::shared_ptr<const Transport> inner, Contract contract)
      : inner_(std::move(inner)), contract_(std::move(contract)) {}

  support::Result<std::string> Do(std::string_view method, std::string_view path, std::string_view body,
                                  const HeaderMap& headers) const override;
  support::Result<int64_t> Download(std::string_view method, std::string_view path, std::string_view body,
                                    const std::string& destPath, const HeaderMap& headers) const override;
  support::Result<std::string> Multipart(std::string_view method, std::string_view path, const FileMap& files,
                                         const FieldMap& fields, const HeaderMap& headers) const override;
  support::Result<HTTPResponse> DoResponse(std::string_view method, std::string_view path, std::string_view body,
                                           const HeaderMap& headers) const override;
  cmdcore::RequestBudget RequestBudget() const override;

  const ResponseDoer* AsResponseDoer() const override { return this; }
  const RequestBudgeter* AsRequestBudgeter() const override { return this; }

  const Contract& contract() const { return contract_; }
  const std::shared_ptr<const Transport>& inner() const { return inner_; }

 private:
  std::shared_ptr<const Transport> inner_;
  Contract contract_;
};

}  // namespace tessvar::cmdcore
