#include "commands/fetch/fetch.h"

#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "commands/common/apifetch.h"
#include "support/json_events.h"
#include "support/stdout.h"
#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::fetch {

using support::Error;
using support::Result;

namespace {

constexpr const char* kFetchLongHelp = R"(直接调用 BI 系统 API。

示例:
  tessvar fetch get /api/health
  tessvar fetch get /api/etl/<etl_id>
  tessvar fetch post /api/global-search '{"keyword":"销售"}'

通过 stdin 传递大 body (避免命令行长度限制):
  cat body.json | tessvar fetch post /api/global-search --stdin

附加请求头:
  tessvar fetch get /api/health --header Referer=https://bi.example.com/app/

文件上传:
  tessvar fetch post /api/import/upload-files/CSV --upload file0=/path/to/data.csv

批量模式 (stdin 每行一个 JSON 请求, stdout 每行一个 JSON 响应, 严格串行执行并复用连接):
  tessvar fetch --batch [--stop-on-error] < requests.jsonl)";

struct FetchOptions {
  bool readStdin = false;
  std::vector<std::string> uploads;
  std::vector<std::string> fields;
  std::vector<std::string> headers;
  std::string output;
  bool batch = false;
  bool stopOnError = false;
};

// "key=value" cut at the first "=": the key (trimmed when `trimKey`) and
// the rest exactly as given; nullopt without "=".
std::optional<std::pair<std::string, std::string>> cutKeyValue(std::string_view text, bool trimKey) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string key(trimKey ? support::TrimSpace(text.substr(0, eq)) : text.substr(0, eq));
  return std::make_pair(std::move(key), std::string(text.substr(eq + 1)));
}

Result<std::string> readAllInput(std::istream& in) {
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return support::NewError("read stdin: I/O error");
  return text;
}

// The multipart maps; every --upload value is checked before the first
// --field value.
Error parseUploadFlags(const FetchOptions& o, apiclient::FileMap& files, apiclient::FieldMap& fields) {
  for (const std::string& v : o.uploads) {
    auto kv = cutKeyValue(v, false);
    if (!kv || kv->first.empty() || kv->second.empty()) {
      return support::NewError("--upload 格式错误，应为 key=/path/to/file: " + support::Quote(v));
    }
    files[kv->first] = kv->second;
  }
  for (const std::string& v : o.fields) {
    auto kv = cutKeyValue(v, false);
    if (!kv || kv->first.empty()) return support::NewError("--field 格式错误，应为 key=value: " + support::Quote(v));
    fields[kv->first] = kv->second;
  }
  return {};
}

// A single call's answer on its way to standard output. The beginning waits
// until it shows what the answer is. Anything but one JSON string is
// printed as it came, and goes out as it arrives once more than
// kStdoutHoldBack of it is here. One JSON string is printed decoded: whole
// when it fits in the hold-back, else decoded as it arrives from then on
// (unless what waited already shows it is no string: then it goes out as it
// came). So an answer that fits in the hold-back is printed exactly as a
// whole one was, and one that breaks off by then prints nothing; a larger
// one is never held. A write that standard output refuses, or a printed
// string that turns out to be none, ends the answer: Write returns the
// failure (so the transfer stops) and Failure keeps it.
class StdoutBody {
 public:
  explicit StdoutBody(std::ostream& out) : out_(out), terminal_(support::IsTerminal(out)) {}

  Error Write(std::string_view chunk) {
    if (failed_) return failed_;
    if (mode_ == Mode::AsItCame) return put(chunk);
    if (mode_ == Mode::Decoded) return decode(chunk);
    held_.append(chunk);
    if (!decided_) {
      size_t first = held_.find_first_not_of(" \t\r\n", blanks_);
      if (first == std::string::npos) {
        // Only blanks so far: a JSON string may still follow.
        blanks_ = held_.size();
        return {};
      }
      decided_ = true;
      oneString_ = held_[first] == '"';
    }
    if (!oneString_) {
      if (held_.size() < kStdoutHoldBack) return {};
      return putHeld();
    }
    if (held_.size() <= kStdoutHoldBack) return {};
    std::string text;
    if (decoder_.Feed(held_, text)) return putHeld();
    std::string().swap(held_);
    mode_ = Mode::Decoded;
    return put(terminal_ ? support::EscapeControls(text) : text);
  }

