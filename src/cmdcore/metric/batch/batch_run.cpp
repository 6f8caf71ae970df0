// Running a batch: the counting transport, the workers and the collector,
// the private spool of finished results, the streamed reply and the command.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include <fmt/format.h>

#include "cmdcore/metric/batch/batch.h"
#include "cmdcore/metric/shared/values.h"
#include "render/progress.h"
#include "support/files.h"
#include "support/unicode.h"
#include "support/workers.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;
using support::Result;

// ---- the batch transport ----------------------------------------------------

metricBatchTransport::metricBatchTransport(std::shared_ptr<const Transport> inner, support::Context ctx)
    : inner_(std::move(inner)), ctx_(std::move(ctx)) {}

// Passes a request through to the inner transport under the batch context. The call has three ways
// to fail: the context has ended, the inner transport reports an error, or a delivered body says
// the business call failed.
Result<std::string> metricBatchTransport::Do(std::string_view method, std::string_view path, std::string_view body,
                                             const HeaderMap& headers) const {
  // A call made after cancellation returns here, ahead of the counter, so requestCount covers only
  // requests actually handed to the inner transport.
  if (Error err = ctx_.Err()) return err;
  // Counted before sending, so that refused and failed requests count too.
  count_.fetch_add(1, std::memory_order_relaxed);
  auto reply = inner_->Do(method, path, body, headers);
  if (!reply.ok()) return reply.error();
  // A reply can arrive intact and still report failure in its body. Turning it into a StatusError
  // here lets callers handle both kinds of failure in one way.
  if (auto failure = metricBatchBusinessFailure(*reply)) return support::MakeError<StatusError>(std::move(*failure));
  return reply;
}

// Forwarded as it is, like Multipart below: neither adds to the count, so requestCount reflects Do
// calls alone.
Result<int64_t> metricBatchTransport::Download(std::string_view method, std::string_view path, std::string_view body,
                                               const std::string& destPath, const HeaderMap& headers) const {
  return inner_->Download(method, path, body, destPath, headers);
}

Result<std::string> metricBatchTransport::Multipart(std::string_view method, std::string_view path,
                                                    const FileMap& files, const FieldMap& fields,
                                                    const HeaderMap& headers) const {
  return inner_->Multipart(method, path, files, fields, headers);
}

// The counter guards no other data, so relaxed order is enough. runMetricBatch reads it after
// executeMetricBatchStored has returned.
int64_t metricBatchTransport::Count() const { return count_.load(std::memory_order_relaxed); }

// Only an object whose "result" equals "fail", whatever the case, counts as a failure; an
// undecodable body yields nullopt and Do returns the reply unchanged. For example, result "FAIL"
// with error status 1001 and message "x" gives the text "businessStatus=1001, message=x".
std::optional<StatusError> metricBatchBusinessFailure(std::string_view body) {
  auto decoded = unwrapEvalResult(body);
  if (!decoded.ok() || !decoded->is_object()) return std::nullopt;
  const std::string* result = support::JsonStringMember(*decoded, "result");
  if (result == nullptr || !support::EqualFold(*result, "fail")) return std::nullopt;
  int64_t status = 0;
  std::string message;
  if (const Json* error = support::JsonObjectMember(*decoded, "error")) {
    if (const Json* s = support::JsonMember(*error, "status")) status = intFromJSONValue(*s).value_or(0);
    message = support::JsonFirstText(*error, {"message", "msg"});
  }
  // Set before the status prefix is added, so a failure without text still reads sensibly with or
  // without a status.
  if (message.empty()) message = "BI 返回业务失败";
  if (status != 0) message = fmt::format("businessStatus={}, message={}", status, message);
  return StatusError(0, std::move(message), status);
}

// ---- the spool ----------------------------------------------------------------

metricBatchResultSpool::metricBatchResultSpool(int fd, size_t n) : fd_(fd), offsets_(n, 0), lengths_(n, 0) {}

