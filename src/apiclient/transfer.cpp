// Downloads streamed into a file that replaces the target only when complete,
// and multipart uploads built in memory.
#include <fmt/format.h>

#include "apiclient/client.h"
#include "keyring/dirs.h"
#include "support/env.h"
#include "support/files.h"
#include "support/outfile.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace tessvar::apiclient {

using support::Error;
using support::Result;

namespace {

constexpr std::chrono::seconds kDefaultUploadTimeout{120};
constexpr std::chrono::seconds kDefaultDownloadTimeout{600};

// The result refers to either `own` or `scratch`, so the caller must keep `scratch` alive for as
// long as it uses the client. `own` itself is not changed.
const http::Client& ClientWithTimeout(const http::Client& own, std::chrono::seconds want, http::Client& scratch) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(want);
  if (own.timeout() == ms) return own;
  scratch = own.WithTimeout(ms);
  return scratch;
}

// "/a/b/" gives "b" and "a.csv" stays as it is; "/" gives an empty name, since nothing follows its
// slash.
std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

// Falls back to `def` for whatever is not a positive whole number: "90" and "+90" give 90 seconds,
// while "0", "-5", "1.5" and "10s" give the default.
std::chrono::seconds parseTimeoutSeconds(std::string_view text, std::chrono::seconds def) {
  std::string_view t = support::TrimSpace(text);
  if (t.empty()) return def;
  size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return def;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c < '0' || c > '9') return def;
    // Tested before multiplying, so that v * 10 + digit cannot overflow. At v = 922337203685477580
    // the digit 7 still passes and gives INT64_MAX; for 8 the bound drops to 922337203685477579
    // and the text is refused.
    if (v > (INT64_MAX - (c - '0')) / 10) return def;  // out of range does not parse
    v = v * 10 + (c - '0');
  }
  if (neg || v <= 0) return def;
  // Beyond what a time-out can usefully be, the number stays unusable.
  if (v > int64_t{1} << 40) return def;
  // At most 2^40 here, so the later conversion to milliseconds, about 1.1e15, fits a 64-bit count.
  return std::chrono::seconds(v);
}

std::chrono::seconds uploadTimeout() {
  return parseTimeoutSeconds(support::EnvValue("TESSVAR_UPLOAD_TIMEOUT"), kDefaultUploadTimeout);
}

std::chrono::seconds downloadTimeout() {
  return parseTimeoutSeconds(support::EnvValue("TESSVAR_DOWNLOAD_TIMEOUT"), kDefaultDownloadTimeout);
}

// ---------------------------------------------------------------------------
// Download.

Result<int64_t> Client::DoDownload(std::string_view method, std::string_view path, std::string_view body,
                                   const std::string& outputPath, const HeaderMap& headers) {
  if (Error err = ensureUIDToken()) return err;
  requestOptions opts = defaultOpts();
  opts.headers = headers;
  // Downloads give no not-found hint.
  return sendWithRelogin<int64_t>(method, std::move(opts), false, [&](const requestOptions& o) {
    // The temporary file and the byte count are local to doDownload, so another attempt with new
    // options starts from nothing instead of appending to the previous one.
    return doDownload(method, path, body, outputPath, o);
  });
}

