// card preview at the edges of its output: numbers that a double cannot
// hold, and a card that is not there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cmdcore/card/e2e_fixture.h"
#include "fakebi/cards.h"
#include "support/unicode.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using testutil::RunResult;

class CardEdgesE2E : public cardtest::CardE2E {
 protected:
  void SetUp() override {
    CardE2E::SetUp();
    fakebi::AddCardFixtures(server_);
  }
};

// The value cell of the row labelled `label` in a csv or table output: the
// text after the first separator, blanks trimmed.
std::string CellAfter(const std::string& out, const std::string& label, const std::string& separator) {
  for (const std::string& line : testutil::SplitLines(out)) {
    if (!support::HasPrefix(line, label + separator) && !support::HasPrefix(line, label + " ")) continue;
    const size_t at = line.find(separator);
    if (at == std::string::npos) continue;
    return std::string(support::TrimSpace(std::string_view(line).substr(at + separator.size())));
  }
  return "<no row " + label + ">";
}

TEST_F(CardEdgesE2E, RawIntegersKeepEveryDigitInEveryFormat) {
  // The double nearest to 1e300 in plain digits, as raw cells print it.
  const std::string plain1e300 =
      "10000000000000000525047602552044202487044685811081591549158541155118024579889081957863713750804478640437044438"
      "32883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119"
      "038967640880074652742780142494579258788820056842838115669472196386865459400540160";
  struct Case {
    std::string label;
    std::string csv;   // the csv cell, also the table cell unless `table` says otherwise
    std::string json;  // the JSON value as written
    std::string table = "";
  };
  const std::vector<Case> cases = {
      {"2^53+1", "9007199254740993", "9007199254740993"},
      {"20-digits", "12345678901234567890", "12345678901234567890"},
      {"negative", "-9007199254740993", "-9007199254740993"},
      // Other numbers keep their form: the shortest plain decimal, the
      // JSON writer's spelling, and a table column cut to its width.
      {"decimal", "1234.5678", "1234.5678"},
      {"1e300", plain1e300, "1e+300", "<cut>"},
  };
  ASSERT_EQ(cases.size(), fakebi::ExactCardRows().size());

  RunResult csv = Run({"card", "preview", "cd-exact", "--value-format", "raw", "-f", "csv"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  RunResult table = Run({"card", "preview", "cd-exact", "--value-format", "raw", "-f", "table"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  RunResult json = Run({"card", "preview", "cd-exact", "--value-format", "raw", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;

  for (const Case& c : cases) {
    EXPECT_EQ(CellAfter(csv.out, c.label, ","), c.csv) << c.label;
    const std::string cell = CellAfter(table.out, c.label, " | ");
    if (c.table == "<cut>") {
      ASSERT_GT(cell.size(), 20u);
      EXPECT_TRUE(support::HasPrefix(c.csv, cell.substr(0, cell.size() - 3)) && support::HasSuffix(cell, "..."))
          << cell;
    } else {
      EXPECT_EQ(cell, c.csv) << c.label;
    }
    EXPECT_THAT(json.out, ::testing::HasSubstr("\"用例\": \"" + c.label + "\",\n    \"数值\": " + c.json + "\n"))
        << c.label;
  }
}

TEST_F(CardEdgesE2E, SelectorOptionsKeepIntegersNoDoubleHolds) {
  // The generic text form: every digit of such an integer, in the layout
  // every other number keeps.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2^53+1", "9.007199254740993e+15"},
      {"20-digits", "1.234567890123456789e+19"},
      {"negative", "-9.007199254740993e+15"},
      {"decimal", "1234.5678"},
      {"1e300", "1e+300"},
  };
  ASSERT_EQ(cases.size(), fakebi::ExactCardRows().size());
  RunResult csv = Run({"card", "preview", "cd-exact-pick", "-f", "csv"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_TRUE(support::HasPrefix(csv.out, "label,value\n")) << csv.out;
  RunResult table = Run({"card", "preview", "cd-exact-pick", "-f", "table"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  for (const auto& [label, want] : cases) {
    EXPECT_EQ(CellAfter(csv.out, label, ","), want) << label;
    EXPECT_EQ(CellAfter(table.out, label, " | "), want) << label;
  }
}

TEST_F(CardEdgesE2E, GroupingFormatsKeepIntegersNoDoubleHolds) {
  struct Case {
    std::string label;
    std::string whole;    // ",.0f"
    std::string cents;    // ",.2f"
    std::string percent;  // ",.2%": scaled on the double, as before
  };
  const std::vector<Case> cases = {
      {"2^53+1", "9,007,199,254,740,993", "9,007,199,254,740,993.00", "900,719,925,474,099,200.00%"},
      {"20-digits", "12,345,678,901,234,567,890", "12,345,678,901,234,567,890.00", "1,234,567,890,123,456,774,144.00%"},
      {"negative", "-9,007,199,254,740,993", "-9,007,199,254,740,993.00", "-900,719,925,474,099,200.00%"},
      {"decimal", "1,235", "1,234.57", "123,456.78%"},
  };
  RunResult json = Run({"card", "preview", "cd-exact-fmt", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const support::Json rows = support::Json::parse(json.out);
  ASSERT_EQ(rows.size(), fakebi::ExactCardRows().size());
  for (const Case& c : cases) {
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const support::Json& r) { return r["用例"] == c.label; });
    ASSERT_NE(row, rows.end()) << c.label;
    EXPECT_EQ((*row)["千分位"], c.whole) << c.label;
    EXPECT_EQ((*row)["两位"], c.cents) << c.label;
    EXPECT_EQ((*row)["百分比"], c.percent) << c.label;
  }
  // 1e300 is a double: its exact binary value, grouped, as before.
  EXPECT_TRUE(support::HasPrefix(rows.back()["千分位"].get<std::string>(), "1,000,000,000,000,000,052,504,760,255,"))
      << rows.back();

  RunResult table = Run({"card", "preview", "cd-exact-fmt", "-f", "table"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_THAT(table.out, ::testing::HasSubstr("9,007,199,254,740,993.00"));
}

// The number of times `needle` stands in `text`.
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

TEST_F(CardEdgesE2E, TheNotFoundHintOncePerRun) {
  const std::string hint =
      "💡 提示: 当前 profile=prod (host=" + server_.BaseURL().substr(std::string("http://").size()) +
      ")，如果浏览器能访问但 CLI 报错";
  RunResult r = Run({"card", "preview", "cd-nope"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Count(r.err, hint), 1u) << r.err;
  EXPECT_EQ(server_.RequestsTo("GET", "/api/card/cd-nope").size() +
                server_.RequestsTo("POST", "/api/card/cd-nope/data").size(),
            2u)
      << "two requests, both not found";
}

}  // namespace
}  // namespace tessvar
