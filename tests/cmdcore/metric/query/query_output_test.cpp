// The pieces of metric query results that the end-to-end tests reach only
// in part: the column formats, the card headers and acceleration states,
// and the automatic JSON file (its name, its mode, the clean-up after a
// failure, with the platform's file operations replaced).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "cmdcore/metric/query/results.h"
#include "testutil/testutil.h"

namespace tessvar::cmdcore::metric {
namespace {

using support::Error;
using support::Json;

// A text that fails to parse is recorded as a test failure and replaced by a null Json, so the
// caller still gets a format object back. Of the parsed pair just the first half, the format
// itself, is kept.
outputNumberFormat parsedFormat(const char* text) {
  auto v = support::ParseJson(text);
  EXPECT_TRUE(v.ok()) << text;
  return output::parseOutputNumberFormat(v.ok() ? *v : Json()).first;
}

TEST(MetricQueryFormats, ColumnFormatsRepeatAndGiveWayToTheMetricFormat) {
  const outputNumberFormat two = parsedFormat(R"({"specifier": ",.2f"})");
  const outputNumberFormat percent = parsedFormat(R"({"specifier": ".0%"})");
  const outputNumberFormat metric = parsedFormat(R"({"specifier": ".1f", "suffix": "元"})");
  // The middle slot is an empty format on purpose: it stands for a column with no format of its
  // own and makes the lookup fall through to the metric's.
  const std::vector<outputNumberFormat> formats = {two, outputNumberFormat{}, percent};
  // With three formats the index wraps: 3 gives 3 % 3 = 0 and the comma format again, 4 gives slot
  // 1, which is empty, and with no metric format the number is printed plain. An index of -1 does
  // not wrap; it goes straight to the metric's format.
  const struct {
    int64_t index;
    const outputNumberFormat* metricFormat;
    std::string want;  // the cell text of 1234.5
  } cases[] = {
      {0, &metric, "1,234.50"}, {1, &metric, "1234.5元"}, {2, &metric, "123450%"},
      {3, &metric, "1,234.50"}, {4, nullptr, "1234.5"},   {-1, &metric, "1234.5元"},
  };
  for (const auto& c : cases) {
    const outputNumberFormat* f = metricQueryFormatAt(formats, c.index, c.metricFormat);
    EXPECT_EQ(output::formatOutputNumericValue(Json(1234.5), f, "formatted", 6), c.want) << c.index;
  }
  // The pointers themselves are compared: without column formats the caller gets the metric's own
  // object back, not a copy, and null stays null.
  EXPECT_EQ(metricQueryFormatAt({}, 0, &metric), &metric);
  EXPECT_EQ(metricQueryFormatAt({}, 0, nullptr), nullptr);

  const outputNumberFormat odd = parsedFormat(R"({"specifier": "0.00 'pcs'"})");
  // The checks below mean something only if the parser marks this specifier as degraded, so the
  // test stops here otherwise.
  ASSERT_TRUE(odd.degraded);
  // A degraded metric format counts when it can be reached: through an empty slot or an empty
  // list. With {two} the one slot is filled, the metric's format is not used and its state is
  // ignored.
  EXPECT_TRUE(metricQueryFormatsDegraded({two, odd}, nullptr));
  EXPECT_TRUE(metricQueryFormatsDegraded({two, outputNumberFormat{}}, &odd));
  EXPECT_FALSE(metricQueryFormatsDegraded({two}, &odd));
  EXPECT_TRUE(metricQueryFormatsDegraded({}, &odd));
  EXPECT_FALSE(metricQueryFormatsDegraded({}, nullptr));

  // A metric column's format: the first place that holds one.
  const struct {
    // The rows go down the order of precedence: numberFormat beats format (one decimal, not
    // three), then fieldFormat.numberFormat, fieldFormat itself and at last the column object.
    // ".0f" turns 1234.5 into 1234 because the tie goes to the even digit.
    const char* column;
    std::string want;
  } columns[] = {
      {R"({"numberFormat": {"specifier": ".1f"}, "format": {"specifier": ".3f"}})", "1234.5"},
      {R"({"format": {"specifier": ".3f"}})", "1234.500"},
      {R"({"fieldFormat": {"numberFormat": {"specifier": ".0f"}}})", "1234"},
      {R"({"fieldFormat": {"specifier": ".2f"}})", "1234.50"},
      {R"({"name": "x", "specifier": ",.1f"})", "1,234.5"},
      {R"({"name": "x"})", ""},
      {R"("x")", ""},
  };
  for (const auto& c : columns) {
    auto column = support::ParseJson(c.column);
    ASSERT_TRUE(column.ok());
    auto f = metricQueryFieldValueFormat(*column);
    // An empty text stands for "no format found", as for a column without a specifier or one that
    // is plain text instead of an object.
    EXPECT_EQ(f ? output::formatOutputNumericValue(Json(1234.5), &*f, "formatted", 6) : "", c.want) << c.column;
  }
}

TEST(MetricQueryCardReply, HeadersAndAccelerationStates) {
  auto chartMain = support::ParseJson(R"({
    "row": {"fields": [{"title": "城市"}, {"name": "no label"}]},
    "column": {"data": [[{"title": "外层"}, {"alias": "内层"}], [{"title": ""}], "x", [{"originTitle": "末"}, {}]]}})");
  ASSERT_TRUE(chartMain.ok());
  // Row fields come first, then one header per column path. A path is searched from its last entry
  // outwards, so 内层 wins over 外层, while the empty object after 末 is passed over. Fallback names
  // carry the position in the whole list: two row fields and 内层 take 1 to 3, so the blank title
  // becomes 值4 and the text "x" 值5.
  EXPECT_EQ(metricQueryHeaders(*chartMain), (std::vector<std::string>{"城市", "维度2", "内层", "值4", "值5", "末"}));