  // The answer is complete: what waited, and the closing line break.
  Error Finish() {
    if (failed_) return failed_;
    if (mode_ == Mode::Held) {
      out_ << unwrapEvalStringFor(terminal_, held_);
    } else if (mode_ == Mode::Decoded) {
      std::string text;
      if (Error bad = decoder_.Finish(text)) return notOneString(bad);
    }
    out_ << "\n";
    return support::FlushStdout(out_);
  }

  // Why the answer stopped on its way to standard output, or nothing.
  const Error& Failure() const { return failed_; }

 private:
  enum class Mode { Held, AsItCame, Decoded };

  Error put(std::string_view text) {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out_) failed_ = support::ErrStdoutWrite();
    return failed_;
  }

  Error putHeld() {
    mode_ = Mode::AsItCame;
    Error err = put(held_);
    std::string().swap(held_);
    return err;
  }

  Error decode(std::string_view chunk) {
    std::string text;
    Error bad = decoder_.Feed(chunk, text);
    if (Error err = put(terminal_ ? support::EscapeControls(text) : text)) return err;
    return bad ? notOneString(bad) : Error();
  }

  Error notOneString(const Error& why) {
    failed_ = support::WrapPrefix(why, "响应体以 JSON 字符串开头但不是一个 JSON 字符串，已输出的文本不完整");
    return failed_;
  }

  std::ostream& out_;
  const bool terminal_;
  Mode mode_ = Mode::Held;
  std::string held_;
  size_t blanks_ = 0;  // the blanks that begin held_, as far as seen
  bool decided_ = false;
  bool oneString_ = false;
  support::JsonStringDecoder decoder_;
  Error failed_;
};

Error failWith(cli::Command& cmd, const Error& err, std::string_view what) {
  structerr::emitStructuredError(err, cmd.Err());
  return support::Wrap(err, fmt::format("{}: {}", what, err.Message()));
}

// An answer that stopped on its way to standard output: standard output's
// own error as it is, a body that is no string after all as the call's.
Error stoppedBody(const Error& why, std::string_view failure) {
  if (support::Is(why, support::ErrStdoutWrite())) return why;
  return support::WrapPrefix(why, std::string(failure));
}

Error runSingle(cli::Command& cmd, const Context& ctx, const FetchOptions& o, const std::vector<std::string>& args) {
  std::string method = support::ToUpper(args[0]);
  const std::string& path = args[1];
  std::string body = args.size() > 2 ? args[2] : std::string();
  if (o.readStdin) {
    auto text = readAllInput(*ctx.in);
    if (!text.ok()) return support::Wrap(text.error(), "从 stdin 读取 body 失败: " + text.error().Message());
    body = std::move(*text);
  }
  auto headers = parseHeaderFlags(o.headers);
  if (!headers.ok()) return headers.error();
  const apiclient::HeaderMap noHeaders;
  const apiclient::HeaderMap& extra = headers->has_value() ? **headers : noHeaders;

  const bool upload = !o.uploads.empty();
  apiclient::FileMap files;
  apiclient::FieldMap fields;
  if (upload) {
    if (Error err = parseUploadFlags(o, files, fields)) return err;
  }
  std::string_view failure = upload ? "API 上传失败" : (!o.output.empty() ? "API 下载失败" : "API 调用失败");

  // One client for the call; its base URL decides whether the path stays on
  // the profile's server before anything is sent.
  auto client = getAPIClient(ctx);
  if (!client.ok()) return failWith(cmd, client.error(), failure);
  if (Error err = apiclient::CheckRequestPath((*client)->ProfileBaseURL(), path)) return err;

  Result<std::string> answer = std::string();
  if (upload) {
    answer = (*client)->DoMultipartWithHeaders(method, path, files, fields, extra);
  } else if (!o.output.empty()) {
    auto n = (*client)->DoDownload(method, path, body, o.output, extra);
    if (!n.ok()) return failWith(cmd, n.error(), failure);
    cmd.Err() << fmt::format("已下载 {} 字节到 {}\n", *n, o.output);
    return {};
  } else {
    StdoutBody out(cmd.Out());
    answer = (*client)->DoStreamWithHeaders(method, path, body, extra, [&out](const http::Response&) {
      return [&out](std::string_view chunk) { return out.Write(chunk); };
    });
    // A failure of the sink stopped the transfer; it is the command's.
    if (const Error& stopped = out.Failure()) return stoppedBody(stopped, failure);
    if (!answer.ok()) return failWith(cmd, answer.error(), failure);
    // A body the sink did not take (none was opened) is still the answer.
    Error err = out.Write(*answer);
    if (!err) err = out.Finish();
    return err ? stoppedBody(err, failure) : Error();
  }
  if (!answer.ok()) return failWith(cmd, answer.error(), failure);
  cmd.Out() << unwrapEvalStringFor(cmd.Out(), *answer) << "\n";
  return support::FlushStdout(cmd.Out());
}

