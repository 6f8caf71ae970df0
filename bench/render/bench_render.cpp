// Renders a large generated table to csv or json and reports the speed and
// the memory used.
//
//   bench_render [--rows N] [--format csv|json|excel] [--typed] [--stream]
//   bench_render [--rows N] --generate FILE     (writes the same table as csv)
//
// --typed also fills RawRows (typed values) the way the card preview does;
// --stream renders into a stream (here /dev/null) instead of one string.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "render/tabular.h"

using tessvar::render::Cell;
using tessvar::render::TabularData;

namespace {

// The high-water mark of the whole process, which Linux gives in KiB. It never falls, so it also
// covers building the table.
long MaxRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// The first two fields of statm are total and resident size in pages; a page of 4096 bytes counts
// as 4 KiB. If the file cannot be read the result is 0.
long CurrentRssKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A small deterministic generator (xorshift).
struct Rng {
  // The fixed seed gives the same table on every run. The state must not be 0, because the shifts
  // and xors would then return 0 forever.
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// The lengths of these three arrays, 8, 5 and 7, are repeated as moduli in Generate; change them
// together.
const char* const kCities[] = {"北京", "上海", "Shenzhen", "Hangzhou", "成都", "Wuhan", "西安", "Nanjing"};
const char* const kStatus[] = {"已完成", "pending", "shipped", "cancelled", "退款中"};
// The comma, the quotes and the leading blank are there to exercise the quoting of the csv writer.
const char* const kNotes[] = {
    "",          "urgent", "call before, deliver after 6pm", "备注: 需要发票", "said \"fragile\"", " leading blank",
    "plain note"};

// Builds the rows and, when typed, the same values again as cells in RawRows. textBytes receives
// the summed length of the cell texts, without the headers.
TabularData Generate(size_t rows, bool typed, size_t* textBytes) {
  TabularData t;
  t.Headers = {"order_id", "customer", "city", "amount", "order_date", "status", "note", "quantity", "is_vip", "sku"};
  t.Rows.reserve(rows);
  // Reserving up front avoids regrowth, which would hold old and new buffers at once and raise the
  // peak that main reports.
  if (typed) t.RawRows.reserve(rows);
  Rng rng;
  size_t bytes = 0;
  char buf[64];
  for (size_t i = 0; i < rows; ++i) {
    std::vector<std::string> row;
    row.reserve(10);
    // One draw feeds the whole row, each field taking its own shift of it. The bits overlap, so
    // columns are not independent: the sku is the upper 32 bits, which also choose status, note
    // and quantity.
    const uint64_t r = rng.next();
    row.push_back(std::to_string(1000000 + i));
    std::snprintf(buf, sizeof buf, "客户_%05u", static_cast<unsigned>(r % 100000));
    row.emplace_back(buf);
    row.emplace_back(kCities[(r >> 17) % 8]);
    // Whole cents divided by 100, from 0.00 to 99999.99; 1234567 becomes 12345.67.
    const double amount = static_cast<double>((r >> 20) % 10000000) / 100.0;
    std::snprintf(buf, sizeof buf, "%.2f", amount);
    row.emplace_back(buf);
    // Days stop at 28, so every month gives a valid date.
    std::snprintf(buf, sizeof buf, "2024-%02u-%02u", static_cast<unsigned>((r >> 30) % 12 + 1),
                  static_cast<unsigned>((r >> 34) % 28 + 1));
    row.emplace_back(buf);
    row.emplace_back(kStatus[(r >> 40) % 5]);
    row.emplace_back(kNotes[(r >> 43) % 7]);
    const unsigned qty = static_cast<unsigned>((r >> 46) % 500);
    row.push_back(std::to_string(qty));
    const bool vip = ((r >> 55) & 1) != 0;
    row.emplace_back(vip ? "true" : "false");
    std::snprintf(buf, sizeof buf, "SKU-%08X", static_cast<unsigned>(r >> 32));
    row.emplace_back(buf);
    for (const auto& c : row) bytes += c.size();
    // Has to come before row is moved into Rows below, because the text cells are read from it.
    if (typed) {
      t.RawRows.push_back({Cell::Int64(static_cast<int64_t>(1000000 + i)), Cell::Text(row[1]), Cell::Text(row[2]),
                           Cell::Float64(amount), Cell::Text(row[4]), Cell::Text(row[5]), Cell::Text(row[6]),
                           Cell::Int64(qty), Cell::Bool(vip), Cell::Text(row[9])});
    }
    t.Rows.push_back(std::move(row));
  }
  *textBytes = bytes;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  size_t rows = 1000000;
  std::string format = "csv";
  std::string generate;
  bool typed = false, stream = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value takes the next argument; given last, it falls through to the
    // usage message.
    if (a == "--rows" && i + 1 < argc) {
      rows = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--format" && i + 1 < argc) {
      format = argv[++i];
    } else if (a == "--generate" && i + 1 < argc) {
      generate = argv[++i];
    } else if (a == "--typed") {
      typed = true;
    } else if (a == "--stream") {
      stream = true;
    } else {
      std::cerr << "usage: bench_render [--rows N] [--format csv|json|excel] [--typed] [--stream]"
                   " [--generate FILE]\n";
      return 2;
    }
  }

  // Read on both sides of Generate, so the difference is the memory of the table.
  const long rssStart = CurrentRssKiB();
  size_t textBytes = 0;
  TabularData table = Generate(rows, typed, &textBytes);
  const long rssTable = CurrentRssKiB();

  // Only writes the table and leaves before any timing; --format plays no part here.
  if (!generate.empty()) {
    std::ofstream out(generate, std::ios::binary);
    tessvar::render::RenderTabularTo(out, table, "csv");
    return out ? 0 : 1;
  }

  // Stays 0 with --stream, where the output size is then reported as 0.0 MiB.
  size_t outBytes = 0;
  const auto t0 = std::chrono::steady_clock::now();
  if (stream) {
    std::ofstream devnull("/dev/null", std::ios::binary);
    tessvar::render::RenderTabularTo(devnull, table, format);
  } else {
    std::string out = tessvar::render::RenderTabular(table, format);
    outBytes = out.size();
    // Keep the text alive until the clock stops, as a caller writing it would.
    if (outBytes == 1) std::cout << out;
  }
  // The blocks above have ended, so freeing the string or closing the stream is part of the time.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak = MaxRssKiB();

  const double textMiB = static_cast<double>(textBytes) / (1024.0 * 1024.0);
  std::printf("format=%s%s%s rows=%zu cols=10\n", format.c_str(), typed ? " typed" : "", stream ? " stream" : "", rows);
  std::printf("  render: %.3f s, %.0f rows/s, output %.1f MiB\n", secs, static_cast<double>(rows) / secs,
              static_cast<double>(outBytes) / (1024.0 * 1024.0));
  std::printf("  table texts: %.1f MiB; table in memory: %.1f MiB\n", textMiB,
              static_cast<double>(rssTable - rssStart) / 1024.0);
  // The growth is the peak less the resident size once the table stood. With 300 MiB then, a peak
  // of 420 MiB and 80 MiB of texts, it prints 120.0 MiB and 1.50x.
  std::printf("  peak RSS: %.1f MiB; added by rendering: %.1f MiB (%.2fx texts)\n", static_cast<double>(peak) / 1024.0,
              static_cast<double>(peak - rssTable) / 1024.0, static_cast<double>(peak - rssTable) / 1024.0 / textMiB);
  return 0;
}
