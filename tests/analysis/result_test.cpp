/*
 * Checks the JSON document made from a result: its exact bytes, its split into pieces handed to a
 * sink, and the errors that stop it. Tests build a table by hand or from a scratch file, wrap it
 * with NewResult and compare the encoded text. The later tests take the document of a table loaded
 * by LoadFile as the reference, and require the rows from ReadFileRows to encode to the same bytes
 * on different numbers of threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/result.h"
#include "helpers.h"

namespace tessvar::analysis {
namespace {

using testing::Make;
using testing::TempDir;

// A failed encoding is recorded without ending the test, and the empty string returned then also
// fails the caller's comparison with a document.
std::string Encode(const Result& r) {
  auto doc = EncodeResultString(r);
  EXPECT_TRUE(doc.ok()) << doc.error().Message();
  return doc.ok() ? *doc : std::string();
}

// The document encoded on `threads` threads, with the sizes of the pieces
// the sink received.
std::string EncodeOn(const Result& r, size_t threads, std::vector<size_t>* sizes = nullptr) {
  std::string doc;
  support::Error err = EncodeResult(
      r,
      [&](std::string_view p) {
        // The sink changes sizes and doc without a lock, so it relies on EncodeResult handing over
        // pieces one at a time and in document order, however many threads encode.
        if (sizes) sizes->push_back(p.size());
        doc.append(p);
        // A default Error means success and lets the encoding go on.
        return support::Error();
      },
      size_t{1} << 16, threads);
  EXPECT_FALSE(err) << err.Message();
  return doc;
}

TEST(Result, NewResultFields) {
  // The cells carry no tag, so Make stores them as plain texts. The row count is not passed in:
  // the 2 expected below comes from the table.
  Result r = NewResult("normalize", Make({"a"}, {{"x"}, {"y"}}), support::Json{{"input", "in.csv"}});
  EXPECT_EQ(r.SchemaVersion, "analysis/v1");
  EXPECT_EQ(r.Operation, "normalize");
  EXPECT_EQ(r.Columns, std::vector<std::string>{"a"});
  EXPECT_EQ(r.RowCount, 2u);
}

TEST(Result, DocumentIsByteExact) {
  TempDir dir;
  // The input covers what must survive loading and encoding: the number texts 1.50 and -0 stay as
  // written, the list stays one cell with its inner map sorted, and the empty object "e" yields no
  // column. The second row lacks "L" and "t", which come out as null.
  auto loaded = LoadFile(
      dir.Write("in.json", R"([{"id": "<a&b>", "n": 1.50, "L": [1, {"z": "\u2028", "a": []}, {}], "t": false},)"
                           R"( {"id": "tab\there\u0001", "n": -0, "e": {}}])"),
      "auto", std::nullopt);
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  Result r = NewResult("normalize", std::move(loaded).value(), support::Json{{"input", "in.json"}});
  EXPECT_EQ(Encode(r),
            "{\n"
            "  \"schemaVersion\": \"analysis/v1\",\n"
            "  \"operation\": \"normalize\",\n"
            "  \"columns\": [\n"
            "    \"L\",\n"
            "    \"id\",\n"
            "    \"n\",\n"
            "    \"t\"\n"
            "  ],\n"
            "  \"rowCount\": 2,\n"
            "  \"rows\": [\n"
            "    {\n"
            "      \"L\": [\n"
            "        1,\n"
            "        {\n"
            "          \"a\": [],\n"
            "          \"z\": \"\\u2028\"\n"
            "        },\n"
            "        {}\n"
            "      ],\n"
            "      \"id\": \"\\u003ca\\u0026b\\u003e\",\n"
            "      \"n\": 1.50,\n"
            "      \"t\": false\n"
            "    },\n"
            "    {\n"
            "      \"L\": null,\n"
            "      \"id\": \"tab\\there\\u0001\",\n"
            "      \"n\": -0,\n"
            "      \"t\": null\n"
            "    }\n"
            "  ],\n"
            "  \"metadata\": {\n"
            "    \"input\": \"in.json\"\n"
            "  }\n"
            "}\n");
}

TEST(Result, MembersInByteOrderAndComputedNumbers) {
  auto store = std::make_shared<Store>();
  // The columns are deliberately out of byte order. The "columns" array keeps the table's order,
  // while each row's members are sorted by bytes: "L.v", "R.v", "id", then "中", whose first byte
  // is above ASCII.
  Table t({"id", "R.v", "L.v", "中"});
  Value* row = t.AppendEmptyRow();
  row[0] = Value::Int(3);
  row[1] = store->Float(1.5e-7);
  // The floats sit around the points where the notation changes: 1e21 and 1.5e-7 are written with
  // an exponent, the latter without a padded zero, while 0.000001 and 123456789012 are written out
  // in full. Negative zero keeps its sign.
  row[2] = store->Float(1e21);
  row[3] = store->Float(-0.0);
  // From here row points at the second row. Its first cell is never set, so "id" must come out as
  // null.
  row = t.AppendEmptyRow();
  row[1] = store->Float(123456789012);
  row[2] = store->Float(0.000001);
  // A lone 0xFF byte is not valid UTF-8 and must come out as the escape for U+FFFD.
  row[3] = store->Text("\xFF");
  t.KeepStore(store);
  Result r = NewResult(
      "topn", std::move(t),
      support::Json{{"limit", 10}, {"groupBy", nullptr}, {"keys", {"a", "b"}}, {"empty", support::Json::array()}});
  EXPECT_EQ(Encode(r),
            "{\n"
            "  \"schemaVersion\": \"analysis/v1\",\n"
            "  \"operation\": \"topn\",\n"
            "  \"columns\": [\n"
            "    \"id\",\n"
            "    \"R.v\",\n"
            "    \"L.v\",\n"
            "    \"中\"\n"
            "  ],\n"
            "  \"rowCount\": 2,\n"
            "  \"rows\": [\n"
            "    {\n"
            "      \"L.v\": 1e+21,\n"
            "      \"R.v\": 1.5e-7,\n"
            "      \"id\": 3,\n"
            "      \"中\": -0\n"
            "    },\n"
            "    {\n"
            "      \"L.v\": 0.000001,\n"
            "      \"R.v\": 123456789012,\n"
            "      \"id\": null,\n"
            "      \"中\": \"\\ufffd\"\n"
            "    }\n"
            "  ],\n"
            "  \"metadata\": {\n"
            "    \"empty\": [],\n"
            "    \"groupBy\": null,\n"
            "    \"keys\": [\n"
            "      \"a\",\n"
            "      \"b\"\n"
            "    ],\n"
            "    \"limit\": 10\n"
            "  }\n"
            "}\n");
}

TEST(Result, EmptyShapes) {
  // An empty metadata object leaves the whole "metadata" member out, and an empty array stays on
  // one line.
  Result none = NewResult("align", Table(), support::Json::object());
  EXPECT_EQ(Encode(none),
            "{\n  \"schemaVersion\": \"analysis/v1\",\n  \"operation\": \"align\",\n  \"columns\": [],\n"
            "  \"rowCount\": 0,\n  \"rows\": []\n}\n");
  Table widthless;
  // A table without columns can still have rows; each is counted and written as {}.
  widthless.AppendEmptyRow();
  Result blank = NewResult("normalize", std::move(widthless), support::Json::object());
  EXPECT_EQ(Encode(blank),
            "{\n  \"schemaVersion\": \"analysis/v1\",\n  \"operation\": \"normalize\",\n  \"columns\": [],\n"
            "  \"rowCount\": 1,\n  \"rows\": [\n    {}\n  ]\n}\n");
}

TEST(Result, NonFiniteNumbersAreRefused) {
  auto store = std::make_shared<Store>();
  Table t({"v"});
  // JSON has no form for infinity, so the whole encoding must fail rather than write null or a
  // bare word.
  t.AppendEmptyRow()[0] = store->Float(std::numeric_limits<double>::infinity());
  t.KeepStore(store);
  Result r = NewResult("topn", std::move(t), support::Json::object());
  auto doc = EncodeResultString(r);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().Message(), "json: unsupported value: +Inf");
}

TEST(Result, ChunkedOutputMatchesWhole) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back({"v" + std::to_string(i), "null"});
  // Make only reads rows, so the same vector can be extended below for the second table while r
  // keeps the 3000 plain rows.
  Result r = NewResult("normalize", Make({"a", "b"}, rows), support::Json::object());
  std::string whole = Encode(r);
  std::string pieces;
  int calls = 0;
  ASSERT_FALSE(EncodeResult(
      r,
      [&](std::string_view p) {
        ++calls;
        pieces.append(p);
        return support::Error();
      },
      1000));
  EXPECT_EQ(pieces, whole);
  EXPECT_GT(calls, 10);
  // A cell larger than the whole buffer, between short ones and texts that
  // need escaping, comes out whole and in place.
  rows.insert(rows.begin() + 1500, {std::string(300000, 'x') + "\"<end>", "s:y"});
  // This row lands directly after the oversized one, so a piece lost or swapped around the big
  // cell would show here. The search for "z" below makes sure the row is in the reference at all.
  rows.insert(rows.begin() + 1501, {"\u00e9\t", "s:z"});
  Result big = NewResult("normalize", Make({"a", "b"}, rows), support::Json::object());
  std::string bigWhole = Encode(big);
  ASSERT_NE(bigWhole.find("\"b\": \"z\""), std::string::npos);
  std::string bigPieces;
  ASSERT_FALSE(EncodeResult(
      big,
      [&](std::string_view p) {
        bigPieces.append(p);
        return support::Error();
      },
      1000));
  EXPECT_EQ(bigPieces, bigWhole);
  EXPECT_NE(bigWhole.find(std::string(300000, 'x') + "\\\"\\u003cend\\u003e\""), std::string::npos);
  // A failing sink stops the encoding with its error.
  support::Error stop = support::NewError("disk full");
  int seen = 0;
  support::Error err = EncodeResult(
      r,
      [&](std::string_view) {
        ++seen;
        return stop;
      },
      1000);
  EXPECT_TRUE(support::Is(err, stop));
  // One call means that nothing more is handed over once the sink has failed, although many pieces
  // remain.
  EXPECT_EQ(seen, 1);
}

TEST(Result, RowsReadAgainEqualTheLoadedTable) {
  // normalize writes a file's rows by parsing the bytes it read once again
  // while writing: the document must be the one of the loaded table, for
  // CSV (byte-order mark, quoting, null texts, several pieces) and JSON, and
  // every refusal must be LoadFile's.
  TempDir dir;
  std::string csv = "\xEF\xBB\xBFid,\"t,x\",n\r\n";
  // At 65536 / 3 = 21845 rows a part, 50000 rows of three cells need three parts. Row 1 holds the
  // quoted text a"<1>, which needs unquoting on reading and escaping on writing; every third row,
  // from row 0, has NULL there.
  for (int i = 0; i < 50000; ++i) {
    csv += std::to_string(i) + (i % 3 ? ",\"a\"\"<" + std::to_string(i) + ">\"" : ",NULL") + ",-\n";
  }
  const std::vector<std::string> custom = {"-", " null "};
  const struct {
    std::string name, content;
    std::optional<std::vector<std::string>> nulls;
  } cases[] = {{"rows.csv", csv, std::nullopt},
               {"rows.csv", csv, custom},
               {"rows.json", R"([{"b": [1, {"z": 2}], "a": "x"}, {"a": null, "c": 1.50}])", std::nullopt},
               {"empty.csv", "", std::nullopt},
               {"head.csv", "a,b\n", std::nullopt}};
  for (const auto& c : cases) {
    const std::string path = dir.Write(c.name, c.content);
    auto table = LoadFile(path, "auto", c.nulls);
    ASSERT_TRUE(table.ok()) << table.error().Message();
    auto rows = ReadFileRows(path, "auto", c.nulls);
    ASSERT_TRUE(rows.ok()) << rows.error().Message();
    const std::string want = Encode(NewResult("normalize", std::move(table).value(), support::Json{{"input", path}}));
    Result again = NewResult("normalize", *rows, support::Json{{"input", path}});
    EXPECT_FALSE(CheckEncodable(again));
    EXPECT_EQ(Encode(again), want) << c.name;
    // Encoding must not use up the row source: the same result is encoded again here, then once
    // per thread count.
    EXPECT_EQ(Encode(again), want) << c.name << " (second pass)";
    for (size_t threads : {1, 2, 5}) EXPECT_EQ(EncodeOn(again, threads), want) << c.name << " on " << threads;
  }
  // The first two inputs go wrong only in their last record, after 50000 good rows, yet
  // ReadFileRows itself must refuse them, before any encoding starts. "[1]" needs the explicit
  // json format because the .csv extension would otherwise decide.
  for (const std::string& bad : {csv + "1,2\n", csv + "1,\"x\n", std::string("a,a\n"), std::string("[1]")}) {
    const std::string path = dir.Write("bad.csv", bad);
    auto table = LoadFile(path, bad[0] == '[' ? "json" : "auto", std::nullopt);
    ASSERT_FALSE(table.ok());
    auto rows = ReadFileRows(path, bad[0] == '[' ? "json" : "auto", std::nullopt);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().Message(), table.error().Message());
  }
}

TEST(Result, PartsEncodedOnThreadsKeepTheirOrder) {
  // Parts of a CSV file are parsed and encoded on several threads: the
  // document must not depend on how many, also where a part starts after
  // blank lines or a record holding line breaks, and where the rows fill
  // their last part exactly. A failing sink stops every thread.
  TempDir dir;
  // Rows in one part of a three-column file: 65536 / 3 = 21845. Seven times that, 152915, leaves
  // no remainder; the second size leaves five rows over.
  const size_t partRows = (size_t{1} << 16) / 3;
  for (size_t rows : {partRows * 7, partRows * 7 + 5}) {
    std::string csv = "a,b,c\n";
    for (size_t i = 0; i < rows; ++i) {
      // True for the last row of each full part, such as 21844 and 43689. That record holds line
      // breaks and is followed by blank lines, so the next part's first record does not come
      // straight after it.
      if (i % partRows == partRows - 1) {
        csv += std::to_string(i) + ",\"x\r\ny\n\",\"q\"\"\"\n\n\r\n";
      } else {
        csv += std::to_string(i) + ",v" + std::to_string(i % 97) + ",\n";
      }
    }
    const std::string path = dir.Write("parts.csv", csv);
    auto table = LoadFile(path, "csv", std::nullopt);
    ASSERT_TRUE(table.ok()) << table.error().Message();
    const std::string want = Encode(NewResult("normalize", std::move(table).value(), support::Json::object()));
    auto again = ReadFileRows(path, "csv", std::nullopt);
    ASSERT_TRUE(again.ok()) << again.error().Message();
    // Makes sure there are enough parts for several threads to have work; with a single part the
    // comparisons below would prove little about order.
    ASSERT_GE((*again)->Parts(), 7u);
    Result r = NewResult("normalize", *again, support::Json::object());
    for (size_t threads : {2, 3, 8}) {
      std::vector<size_t> sizes;
      EXPECT_EQ(EncodeOn(r, threads, &sizes), want) << rows << " rows on " << threads;
      EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), size_t{1} << 16);
    }
    // A row takes over 50 bytes in the document, so there are more than 100 pieces of at most
    // 65536 bytes and the twentieth is reached.
    for (int failAt : {1, 3, 20}) {
      support::Error stop = support::NewError("disk full");
      int seen = 0;
      support::Error err = EncodeResult(
          r, [&](std::string_view) { return ++seen == failAt ? stop : support::Error(); }, size_t{1} << 16, 4);
      EXPECT_TRUE(support::Is(err, stop));
      // The sink must not be called again after its error, even if other threads already have
      // later pieces encoded.
      EXPECT_EQ(seen, failAt);
    }
  }
}

}  // namespace
}  // namespace tessvar::analysis
