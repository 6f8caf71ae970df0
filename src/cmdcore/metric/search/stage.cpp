/*
 * Fetches accelerations, details and lineages for the items of a search result on a bounded worker
 * pool, then joins them into one bundle per item. Everything is tied together by position: `ids`,
 * `details` and `lineages` have one slot per entry of "contents", and an empty id marks a slot to
 * be passed over. The order is lineage probe, accelerations, details, remaining lineages,
 * assembly. Each stage ends before the next one starts, so a later stage can read what an earlier
 * one wrote without locks. The first failure stops the sequence.
 */
#include "cmdcore/metric/search/stage.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "cmdcore/metric/shared/accelerate.h"
#include "cmdcore/metric/shared/detail.h"
#include "cmdcore/metric/shared/display.h"
#include "cmdcore/metric/shared/readers.h"
#include "cmdcore/metric/shared/values.h"
#include "render/metric_text.h"
#include "support/terminal.h"
#include "support/workers.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;
using support::Result;

namespace {

// The first failure of a stage, under its one lock.
class stageFirstError {
 public:
  // The answer can be outdated as soon as the lock is released: a task may still start while
  // another is about to record its failure. That costs an extra run but never replaces the
  // recorded error.
  bool recorded() const {
    std::lock_guard lock(mu_);
    return static_cast<bool>(err_);
  }
  void record(Error err) {
    std::lock_guard lock(mu_);
    // Later failures are dropped, so the error reported is the first in time, not the one with the
    // lowest index.
    if (!err_) err_ = std::move(err);
  }
  Error take() {
    std::lock_guard lock(mu_);
    return std::move(err_);
  }

 private:
  mutable std::mutex mu_;
  Error err_;
};

Error runStageTask(const metricStageTask& task, size_t index) {
  // Nothing may leave a worker thread as an exception.
  try {
    return task(index);
  } catch (const std::exception& e) {
    // An exception becomes an ordinary task error and therefore also stops the indices that have
    // not started.
    return support::NewError(e.what());
  }
}

const std::string& idAt(const std::vector<std::string>& ids, size_t i) { return ids[i]; }

Error metricStageError(const std::string& id, const Error& cause) { return support::WrapPrefix(cause, "指标 " + id); }

// The work a stage's budget check counts: one acceleration and one detail
// read per id, and with lineage one lineage read.
int64_t searchDetailRequests(const Json& result, bool lineage) {
  // Items without an id cost nothing, because the stages pass over them. 20 items with ids count
  // as 40 requests, or 60 with lineage. Fallback lineage reads are not included, so the figure is
  // an estimate.
  int64_t withID = 0;
  if (const Json* contents = support::JsonListMember(result, "contents")) {
    for (const Json& item : *contents) {
      if (!support::JsonTextMember(item, "id").empty()) ++withID;
    }
  }
  return withID * (lineage ? 3 : 2);
}

}  // namespace

Error runMetricStageObserved(size_t n, const metricStageTask& task, const std::function<void(size_t)>& skipped) {
  // Leaves before a pool with zero workers would be created. Otherwise 3 indices get 3 workers and
  // 50 get 8.
  if (n == 0) return {};
  support::WorkerPool pool(std::min(n, kMetricStageWorkers));
  // Without every worker the indices are not handed out at all.
  if (pool.StartError()) return pool.StartError();
  stageFirstError first;
  // A worker takes the next index only once it is free, so nothing waits
  // in between; the check of an earlier failure is made as it starts.
  (void)support::RunIndexed<bool>(
      pool, n, n, support::Order::Completed,
      [&](size_t index, size_t) {
        // `skipped` is called on the worker's own thread, possibly by several workers at once, so
        // the callback has to cope with concurrent calls.
        if (first.recorded()) {
          if (skipped) skipped(index);
          return false;
        }
        if (Error err = runStageTask(task, index)) first.record(std::move(err));
        // The value does not tell success from failure. Errors travel through `first` alone, which
        // is why the result of RunIndexed is discarded.
        return true;
      },
      [](size_t, bool&&) { return true; });
  return first.take();
}

Error runMetricSearchDetailStage(size_t n, const metricStageTask& task) { return runMetricStageObserved(n, task, {}); }

Error validateMetricSearchDetailRequestBudget(const Runtime& rt, const Json& result, bool lineage) {
  // A transport that is absent or keeps no budget means there is nothing to check, and the stage
  // may go ahead.
  const RequestBudgeter* budgeter = rt.T != nullptr ? rt.T->AsRequestBudgeter() : nullptr;
  if (budgeter == nullptr) return {};
  const RequestBudget budget = budgeter->RequestBudget();
  if (budget.limit <= 0) return {};
  const int64_t needed = searchDetailRequests(result, lineage);
  // Clamped so that an overspent budget is reported as 0 left, not as a negative number. With
  // limit 100 and 70 used, 30 remain: 15 items without lineage just fit, 16 need 32 and are
  // refused.
  const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(budget.limit) - budget.used);
  if (needed <= left) return {};
  return support::NewError(
      fmt::format("--with-detail 需要约 {} 次请求，超出本命令剩余的请求额度 {}；请用 --limit 缩小结果", needed, left));
}

