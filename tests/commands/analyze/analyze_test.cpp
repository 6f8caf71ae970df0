/*
 * Runs the analyze command group in process and checks the JSON document, the messages and the
 * files it leaves on disk. Tests write their inputs into a private directory, pass arguments to
 * Exec, and read back an Outcome with both streams, the error and the parsed document. Two tests
 * also call writeAnalysisFile directly, with producers that fail or are interrupted halfway, which
 * command arguments cannot arrange. A rule that runs through the file tests is that a failed run
 * leaves an existing target unchanged and no temporary file beside it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "cli/command.h"
#include "commands/analyze/analyze.h"
#include "commands/analyze/output.h"
#include "support/files.h"
#include "support/json.h"

namespace tessvar::commands::analyze {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What one run produced. The streams are kept apart because several tests require one of them to
// be empty. doc stays null when the run failed, printed nothing or printed text that does not
// parse, so a check on a member of it then fails instead of passing by accident.
struct Outcome {
  std::string out, err;
  support::Error error;
  support::Json doc;  // the parsed document when stdout holds one
};

class AnalyzeCmd : public ::testing::Test {
 protected:
  // Two random numbers in the name keep test processes that run at the same time out of each
  // other's directory. Entries() lists the whole directory, so a shared one would break the exact
  // listings.
  AnalyzeCmd() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("tessvar-analyze-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  ~AnalyzeCmd() override {
    // The error_code overload reports a failed removal through ec instead of throwing, which
    // matters in a destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Write(const std::string& name, const std::string& content) {
    std::string p = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned. Binary mode keeps the line ends as given.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string P(const std::string& name) { return (dir_ / name).string(); }
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs the group under a root that carries the global --format flag, as
  // the program's root does.
  Outcome Exec(std::vector<std::string> args) {
    cli::Command root("tessvar", "root");
    std::string format;
    root.PersistentFlags().String(&format, "format", "f", "auto", "输出格式");
    root.SetSilenceUsage(true);
    root.AddCommand(NewAnalyzeCmd());
    // Both streams are captured in memory, so nothing reaches the test's own output and each call
    // to Exec starts with empty text.
    std::ostringstream out, err;
    root.SetOut(&out);
    root.SetErr(&err);
    // args is a copy, so the group name put in front here does not show up in the caller's list.
    args.insert(args.begin(), "analyze");
    root.SetArgs(args);
    Outcome r;
    r.error = root.Execute().err;
    r.out = out.str();
    r.err = err.str();
    // Parsing is tried just for a successful run with output. A run that wrote to a file leaves
    // stdout empty and therefore doc null.
    if (!r.error && !r.out.empty()) {
      auto doc = support::ParseJson(r.out);
      if (doc.ok()) r.doc = *doc;
    }
    return r;
  }

  fs::path dir_;
};

TEST_F(AnalyzeCmd, NormalizePrintsOneDocument) {
  // The second row ends after its comma: the empty cell must come out as null, while the id cells
  // stay strings ("1", not 1).
  std::string in = Write("rows.csv", "id,v\n1,a\n2,\n");
  Outcome r = Exec({"normalize", in});
  ASSERT_FALSE(r.error) << r.error.Message();
  // The full text is compared so that key order, the two-space indent and the final newline are
  // pinned as well. The path goes through JsonQuote because it may hold characters that JSON
  // escapes.
  EXPECT_EQ(r.out,
            "{\n  \"schemaVersion\": \"analysis/v1\",\n  \"operation\": \"normalize\",\n  \"columns\": [\n"
            "    \"id\",\n    \"v\"\n  ],\n  \"rowCount\": 2,\n  \"rows\": [\n    {\n      \"id\": \"1\",\n"
            "      \"v\": \"a\"\n    },\n    {\n      \"id\": \"2\",\n      \"v\": null\n    }\n  ],\n"
            "  \"metadata\": {\n    \"input\": " +
                support::JsonQuote(in) + "\n  }\n}\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(AnalyzeCmd, FormatIsCheckedAfterTheOperation) {
  std::string in = Write("rows.csv", "id\n1\n");
  // Other output formats are refused by name, and nothing may have been printed by then.
  for (std::string f : {"csv", "table", "excel", "expanded"}) {
    Outcome r = Exec({"normalize", in, "-f", f});
    ASSERT_TRUE(r.error) << f;
    EXPECT_EQ(r.error.Message(), "analyze 只输出 analysis/v1 JSON，不支持 -f " + f);
    EXPECT_EQ(r.out, "");
  }
  // Two things are wrong here, the missing input and the format. The read error wins, which shows
  // that the operation runs before the format is looked at.
  Outcome missing = Exec({"normalize", P("none.csv"), "-f", "csv"});
  ASSERT_TRUE(missing.error);
  EXPECT_THAT(missing.error.Message(), StartsWith("读取输入文件 "));
  // Accepted values are matched without regard to case or surrounding blanks.
  for (std::string f : {"JSON", "auto", " Json "}) {
    Outcome r = Exec({"normalize", in, "-f", f});
    ASSERT_FALSE(r.error) << f << ": " << r.error.Message();
    EXPECT_EQ(r.doc["rowCount"], 1);
  }
}

TEST_F(AnalyzeCmd, OutputDestinations) {
  std::string in = Write("rows.csv", "id\n1\n");
  // A dash and a blank-only value both mean standard output, so no file with such a name is
  // created.
  for (std::string o : {"-", "  "}) {
    Outcome r = Exec({"normalize", in, "--output", o});
    ASSERT_FALSE(r.error) << r.error.Message();
    EXPECT_EQ(r.doc["operation"], "normalize") << "[" << o << "]";
  }
  std::string target = P("out.json");
  Outcome r = Exec({"normalize", in, "-o", target});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.out, "");
  // The confirmation goes to stderr; stdout stays empty, so a script reading it never mistakes the
  // message for a document.
  EXPECT_EQ(r.err, "结果已写入 " + target + "\n");
  auto written = support::ReadFile(target);
  ASSERT_TRUE(written.ok());
  // The same run without -o gives the reference: file and stdout must hold identical bytes.
  Outcome printed = Exec({"normalize", in});
  EXPECT_EQ(*written, printed.out);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // A newly created target gets mode 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Replacing keeps the old file's permission bits.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_FALSE(Exec({"normalize", in, "-o", target}).error);
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two writes to the same target have happened by now; just the input and the target may remain.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"out.json", "rows.csv"}));
}

TEST_F(AnalyzeCmd, BadInputLeavesTheTargetAlone) {
  std::string target = Write("out.json", "old contents");
  struct Case {
    std::vector<std::string> args;
    std::string message;  // a prefix
  } cases[] = {
      {{"normalize", P("missing.csv")}, "读取输入文件 "},
      {{"normalize", Write("ragged.csv", "a,b\n1\n")}, "CSV 第 2 行有 1 列，表头有 2 列"},
      {{"normalize", Write("bad.json", "[{\"a\": }]")}, "解析 JSON 第 1 项失败: "},
      {{"calculate", Write("c.csv", "a,b\n1,0\n"), "--operator", "divide", "--left-field", "a", "--right-field", "b",
        "--output-field", "q", "--zero-divisor", "error"},
       "第 1 行字段 \"b\" 为 0，无法执行除法"},
      {{"calculate", Write("n.csv", "a,b\nx,1\n"), "--operator", "add", "--left-field", "a", "--right-field", "b",
        "--output-field", "q"},
       "第 1 行字段 \"a\": 值 \"x\" 不是数值"},
      {{"calculate", Write("u.csv", "a,b\n1,1\n"), "--operator", "add", "--left-field", "zz", "--right-field", "b",
        "--output-field", "q"},
       "左操作数字段 \"zz\" 不存在"},
      {{"align", "--left", Write("l.csv", "id\n1\n"), "--right", Write("r.csv", "id\n1\n1\n"), "--key", "id"},
       "右侧输入的对齐键在第 2 行重复"},
      {{"topn", Write("t.csv", "v\n1\n"), "--value-field", "w"}, "排序字段 \"w\" 不存在"},
  };
  // The cases share one target. Each error must leave its old contents in place, so a case that
  // damaged the file would show up at once.
  for (auto& c : cases) {
    c.args.push_back("-o");
    c.args.push_back(target);
    Outcome r = Exec(c.args);
    ASSERT_TRUE(r.error) << c.args[0];
    EXPECT_THAT(r.error.Message(), StartsWith(c.message));
    EXPECT_EQ(r.out, "");
    // The exact comparison also proves that no usage text follows the error line.
    EXPECT_EQ(r.err, "Error: " + r.error.Message() + "\n");
    EXPECT_EQ(*support::ReadFile(target), "old contents");
  }
  for (const auto& name : Entries()) EXPECT_THAT(name, ::testing::Not(HasSubstr(".tmp-")));
}

TEST_F(AnalyzeCmd, ReplaceFailureCleansUp) {
  // A directory in the way of the target: the rename fails once the
  // document is written.
  std::string target = Write("keep.json", "old");
  // A file cannot be renamed over a directory, so the writing itself succeeds and the last step
  // fails.
  fs::create_directories(dir_ / "busy");
  support::Error err = writeAnalysisFile(P("busy"), [](const analysis::ChunkSink& sink) { return sink("new"); });
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), StartsWith("替换输出文件失败: "));
  for (const auto& name : Entries()) EXPECT_THAT(name, ::testing::Not(HasSubstr(".tmp-")));

  // A failing producer: its error, and nothing left behind.
  err = writeAnalysisFile(target, [](const analysis::ChunkSink& sink) {
    // The first chunk is accepted before the producer gives up, so there is partial output to
    // throw away. The producer's own error must come back without a prefix.
    if (support::Error e = sink("half")) return e;
    return support::NewError("encoder broke");
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "encoder broke");
  EXPECT_EQ(*support::ReadFile(target), "old");
  for (const auto& name : Entries()) EXPECT_THAT(name, ::testing::Not(HasSubstr(".tmp-")));

  // Through the command: a directory in the way of the target.
  fs::create_directories(dir_ / "taken");
  // The command puts the target's path in front of the writer's message, so both parts appear in
  // the error.
  Outcome r = Exec({"normalize", Write("in.csv", "a\n1\n"), "-o", P("taken")});
  ASSERT_TRUE(r.error);
  EXPECT_THAT(r.error.Message(), StartsWith("写入输出文件 \"" + P("taken") + "\" 失败: 替换输出文件失败: "));
  for (const auto& name : Entries()) EXPECT_THAT(name, ::testing::Not(HasSubstr(".tmp-")));
}

// A child process is used because the signal must really end the process that is writing; the
// parent then inspects the directory.
TEST_F(AnalyzeCmd, AnInterruptWhileTheFileIsWrittenLeavesNoTemporaryFile) {
  std::string target = Write("keep.json", "old");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sig));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The signal arrives while the document is half written.
      (void)writeAnalysisFile(target, [&](const analysis::ChunkSink& sink) {
        // Exit code 2 means that the first chunk could not be written, and 3 that the signal did
        // not end the child. _exit skips destructors, so the child never removes the directory it
        // shares with the parent.
        if (sink("{\"partial\":")) ::_exit(2);
        ::kill(::getpid(), sig);
        return sink("1}");
      });
      ::_exit(3);
    }
    int status = 0;
    // waitpid can itself be interrupted by a signal; that is no result, so it is called again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child must die from the signal itself and not through an ordinary exit, so that whoever
    // started it can see the interruption.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    // The half-written file must be gone and the old target still in place.
    EXPECT_EQ(Entries(), std::vector<std::string>{"keep.json"});
    EXPECT_EQ(*support::ReadFile(target), "old");
  }
}

TEST_F(AnalyzeCmd, AlignFlags) {
  std::string l = Write("l.csv", "id,name,v\n1,a,NA\n2,b,x\n");
  std::string r = Write("r.json", R"([{"id":"1","name":"a","v":"NA"},{"id":"3","name":"c","v":"y"}])");
  // With both keys the left side has (1,a) and (2,b), the right side (1,a) and (3,c). A full join
  // keeps the union, hence three rows. A comma list and a repeated flag must give the same bytes.
  Outcome once = Exec({"align", "--left", l, "--right", r, "--key", "id,name", "--null-value", "NA"});
  ASSERT_FALSE(once.error) << once.error.Message();
  Outcome twice = Exec({"align", "--left", l, "--right", r, "--key", "id", "--key", "name", "--null-value", "NA"});
  ASSERT_FALSE(twice.error) << twice.error.Message();
  EXPECT_EQ(once.out, twice.out);
  EXPECT_EQ(once.doc["columns"], support::Json({"id", "name", "left.v", "right.v"}));
  EXPECT_EQ(once.doc["rowCount"], 3);
  // NA is null on both sides.
  EXPECT_EQ(once.doc["rows"][0],
            support::Json({{"id", "1"}, {"name", "a"}, {"left.v", nullptr}, {"right.v", nullptr}}));
  EXPECT_EQ(
      once.doc["metadata"],
      support::Json({{"keys", {"id", "name"}}, {"join", "full"}, {"leftPrefix", "left"}, {"rightPrefix", "right"}}));

  // With id as the sole key, name becomes an ordinary column and appears once per side under its
  // prefix. Only id 1 is on both sides, so one row is left. The join value is matched without case
  // or blanks, yet the metadata repeats it as typed.
  Outcome inner = Exec({"align", "--left", l, "--right", r, "--key", "id", "--join", " INNER ", "--left-prefix", "L",
                        "--right-prefix", "R"});
  ASSERT_FALSE(inner.error) << inner.error.Message();
  EXPECT_EQ(inner.doc["rowCount"], 1);
  EXPECT_EQ(inner.doc["metadata"]["join"], " INNER ");
  EXPECT_EQ(inner.doc["columns"], support::Json({"id", "L.name", "L.v", "R.name", "R.v"}));
  // Row members are written in byte order of their names.
  EXPECT_LT(inner.out.find("\"L.v\""), inner.out.find("\"R.name\""));
  // Capitals sort before small letters in byte order, so the prefixed members come before id in a
  // row although id is the first column.
  EXPECT_LT(inner.out.find("\"R.v\""), inner.out.find("\"id\": \"1\""));

  Outcome empty = Exec({"align", "--left", l, "--right", r, "--key", ""});
  ASSERT_TRUE(empty.error);
  EXPECT_EQ(empty.error.Message(), "对齐键不能为空");
  // The right input has its own format flag.
  std::string rcsv = Write("r.txt", "id,w\n2,z\n");
  // The .txt name does not say that the content is CSV, so the flag has to. Id 2 is the one shared
  // key, which makes its w value "z" the first row.
  Outcome fmt =
      Exec({"align", "--left", l, "--right", rcsv, "--key", "id", "--right-input-format", "csv", "--join", "inner"});
  ASSERT_FALSE(fmt.error) << fmt.error.Message();
  EXPECT_EQ(fmt.doc["rows"][0]["right.w"], "z");
  // Leaving out --right is an error.
  EXPECT_TRUE(Exec({"align", "--left", l, "--key", "id"}).error);
}

TEST_F(AnalyzeCmd, CalculateFlags) {
  std::string in = Write("c.csv", "a,b\n7,2\n,1\n");
  // The rows give 7 + 2 = 9 and, with the empty cell counted as zero, 0 + 1 = 1. Operator and
  // policy are accepted in capitals.
  Outcome r = Exec({"calculate", in, "--operator", "ADD", "--left-field", "a", "--right-field", "b", "--output-field",
                    "sum", "--null-policy", "ZERO"});
  ASSERT_FALSE(r.error) << r.error.Message();
  // The newline in the pattern makes sure that the number ends there: 9 and not 9.0 or 90.
  EXPECT_NE(r.out.find("\"sum\": 9\n"), std::string::npos);
  EXPECT_NE(r.out.find("\"sum\": 1\n"), std::string::npos);
  // Metadata keeps the values as they were typed and shows the default zeroDivisor although the
  // flag was not given.
  EXPECT_EQ(r.doc["metadata"], support::Json({{"operator", "ADD"},
                                              {"leftField", "a"},
                                              {"rightField", "b"},
                                              {"outputField", "sum"},
                                              {"zeroDivisor", "null"},
                                              {"nullPolicy", "ZERO"}}));
  // The operator is not trimmed, unlike the --join value of align; the message quotes it with its
  // blank.
  Outcome blank =
      Exec({"calculate", in, "--operator", " add", "--left-field", "a", "--right-field", "b", "--output-field", "sum"});
  ASSERT_TRUE(blank.error);
  EXPECT_EQ(blank.error.Message(), "不支持的计算操作 \" add\"，可选: add, subtract, multiply, divide");
  EXPECT_TRUE(Exec({"calculate", in, "--operator", "add", "--left-field", "a", "--right-field", "b"}).error);
}

TEST_F(AnalyzeCmd, TopNFlags) {
  std::string in = Write("t.csv", "g,v\nx,1\ny,5\nx,3\n");
  // The share is taken from all rows, not just the two kept: 5 / (1 + 5 + 3) = 0.5555555555555556.
  // Values from the input stay strings, while the added rank is a number.
  Outcome whole = Exec({"topn", in, "--value-field", "v", "--limit", "2", "--share-field", "share"});
  ASSERT_FALSE(whole.error) << whole.error.Message();
  EXPECT_TRUE(whole.doc["metadata"]["groupBy"].is_null());
  EXPECT_EQ(whole.doc["metadata"]["limit"], 2);
  EXPECT_EQ(whole.doc["rowCount"], 2);
  EXPECT_EQ(whole.doc["rows"][0]["v"], "5");
  EXPECT_EQ(whole.doc["rows"][0]["rank"], 1);
  EXPECT_NE(whole.out.find("\"share\": 0.5555555555555556"), std::string::npos);

  // An empty --group-by is not the same as a missing one: the metadata shows an empty list here
  // and null above. The default limit is large enough to keep all three rows.
  Outcome emptyList = Exec({"topn", in, "--value-field", "v", "--group-by", ""});
  ASSERT_FALSE(emptyList.error) << emptyList.error.Message();
  EXPECT_EQ(emptyList.doc["metadata"]["groupBy"], support::Json::array());
  EXPECT_EQ(emptyList.doc["rowCount"], 3);

  // The limit applies to each group: ascending order keeps 1 for x and 5 for y, so a limit of one
  // still gives two rows.
  Outcome grouped = Exec({"topn", in, "--value-field", "v", "--group-by", "g", "--order", "ASC", "--limit", "1"});
  ASSERT_FALSE(grouped.error) << grouped.error.Message();
  EXPECT_EQ(grouped.doc["rowCount"], 2);
  EXPECT_EQ(grouped.doc["rows"][0]["v"], "1");
  EXPECT_EQ(grouped.doc["rows"][1]["g"], "y");
  EXPECT_EQ(grouped.doc["metadata"]["order"], "ASC");
  EXPECT_EQ(grouped.doc["metadata"]["groupBy"], support::Json({"g"}));

  Outcome zero = Exec({"topn", in, "--value-field", "v", "--limit", "0"});
  ASSERT_TRUE(zero.error);
  EXPECT_EQ(zero.error.Message(), "limit 必须大于 0");
}

}  // namespace
}  // namespace tessvar::commands::analyze
