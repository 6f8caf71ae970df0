// tessvar-fakebi: the fake BI server of the test suite as a program, for
// trying the client by hand, the README's walk-through and benchmarks.
//
// It listens on 127.0.0.1 only, prints its base URL on one line on standard
// output, and serves a password account plus the fixture sets of the fake
// server (cards, tasks and gateway routes, metrics, open apps, ETL flows, the
// chat service, dashboard insight and the dashboard agent, the app create
// template, whose host and digest are printed on standard error) until it
// gets SIGINT/SIGTERM (or --seconds pass). The account is test data of a
// throw-away local server; its session token is random per run.
#include <signal.h>
#include <time.h>

#include <httplib.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "fakebi/apps.h"
#include "fakebi/apptemplate.h"
#include "fakebi/askvane.h"
#include "fakebi/attribution.h"
#include "fakebi/cardparams.h"
#include "fakebi/cards.h"
#include "fakebi/conformance.h"
#include "fakebi/datasets.h"
#include "fakebi/dsbrowse.h"
#include "fakebi/etl.h"
#include "fakebi/fetch.h"
#include "fakebi/fetch_stream.h"
#include "fakebi/forms.h"
#include "fakebi/insight.h"
#include "fakebi/metric.h"
#include "fakebi/metric_batch.h"
#include "fakebi/metric_query.h"
#include "fakebi/metric_search.h"
#include "fakebi/navigate.h"
#include "fakebi/ops.h"
#include "fakebi/pagedefaults.h"
#include "fakebi/server.h"
#include "fakebi/serverruns.h"
#include "fakebi/workflow.h"

namespace {

const char* kUsage =
    "usage: tessvar-fakebi [--port 0] [--rows 3000] [--domain acme] [--login demo]\n"
    "                      [--password demo] [--seconds 0] [--latency-ms 0]\n"
    "Serves a fake BI server on 127.0.0.1 and prints its base URL on standard output.\n"
    "  --port N      port to listen on; 0 picks a free one (default 0)\n"
    "  --rows N      rows of the chart card (default 3000)\n"
    "  --domain D    company domain of the password account (default acme)\n"
    "  --login L     login id of the account (default demo)\n"
    "  --password P  its password (default demo)\n"
    "  --seconds N   stop after N seconds; 0 serves until interrupted (default 0)\n"
    "  --latency-ms N  every answer waits N ms first, as a far server would (default 0)\n";

struct Flags {
  int64_t port = 0;
  int64_t rows = 3000;
  std::string domain = "acme";
  std::string login = "demo";
  std::string password = "demo";
  int64_t seconds = 0;
  int64_t latencyMs = 0;
};

std::optional<int64_t> parseCount(const std::string& s) {
  if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(s);
}

// Parses "--name value" and "--name=value"; prints the problem and returns
// nothing on a bad command line.
std::optional<Flags> parseFlags(int argc, char** argv) {
  Flags f;
  std::map<std::string, std::string*> texts = {
      {"--domain", &f.domain}, {"--login", &f.login}, {"--password", &f.password}};
  std::map<std::string, int64_t*> counts = {
      {"--port", &f.port}, {"--rows", &f.rows}, {"--seconds", &f.seconds}, {"--latency-ms", &f.latencyMs}};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      std::exit(0);
    }
    std::string name = arg, value;
    bool inline_ = false;
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_ = true;
    }
    if (!texts.count(name) && !counts.count(name)) {
      std::cerr << "tessvar-fakebi: unknown flag " << arg << "\n" << kUsage;
      return std::nullopt;
    }
    if (!inline_) {
      if (i + 1 >= argc) {
        std::cerr << "tessvar-fakebi: " << name << " needs a value\n";
        return std::nullopt;
      }
      value = argv[++i];
    }
    if (auto t = texts.find(name); t != texts.end()) {
      *t->second = value;
      continue;
    }
    auto n = parseCount(value);
    if (!n) {
      std::cerr << "tessvar-fakebi: " << name << " needs a whole number, not \"" << value << "\"\n";
      return std::nullopt;
    }
    *counts[name] = *n;
  }
  if (f.rows > 10000000) {
    std::cerr << "tessvar-fakebi: --rows must be at most 10000000\n";
    return std::nullopt;
  }
  if (f.seconds > 100000000) {
    std::cerr << "tessvar-fakebi: --seconds must be at most 100000000\n";
    return std::nullopt;
  }
  if (f.latencyMs > 60000) {
    std::cerr << "tessvar-fakebi: --latency-ms must be at most 60000\n";
    return std::nullopt;
  }
  if (f.port > 65535) {
    std::cerr << "tessvar-fakebi: --port must be at most 65535\n";
    return std::nullopt;
  }
  return f;
}

std::string randomToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  return tessvar::fakebi::HexText(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Whether the request's Cookie header carries uIdToken=<token> as one of
// its cookies.
bool carriesToken(const tessvar::fakebi::Request& r, const std::string& token) {
  const std::string cookies = "; " + r.Header("Cookie") + ";";
  return cookies.find("; uIdToken=" + token + ";") != std::string::npos;
}

bool sameName(const std::string& a, const char* b) {
  return std::equal(a.begin(), a.end(), b, b + std::char_traits<char>::length(b),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == y; });
}