// Runs alone, before any worker starts, to learn from one item whether the primary lineage
// endpoint exists. If it does not, the other items are spared a request that could not succeed.
// What it reads is kept in the slots of that item, so nothing is fetched twice.
Result<metricSearchLineageProbe> probeMetricSearchLineage(const Runtime& rt, const std::vector<std::string>& ids,
                                                          std::vector<std::optional<Json>>& details, bool lineage,
                                                          std::vector<std::optional<Json>>& lineages) {
  metricSearchLineageProbe probe;
  if (!lineage) return probe;
  auto first = std::find_if(ids.begin(), ids.end(), [](const std::string& id) { return !id.empty(); });
  // Without a single id the probe keeps index -1, which matches no position later.
  if (first == ids.end()) return probe;
  const auto i = static_cast<size_t>(first - ids.begin());
  probe.index = static_cast<int64_t>(i);
  auto detail = fetchMetricDetailMap(rt, ids[i]);
  if (!detail.ok()) return metricStageError(ids[i], detail.error());
  details[i] = std::move(*detail);
  auto primary = fetchMetricLineagePrimaryMap(rt, ids[i], *details[i]);
  if (!primary.ok()) return metricStageError(ids[i], primary.error());
  // Stored in either case; when the probe asks for the fallback, fetchMetricSearchLineages
  // overwrites this slot.
  lineages[i] = std::move(primary->lineage);
  probe.fallback = primary->fallback;
  return probe;
}

// Expects `details` to be complete, since both lineage reads take the item's detail. The flags are
// char because vector<bool> packs its elements into shared bits, and writes by neighbouring tasks
// would then be a data race.
Error fetchMetricSearchLineages(const Runtime& rt, const std::vector<std::string>& ids,
                                const std::vector<std::optional<Json>>& details, const metricSearchLineageProbe& probe,
                                std::vector<std::optional<Json>>& lineages) {
  // One flag per position, written only by the task of that position.
  std::vector<char> needsFallback(ids.size(), 0);
  // A null object with static lifetime, so that detailAt can return a reference even for an empty
  // slot. The workers share it but only read it.
  static const Json kNoDetail;
  auto detailAt = [&](size_t i) -> const Json& { return details[i] ? *details[i] : kNoDetail; };
  if (probe.fallback) {
    // The primary stage is left out entirely, and the probed position is flagged too, because its
    // primary read gave no usable lineage.
    for (size_t i = 0; i < ids.size(); ++i) needsFallback[i] = ids[i].empty() ? 0 : 1;
  } else {
    Error err = runMetricSearchDetailStage(ids.size(), [&](size_t i) -> Error {
      // The probe has already stored the primary lineage of this position.
      if (idAt(ids, i).empty() || static_cast<int64_t>(i) == probe.index) return {};
      auto primary = fetchMetricLineagePrimaryMap(rt, ids[i], detailAt(i));
      if (!primary.ok()) return metricStageError(ids[i], primary.error());
      lineages[i] = std::move(primary->lineage);
      needsFallback[i] = primary->fallback ? 1 : 0;
      return {};
    });
    if (err) return err;
  }
  // Starts after all primary tasks have ended, so the flags are final. Positions without a flag
  // return at once and keep their primary lineage.
  return runMetricSearchDetailStage(ids.size(), [&](size_t i) -> Error {
    if (!needsFallback[i]) return {};
    auto lineage = fetchMetricLineageFallbackMap(rt, ids[i], detailAt(i));
    if (!lineage.ok()) return metricStageError(ids[i], lineage.error());
    lineages[i] = std::move(*lineage);
    return {};
  });
}