  const struct {
    // A missing or non-object metricAccelerate gives the unknown state. An object among the hits
    // outweighs used: false, whereas the text hit "acc-1" does not. Details need an
    // accelerateMetricId: {a, priority 2} and {s, b} are listed, the hit with a source alone adds
    // nothing.
    const char* data;
    std::string want;
  } states[] = {
      {R"({})", "未知: 后端未返回"},
      {R"({"extra": {"metricAccelerate": "yes"}})", "未知: 后端未返回"},
      {R"({"extra": {"metricAccelerate": {"used": false, "hits": ["acc-1"]}}})", "否"},
      {R"({"extra": {"metricAccelerate": {"used": true}}})", "是"},
      {R"({"extra": {"metricAccelerate": {"hits": [{"accelerateMetricId": "a", "acceleratePriority": "2"},
          {"sourceMetricId": "s", "accelerateMetricId": "b"}, {"sourceMetricId": "s"}]}}})",
       "是: a(优先级2)；s->b"},
      {R"({"extra": {"metricAccelerate": {"used": false, "hits": [{"sourceMetricId": "s"}]}}})", "是"},
  };
  for (const auto& c : states) {
    auto data = support::ParseJson(c.data);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(metricQueryAccelerateStatus(*data).text(), c.want) << c.data;
  }
}

// A file whose write and close fail as told.
struct ScriptedFile final : metricOutputFile {
  // The log is borrowed from the test and must outlive the file object.
  ScriptedFile(std::string name, Error writeErr, Error closeErr, std::vector<std::string>* log)
      : name_(std::move(name)), writeErr_(std::move(writeErr)), closeErr_(std::move(closeErr)), log_(log) {}
  support::Result<size_t> Write(std::string_view data) override {
    // The call is logged before the outcome is decided, so a failed write shows up in the sequence
    // too.
    log_->push_back("write " + std::string(data));
    if (writeErr_) return writeErr_;
    return data.size();
  }
  Error Close() override {
    log_->push_back("close");
    return closeErr_;
  }
  std::string Name() const override { return name_; }
  std::string name_;
  Error writeErr_, closeErr_;
  // Shared with the create and remove callbacks, which puts the calls of three objects into one
  // ordered list.
  std::vector<std::string>* log_;
};

// One scripted run: which operations fail, the exact calls expected in order, and the joined error
// text.
struct OpsCase {
  const char* label;
  bool createFails;
  bool writeFails;
  bool closeFails;
  int removeOutcome;  // 0 removed, 1 already gone, 2 failed
  std::vector<std::string> log;
  std::string message;  // empty: success
};