// Hop-by-hop, length and encoding headers that each side of the relay sets
// itself (the relay's own leg is never compressed), and the peer details
// httplib files among the request headers.
bool relayedHeader(const std::string& name) {
  for (const char* skip : {"host", "content-length", "transfer-encoding", "connection", "keep-alive", "accept-encoding",
                           "content-encoding", "remote_addr", "remote_port", "local_addr", "local_port"}) {
    if (sameName(name, skip)) return false;
  }
  return true;
}

// The fake server always takes a free port; a fixed one is served by a
// relay on that port that passes each exchange through unchanged.
class FixedPortRelay {
 public:
  FixedPortRelay(int port, int backendPort) : backend_("127.0.0.1", backendPort) {
    auto relay = [this](const httplib::Request& req, httplib::Response& res) { forward(req, res); };
    front_.Get(".*", relay);
    front_.Post(".*", relay);
    front_.Put(".*", relay);
    front_.Patch(".*", relay);
    front_.Delete(".*", relay);
    front_.Options(".*", relay);
    if (!front_.bind_to_port("127.0.0.1", port)) {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    thread_ = std::thread([this] { front_.listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!front_.is_running() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~FixedPortRelay() {
    front_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void forward(const httplib::Request& req, httplib::Response& res) {
    httplib::Request out;
    out.method = req.method;
    out.path = req.target;
    out.body = req.body;
    for (const auto& [k, v] : req.headers)
      if (relayedHeader(k)) out.headers.emplace(k, v);
    auto got = backend_.send(out);
    if (!got) {
      res.status = 502;
      return;
    }
    res.status = got->status;
    for (const auto& [k, v] : got->headers)
      if (relayedHeader(k) && !sameName(k, "content-type")) res.headers.emplace(k, v);
    res.set_content(got->body, got->get_header_value("Content-Type").c_str());
  }

  httplib::Server front_;
  httplib::Client backend_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<Flags> flags = parseFlags(argc, argv);
  if (!flags) return 2;

  // Block the stop signals before the server's threads start, so that only
  // the wait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const std::string token = randomToken();
  if (token.empty()) {
    std::cerr << "tessvar-fakebi: no random source for the session token\n";
    return 1;
  }

  try {
    tessvar::fakebi::Server server;
    // Every fixture set below answers routes of its own: a route that two
    // of them register stops the start-up instead of answering for one.
    server.RefuseDuplicateRoutes();
    tessvar::fakebi::Conformance bi(server);
    server.SetLatencyMs(static_cast<int>(flags->latencyMs));
    bi.AddAccount(flags->domain, flags->login, flags->password,
                  tessvar::fakebi::User{"dom-" + flags->domain, flags->login, flags->login + "@example.com"}, token);

    tessvar::fakebi::CardFixtureOptions cards;
    cards.chartRows = flags->rows;
    cards.authorize = [token](const tessvar::fakebi::Request& r) { return carriesToken(r, token); };
    tessvar::fakebi::AddCardFixtures(server, cards);
    tessvar::fakebi::CardParamFixtureOptions paramCards;
    paramCards.authorize = cards.authorize;
    tessvar::fakebi::AddCardParamFixtures(server, paramCards);
    tessvar::fakebi::PageDefaultFixtureOptions pageDefaults;
    pageDefaults.authorize = cards.authorize;
    tessvar::fakebi::AddPageDefaultFixtures(server, pageDefaults);
    tessvar::fakebi::AddTaskFixtures(server, cards.authorize);
    tessvar::fakebi::AddGatewayFixtures(server, cards.authorize);
    tessvar::fakebi::AddWorkflowFixtures(server, cards.authorize);
    tessvar::fakebi::AddFetchFixtures(server, cards.authorize);
    tessvar::fakebi::AddFetchStreamFixtures(server, cards.authorize);

    tessvar::fakebi::FormFixtureOptions forms;
    forms.authorize = cards.authorize;
    tessvar::fakebi::AddFormFixtures(server, forms);
    // The ETL flows come before the metrics: their lineage route answers
    // every id, and the metrics' own lineage routes, added later, win for
    // theirs.
    tessvar::fakebi::ETLFixtureOptions etl;
    etl.authorize = cards.authorize;
    tessvar::fakebi::AddETLFixtures(server, etl);

    tessvar::fakebi::MetricFixtureOptions metrics;
    metrics.authorize = cards.authorize;
    metrics.lineageForEveryID = false;
    tessvar::fakebi::AddMetricFixtures(server, metrics);
    tessvar::fakebi::MetricQueryFixtureOptions metricData;
    metricData.authorize = cards.authorize;
    tessvar::fakebi::AddMetricQueryFixtures(server, metricData);
    tessvar::fakebi::MetricBatchFixtureOptions metricBatch;
    metricBatch.authorize = cards.authorize;
    tessvar::fakebi::AddMetricBatchFixtures(server, metricBatch);
    tessvar::fakebi::MetricSearchFixtureOptions metricSearch;
    metricSearch.authorize = cards.authorize;
    tessvar::fakebi::AddMetricSearchFixtures(server, metricSearch);
    // After the metrics: the metric trees add routes of their own metrics.
    tessvar::fakebi::AttributionFixtureOptions attribution;
    attribution.authorize = cards.authorize;
    tessvar::fakebi::AddAttributionFixtures(server, attribution);

    tessvar::fakebi::AppFixtureOptions apps;
    apps.authorize = cards.authorize;
    tessvar::fakebi::AddAppFixtures(server, apps);
    // The same server is the download host of the app create template.
    const std::string startupTemplate = tessvar::fakebi::BuildZipArchive(tessvar::fakebi::StartupTemplateEntries());
    tessvar::fakebi::AddAppTemplateFixtures(server, startupTemplate);

    // After the ETL flows, whose lineage route answers every id.
    tessvar::fakebi::DatasetFixtureOptions datasets;
    datasets.authorize = cards.authorize;
    tessvar::fakebi::AddDatasetFixtures(server, datasets);
    // A SQL query over datasets and the preview of flow etl-run's nodes.
    tessvar::fakebi::AddServerRunFixtures(server, cards.authorize);
    tessvar::fakebi::DatasetBrowseFixtureOptions datasetBrowse;
    datasetBrowse.authorize = cards.authorize;
    tessvar::fakebi::AddDatasetBrowseFixtures(server, datasetBrowse);

    // The page tree, the global search and the look-ups of `url`; the ETL
    // tree, the metric projects and dataset ds-b stay those of the fixtures
    // above.
    tessvar::fakebi::NavigateFixtureOptions navigate;
    navigate.authorize = cards.authorize;
    navigate.etlTree = false;
    navigate.metricProjects = false;
    navigate.lookupDatasetB = false;
    tessvar::fakebi::AddNavigateFixtures(server, navigate);

    // The chat service under both prefixes; an insight answer is ready on
    // the third poll.
    tessvar::fakebi::AskvaneFixtureOptions chat;
    chat.notFoundPolls = 1;
    chat.waitingPolls = 1;
    chat.authorize = [token](const tessvar::fakebi::Request& r) -> std::optional<tessvar::fakebi::Response> {
      if (carriesToken(r, token)) return std::nullopt;
      return tessvar::fakebi::AskvaneEnvelope(401, "未登录或登录已过期", nullptr, 401);
    };
    tessvar::fakebi::AskvaneService askvane(server, chat);

    // Dashboard insight and the dashboard agent (after the task routes: the
    // agent's task has a route of its own).
    tessvar::fakebi::InsightFixtureOptions insight;
    insight.authorize = cards.authorize;
    tessvar::fakebi::InsightService insights(server, insight);

    std::unique_ptr<FixedPortRelay> relay;
    std::string baseURL = server.BaseURL();
    if (flags->port != 0) {
      relay = std::make_unique<FixedPortRelay>(static_cast<int>(flags->port), server.Port());
      baseURL = "http://127.0.0.1:" + std::to_string(flags->port);
    }
    std::cout << baseURL << std::endl;
    std::cerr << "tessvar-fakebi: account domain=" << flags->domain << " login=" << flags->login << "; cards: chart "
              << cards.chartCardId << " (" << cards.chartRows << " rows), selector " << cards.selectorCardId
              << ", text " << cards.textCardId
              << ", dynamic parameters cd-params/cd-plain, dynamic fields cd-zones, complex report cd-report"
              << "; tasks; gateway routes echo, wrapped, text, broken"
              << "; forms: fm-orders, fm-visits, fd_items, fm-projects, fd_tasks"
              << "; metrics: projects p1 and p2, metrics m1 and m3 (their data: card cd-m3-chart, metric-data/v2),"
                 " search over m1-m7, by-dataset ds-orders, batch-query over bm-1 to bm-40 (bm-fail, bm-biz fail);"
                 " metric trees mt-sales, mt-shared"
              << "; open apps app-sales-board, app-inventory"
              << "; ETL flows: etl-kinds, etl-edge, etl-order, etl-empty, etl-bad"
              << "; chat service themes th-sales"
              << "; insight pages pg-insight, pg-off, pg-screen, agent ag-sales" << std::endl;
    std::cerr << "tessvar-fakebi: page tree (page tree, page search), global search (search 订单), url look-ups "
                 "etl-a, etl-b, ds-a"
              << std::endl;
    std::cerr << "tessvar-fakebi: workflows wf-sales, wf-plain, wf-broken (its definition fails)" << std::endl;
    std::cerr << "tessvar-fakebi: app create template: TESSVAR_APP_TEMPLATE_HOST=" << baseURL
              << " TESSVAR_APP_TEMPLATE_SHA256=" << tessvar::fakebi::HexSHA256(startupTemplate) << std::endl;

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(flags->seconds);
    while (flags->seconds == 0 || std::chrono::steady_clock::now() < until) {
      timespec wait{1, 0};
      if (sigtimedwait(&stop, nullptr, &wait) > 0) break;
      // Nobody reads the request log of a long-running server.
      server.ClearRequests();
    }
  } catch (const std::exception& e) {
    std::cerr << "tessvar-fakebi: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