std::vector<metricSearchDetailResult> buildMetricSearchDetailResults(const Json& items,
                                                                     const std::vector<std::string>& ids,
                                                                     const std::vector<std::optional<Json>>& details,
                                                                     const std::vector<std::optional<Json>>& lineages) {
  static const Json kNoItem;
  // Sized up front so that positions stay aligned with "contents". An empty id leaves a blank
  // entry: without a Detail the renderer passes over it, and without a MetricID so does the record
  // builder.
  std::vector<metricSearchDetailResult> out(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i].empty()) continue;
    const Json& item = items.is_array() && i < items.size() ? items[i] : kNoItem;
    // A null pointer stands for "not read". Without lineage every slot of `lineages` is empty, so
    // normalizeMetricDetail receives null for it.
    const Json* raw = details[i] ? &*details[i] : nullptr;
    const Json* lineage = lineages[i] ? &*lineages[i] : nullptr;
    metricSearchDetailResult& r = out[i];
    r.MetricID = ids[i];
    Json detail = normalizeMetricDetail(raw, lineage);
    // The normalised entries go into the display object, while the server's records go to
    // Accelerations for the contract output. The two forms use different keys and cannot stand in
    // for each other.
    Json accelerations = Json::array();
    if (const Json* list = support::JsonListMember(item, "accelerateQueries")) {
      for (const Json& a : *list) {
        if (a.is_object()) accelerations.push_back(a);
      }
    }
    detail["查询加速"] = std::move(accelerations);
    r.Detail = std::move(detail);
    if (const Json* list = support::JsonListMember(item, "contractAccelerateQueries")) {
      for (const Json& a : *list) {
        if (a.is_object()) r.Accelerations.push_back(a);
      }
    }
    // Null here makes metricSearchContractItems fall back to the search item.
    r.Raw = raw != nullptr ? *raw : Json();
  }
  return out;
}

Result<std::vector<metricSearchDetailResult>> fetchMetricSearchDetailsConcurrent(const Runtime& rt, Json& result,
                                                                                 bool lineage) {
  // A result without a filled "contents" list is an empty outcome, not an error.
  if (!result.is_object()) return std::vector<metricSearchDetailResult>{};
  auto contents = result.find("contents");
  if (contents == result.end() || !contents->is_array() || contents->empty()) {
    return std::vector<metricSearchDetailResult>{};
  }
  Json& items = *contents;
  const size_t n = items.size();
  std::vector<std::string> ids(n);
  // Each task reaches only the item object of its own position; the list
  // itself does not change while the workers run.
  std::vector<Json*> itemAt(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    // An entry that is not an object keeps an empty id, so each task returns before it would use
    // the null pointer in itemAt.
    if (items[i].is_object()) {
      itemAt[i] = &items[i];
      ids[i] = support::JsonTextMember(items[i], "id");
    }
  }
  std::vector<std::optional<Json>> details(n);
  std::vector<std::optional<Json>> lineages(n);

  auto probe = probeMetricSearchLineage(rt, ids, details, lineage, lineages);
  if (!probe.ok()) return probe.error();

  Error err = runMetricSearchDetailStage(n, [&](size_t i) -> Error {
    if (idAt(ids, i).empty()) return {};
    auto records = fetchMetricAccelerateItems(rt, ids[i]);
    if (!records.ok()) return support::WrapPrefix(records.error(), "指标 " + ids[i] + " 查询加速");
    Json& item = *itemAt[i];
    // Both keys are set by the same task: the first feeds the table and the digests, the second
    // the contract records. buildMetricSearchDetailResults reads them back from the item.
    item["accelerateQueries"] = normalizeMetricAccelerations(*records);
    item["contractAccelerateQueries"] = Json(*records);
    return {};
  });
  if (err) return err;

  err = runMetricSearchDetailStage(n, [&](size_t i) -> Error {
    // A slot already filled by the probe is not fetched again.
    if (idAt(ids, i).empty() || details[i]) return {};
    auto detail = fetchMetricDetailMap(rt, ids[i]);
    if (!detail.ok()) return metricStageError(ids[i], detail.error());
    details[i] = std::move(*detail);
    return {};
  });
  if (err) return err;

  // Has to follow the detail stage, because the lineage reads are given each item's detail.
  if (lineage) {
    if (Error lineageErr = fetchMetricSearchLineages(rt, ids, details, *probe, lineages)) return lineageErr;
  }
  return buildMetricSearchDetailResults(items, ids, details, lineages);
}

std::string renderMetricSearchWithDetails(const render::TabularData& table,
                                          const std::vector<metricSearchDetailResult>& results, std::string_view format,
                                          bool lineageText, bool terminal) {
  std::string out = render::RenderTabular(table, format, terminal);
  std::string digests;
  for (const metricSearchDetailResult& r : results) {
    // Entries of items without an id have no Detail and add nothing, not even the line break.
    if (!r.Detail) continue;
    digests += "\n";
    auto digest = render::RenderMetricDetailForGpt(*r.Detail);
    if (digest.ok()) {
      digests += *digest;
    } else {
      digests += support::WriteJsonIndent(buildMetricDetailJSON(*r.Detail, lineageText));
      digests += "\n";
    }
    if (lineageText) digests += renderMetricLineageText(support::JsonMemberOrNull(*r.Detail, "血缘关系"));
  }
  // The table received `terminal` when it was rendered, so only the digests still need escaping
  // here.
  out += terminal ? support::EscapeControls(digests) : digests;
  return out;
}

}  // namespace tessvar::cmdcore::metric
