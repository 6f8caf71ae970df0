#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>

#include "analysis/loaders.h"
#include "analysis/table.h"
#include "helpers.h"

namespace tessvar::analysis {
namespace {

using ::testing::ElementsAre;
using testing::Grid;
using ::testing::HasSubstr;
using testing::Rows;
using ::testing::StartsWith;
using testing::TempDir;

class LoadTest : public ::testing::Test {
 protected:
  Table Load(const std::string& name, const std::string& content, const std::string& format = "auto",
             const std::optional<std::vector<std::string>>& nulls = std::nullopt) {
    auto r = LoadFile(dir_.Write(name, content), format, nulls);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? std::move(r).value() : Table();
  }
  std::string Fail(const std::string& name, const std::string& content, const std::string& format = "auto") {
    auto r = LoadFile(dir_.Write(name, content), format, std::nullopt);
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : r.error().Message();
  }
  TempDir dir_;
};

TEST_F(LoadTest, EmptyInputsByFormat) {
  Table csv = Load("x.csv", "");
  EXPECT_TRUE(csv.Columns().empty());
  EXPECT_EQ(csv.RowCount(), 0u);
  Table plain = Load("noext", "");
  EXPECT_TRUE(plain.Columns().empty());
  EXPECT_EQ(plain.RowCount(), 0u);
  EXPECT_THAT(Fail("x.json", ""), StartsWith("解析 JSON 失败: "));
  EXPECT_THAT(Fail("y.json", " \n\t "), StartsWith("解析 JSON 失败: "));
}

TEST_F(LoadTest, FormatDetection) {
  // The extension wins over the content, in any case.
  Table upper = Load("X.CSV", "{x}\n");
  EXPECT_THAT(upper.Columns(), ElementsAre("{x}"));
  Table txt = Load("data.txt", "  \n [{\"a\":\"1\"}]");
  EXPECT_THAT(txt.Columns(), ElementsAre("a"));
  Table bom = Load("noext", "\xEF\xBB\xBF{\"k\":true}");
  EXPECT_THAT(bom.Columns(), ElementsAre("k"));
  EXPECT_EQ(Rows(bom), (Grid{{"b:true"}}));
  // Detection looks at no more than 4096 bytes after the byte-order mark.
  Table blanks = Load("blank.dat", "\xEF\xBB\xBF" + std::string(4096, ' ') + "[1]");
  EXPECT_THAT(blanks.Columns(), ElementsAre("[1]"));
  Table nearly = Load("near.dat", std::string(4095, '\n') + "[{\"z\":null}]");
  EXPECT_THAT(nearly.Columns(), ElementsAre("z"));
  // A "." inside a directory name is not an extension.
  std::filesystem::create_directories(dir_.path() / "d.json");
  auto r = LoadFile(dir_.Write("d.json/plain", "a\n1\n"), "", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_THAT(r->Columns(), ElementsAre("a"));
  // An explicit format overrides the extension, trimmed and in any case.
  Table forced = Load("f.csv", "[{\"v\":2}]", " JSON ");
  EXPECT_EQ(Rows(forced), (Grid{{"n:2"}}));
}

TEST_F(LoadTest, OpenAndFormatErrors) {
  auto missing = LoadFile(dir_.Path("nope.csv"), "auto", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Message(), StartsWith("读取输入文件 \"" + dir_.Path("nope.csv") + "\" 失败: "));
  auto directory = LoadFile(dir_.path().string(), "csv", std::nullopt);
  ASSERT_FALSE(directory.ok());
  EXPECT_THAT(directory.error().Message(), StartsWith("读取输入文件 "));
  EXPECT_EQ(Fail("a.csv", "a\n1\n", " Xml"), "不支持的输入格式 \" Xml\"，可选: auto, csv, json");
}

TEST_F(LoadTest, CsvHeaderRules) {
  Table only = Load("h.csv", " id , name\n");
  EXPECT_THAT(only.Columns(), ElementsAre("id", "name"));
  EXPECT_EQ(only.RowCount(), 0u);
  EXPECT_EQ(Fail("e.csv", "a, ,c\n1,2,3\n"), "第 2 个表头为空");
  EXPECT_EQ(Fail("d.csv", "a, a\n"), "表头 \"a\" 重复");
  // Case counts in the duplicate check.
  EXPECT_THAT(Load("c.csv", "a,A\n").Columns(), ElementsAre("a", "A"));
  // A byte-order mark is not part of the first name.
  EXPECT_THAT(Load("b.csv", "\xEF\xBB\xBFid,v\n").Columns(), ElementsAre("id", "v"));
}

TEST_F(LoadTest, CsvWidthIsStrict) {
  EXPECT_EQ(Fail("r.csv", "a,b,c\n1,2\n"), "CSV 第 2 行有 2 列，表头有 3 列");
  // Records are counted, not lines: empty lines and line breaks inside
  // quoted fields do not count.
  EXPECT_EQ(Fail("m.csv", "a,b\n\n\"x\ny\",1\n\n1,2,3\n"), "CSV 第 3 行有 3 列，表头有 2 列");
}

TEST_F(LoadTest, CsvQuotingAndLineBreaks) {
  Table t = Load("q.csv",
                 "a,b,c\r\n"
                 "\"x,1\",\"say \"\"hi\"\"\",\"line1\r\nline2\"\r\n"
                 "\r\n"
                 "\n"
                 " lead,tail\r,\"\"\r\n"
                 "last,,\"end\"");
  EXPECT_EQ(Rows(t), (Grid{{"s:x,1", "s:say \"hi\"", "s:line1\nline2"},
                           {"s: lead", "s:tail\r", "null"},
                           {"s:last", "null", "s:end"}}));
  // A carriage return right before the end of input is dropped.
  Table cr = Load("cr.csv", "a\nv\r");
  EXPECT_EQ(Rows(cr), (Grid{{"s:v"}}));
}

TEST_F(LoadTest, CsvSyntaxErrors) {
  EXPECT_THAT(Fail("bare.csv", "a,b\n1,x\"y\n"), StartsWith("解析 CSV 第 2 行失败: "));
  EXPECT_THAT(Fail("stray.csv", "a,b\n\"1\"x,2\n"), StartsWith("解析 CSV 第 2 行失败: "));
  EXPECT_THAT(Fail("open.csv", "a,b\n1,2\n\"never closed,3\n"), StartsWith("解析 CSV 第 3 行失败: "));
  EXPECT_THAT(Fail("head.csv", "a,\"b\n"), StartsWith("解析 CSV 失败: "));
}

TEST_F(LoadTest, NullTexts) {
  Table t = Load("n.csv", "a,b,c,d,e,f\n,   ,NULL, none ,<NIL>, x \n");
  EXPECT_EQ(Rows(t), (Grid{{"null", "null", "null", "null", "null", "s: x "}}));
  // A given list replaces the defaults, the empty text included.
  Table na = Load("na.csv", "a,b,c\n,na, NA \n", "auto", std::vector<std::string>{"NA"});
  EXPECT_EQ(Rows(na), (Grid{{"s:", "null", "null"}}));
  // An empty list means no text is null.
  Table none = Load("none.csv", "a\nnull\n", "auto", std::vector<std::string>{});
  EXPECT_EQ(Rows(none), (Grid{{"s:null"}}));
  // Unicode blanks are trimmed and Unicode case is folded.
  Table wide = Load("u.csv", "a,b\n\xE3\x80\x80null\xE3\x80\x80,\xC3\x89T\xC3\x89\n", "auto",
                    std::vector<std::string>{"null", "été"});
  EXPECT_EQ(Rows(wide), (Grid{{"null", "null"}}));
}

TEST_F(LoadTest, CsvReadWholeInPartsLikeInOrder) {
  // A CSV file read whole is parsed in parts on several threads straight
  // into the table, unquoted fields pointing into the file's bytes: rows,
  // cells and errors must be those of the reader going through the file in
  // order, whatever the parts' size (parts of one row put every record on
  // a boundary) and the threads.
  const std::string atLimit(Value::kMaxInPlace, 'p'), aboveLimit(Value::kMaxInPlace + 1, 'q');
  std::string many = "k,v\n";
  for (int i = 0; i < 300; ++i) many += std::to_string(i) + (i % 3 ? ",x" + std::to_string(i) : ",\"y,\"\"\"") + "\n";
  const std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> cases = {
      {"", std::nullopt},
      {"a,b\n", std::nullopt},
      {"\n\n", std::nullopt},
      {"a,b\n1,2", std::nullopt},
      {"a,b\r\n1,2\r\n\r\n3,4\r\n", std::nullopt},
      {"\xEF\xBB\xBF"
       "a,b\n1,2\n",
       std::nullopt},
      {"a,b,c\n\"q\",\"say \"\"hi\"\"\",\"l1\r\nl2\"\n\"\",x,\"a,b\"\n", std::nullopt},
      {"a,b,c,d\n,null, NONE ,<nil>\nnull,,x,  \n", std::nullopt},
      {"a,b,c\n,NA, na \n", std::vector<std::string>{"NA"}},
      {"a\nnull\n\n", std::vector<std::string>{}},
      {"a,b\n" + atLimit + "," + aboveLimit + "\n\"" + aboveLimit + "\",e\n", std::nullopt},
      {"a\nv\r", std::nullopt},
      {"a,b\n1,2\n3\n", std::nullopt},
      {"a,b\n1,2\n3,x\"y\n", std::nullopt},
      {"a,b\n1,2\n\"open,3\n", std::nullopt},
      {"a,a\n1,2\n", std::nullopt},
      {many, std::nullopt},
      {many + "1,2,3\n", std::nullopt},
  };
  auto open = [&](const std::string& path) {
    auto in = std::make_unique<Input>(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
    // A byte-order mark is dropped before the reader starts, as LoadFile does.
    EXPECT_FALSE(in->Want(3));
    if (in->end >= 3 && std::string_view(in->data(), 3) == "\xEF\xBB\xBF") in->pos = 3;
    return in;
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    const auto& [content, nullValues] = cases[c];
    const std::string path = dir_.Write("whole.csv", content);
    const NullSet nulls(nullValues);
    auto inOrder = open(path);
    auto want = LoadCSV(*inOrder, nulls);
    for (size_t threads : {1, 2, 3, 8}) {
      for (size_t partRows : {1, 2, 7, 0}) {
        auto got = LoadCSVWhole(open(path), nulls, threads, partRows);
        ASSERT_EQ(got.ok(), want.ok()) << c << " on " << threads << " in parts of " << partRows;
        if (!want.ok()) {
          EXPECT_EQ(got.error().Message(), want.error().Message()) << c;
          continue;
        }
        EXPECT_EQ(got->Columns(), want->Columns()) << c;
        EXPECT_EQ(Rows(*got), Rows(*want)) << c << " on " << threads << " in parts of " << partRows;
      }
    }
    // LoadFile takes the same road, the byte-order mark dropped first.
    auto file = LoadFile(path, "csv", nullValues);
    ASSERT_EQ(file.ok(), want.ok()) << c;
    if (want.ok()) {
      EXPECT_EQ(Rows(*file), Rows(*want)) << c;
    } else {
      EXPECT_EQ(file.error().Message(), want.error().Message()) << c;
    }
  }
}

TEST_F(LoadTest, PartsHoldAPieceOfRowsWhateverTheThreads) {
  // Parts are cut every piece of rows (about 64K cells) or as asked, on one
  // thread or several: no part may hold more, so that a part's cells stay
  // in the cache while they are parsed and written.
  std::string csv = "a,b,c\n";
  while (csv.size() < (size_t{3} << 20)) csv += std::to_string(csv.size()) + ",x,y\n";
  const std::string path = dir_.Write("parts.csv", csv);
  const size_t piece = (size_t{1} << 16) / 3;
  for (size_t threads : {1, 2, 3, 8}) {
    for (size_t partRows : {size_t{0}, size_t{1000}}) {
      Input in(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
      ASSERT_FALSE(in.ReadAll());
      std::vector<std::string> columns;
      size_t rows = 0;
      std::vector<CSVPart> parts;
      ASSERT_FALSE(CountCSV(in, columns, rows, &parts, threads, partRows));
      const size_t most = partRows ? partRows : piece;
      ASSERT_GE(parts.size(), rows / most);
      for (size_t i = 0; i < parts.size(); ++i) {
        const size_t end = i + 1 < parts.size() ? parts[i + 1].firstRow : rows;
        EXPECT_LE(end - parts[i].firstRow, most) << "part " << i << " on " << threads;
      }
    }
  }
}

TEST_F(LoadTest, JsonColumnsInOrderOfFirstAppearance) {
  Table t = Load("a.json", R"([{"b": 1, "a": 2}, {"c": 3, "a": 4}])");
  EXPECT_THAT(t.Columns(), ElementsAre("a", "b", "c"));
  EXPECT_EQ(Rows(t), (Grid{{"n:2", "n:1", "null"}, {"n:4", "null", "n:3"}}));
  // Rows that come before a new column get null for it.
  Table grow = Load("g.json", R"([{"a":1},{"b":"x"},{},{"c":true,"a":3}])");
  EXPECT_THAT(grow.Columns(), ElementsAre("a", "b", "c"));
  EXPECT_EQ(
      Rows(grow),
      (Grid{{"n:1", "null", "null"}, {"null", "s:x", "null"}, {"null", "null", "null"}, {"n:3", "null", "b:true"}}));
  Table empty = Load("e.json", "[]");
  EXPECT_TRUE(empty.Columns().empty());
  EXPECT_EQ(empty.RowCount(), 0u);
}

TEST_F(LoadTest, JsonObjectRules) {
  Table both = Load("o1.json", R"({"x": 1, "data": [{"a": 1}], "rows": [{"b": 2}]})");
  EXPECT_THAT(both.Columns(), ElementsAre("b"));
  Table notArray = Load("o2.json", R"({"rows": 5, "data": [{"a": 1}]})");
  EXPECT_THAT(notArray.Columns(), ElementsAre("a"));
  Table later = Load("o3.json", R"({"rows": [{"a": 1}], "rows": [{"z": 1}, {"z": 2}]})");
  EXPECT_THAT(later.Columns(), ElementsAre("z"));
  EXPECT_EQ(later.RowCount(), 2u);
  Table single = Load("o4.json", R"({"x": {"y": 1}, "z": [1, {"w": 2, "v": "None"}], "e": {}})");
  EXPECT_THAT(single.Columns(), ElementsAre("x.y", "z"));
  // Texts inside lists are not null texts; maps inside lists are kept sorted.
  EXPECT_EQ(Rows(single), (Grid{{"n:1", "l:[1,{\"v\":\"None\",\"w\":2}]"}}));
  Table bare = Load("o5.json", "{}");
  EXPECT_TRUE(bare.Columns().empty());
  EXPECT_EQ(bare.RowCount(), 1u);
  Table repeated = Load("o6.json", R"({"k": 1, "k": "two"})");
  EXPECT_EQ(Rows(repeated), (Grid{{"s:two"}}));
  Table repeatedInArray = Load("o7.json", R"([{"k": 1, "j": 0, "k": 2}, {"k": 3, "j": 1, "k": 4}])");
  EXPECT_EQ(Rows(repeatedInArray), (Grid{{"n:0", "n:2"}, {"n:1", "n:4"}}));
}

TEST_F(LoadTest, JsonValuesKeepTheirKinds) {
  Table t =
      Load("v.json", R"([{"n": 1.50, "s": "1.50", "t": true, "z": null, "e": " NULL ", "u": "\u00e9\ud83d\ude00\n\"",)"
                     R"( "deep": {"a": {"b": "none", "c": -0.0e+5}}}])");
  EXPECT_THAT(t.Columns(), ElementsAre("deep.a.b", "deep.a.c", "e", "n", "s", "t", "u", "z"));
  EXPECT_EQ(
      Rows(t),
      (Grid{{"null", "n:-0.0e+5", "null", "n:1.50", "s:1.50", "b:true", "s:\xC3\xA9\xF0\x9F\x98\x80\n\"", "null"}}));
  // Invalid UTF-8 inside a text and a lone surrogate become U+FFFD.
  Table bad = Load("b.json", "[{\"a\":\"x\xFFy\",\"b\":\"\\ud800z\"}]");
  EXPECT_EQ(Rows(bad), (Grid{{"s:x\xEF\xBF\xBDy", "s:\xEF\xBF\xBDz"}}));
}

TEST_F(LoadTest, JsonErrors) {
  EXPECT_EQ(Fail("c.json", R"({"a.b": 1, "a": {"b": 2}})"), "JSON 第 1 项: 扁平化字段 \"a.b\" 冲突");
  EXPECT_EQ(Fail("c2.json", R"([{"x":1},{"a.b": 1, "a": {"b": 2}}])"), "JSON 第 2 项: 扁平化字段 \"a.b\" 冲突");
  EXPECT_EQ(Fail("one.json", "[1]"), "JSON 第 1 项必须是对象");
  EXPECT_EQ(Fail("two.json", R"([{}, [2]])"), "JSON 第 2 项必须是对象");
  EXPECT_EQ(Fail("five.json", "5"), "JSON 顶层必须是对象、对象数组，或包含 rows/data 数组的对象");
  EXPECT_EQ(Fail("str.json", "\"x\""), "JSON 顶层必须是对象、对象数组，或包含 rows/data 数组的对象");
  EXPECT_EQ(Fail("twice.json", "[{}]\n[{}]"), "JSON 只能包含一个顶层值");
  EXPECT_THAT(Fail("tail.json", "[{}] x"), StartsWith("解析 JSON 尾部失败: "));
  EXPECT_THAT(Fail("tail2.json", "[{}] [{"), StartsWith("解析 JSON 尾部失败: "));
  EXPECT_THAT(Fail("elem.json", R"([{"a": 1}, {"a": tru}])"), StartsWith("解析 JSON 第 2 项失败: "));
  EXPECT_THAT(Fail("elem2.json", R"([{"a": 1} {"a": 2}])"), StartsWith("解析 JSON 第 2 项失败: "));
  EXPECT_THAT(Fail("comma.json", R"([{"a": 1},])"), StartsWith("解析 JSON 第 2 项失败: "));
  EXPECT_THAT(Fail("end.json", R"([{"a": 1})"), StartsWith("解析 JSON 数组结尾失败: "));
  EXPECT_THAT(Fail("num.json", R"([{"a": 01}])"), StartsWith("解析 JSON 第 1 项失败: "));
  EXPECT_THAT(Fail("ctl.json", "[{\"a\": \"x\ny\"}]"), StartsWith("解析 JSON 第 1 项失败: "));
  EXPECT_THAT(Fail("open.json", "[{\"a\": \"x"), StartsWith("解析 JSON 第 1 项失败: "));
  EXPECT_THAT(Fail("first.json", "x"), StartsWith("解析 JSON 失败: "));
  EXPECT_THAT(Fail("field.json", R"({"a": [1,, 2]})"), StartsWith("解析 JSON 字段 \"a\" 失败: "));
  EXPECT_THAT(Fail("key.json", R"({"a": 1, x})"), StartsWith("解析 JSON 对象字段失败: "));
  EXPECT_EQ(Fail("key2.json", R"({1: 2})"), "JSON 对象字段名必须是字符串");
  EXPECT_THAT(Fail("oend.json", R"({"a": 1)"), StartsWith("解析 JSON 对象结尾失败: "));
  // Errors inside a "rows" array pass up unchanged.
  EXPECT_EQ(Fail("rows.json", R"({"rows": [{"a": 1}, 3]})"), "JSON 第 2 项必须是对象");
}

TEST_F(LoadTest, DeepNestingIsRefusedNotACrash) {
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  EXPECT_THAT(Fail("deep_objects.json", "[" + objects), HasSubstr("JSON 嵌套层数超过 1000 层"));
  std::string lists = "[{\"a\":" + std::string(200000, '[');
  EXPECT_THAT(Fail("deep_lists.json", lists), HasSubstr("JSON 嵌套层数超过 1000 层"));
  // Ordinary nesting still loads.
  Table t = Load("nested.json", R"([{"a":{"b":{"c":[[1,[2]]]}}}])");
  EXPECT_EQ(t.Columns(), std::vector<std::string>{"a.b.c"});
}

TEST_F(LoadTest, ValuesCrossingReadBuffers) {
  // Enough rows to pass several read buffers, with a long text and a long
  // quoted field straddling them.
  std::string json = "[";
  std::string csv = "id,text\n";
  const int n = 60000;
  for (int i = 0; i < n; ++i) {
    if (i) json += ",";
    json += "{\"id\":" + std::to_string(i) + ",\"text\":\"row \\u0041 " + std::to_string(i) + "\"}";
    csv += std::to_string(i) + ",\"q \"\"" + std::to_string(i) + "\"\"\"\r\n";
  }
  std::string longText(3 << 20, 'x');
  json += ",{\"id\":-1,\"text\":\"" + longText + "\"}]";
  csv += "-1,\"" + longText + "\n" + "\"\n";
  Table j = Load("big.json", json);
  ASSERT_EQ(j.RowCount(), static_cast<size_t>(n + 1));
  EXPECT_EQ(testing::Show(j.At(54321, 1)), "s:row A 54321");
  EXPECT_EQ(j.At(n, 1).text().size(), longText.size());
  Table c = Load("big.csv", csv);
  ASSERT_EQ(c.RowCount(), static_cast<size_t>(n + 1));
  EXPECT_EQ(testing::Show(c.At(43210, 1)), "s:q \"43210\"");
  EXPECT_EQ(c.At(n, 1).text(), longText + "\n");
}

TEST_F(LoadTest, PiecesHoldTheRowsOfTheWholeFile) {
  // A CSV file read in pieces reuses one piece's memory: the rows seen piece
  // by piece (copied out during each call) must be the rows LoadFile keeps,
  // numbered on from piece to piece, across read buffers and with a text too
  // large for the piece's ordinary blocks.
  std::string csv = "id,text,n\n";
  const int n = 70000;
  for (int i = 0; i < n; ++i) {
    csv += std::to_string(i) + (i % 5 ? ",t" + std::to_string(i) : ",\"q,\"\"" + std::to_string(i) + "\"\"\"");
    csv += i % 7 ? "," + std::to_string(i % 13) + "\n" : ",null\n";
    if (i == 40000) csv += "big," + std::string(3 << 20, 'x') + ",1\n";
  }
  const std::string path = dir_.Write("rows.csv", csv);
  for (const std::string& file :
       {path, dir_.Write("rows.json", R"([{"a": 1}, {"b": [2]}])"), dir_.Write("e.csv", "")}) {
    auto whole = LoadFile(file, "auto", std::nullopt);
    ASSERT_TRUE(whole.ok()) << whole.error().Message();
    Grid seen;
    size_t calls = 0;
    std::vector<std::string> columns;
    support::Error err = LoadFileChunks(file, "auto", std::nullopt, [&](const Table& chunk, size_t first) {
      ++calls;
      EXPECT_EQ(first, seen.size());
      columns = chunk.Columns();
      Grid rows = Rows(chunk);
      seen.insert(seen.end(), rows.begin(), rows.end());
    });
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(columns, whole->Columns()) << file;
    EXPECT_EQ(seen, Rows(*whole)) << file;
    if (file == path) {
      EXPECT_GT(calls, 1u);
    } else {
      EXPECT_EQ(calls, 1u) << file;
    }
  }

  // A fault anywhere in the file is LoadFile's own error, even after pieces
  // were handed over.
  for (const std::string& bad : {csv + "1,2\n", csv + "1,\"x\n", csv + "1,2,3,4\n"}) {
    auto whole = LoadFile(dir_.Write("bad.csv", bad), "auto", std::nullopt);
    ASSERT_FALSE(whole.ok());
    support::Error err = LoadFileChunks(dir_.Path("bad.csv"), "auto", std::nullopt, [](const Table&, size_t) {});
    EXPECT_EQ(err.Message(), whole.error().Message());
  }
  const std::vector<std::pair<std::string, std::string>> refused = {{dir_.Path("none.csv"), ""}, {path, "xml"}};
  for (const auto& [file, format] : refused) {
    auto whole = LoadFile(file, format, std::nullopt);
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(LoadFileChunks(file, format, std::nullopt, [](const Table&, size_t) {}).Message(),
              whole.error().Message());
  }
}

TEST_F(LoadTest, LargeFileReadWholeOnThreads) {
  // A large file read whole is read in stretches on several threads after
  // what was buffered already: the buffer must hold the file's bytes in
  // order, from the position reached, whether the reading started at the
  // file's start or part-way in.
  std::string content;
  content.reserve(13 << 20);
  for (uint32_t i = 0; content.size() < (12u << 20) + 12345; ++i) content += std::to_string(i * 2654435761u) + ",";
  const std::string path = dir_.Write("big.bin", content);
  for (size_t skip : {size_t{0}, size_t{10}, size_t{1} << 20}) {
    Input in(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
    ASSERT_FALSE(in.Want(skip + 1));
    in.pos = skip;
    ASSERT_FALSE(in.ReadAll());
    EXPECT_TRUE(in.eof());
    ASSERT_EQ(in.consumed(), skip);
    ASSERT_EQ(in.end - in.pos, content.size() - skip);
    EXPECT_TRUE(std::string_view(in.data() + in.pos, in.end - in.pos) == std::string_view(content).substr(skip))
        << "from " << skip;
  }
}

TEST_F(LoadTest, RecordsCountedOnThreadsLikeOnOne) {
  // A large CSV file read whole is counted on several threads, each from a
  // line start that may lie inside a quoted field: the rows, the columns and
  // every error must be the single thread's, and the parts must hold the
  // file's rows in order, numbered from their first row.
  std::string plain = " a ,b,c\n";
  std::string quoted = plain, crlf = "a,b,c\r\n";
  for (int i = 0; i < 100000; ++i) {
    const std::string n = std::to_string(i);
    plain += n + ",t" + n + "," + std::to_string(i % 13) + "\n";
    // Quoted fields whose lines look like records, doubled quotes after a
    // line break, and a field ending a line.
    quoted += i % 2 ? n + ",\"p\nq,r,s\nt\",u\n" : n + ",\"\n\"\"x\"\",y\n\",\"z\n\"\n";
    crlf += n + ",x,y\r\n" + (i % 100 == 0 ? "\r\n\n" : "");
  }
  const std::string cases[] = {plain,
                               quoted,
                               crlf,
                               plain.substr(0, plain.size() / 2) + "1,2\n" + plain.substr(8),
                               plain + "1,2\"3,4\n",
                               plain + "1,2,\"x\n",
                               plain + "\n\n"};
  auto count = [&](const std::string& path, size_t threads, std::vector<std::string>& columns, size_t& rows,
                   std::vector<CSVPart>& parts, std::unique_ptr<Input>& in) {
    in = std::make_unique<Input>(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
    EXPECT_FALSE(in->ReadAll());
    return CountCSV(*in, columns, rows, &parts, threads);
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    const std::string path = dir_.Write("count.csv", cases[c]);
    std::vector<std::string> wantColumns;
    size_t wantRows = 0;
    std::vector<CSVPart> wantParts;
    std::unique_ptr<Input> one;
    support::Error want = count(path, 1, wantColumns, wantRows, wantParts, one);
    auto whole = LoadFile(path, "csv", std::nullopt);
    ASSERT_EQ(whole.ok(), !want) << c;
    if (want) {
      EXPECT_EQ(want.Message(), whole.error().Message()) << c;
    }
    for (size_t threads : {2, 3, 8}) {
      std::vector<std::string> columns;
      size_t rows = 0;
      std::vector<CSVPart> parts;
      std::unique_ptr<Input> in;
      support::Error err = count(path, threads, columns, rows, parts, in);
      ASSERT_EQ(err.Message(), want.Message()) << c << " on " << threads;
      if (err) continue;
      EXPECT_EQ(columns, wantColumns);
      EXPECT_EQ(rows, wantRows);
      EXPECT_EQ(rows, whole->RowCount());
      if (c == 0) {
        EXPECT_GE(parts.size(), threads);
      }
      Grid seen;
      Table table;
      Store store;
      for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].firstRow, seen.size()) << c << " part " << i;
        Input part(*in, parts[i].offset, i + 1 < parts.size() ? parts[i + 1].offset : in->end);
        ASSERT_FALSE(ReadCSVPart(part, columns, NullSet(std::nullopt), table, store, [&](const Table& chunk, size_t) {
          Grid got = Rows(chunk);
          seen.insert(seen.end(), got.begin(), got.end());
        }));
      }
      EXPECT_EQ(seen, Rows(*whole)) << c << " on " << threads;
    }
  }
}

TEST_F(LoadTest, RangesScannedAndRecordsReadAgainLikeTheLoad) {
  // Scanning a file's records in ranges must see the loaded table's cells in
  // the chosen columns (and no others), and each record read again from its
  // offset its whole row; a range that does not end at a record's end, or
  // holds a fault, is refused.
  const std::string body = "\"a,1\",x,\"l\nb\"\r\nnull,,\"q\"\"\"\n\nplain,7,z";
  struct Case {
    std::string content;
    bool sound;
  } cases[] = {{"k,v,w\n" + body, true},
               {"\xEF\xBB\xBFk,v,w\n" + body + "\n", true},
               {"k,v,w\n", true},
               {"k,v,w\n" + body + "\n1,2\n", false},
               {"k,v,w\n" + body + "\n1,\"2\n", false},
               {"k,v,w\na,b\"c,d\n", false}};
  for (const Case& c : cases) {
    const std::string file = dir_.Write("scan.csv", c.content);
    std::unique_ptr<Input> in = ReadCSVFileWhole(file, "auto");
    ASSERT_TRUE(in);
    std::vector<std::string> columns;
    ASSERT_TRUE(ReadCSVHeader(*in, columns));
    EXPECT_THAT(columns, ElementsAre("k", "v", "w"));
    const NullSet nulls(std::nullopt);
    Grid scanned, again;
    Store store;
    size_t rows = 0;
    Input view(*in, in->pos, in->end);
    const bool sound = ScanCSVRange(
        view, 3, std::string::npos, {0, 2}, nulls,
        [&](const Value* row, size_t offset) {
          scanned.push_back({testing::Show(row[0]), testing::Show(row[1]), testing::Show(row[2])});
          Value whole[3];
          EXPECT_TRUE(ReadCSVRecordAt(*in, offset, 3, nulls, store, whole));
          again.push_back({testing::Show(whole[0]), testing::Show(whole[1]), testing::Show(whole[2])});
          return true;
        },
        rows);
    EXPECT_EQ(sound, c.sound) << c.content;
    EXPECT_EQ(rows, scanned.size());
    if (!c.sound) continue;
    Grid loaded = Rows(Load("scan.csv", c.content)), chosen = loaded;
    for (auto& row : chosen) row[1] = "null";
    EXPECT_EQ(scanned, chosen) << c.content;
    EXPECT_EQ(again, loaded) << c.content;
  }
  // A range that stops inside a quoted field does not end at its stop.
  const std::string file = dir_.Write("cut.csv", "k,v,w\na,\"1\n2\",3\nb,4,5\n");
  std::unique_ptr<Input> in = ReadCSVFileWhole(file, "csv");
  std::vector<std::string> columns;
  ASSERT_TRUE(in && ReadCSVHeader(*in, columns));
  Input view(*in, in->pos, in->end);
  size_t rows = 0;
  const size_t stop = std::string(in->data(), in->end).find("2\",3");
  EXPECT_FALSE(ScanCSVRange(
      view, 3, stop, {0}, NullSet(std::nullopt), [](const Value*, size_t) { return true; }, rows));
  EXPECT_EQ(ReadCSVFileWhole(dir_.Write("j.json", "[]"), "auto"), nullptr);
  EXPECT_EQ(ReadCSVFileWhole(dir_.Path("absent.csv"), "auto"), nullptr);
}

}  // namespace
}  // namespace tessvar::analysis