Result<int64_t> Client::doDownload(std::string_view method, std::string_view path, std::string_view body,
                                   const std::string& outputPath, const requestOptions& opts) {
  auto built = buildRequest(method, path, std::string(body), opts, "", !body.empty());
  if (!built.ok()) return built.error();
  http::Request req = std::move(*built);

  // What the head of the final answer said, and the file it streams into:
  // a temporary file beside the target, removed unless renamed over it,
  // also when an interrupt or SIGTERM ends the process meanwhile.
  std::optional<http::Response> head;
  std::optional<support::StreamedFile> part;
  // The sink runs inside client.Do, so failures met there are kept in these two and given their
  // own wording after it returns.
  Error setupErr;
  Error writeErr;
  int64_t written = 0;
  // Both lambdas refer to locals of this function, so the request must be done with before it
  // returns.
  req.sinkFor = [&](const http::Response& h) -> http::BodySink {
    head = h;
    if (h.statusCode < 200 || h.statusCode > 299) return nullptr;  // read into memory for the error
    // Done on the head, before the body is read, so that a transfer which breaks off later does
    // not lose a renewed token.
    refreshTokenFromResponse(h, opts.uidToken, req.url);
    std::string dir = support::PathFolder(outputPath);
    if (Error err = keyring::MakeDirAll(dir, 0755)) {
      setupErr = support::WrapPrefix(err, "创建输出目录失败");
    } else {
      // The file stays private to its owner while it is incomplete; the wider mode is set after
      // the last chunk. A target "/out/a.csv" gives the name prefix "a.csv.part-".
      auto tmp = support::StreamedFile::Create(outputPath, 0600, BaseName(outputPath) + ".part-", "");
      if (!tmp.ok()) {
        setupErr = support::WrapPrefix(tmp.error(), "创建输出文件失败");
      } else {
        part.emplace(std::move(*tmp));
      }
    }
    return [&](std::string_view chunk) -> Error {
      // A set-up failure is reported at the first chunk. This test must come before `part` is
      // used, since `part` is empty exactly when `setupErr` is set.
      if (setupErr) return setupErr;
      if (Error err = part->Write(chunk)) {
        writeErr = err;
        return err;
      }
      written += static_cast<int64_t>(chunk.size());
      return {};
    };
  };

  http::Client scratch;
  const http::Client& client = ClientWithTimeout(http_, downloadTimeout(), scratch);
  auto resp = client.Do(req);
  // Checked before the exchange's own result: an answer with an empty body brings no chunk, so
  // client.Do can succeed although the file was never created.
  if (setupErr) return setupErr;
  if (!resp.ok()) {
    Error err = resp.error();
    if (head && (head->statusCode < 200 || head->statusCode > 299)) {
      // A broken error body still gives the answer's status.
      return formatAPIErrorForResponse(*head, "");
    }
    if (head && part) {
      // The sink's own error is preferred as the cause. Without one the exchange broke while the
      // body was streaming, which gets the same prefix.
      Error cause = writeErr ? writeErr : err;
      return support::WrapPrefix(cause, "写入文件失败");
    }
    return wrapExchangeError(err);
  }
  if (resp->statusCode < 200 || resp->statusCode > 299) return formatAPIErrorForResponse(*resp, resp->body);
  // A 2xx answer for which the sink was never asked leaves `part` empty; the steps below need it
  // filled.
  if (!part) return support::NewError("创建输出文件失败: 未收到响应内容");

  // Until Commit the target keeps its old content, so a failure in any step before it costs only
  // the temporary file.
  if (Error err = part->Chmod(0644)) return support::WrapPrefix(err, "设置输出文件权限失败");
  if (Error err = part->Close()) return support::WrapPrefix(err, "写入文件失败");
  // Synced before the rename and the folder after it: a crash just after
  // the rename cannot leave an empty file under the target's name.
  if (Error err = part->Commit()) return support::WrapPrefix(err, "写入输出文件失败");
  return written;
}

// ---------------------------------------------------------------------------
// Multipart upload.

Result<std::string> Client::DoMultipart(std::string_view method, std::string_view path, const FileMap& files,
                                        const FieldMap& fields) {
  return DoMultipartWithHeaders(method, path, files, fields, {});
}

Result<std::string> Client::DoMultipartWithHeaders(std::string_view method, std::string_view path, const FileMap& files,
                                                   const FieldMap& fields, const HeaderMap& headers) {
  if (Error err = ensureUIDToken()) return err;
  requestOptions opts = defaultOpts();
  opts.headers = headers;
  auto first = doMultipart(method, path, files, fields, opts);
  if (first.ok() || !isUnauthorized(first.error())) return first;
  const std::string& m = profile_->AuthMethod;
  // The sign-in is renewed but the upload is not sent again, so this branch ends in an error even
  // when the renewal works.
  if (m == config::kAuthOIDC) {
    if (Error reloginErr = tryRelogin(opts.bearerToken)) return reloginErr;
    return support::NewError(std::string(kOIDCRefreshedMultipart));
  }
  if (m == config::kAuthOAuth2) return first;
  // A true value here is an error: the renewal failed, and the caller gets the original
  // unauthorized answer instead.
  if (tryRelogin(opts.uidToken)) return first;
  // `opts` still carries the refused token, so it must be updated before the second and last
  // attempt. That attempt reads the files from disk again.
  applyProfileToken(opts);
  return doMultipart(method, path, files, fields, opts);
}

Result<std::string> Client::doMultipart(std::string_view method, std::string_view path, const FileMap& files,
                                        const FieldMap& fields, const requestOptions& opts) {
  auto mp = http::MultipartBody::New();
  if (!mp.ok()) return support::WrapPrefix(mp.error(), "创建 multipart 字段失败");
  for (const auto& [field, filePath] : files) {
    // Each file is held in memory whole, and all are read before anything is sent, so one
    // unreadable file means no request at all.
    auto content = support::ReadFile(filePath);
    if (!content.ok()) {
      return support::WrapPrefix(content.error(), fmt::format("打开文件 {} 失败", filePath));
    }
    mp->AddFile(field, BaseName(filePath), *content);
  }
  for (const auto& [name, value] : fields) mp->AddField(name, value);
  std::string body = mp->Finish();

  // The content type must come from the same MultipartBody as the body, because the boundary it
  // names has to match the one between the parts.
  auto req = buildRequest(method, path, std::move(body), opts, mp->ContentType(), false);
  if (!req.ok()) return req.error();

  http::Client scratch;
  const http::Client& client = ClientWithTimeout(http_, uploadTimeout(), scratch);
  auto resp = client.Do(*req);
  if (!resp.ok()) return wrapExchangeError(resp.error());
  if (resp->statusCode < 200 || resp->statusCode > 299) return formatAPIErrorForResponse(*resp, resp->body);
  refreshTokenFromResponse(*resp, opts.uidToken, req->url);
  return std::move(resp->body);
}

}  // namespace tessvar::apiclient