TEST(MetricAutoOutputFile, FailuresAreJoinedAndTheIncompleteFileRemoved) {
  const std::string name = "/w/metric_m_1_42.json";
  // Closing is still tried after a failed write, and removal comes last. The first error stands
  // unprefixed; later close and removal errors follow on lines of their own. A file that is
  // already gone counts as removed, so that row reports the close error alone.
  const OpsCase cases[] = {
      {"written", false, false, false, 0, {"create /w metric_m_1_*.json", "write {}", "close"}, ""},
      {"create fails", true, false, false, 0, {"create /w metric_m_1_*.json"}, "open: permission denied"},
      {"write fails",
       false,
       true,
       false,
       0,
       {"create /w metric_m_1_*.json", "write {}", "close", "remove " + name},
       "write: no space left on device"},
      {"write and close fail, removal fails",
       false,
       true,
       true,
       2,
       {"create /w metric_m_1_*.json", "write {}", "close", "remove " + name},
       "write: no space left on device\n关闭不完整的自动输出文件失败: close: I/O error\n清理不完整的自动输出文件 " +
           name + " 失败: remove: busy"},
      {"close fails, file already gone",
       false,
       false,
       true,
       1,
       {"create /w metric_m_1_*.json", "write {}", "close", "remove " + name},
       "close: I/O error"},
  };
  for (const OpsCase& c : cases) {
    std::vector<std::string> log;
    auto create = [&](const std::string& dir,
                      const std::string& pattern) -> support::Result<std::unique_ptr<metricOutputFile>> {
      log.push_back("create " + dir + " " + pattern);
      if (c.createFails) return support::NewError("open: permission denied");
      return std::unique_ptr<metricOutputFile>(std::make_unique<ScriptedFile>(
          name, c.writeFails ? support::NewError("write: no space left on device") : Error(),
          c.closeFails ? support::NewError("close: I/O error") : Error(), &log));
    };
    auto remove = [&](const std::string& path) -> Error {
      log.push_back("remove " + path);
      // The sentinel is wrapped, so the row passes only if the writer recognises it beneath the
      // added text.
      if (c.removeOutcome == 1) return support::Wrap(ErrMetricOutputFileGone(), "remove: gone");
      if (c.removeOutcome == 2) return support::NewError("remove: busy");
      return {};
    };
    metricAutoOutputResult got = writeMetricAutoOutputFileWithOps("/w/metric_m_1.json", "{}", create, remove);
    EXPECT_EQ(log, c.log) << c.label;
    EXPECT_EQ(got.err.Message(), c.message) << c.label;
    // The path is reported even when writing failed and the file was removed; it is empty only
    // when creation failed and no name exists.
    EXPECT_EQ(got.path, c.createFails ? "" : name) << c.label;
  }
}

// The "_*" goes before the last dot of the file name: a.b.csv becomes a.b_*.csv, and the dot in
// the directory /w.d is not taken for an extension. For a file directly under the root the
// directory stays "/".
TEST(MetricAutoOutputFile, NamePatternsTakeTheExtensionOfTheFileNameOnly) {
  const struct {
    std::string path, dir, pattern;
  } cases[] = {
      {"/w/metric_a.json", "/w", "metric_a_*.json"},
      {"/w.d/metric_a", "/w.d", "metric_a_*"},
      {"/w/a.b.csv", "/w", "a.b_*.csv"},
      {"/top", "/", "top_*"},
  };
  for (const auto& c : cases) {
    std::string dir, pattern;
    auto create = [&](const std::string& d,
                      const std::string& p) -> support::Result<std::unique_ptr<metricOutputFile>> {
      dir = d;
      pattern = p;
      // Failing here ends the run once the two arguments are captured, so no file object is
      // needed.
      return support::NewError("stop");
    };
    (void)writeMetricAutoOutputFileWithOps(c.path, "", create, [](const std::string&) { return Error(); });
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(pattern, c.pattern) << c.path;
  }
}

TEST(MetricAutoOutputFile, TheRealFileIsNewAndPrivate) {
  testutil::TempDir dir;
  metricAutoOutputResult first = writeMetricAutoOutputFile(dir.Join("metric_m_1.json"), "[]\n");
  ASSERT_FALSE(first.err) << first.err.Message();
  // The same requested path is used twice; the second call has to get a name of its own and leave
  // the first file's content alone.
  metricAutoOutputResult second = writeMetricAutoOutputFile(dir.Join("metric_m_1.json"), "[1]\n");
  ASSERT_FALSE(second.err) << second.err.Message();
  EXPECT_NE(first.path, second.path);
  const std::string prefix = dir.path() + "/metric_m_1_";
  // Guards the unsigned subtraction below: 5 is the length of ".json", and a shorter path would
  // wrap around instead of giving a negative length.
  ASSERT_GT(first.path.size(), prefix.size() + 5);
  EXPECT_EQ(first.path.substr(0, prefix.size()), prefix);
  const std::string digits = first.path.substr(prefix.size(), first.path.size() - prefix.size() - 5);
  // The unsigned char parameter matters, since std::isdigit is undefined for negative char values.
  EXPECT_TRUE(!digits.empty() && std::all_of(digits.begin(), digits.end(), [](unsigned char c) {
    return std::isdigit(c);
  })) << first.path;
  EXPECT_EQ(first.path.substr(first.path.size() - 5), ".json");
  EXPECT_EQ(testutil::ReadFile(first.path), "[]\n");
  EXPECT_EQ(testutil::ReadFile(second.path), "[1]\n");
  struct stat st {};
  ASSERT_EQ(::stat(first.path.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two calls leave exactly two entries, so no temporary file stays behind.
  EXPECT_EQ(testutil::DirEntries(dir.path()).size(), 2u);

  // A directory that cannot take the file: the platform's error, nothing left.
  metricAutoOutputResult missing = writeMetricAutoOutputFile(dir.Join("nope/metric_m_1.json"), "[]");
  EXPECT_TRUE(missing.err);
  EXPECT_EQ(missing.path, "");
}

}  // namespace
}  // namespace tessvar::cmdcore::metric