Error runBatch(cli::Command& cmd, const Context& ctx, const FetchOptions& o) {
  // Built once, before any input is read: every request shares its
  // connections and its authentication state.
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  return runFetchBatch(**client, *ctx.in, cmd.Out(), o.stopOnError, unwrapEvalString);
}

}  // namespace

Result<std::optional<apiclient::HeaderMap>> parseHeaderFlags(const std::vector<std::string>& values) {
  if (values.empty()) return std::optional<apiclient::HeaderMap>();
  apiclient::HeaderMap out;
  for (const std::string& v : values) {
    auto kv = cutKeyValue(v, true);
    if (!kv || kv->first.empty()) return support::NewError("--header 格式错误，应为 key=value: " + support::Quote(v));
    out[kv->first] = kv->second;
  }
  return std::optional<apiclient::HeaderMap>(std::move(out));
}

std::unique_ptr<cli::Command> NewFetchCmd(Context ctx) {
  auto cmd = std::make_unique<cli::Command>("fetch <method> <path> [body]", "通用 BI API 调用");
  cmd->longHelp = kFetchLongHelp;
  cmd->hidden = true;
  cmd->helpFunc = [](const cli::Command& self) { self.Out() << kHelpReplacement << "\n"; };
  auto o = std::make_shared<FetchOptions>();
  cli::FlagSet& f = cmd->Flags();
  f.Bool(&o->readStdin, "stdin", "", false, "从 stdin 读取请求体 (适用于大 payload)");
  f.StringArray(&o->uploads, "upload", "", {}, "上传文件 (可重复): --upload key=/path/to/file");
  f.StringArray(&o->fields, "field", "", {}, "附加表单字段 (可重复): --field key=value");
  f.StringArray(&o->headers, "header", "", {}, "附加 HTTP 请求头 (可重复): --header key=value");
  f.String(&o->output, "output", "", "", "将响应体写入文件 (适用于二进制下载如 PNG/PDF)");
  f.Bool(&o->batch, "batch", "", false, "批量模式: stdin 读 JSONL 请求, stdout 写 JSONL 响应, 串行执行并复用连接");
  f.Bool(&o->stopOnError, "stop-on-error", "", false, "批量模式下任一请求失败后跳过剩余请求");
  cli::ArgsRule range = cli::RangeArgs(2, 3);
  cmd->args.check = [o, range](const cli::Command& self, const std::vector<std::string>& args) -> Error {
    if (o->batch) {
      if (!args.empty()) return support::NewError("--batch 模式从 stdin 读取请求，不接受位置参数");
      return {};
    }
    return range.check(self, args);
  };
  cmd->run = [o, ctx = std::move(ctx)](cli::Command& self, const std::vector<std::string>& args) -> Error {
    if (o->batch) return runBatch(self, ctx, *o);
    return runSingle(self, ctx, *o, args);
  };
  return cmd;
}

}  // namespace tessvar::commands::fetch
