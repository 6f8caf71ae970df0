// The form filter parser on long filter texts: "金额 GT <words>" and the
// like, parsed into the filter object that `form query` sends, or refused,
// by the parser of the program and by the earlier parser kept below as the
// baseline. Rounds alternate which of the two goes first; each one's median
// is printed, and every text must get the same outcome from both.
//
// usage: bench_form_filter [rounds (default 7)] [words...] (default 2000 10000 40000)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/form/filter.h"
#include "formparser/schema.h"
#include "support/error.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace {

using namespace tessvar;
using commands::form::formFilterCondition;
using commands::form::opCandidate;

// The earlier parser: the same steps, but the left part of every operator
// candidate was joined anew from the first token, so a text with many
// operator words took time quadratic in its length. The candidates and the
// condition come from the program's own steps, which it shares unchanged.
support::Result<formFilterCondition> baselineParseFormFilter(std::string_view text,
                                                             const formparser::SchemaInfo& schema) {
  const std::vector<std::string> tokens = support::Fields(text);
  const std::vector<opCandidate> candidates = commands::form::findFormFilterOpCandidates(tokens);
  // Too few tokens or no operator: the messages of the program's parser.
  if (tokens.size() < 2 || candidates.empty()) return commands::form::parseFormFilter(text, schema);
  auto joinTokens = [&tokens](size_t from, size_t to) {
    std::vector<std::string> part(tokens.begin() + static_cast<std::ptrdiff_t>(from),
                                  tokens.begin() + static_cast<std::ptrdiff_t>(to));
    return support::Join(part, " ");
  };
  const opCandidate* chosen = &candidates.front();
  for (const opCandidate& c : candidates) {
    std::string left = joinTokens(0, c.idx);
    if (schema.FieldByName.count(left) > 0 || schema.FieldByID.count(left) > 0) chosen = &c;
  }
  const std::string column = joinTokens(0, chosen->idx);
  const std::string valueText = support::TrimmedCopy(joinTokens(chosen->idx + chosen->tokens, tokens.size()));
  return commands::form::formFilterConditionOf(text, chosen->name, column, valueText, schema);
}

using Parser = std::function<support::Result<formFilterCondition>(std::string_view, const formparser::SchemaInfo&)>;

// What `form query` does with the text: the request's filter object as
// sent, or the message that stops it.
std::string outcome(const Parser& parse, const std::string& text, const formparser::SchemaInfo& schema) {
  auto cond = parse(text, schema);
  if (!cond.ok()) return "refused: " + cond.error().Message();
  commands::form::formFilterPayload payload;
  payload.CombineType = "AND";
  payload.Condition.push_back(std::move(*cond));
  return "sent: " + payload.ToJson().dump();
}

// A form like the fixture's order form, with multi-word field names.
formparser::SchemaInfo orderSchema() {
  formparser::SchemaInfo schema;
  schema.FmID = "fm-orders";
  const std::vector<std::array<const char*, 3>> fields = {
      {"fd_no", "订单号", "STRING"},        {"fd_amt", "金额", "NUMBER"},
      {"fd_time", "下单时间", "DATE_TIME"}, {"fd_tags", "标签", "MULTI_VALUE_CHOOSER"},
      {"fd_status", "状态", "STRING"},      {"fd_status_in", "状态 IN", "STRING"},
      {"fd_note", "备注", "STRING"},        {"fd_start", "开始 时间", "DATE_TIME"},
  };
  for (const auto& [id, name, type] : fields) {
    formparser::FieldDef field;
    field.FdID = id;
    field.Name = name;
    field.Type = type;
    schema.AddField(std::move(field));
  }
  return schema;
}

// `count` words, every third an operator name (each one a candidate).
std::string words(size_t count) {
  static const char* const kWords[] = {"eq", "值", "x"};
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += kWords[i % std::size(kWords)];
  }
  return out;
}

double seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  std::vector<size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<size_t>(std::atol(argv[i])));
  if (sizes.empty()) sizes = {2000, 10000, 40000};
  if (rounds < 1) {
    std::cerr << "usage: bench_form_filter [rounds] [words...]\n";
    return 2;
  }
  const formparser::SchemaInfo schema = orderSchema();
  const Parser current = [](std::string_view text, const formparser::SchemaInfo& s) {
    return commands::form::parseFormFilter(text, s);
  };
  const Parser baseline = baselineParseFormFilter;
  struct Shape {
    const char* label;
    const char* head;
  };
  const Shape shapes[] = {
      {"sent (GT)", "金额 GT "},
      {"refused (unknown field)", "未知 列 GT "},
  };

  bool same = true;
  double worst = 0;
  std::cout << fmt::format("{:>7} | {:<23} | {:>10} | {:>10} | {:>8} | same outcome\n", "words", "filter", "baseline",
                           "parser", "ratio");
  for (size_t n : sizes) {
    const std::string tail = words(n);
    for (const Shape& shape : shapes) {
      const std::string text = shape.head + tail;
      const std::string want = outcome(baseline, text, schema);
      const bool agree = outcome(current, text, schema) == want;
      same = same && agree;
      std::vector<double> old, now;
      for (int r = 0; r < rounds; ++r) {
        auto runOld = [&] { old.push_back(seconds([&] { (void)outcome(baseline, text, schema); })); };
        auto runNew = [&] { now.push_back(seconds([&] { (void)outcome(current, text, schema); })); };
        if (r % 2 == 0) {
          runOld();
          runNew();
        } else {
          runNew();
          runOld();
        }
      }
      const double o = median(old), c = median(now);
      if (n >= 40000) worst = std::max(worst, c);
      std::cout << fmt::format("{:>7} | {:<23} | {:>8.4f} s | {:>8.4f} s | {:>7.1f}x | {}\n", n, shape.label, o, c,
                               o / c, agree ? "yes" : "NO")
                << std::flush;
    }
  }
  std::cout << fmt::format("medians of {} alternating rounds\n", rounds);
  if (*std::max_element(sizes.begin(), sizes.end()) >= 40000) {
    std::cout << fmt::format("target, 40,000 words well under a second (below 0.1 s): {}\n",
                             worst < 0.1 ? "met" : "NOT met");
  }
  return same ? 0 : 1;
}