// Close resets the descriptor to -1, so closing by hand before destruction does not close it
// twice.
metricBatchResultSpool::~metricBatchResultSpool() { Close(); }

Result<std::unique_ptr<metricBatchResultSpool>> metricBatchResultSpool::Create(size_t n) {
  // Business data must not outlive the run, not even a killed one: the file
  // is private and loses its name at once; the descriptor alone reaches it.
  auto file = support::CreateTempFile("", kMetricBatchSpoolPrefix, kMetricBatchSpoolSuffix, 0600);
  if (!file.ok()) return file.error();
  if (::unlink(file->path.c_str()) != 0) {
    // errno is copied first because close and the second unlink may overwrite it.
    const int e = errno;
    ::close(file->fd);
    ::unlink(file->path.c_str());
    return support::PathError("remove", file->path, e);
  }
  // From here on the object owns the descriptor and its destructor closes it.
  return std::unique_ptr<metricBatchResultSpool>(new metricBatchResultSpool(file->fd, n));
}

// Appends the record at next_ and notes its place under index, so the file is in completion order
// while the tables are in input order. If item 2 stores 120 bytes first and item 0 then stores 80,
// offsets_[2] is 0, offsets_[0] is 120 and next_ is 200. next_ has no lock, so calls must come
// from one thread at a time.
Error metricBatchResultSpool::Store(size_t index, const metricBatchResult& result) {
  if (fd_ < 0 || index >= offsets_.size()) return support::NewError("批量结果临时文件不可用");
  const std::string record = result.ToLiteral().Write();
  size_t done = 0;
  // pwrite may take fewer bytes than asked, so the loop resumes at done until the whole record is
  // written.
  while (done < record.size()) {
    ssize_t n = ::pwrite(fd_, record.data() + done, record.size() - done, static_cast<off_t>(next_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return support::PathError("write", "批量结果临时文件", errno);
    }
    done += static_cast<size_t>(n);
  }
  // The tables change only after a complete write. After a failed one the length stays 0 and next_
  // stays put, so a later record would overwrite the partial bytes.
  offsets_[index] = next_;
  lengths_[index] = static_cast<int64_t>(record.size());
  next_ += static_cast<int64_t>(record.size());
  return {};
}

// Joins the records with commas in input order, without the enclosing brackets. Copying through
// one 64 KiB buffer keeps memory use independent of the size of the results.
Error metricBatchResultSpool::WriteResults(std::ostream& out) const {
  std::vector<char> buf(64 * 1024);
  for (size_t i = 0; i < offsets_.size(); ++i) {
    // Length 0 marks an item that was never stored. The message counts from 1, so index 0 is
    // reported as item 1.
    if (lengths_[i] == 0) return support::NewError(fmt::format("批量结果第 {} 项未完成", i + 1));
    if (i > 0) out << ',';
    int64_t at = offsets_[i];
    int64_t left = lengths_[i];
    while (left > 0) {
      // With full reads, a 150000-byte record is copied in pieces of 65536, 65536 and 18928 bytes.
      const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
      ssize_t n = ::pread(fd_, buf.data(), want, static_cast<off_t>(at));
      if (n < 0) {
        if (errno == EINTR) continue;
        return support::PathError("read", "批量结果临时文件", errno);
      }
      // Zero bytes means the file ends before the noted length; without this exit the loop would
      // never finish.
      if (n == 0) return support::NewError(fmt::format("批量结果第 {} 项未完成", i + 1));
      out.write(buf.data(), n);
      at += n;
      left -= n;
    }
    if (!out) return support::NewError("写入批量结果失败");
  }
  return {};
}

void metricBatchResultSpool::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- the runner -----------------------------------------------------------------

namespace {

metricBatchResult batchRunGuarded(const metricBatchItemFunc& runItem, const metricBatchItem& item) {
  // Nothing may leave a worker thread as an exception.
  try {
    return runItem(item);
  } catch (const std::exception& e) {
    // The exception becomes an ordinary failed result for this item, so the remaining items still
    // run.
    return metricBatchFailure(kMetricQueryFailed, support::NewError(e.what()), item);
  }
}

}  // namespace

// Returns one slot per item in input order. With a store function each finished slot keeps only
// its status; without one it keeps the whole result. A pool that cannot start or a store that
// fails gives an error and no slots.
metricBatchRun executeMetricBatchStored(const support::Context& ctx, const std::vector<metricBatchItem>& items,
                                        const metricBatchItemFunc& runItem, const metricBatchStoreFunc& store,
                                        int workers, const std::function<void()>& onStop) {
  const size_t n = items.size();
  metricBatchRun run;
  run.slots.reserve(n);
  // Each slot starts out as cancelled, so an item that never delivers a result still has a valid
  // status.
  for (const metricBatchItem& item : items) {
    metricBatchResult preset = metricBatchFailure(kBatchCancelled, support::ErrCanceled(), item);
    // Braced initializers are evaluated left to right, so Status is copied before preset is moved
    // from.
    run.slots.push_back(metricBatchSlot{preset.Status, std::move(preset)});
  }
  // An empty batch ends here, before a pool of zero threads could be requested.
  if (n == 0) return run;

  // The workers' own view of the batch: ended by the caller's context or by
  // the collector when it stops early.
  auto workScope = support::WithCancel(ctx);
  const support::Context workCtx = workScope.first;
  const support::CancelFunc stopWorkers = workScope.second;

  Error failure;
  // Keeps the first failure and ignores later ones. onStop lets the caller end its own context
  // too; runMetricBatch passes the cancel of the context its transport checks.
  auto stop = [&](Error err) {
    if (failure) return;
    failure = std::move(err);
    stopWorkers();
    if (onStop) onStop();
  };

  // The pool has at least one thread and no more than there are items: 3 items with 10 workers
  // give 3, and workers 0 gives 1. The lower bound is applied before the cast, since a negative
  // int would turn into a huge size_t.
  support::WorkerPool pool(std::min(n, static_cast<size_t>(std::max(1, workers))));
  if (pool.StartError()) {
    stop(pool.StartError());
    return metricBatchRun{{}, std::move(failure)};
  }
  // At most kMetricBatchConcurrency completions wait for the collector. An
  // item started or finished after the end of the batch yields nothing.
  (void)support::RunIndexed<std::optional<metricBatchResult>>(
      pool, n, static_cast<size_t>(kMetricBatchConcurrency), support::Order::Completed,
      [&](size_t index, size_t) -> std::optional<metricBatchResult> {
        // Items still waiting when the batch ends are skipped without sending anything.
        if (workCtx.Done()) return std::nullopt;
        metricBatchResult result = batchRunGuarded(runItem, items[index]);
        if (workCtx.Done()) return std::nullopt;  // finished too late: dropped
        return result;
      },
      // Only this thread stores results and touches the slots.
      [&](size_t index, std::optional<metricBatchResult>&& result) {
        // An empty result comes only from a worker that saw workCtx done, so the answer is false,
        // as after a failed store.
        if (!result) return !workCtx.Done();
        if (store) {
          if (Error err = store(index, *result)) {
            stop(std::move(err));
            return false;
          }
          // The body is already in the store, so the slot keeps the status alone and memory does
          // not grow with the results.
          run.slots[index] = metricBatchSlot{result->Status, std::nullopt};
        } else {
          // The status is copied out before the result is moved into the slot.
          std::string status = result->Status;
          run.slots[index] = metricBatchSlot{std::move(status), std::move(*result)};
        }
        return true;
      });
  stopWorkers();
  if (failure) return metricBatchRun{{}, std::move(failure)};
  // The caller's context is asked, not workCtx, which the call above has just cancelled even on a
  // successful run.
  run.err = ctx.Err();
  return run;
}

// ---- the reply --------------------------------------------------------------------

Error writeMetricBatchReply(std::ostream& out, const metricBatchResultSpool& spool,
                            const metricBatchReplyHeader& header) {
  // The header is serialized as a complete object and then reopened to splice in the spooled
  // results: {"a":1} becomes {"a":1,"results":[...]}. The leading comma is right only because the
  // header has members.
  support::OrderedJson head = support::OrderedJson::object();
  head["schemaVersion"] = "1.0";
  head["command"] = "metric.batch-query";
  head["status"] = header.Status;
  head["timingScope"] = "native";
  head["durationMs"] = header.DurationMS;
  head["concurrencyLimit"] = kMetricBatchConcurrency;
  head["requestCount"] = header.RequestCount;
  std::string text = support::WriteJson(head);
  text.pop_back();  // the closing brace
  text += ",\"results\":[";
  out << text;
  if (Error err = spool.WriteResults(out)) return err;
  out << "]}\n";
  out.flush();
  // Buffered output may fail only when flushed, so the stream is checked after that.
  if (!out) return support::NewError("写入批量结果失败");
  return {};
}

Error runMetricBatch(const support::Context& ctx, const Runtime& rt, std::vector<metricBatchItem> items, bool dryRun,
                     bool failOnError, int workers) {
  const auto start = std::chrono::steady_clock::now();
  // Created before any request, so nothing is queried when the results could not be kept.
  auto spool = metricBatchResultSpool::Create(items.size());
  if (!spool.ok()) return support::WrapPrefix(spool.error(), "创建批量结果临时文件失败");

  auto batchScope = support::WithCancel(ctx);
  const support::Context batchCtx = batchScope.first;
  const support::CancelFunc cancel = batchScope.second;
  auto transport = std::make_shared<metricBatchTransport>(rt.T, batchCtx);
  // Only the copy gets the counting transport; the caller's runtime keeps its own.
  Runtime batchRT = rt;
  batchRT.T = transport;

  // Made before the workers start and ended once they are joined: while it
  // is up it stands between the standard streams and their buffers.
  render::ProgressLine progress(*rt.Err, "正在批量查询");
  const int64_t total = static_cast<int64_t>(items.size());
  int64_t done = 0;
  progress.Set(render::ProgressDone(done, total));
  metricBatchRun run = executeMetricBatchStored(
      batchCtx, items, [&](const metricBatchItem& item) { return runMetricBatchItem(batchRT, dryRun, item); },
      [&](size_t index, const metricBatchResult& result) {
        Error err = (*spool)->Store(index, result);
        // A plain integer is enough because results are stored on the collecting thread alone.
        progress.Set(render::ProgressDone(++done, total));
        return err;
      },
      workers, cancel);
  progress.Finish();
  cancel();
  // A cancelled or failed run returns before anything is written, so no reply is started for it.
  if (run.err) return run.err;

  metricBatchReplyHeader header;
  header.DurationMS =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  header.RequestCount = transport->Count();
  // One failed item is enough for partial_failure, and the status stays the same when they all
  // fail.
  const bool failed =
      std::any_of(run.slots.begin(), run.slots.end(), [](const metricBatchSlot& s) { return s.Status == "error"; });
  header.Status = failed ? "partial_failure" : "success";
  if (Error err = writeMetricBatchReply(*rt.Out, **spool, header)) return err;
  // Comes after the reply is written, so the complete JSON is out even when the command reports
  // failure.
  if (failOnError && failed) return support::NewError("batch-query 存在失败项，请查看 results 中的错误；成功项已保留");
  return {};
}

// ---- the command ----------------------------------------------------------------------

namespace {

// The text gives the concurrency as a literal 10, whereas the reply takes it from
// kMetricBatchConcurrency; change them together.
constexpr const char* kMetricBatchLong =
    "从 --input JSON 文件（- 表示 stdin）读取查询列表。固定并发 10，各接口沿用 metric query 的单请求超时。\n"
    "每项必须有唯一 id 和 metricId；时间范围写入 filters，dimensions 分组，sortAsc/sortDesc 排序，offset/limit "
    "分页。valueFormat 支持 raw（默认）、formatted 或 both；both 一次取数返回 raw rows 和 formattedRows。\n"
    "输出 schemaVersion=1.0 的 JSON，结果按输入顺序排列；检查 results[].status（planned/success/error）。默认 "
    "partial_failure 仍退出 0；加 --fail-on-error 时失败项使退出码非零，完整 JSON 仍输出。失败项不影响其他项。\n"
    "基础查询复用 metric query 的隔离卡片编辑会话、取数和数值格式化语义。--dry-run 仅返回请求计划。";

constexpr const char* kMetricBatchExample =
    "  tessvar metric batch-query --input queries.json -f json\n"
    "\n"
    "  # 可选：需要检查计划或排查复杂参数时使用\n"
    "  tessvar metric batch-query --input queries.json --dry-run -f json\n"
    "\n"
    "  queries.json（替换为已确认的指标 ID、字段和取值）：\n"
    "  [\n"
    "    {\n"
    "      \"id\": \"current\",\n"
    "      \"metricId\": \"实际指标ID\",\n"
    "      \"filters\": {\n"
    "        \"combineType\": \"AND\",\n"
    "        \"conditions\": [\n"
    "          {\"field\": \"日期\", \"operator\": \"BT\", \"values\": [\"2026-01-01\", \"2026-08-10\"]},\n"
    "          {\"field\": \"大区\", \"operator\": \"EQ\", \"value\": \"华东\"}\n"
    "        ]\n"
    "      },\n"
    "      \"valueFormat\": \"raw\"\n"
    "    }\n"
    "  ]\n"
    "\n"
    "  条件组使用 conditions；children 不是条件组键名。单条件也可直接使用叶子对象。\n"
    "  仅使用指标详情支持的字段；省略 dimensions 沿用卡片分组，需要汇总时显式指定已确认的分组。";

}  // namespace

std::unique_ptr<cli::Command> newMetricBatchQueryCmd(Provider provider, std::shared_ptr<metricOptions> opts,
                                                     std::istream& in) {
  auto cmd = std::make_unique<cli::Command>("batch-query", "一次提交同轮独立指标查询，由 CLI 自动并发执行");
  cmd->longHelp = kMetricBatchLong;
  cmd->example = kMetricBatchExample;
  cmd->args = cli::NoArgs();
  // The stream is captured by address and must outlive the command. opts is captured as a shared
  // pointer, which keeps the targets of the flags below alive.
  cmd->run = [provider, opts, in = &in](cli::Command& self, const std::vector<std::string>&) -> Error {
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    auto items = readMetricBatchItems(*in, opts->batchInput);
    if (!items.ok()) return items.error();
    const std::string& format = (*rt)->Format.text();
    // An empty format, "auto" and "json" all lead to the same JSON. The check comes after the
    // input is read, so an input error is reported first.
    if ((*rt)->Raw || !(format.empty() || format == "auto" || format == "json")) {
      return support::NewError("batch-query 仅输出版本化 JSON；不支持 --raw 或其他格式");
    }
    return runMetricBatch(support::Context::Background(), **rt, std::move(*items), opts->batchDryRun,
                          opts->batchFailOnError);
  };
  metricOptions& o = *opts;
  cli::FlagSet& f = cmd->Flags();
  f.String(&o.batchInput, "input", "", "", "查询列表 JSON 文件；- 表示 stdin");
  f.Bool(&o.batchDryRun, "dry-run", "", false, "校验并输出取数请求计划，不执行取数");
  f.Bool(&o.batchFailOnError, "fail-on-error", "", false, "任一查询或计划失败时输出完整结果并以非零退出");
  return cmd;
}

}  // namespace tessvar::cmdcore::metric
