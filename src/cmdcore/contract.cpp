/*
 * Checks requests against a command's endpoint table and passes them to the wrapped transport only
 * on a match. Contract::match cuts the query off the path and compares the rest segment by segment
 * with the templates, in table order; the endpoint it finds, or the violation error, goes back to
 * contractTransport. Do, Download, Multipart and DoResponse share that first step and differ in
 * what they then call on the inner transport.
 */
#include "cmdcore/contract.h"

#include <fmt/format.h>

#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore {
namespace {

// Drops every slash at both ends, so "/a/b/" and "a/b" compare equal. The result is a view into
// the argument's storage.
std::string_view TrimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Returns at least one segment, even for empty text, which gives one empty segment;
// matchPathTemplate calls back() on the result and relies on that. Inner empty segments are kept:
// "a//b" gives "a", "" and "b".
std::vector<std::string_view> SplitSegments(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
}

// "." or "..", also with the dots percent-encoded: the server resolves such a
// segment against its neighbours, so it would reach a path the template
// never named.
bool IsDotSegment(std::string_view seg) {
  int dots = 0;
  size_t i = 0;
  while (i < seg.size()) {
    if (seg[i] == '.') {
      ++i;
    } else if (seg.size() - i >= 3 && seg[i] == '%' && seg[i + 1] == '2' && (seg[i + 2] == 'e' || seg[i + 2] == 'E')) {
      i += 3;
    } else {
      return false;
    }
    // The third dot ends the scan, so "..." is an ordinary name, while ".%2E" counts two dots and
    // is caught.
    if (++dots > 2) return false;
  }
  return dots == 1 || dots == 2;
}

bool IsParam(std::string_view seg) { return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}'; }

bool IsRest(std::string_view seg) {
  return seg == "**" || (seg.size() >= 5 && seg.front() == '{' && support::HasSuffix(seg, "...}"));
}

}  // namespace

std::string_view stripQuery(std::string_view path) {
  size_t q = path.find('?');
  return q == std::string_view::npos ? path : path.substr(0, q);
}

bool matchPathTemplate(std::string_view tmpl, std::string_view path) {
  std::vector<std::string_view> want = SplitSegments(TrimSlashes(tmpl));
  std::vector<std::string_view> got = SplitSegments(TrimSlashes(path));
  bool rest = IsRest(want.back());
  if (rest) {
    want.pop_back();
    if (got.size() < want.size()) return false;
  } else if (got.size() != want.size()) {
    return false;
  }
  // Looks at all segments of the path, including those a rest segment covers, because the loop
  // below compares only the template's own.
  for (std::string_view seg : got) {
    if (IsDotSegment(seg)) return false;
  }
  for (size_t i = 0; i < want.size(); ++i) {
    if (IsParam(want[i])) {
      // An inner double slash yields an empty segment, which must not count as a parameter value.
      if (got[i].empty()) return false;
    } else if (want[i] != got[i]) {
      return false;
    }
  }
  return true;
}

// The path is shown without its query, so parameter values stay out of the message.
support::Error violation(const Contract& contract, std::string_view method, std::string_view path) {
  return support::NewError(
      fmt::format("命令 {} 尝试访问未声明端点 {} {}（tessvar-kit 内部错误：端点契约未同步，请升级或反馈）",
                  support::Quote(contract.Command), support::ToUpper(method), stripQuery(path)));
}

support::Result<Endpoint> Contract::match(std::string_view method, std::string_view path) const {
  std::string_view bare = stripQuery(path);
  // The first hit decides the Mutating flag the caller sees, so the order matters when templates
  // overlap.
  for (const Endpoint& ep : Endpoints) {
    if (support::EqualFold(ep.Method, method) && matchPathTemplate(ep.Path, bare)) return ep;
  }
  return violation(*this, method, path);
}

support::OrderedJson ContractToJson(const Contract& contract) {
  support::OrderedJson eps = support::OrderedJson::array();
  for (const Endpoint& ep : contract.Endpoints) {
    support::OrderedJson e = support::OrderedJson::object();
    e["method"] = ep.Method;
    e["path"] = ep.Path;
    // The key is written only when true; a reader has to take its absence as false.
    if (ep.Mutating) e["mutating"] = true;
    eps.push_back(std::move(e));
  }
  support::OrderedJson out = support::OrderedJson::object();
  out["command"] = contract.Command;
  out["endpoints"] = std::move(eps);
  return out;
}

support::Result<std::string> contractTransport::Do(std::string_view method, std::string_view path,
                                                   std::string_view body, const HeaderMap& headers) const {
  auto ep = contract_.match(method, path);
  if (!ep.ok()) return ep.error();
  // Only endpoints declared as not mutating may take the parallel-safe way. Marking a changing
  // call as non-mutating in the table would send it through DoParallelSafe.
  if (!ep->Mutating) {
    if (const ParallelSafeDoer* ps = inner_->AsParallelSafe()) {
      return ps->DoParallelSafe(method, path, body, headers);
    }
  }
  return inner_->Do(method, path, body, headers);
}

support::Result<int64_t> contractTransport::Download(std::string_view method, std::string_view path,
                                                     std::string_view body, const std::string& destPath,
                                                     const HeaderMap& headers) const {
  auto ep = contract_.match(method, path);
  if (!ep.ok()) return ep.error();
  return inner_->Download(method, path, body, destPath, headers);
}

support::Result<std::string> contractTransport::Multipart(std::string_view method, std::string_view path,
                                                          const FileMap& files, const FieldMap& fields,
                                                          const HeaderMap& headers) const {
  auto ep = contract_.match(method, path);
  if (!ep.ok()) return ep.error();
  return inner_->Multipart(method, path, files, fields, headers);
}

support::Result<HTTPResponse> contractTransport::DoResponse(std::string_view method, std::string_view path,
                                                            std::string_view body, const HeaderMap& headers) const {
  // The contract is checked first, so an undeclared endpoint gives the violation error even when
  // the inner transport has no raw responses. AsResponseDoer on this class returns non-null in
  // either case, which is why the inner support is tested here.
  auto ep = contract_.match(method, path);
  if (!ep.ok()) return ep.error();
  const ResponseDoer* rd = inner_->AsResponseDoer();
  if (rd == nullptr) return support::NewError("传输层不支持原始响应，请升级 tessvar-lite/kit");
  return rd->DoResponse(method, path, body, headers);
}

// Falls back to a default-constructed budget when the inner transport offers none.
cmdcore::RequestBudget contractTransport::RequestBudget() const {
  if (const RequestBudgeter* b = inner_->AsRequestBudgeter()) return b->RequestBudget();
  return {};
}

}  // namespace tessvar::cmdcore
