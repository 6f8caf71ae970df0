// One batch of metric queries through the batch runner with 1 worker and
// with 10, over the real API client, against the fake BI server answering
// every request after a fixed latency. Prints the wall time of each run and
// whether 10 workers are at least 8 times faster.
//
// usage: bench_metric_batch [--items 40] [--latency-ms 50]
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "apiclient/client.h"
#include "cmdcore/metric/batch/batch.h"
#include "cmdcore/metric/shared/api.h"
#include "commands/profile_fixture.h"
#include "commands/provider.h"
#include "fakebi/conformance.h"
#include "fakebi/metric_batch.h"
#include "fakebi/metric_query.h"
#include "fakebi/server.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace {

using namespace tessvar;

// Returns the number after the first match of name. The loop stops one short of the end so that
// argv[i + 1] exists, and a name given last yields the fallback. Text that is no number reads as
// 0, which the range check in main refuses for --items.
int argValue(int argc, char** argv, const std::string& name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int items = argValue(argc, argv, "--items", 40);
  const int latency = argValue(argc, argv, "--latency-ms", 50);
  if (items < 1 || items > 1000 || latency < 0) {
    std::cerr << "usage: bench_metric_batch [--items 1..1000] [--latency-ms N]\n";
    return 2;
  }

  testutil::TempDir dir;
  fakebi::Server server;
  fakebi::Conformance bi(server);
  // The same token has to appear in the profile and in the transport below.
  bi.AddUIDToken("tok-1", fakebi::User{"dom-9", "alice", "alice@example.com"});
  fakebi::AddMetricQueryFixtures(server);
  fakebi::MetricBatchFixtureOptions fixtures;
  // As many metrics as items, since the items ask for bm-1 up to bm-<items>.
  fixtures.metrics = items;
  fakebi::AddMetricBatchFixtures(server, fixtures);
  // The profile carries the address of the running server, so the server has to exist first; the
  // name "prod" is what the client is opened with below.
  if (support::Error err = commandtest::SaveProfilesIn(
          dir.path(), {commandtest::AcmeProfile("prod", server.BaseURL(), "password", "tok-1")})) {
    std::cerr << err.Message() << "\n";
    return 1;
  }
  auto cfg = commandtest::LoadProfilesIn(dir.path());
  if (!cfg.ok()) {
    std::cerr << cfg.error().Message() << "\n";
    return 1;
  }
  auto client = apiclient::Client::New(std::make_shared<config::Config>(std::move(*cfg)), "prod");
  if (!client.ok()) {
    std::cerr << client.error().Message() << "\n";
    return 1;
  }
  // Set after the setup, so the delay cannot slow anything done before the runs.
  server.SetLatencyMs(latency);

  std::vector<cmdcore::metric::metricBatchItem> batch;
  for (int k = 1; k <= items; ++k) {
    cmdcore::metric::metricBatchItem item;
    item.ID = "q" + std::to_string(k);
    item.MetricID = "bm-" + std::to_string(k);
    batch.push_back(std::move(item));
  }

  // With the defaults, and the requests of an item sent in turn, one worker waits 40 x 3 x 50 =
  // 6000 ms and ten wait about 600 ms. The 8x target then allows 750 ms. Fewer than 10 items
  // cannot keep ten workers busy, so a small --items may miss the target.
  std::cout << fmt::format("{} items, 3 requests each, {} ms per request\n", items, latency);
  std::cout << "| workers | wall (ms) | requests | status |\n|---|---|---|---|\n";
  double wall[2] = {0, 0};
  int run = 0;
  // The order matters: wall[0] must be the single worker and wall[1] the ten, as the ratio divides
  // them that way.
  for (int workers : {1, 10}) {
    // Catches the reply of this run for parsing and keeps it out of the printed table; declared
    // before the runtime that points to it.
    std::ostringstream out;
    cmdcore::Runtime base;
    base.T = std::make_shared<commands::directTransport>(*client, "tok-1");
    base.Out = &out;
    base.Err = &std::cerr;
    base.BaseURL = server.BaseURL();
    base.Domain = "acme";
    base.LoginID = "alice";
    const cmdcore::Runtime rt = base.WithContract(cmdcore::metric::MetricContract());
    // Each run starts with an empty request log on the server.
    server.ClearRequests();
    const auto start = std::chrono::steady_clock::now();
    support::Error err =
        cmdcore::metric::runMetricBatch(support::Context::Background(), rt, batch, false, false, workers);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (err) {
      std::cerr << "batch failed: " << err.Message() << "\n";
      return 1;
    }
    // Parsed after the clock has stopped, so this costs the run nothing.
    auto reply = support::ParseJson(out.str());
    if (!reply.ok()) {
      std::cerr << "reply: " << reply.error().Message() << "\n";
      return 1;
    }
    wall[run++] = ms;
    std::cout << fmt::format("| {} | {:.0f} | {} | {} |\n", workers, ms, (*reply)["requestCount"].dump(),
                             (*reply)["status"].get<std::string>());
  }
  const double ratio = wall[0] / wall[1];
  std::cout << fmt::format("speed-up {:.2f}x; target >= 8x: {}\n", ratio, ratio >= 8 ? "met" : "NOT met");
  // Exit code 3 means the target was missed, apart from 1 for a failed setup or run and 2 for bad
  // arguments.
  return ratio >= 8 ? 0 : 3;
}
