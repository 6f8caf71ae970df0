/*
 * Pins the exact text that the CSV, Excel and JSON renderers make from a TabularData, and how
 * decoded JSON becomes a Cell. The Excel and JSON tests put a typed Cell in RawRows beside the
 * display text in Rows and check which of the two reaches the output; CSV works from the display
 * texts. Excel output is either compared whole, with the rows between kExcelHead and kExcelTail,
 * or read back by CheckXml so that cells can be compared after unescaping. CheckXml gets a test of
 * its own, because a checker that accepted broken documents would make those Excel tests prove
 * nothing.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/tabular.h"
#include "render/tabular_internal.h"

namespace tessvar::render {
namespace {

// ---------------------------------------------------------------------------
// csv

TEST(RenderCSV, EmptyTablesGiveEmptyText) {
  // With no rows the header line is left out too, so the result is "" and not "a\n".
  TabularData t;
  t.Headers = {"a"};
  EXPECT_EQ(renderTabularCSV(t), "");
  TabularData noHeaders;
  noHeaders.Rows = {{"1"}};
  EXPECT_EQ(renderTabularCSV(noHeaders), "");
}

// The header count sets the width. With three headers, {"1"} is padded to "1,,", the fourth field
// of the second row is dropped, and an empty row still gives a record of two commas. Title,
// summary and footer leave no trace.
TEST(RenderCSV, RecordsAreBroughtToHeaderCount) {
  TabularData t;
  t.Title = "ignored";
  t.Summary = {{"k", "v"}};
  t.Footer = "ignored";
  t.Headers = {"a", "b", "c"};
  t.Rows = {{"1"}, {"1", "2", "3", "4"}, {}};
  EXPECT_EQ(renderTabularCSV(t), "a,b,c\n1,,\n1,2,3\n,,\n");
}

// A field is quoted when it holds a comma, a quote, a CR or an LF, when it starts with white space
// (Unicode white space included), or when it is exactly "\.". A trailing space alone does not
// cause quoting, and a byte that is not valid UTF-8 passes through unchanged. Quotes inside a
// quoted field are doubled, so a lone quote becomes four.
TEST(RenderCSV, Quoting) {
  const struct {
    std::string field;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {" lead", "\" lead\""},
      {"trail ", "trail "},
      {"\tx", "\"\tx\""},
      {"\vx", "\"\vx\""},
      {"\fx", "\"\fx\""},
      {"\xC2\x85x", "\"\xC2\x85x\""},          // NEL
      {"\xC2\xA0x", "\"\xC2\xA0x\""},          // no-break space
      {"\xE3\x80\x80x", "\"\xE3\x80\x80x\""},  // ideographic space
      {"\xE2\x80\xA8x", "\"\xE2\x80\xA8x\""},  // line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},      // zero-width space is not white space
      {"中文", "中文"},
      {"\xff"
       "abc",
       "\xff"
       "abc"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"x\\.", "x\\."},
      {"l1\nl2", "\"l1\nl2\""},
      {"l1\r\nl2", "\"l1\r\nl2\""},
      {"cr\r", "\"cr\r\""},
  };
  for (const auto& c : cases) {
    TabularData t;
    t.Headers = {"h", "z"};
    // The second column makes the empty field visible as ",z"; alone in its record it would give
    // just a blank line.
    t.Rows = {{c.field, "z"}};
    EXPECT_EQ(renderTabularCSV(t), "h,z\n" + c.want + ",z\n") << c.field;
  }
}

TEST(RenderCSV, UsesDisplayTextsNotTypedValues) {
  TabularData t;
  t.Headers = {"amount"};
  t.Rows = {{"1.2万"}};
  // The typed 12000 must not replace "1.2万" here, whereas the Excel and JSON renderers prefer the
  // typed value.
  t.RawRows = {{Cell::Float64(12000)}};
  EXPECT_EQ(renderTabularCSV(t), "amount\n1.2万\n");
}

// ---------------------------------------------------------------------------
// excel

// A small XML well-formedness check for the subset the workbook uses:
// declarations/processing instructions, elements with quoted attributes,
// character data with the predefined and numeric entities. It returns an
// empty text when the document is well formed, else what went wrong, and
// collects the text of every <Data> element with its ss:Type.
struct XmlCell {
  std::string type;
  // Holds the text after entities are decoded and line ends are normalised, so it compares with
  // the cell's text and not with its escaped form.
  std::string text;
};

// These are the character ranges of XML 1.0. Below 0x20 only tab, LF and CR pass, and the
// surrogates, U+FFFE and U+FFFF are out. 0x7F is inside the range, which is why the escaper may
// leave it alone.
bool IsXmlCharAllowed(uint32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// Decodes strict UTF-8; false on any malformed sequence.
bool DecodeStrict(const std::string& s, size_t& i, uint32_t& r) {
  // The caller must ensure i < s.size(). On success i moves past the whole sequence; on failure it
  // stays where it was, though r may already have changed.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // n is the number of continuation bytes after the lead byte, and min is the smallest code point
  // that needs a sequence of that length.
  size_t n;
  uint32_t min;
  if (c < 0x80) {
    r = c;
    ++i;
    return true;
  }
  if ((c & 0xE0) == 0xC0) {
    n = 1;
    r = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2;
    r = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3;
    r = c & 0x07;
    min = 0x10000;
  } else return false;
  for (size_t k = 1; k <= n; ++k) {
    // A sequence cut off by the end of the text fails here, before s[i + k] is read.
    if (i + k >= s.size()) return false;
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits. For 中, E4 B8 AD, r goes from 0x4 to 0x138 to 0x4E2D.
    r = (r << 6) | (cc & 0x3F);
  }
  // These forms have proper continuation bytes, so only the decoded value gives them away: C0 80
  // yields 0, which is below min 0x80 and thus overlong, and ED A0 80 yields the surrogate 0xD800.
  if (r < min || (r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) return false;
  i += n + 1;
  return true;
}

// Makes one pass, with i at the next unread character: tags are pushed on and popped off the
// stack, and what lies between them collects in text. The first fault ends the check. rows may be
// null when only well-formedness matters; otherwise a <Data> must sit inside a <Row>, because its
// closing tag appends to rows->back().
std::string CheckXml(const std::string& doc, std::vector<std::vector<XmlCell>>* rows) {
  std::vector<std::string> stack;
  std::string text;      // character data of the current element
  std::string dataType;  // ss:Type of the open <Data>
  // Stays true once the root has closed. An empty stack with rootSeen set therefore means the
  // position is after the root, where neither another element nor a processing instruction may
  // follow.
  bool rootSeen = false;
  size_t i = 0;
  auto isNameChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '-' || c == '.';
  };
  while (i < doc.size()) {
    if (doc[i] == '<') {
      if (doc.compare(i, 2, "<?") == 0) {
        const size_t end = doc.find("?>", i);
        if (end == std::string::npos) return "unterminated processing instruction";
        if (!stack.empty() || rootSeen) return "processing instruction outside the prolog";
        i = end + 2;
        continue;
      }
      const bool closing = i + 1 < doc.size() && doc[i + 1] == '/';
      size_t j = i + (closing ? 2 : 1);
      const size_t nameStart = j;
      while (j < doc.size() && isNameChar(doc[j])) ++j;
      const std::string name = doc.substr(nameStart, j - nameStart);
      // Comments and CDATA sections end here as well, because '!' is not a name character. A '<'
      // left unescaped before a space or another '<' is caught the same way.
      if (name.empty()) return "empty tag name at " + std::to_string(i);
      std::string type;
      if (closing) {
        if (j >= doc.size() || doc[j] != '>') return "bad closing tag " + name;
        if (stack.empty() || stack.back() != name) return "mismatched </" + name + ">";
        // This must run before text is cleared: text now holds the character data since the
        // opening tag, and dataType the type read from that tag. The check above has already made
        // sure that a <Data> is open.
        if (name == "Data" && rows) rows->back().push_back({dataType, text});
        stack.pop_back();
        text.clear();
        i = j + 1;
        continue;
      }
      // Attributes.
      while (true) {
        while (j < doc.size() && doc[j] == ' ') ++j;
        if (j >= doc.size()) return "unterminated tag " + name;
        if (doc[j] == '>') break;
        // XML allows the short form "<Data/>", but the workbook writes blank cells and rows as an
        // opening and a closing tag, so the checker refuses it.
        if (doc[j] == '/' && j + 1 < doc.size() && doc[j + 1] == '>') return "unexpected empty element";
        const size_t an = j;
        while (j < doc.size() && isNameChar(doc[j])) ++j;
        const std::string attr = doc.substr(an, j - an);
        // Stricter than XML: no space may stand around '=', and the value must be in double
        // quotes. The bound on j + 1 keeps both reads inside the document.
        if (attr.empty() || j + 1 >= doc.size() || doc[j] != '=' || doc[j + 1] != '"')
          return "bad attribute in " + name;
        const size_t vEnd = doc.find('"', j + 2);
        if (vEnd == std::string::npos) return "unterminated attribute";
        const std::string value = doc.substr(j + 2, vEnd - j - 2);
        // XML forbids a literal '<' in an attribute value. A '&' is refused too, even as part of a
        // valid reference, since this checker does not decode entities in attributes.
        if (value.find_first_of("<&") != std::string::npos) return "markup in attribute";
        if (attr == "ss:Type") type = value;
        j = vEnd + 1;
      }
      if (stack.empty() && rootSeen) return "second root element";
      rootSeen = true;
      stack.push_back(name);
      if (name == "Row" && rows) rows->emplace_back();
      if (name == "Data") dataType = type;
      // Clearing at opening and closing tags leaves in text only what came since the last tag.
      // That is the full content of a <Data>, as long as it has no child elements.
      text.clear();
      i = j + 1;
      continue;
    }
    if (doc[i] == '&') {
      // A bare '&' fails in one of two ways: with no ';' after it the entity is unterminated, and
      // otherwise the text up to that ';' matches no known name.
      const size_t end = doc.find(';', i);
      if (end == std::string::npos) return "unterminated entity";
      const std::string ent = doc.substr(i + 1, end - i - 1);
      // The decoded character goes straight to text and is not scanned again, so "&amp;lt;" reads
      // back as the text "&lt;".
      if (ent == "amp") text += '&';
      else if (ent == "lt") text += '<';
      else if (ent == "gt") text += '>';
      else if (ent == "quot") text += '"';
      else if (ent == "apos") text += '\'';
      else if (ent.size() > 1 && ent[0] == '#' && std::all_of(ent.begin() + 1, ent.end(), ::isdigit)) {
        // Only decimal references get this far; "&#xD;" fails the digit test and counts as
        // unknown. For "&#13;" the code is 13, and the CR is appended as it is, without the line
        // end conversion that a literal CR goes through below. That is how a CR in a cell survives
        // the round trip.
        const unsigned long code = std::stoul(ent.substr(1));
        if (!IsXmlCharAllowed(static_cast<uint32_t>(code))) return "reference to a forbidden character";
        if (code >= 0x80) return "test checker handles ASCII references only";
        text += static_cast<char>(code);
      } else {
        return "unknown entity &" + ent + ";";
      }
      i = end + 1;
      continue;
    }
    // XML itself bans a literal '>' only as part of "]]>". The checker wants it escaped
    // everywhere, in line with the "&gt;" that the renderer writes.
    if (doc[i] == '>') return "bare '>' in character data";
    uint32_t r;
    const size_t start = i;
    if (!DecodeStrict(doc, i, r)) return "malformed UTF-8 at " + std::to_string(start);
    if (!IsXmlCharAllowed(r)) return "forbidden character at " + std::to_string(start);
    // Only line feeds and spaces may stand between the prolog and the root, or after the root.
    if (stack.empty() && r != '\n' && r != ' ') return "text outside the root";
    // DecodeStrict has already moved i past the CR, so doc[i] is the character after it. An LF
    // there is skipped, and "\r\n" gives one '\n'.
    if (r == '\r') {
      // An XML reader turns a literal carriage return into a line feed.
      if (i < doc.size() && doc[i] == '\n') ++i;
      text += '\n';
      continue;
    }
    // Copies the original bytes of the sequence, which may be one to four, and not the decoded
    // code point.
    text.append(doc, start, i - start);
  }
  if (!stack.empty()) return "unclosed <" + stack.back() + ">";
  if (!rootSeen) return "no root element";
  return "";
}

// Must match the renderer's output byte for byte, line breaks included. The same namespace is
// bound twice because an attribute without a prefix belongs to no namespace, so Type and Name need
// the ss prefix.
const char kExcelHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<?mso-application progid=\"Excel.Sheet\"?>\n"
    "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
    " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
    "<Worksheet ss:Name=\"Data\"><Table>\n";
const char kExcelTail[] = "</Table></Worksheet></Workbook>\n";

TEST(RenderExcel, SkeletonHeaderRowAndRowsWithoutHeaders) {
  TabularData t;
  // Headers without rows still give a header row, unlike in CSV, where such a table renders as
  // empty text.
  t.Headers = {"a", "b"};
  EXPECT_EQ(renderTabularExcel(t), std::string(kExcelHead) +
                                       "<Row><Cell><Data ss:Type=\"String\">a</Data></Cell>"
                                       "<Cell><Data ss:Type=\"String\">b</Data></Cell></Row>\n" +
                                       kExcelTail);
  // The number of <Row> elements follows Rows and the number of cells follows Headers, so two rows
  // without headers give two empty <Row> elements and no header row.
  TabularData noHeaders;
  noHeaders.Rows = {{"x"}, {"y"}};
  EXPECT_EQ(renderTabularExcel(noHeaders), std::string(kExcelHead) + "<Row></Row>\n<Row></Row>\n" + kExcelTail);
  EXPECT_EQ(renderTabularExcel(TabularData{}), std::string(kExcelHead) + kExcelTail);
}

TEST(RenderExcel, NumberCellsComeFromTypedValues) {
  TabularData t;
  t.Headers = {"v"};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A finite typed number gives a Number cell. Floats are written in plain decimals without an
  // exponent, while a Cell::Number literal such as "007" or "1e5" keeps its own spelling. NaN, the
  // infinities, a literal that is no number or overflows a double ("1e400") and the other kinds
  // fall back to a String cell with the display text. A display of "x" would expose a wrong
  // fallback. 9007199254740993 is 2^53 + 1, which a double cannot hold, so integers must not pass
  // through one.
  const struct {
    Cell value;
    std::string display;
    std::string wantType;
    std::string wantText;
  } cases[] = {
      {Cell::Float64(3), "3.00", "Number", "3"},
      {Cell::Float64(0.5), "50%", "Number", "0.5"},
      {Cell::Float64(1e21), "1e21", "Number", "1000000000000000000000"},
      {Cell::Float64(1.5e-7), "x", "Number", "0.00000015"},
      {Cell::Float64(-1234.5678), "x", "Number", "-1234.5678"},
      {Cell::Float64(-0.0), "x", "Number", "-0"},
      {Cell::Float64(123456789.125), "x", "Number", "123456789.125"},
      {Cell::Float32(0.1f), "x", "Number", "0.1"},
      {Cell::Float32(16777216.0f), "x", "Number", "16777216"},
      {Cell::Int32(-42), "x", "Number", "-42"},
      {Cell::Int64(9007199254740993LL), "x", "Number", "9007199254740993"},
      {Cell::Number("1.50"), "1.5", "Number", "1.50"},
      {Cell::Number("007"), "7", "Number", "007"},
      {Cell::Number("1e5"), "100000", "Number", "1e5"},
      {Cell::Number("1e400"), "big", "String", "big"},
      {Cell::Number("Infinity"), "inf", "String", "inf"},
      {Cell::Number("NaN"), "nan", "String", "nan"},
      {Cell::Number("12abc"), "12abc", "String", "12abc"},
      {Cell::Float64(nan), "NaN显示", "String", "NaN显示"},
      {Cell::Float64(-inf), "-inf", "String", "-inf"},
      {Cell::Float32(std::numeric_limits<float>::infinity()), "inf", "String", "inf"},
      {Cell::Text("5"), "5", "String", "5"},
      {Cell::Bool(true), "是", "String", "是"},
      {Cell::Null(), "", "String", ""},
      {Cell::List(support::Json::array({1, 2})), "[1 2]", "String", "[1 2]"},
  };
  for (const auto& c : cases) {
    t.Rows = {{c.display}};
    t.RawRows = {{c.value}};
    const std::string doc = renderTabularExcel(t);
    std::vector<std::vector<XmlCell>> rows;
    ASSERT_EQ(CheckXml(doc, &rows), "") << doc;
    // Row 0 holds the headers, so the cell under test is rows[1][0]. The size checks are ASSERTs
    // because the indexing below relies on them.
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[1].size(), 1u);
    EXPECT_EQ(rows[1][0].type, c.wantType) << c.display;
    EXPECT_EQ(rows[1][0].text, c.wantText) << c.display;
  }
}

// RawRows reaches only row 0, column 0, so that is the one Number cell. The others take the
// display text as String, and the missing third text of the last row becomes an empty String cell,
// which keeps three cells in the row.
TEST(RenderExcel, TypedRowsShorterThanDisplayRows) {
  TabularData t;
  t.Headers = {"a", "b", "c"};
  t.Rows = {{"1", "2", "3"}, {"4", "5"}};
  t.RawRows = {{Cell::Int64(1)}};
  EXPECT_EQ(renderTabularExcel(t),
            std::string(kExcelHead) +
                "<Row><Cell><Data ss:Type=\"String\">a</Data></Cell><Cell><Data ss:Type=\"String\">b"
                "</Data></Cell><Cell><Data ss:Type=\"String\">c</Data></Cell></Row>\n"
                "<Row><Cell><Data ss:Type=\"Number\">1</Data></Cell><Cell><Data ss:Type=\"String\">2"
                "</Data></Cell><Cell><Data ss:Type=\"String\">3</Data></Cell></Row>\n"
                "<Row><Cell><Data ss:Type=\"String\">4</Data></Cell><Cell><Data ss:Type=\"String\">5"
                "</Data></Cell><Cell><Data ss:Type=\"String\"></Data></Cell></Row>\n" +
                kExcelTail);
}

// Input is treated as plain text, so "&amp;" is escaped again to "&amp;amp;". A CR becomes "&#13;"
// because a reader would turn a literal one into a line feed; tab and LF need no such care.
TEST(EscapeExcelXML, EscapesAndReplacements) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Replacement goes byte by byte where decoding fails and character by character where it works:
  // ED A0 80 gives three U+FFFD, while EF BF BE decodes to one forbidden character and gives one.
  // The NUL case passes a length of 4, since a std::string built from the bare literal would end
  // at the NUL.
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain 中文", "plain 中文"},
      {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&apos;"},
      {"&amp;", "&amp;amp;"},
      {"x\x01y", "x" + fffd + "y"},
      {std::string("n\0ul", 4), "n" + fffd + "ul"},
      {"\x1f\x7f", fffd + "\x7f"},
      {"tab\tlf\n", "tab\tlf\n"},
      {"cr\r\n", "cr&#13;\n"},
      {"\xff\xfe", fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},       // an encoded surrogate does not decode
      {"\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd},  // U+FFFE, U+FFFF
      {"\xEF\xBF\xBD", fffd},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeExcelXML(c.in), c.want) << c.in;
  // replaceInvalidXMLChars only swaps forbidden characters and escapes nothing, so '<' and '\r'
  // come through unchanged.
  EXPECT_EQ(replaceInvalidXMLChars("a<\x02\r"), "a<" + fffd + "\r");
}

TEST(RenderExcel, AnyTextGivesWellFormedDocumentWithCellsIntact) {
  // Every byte value, in headers and cells, in many positions.
  std::vector<std::string> texts;
  // A byte from 0x80 up stands between two ASCII letters here and can never be part of a valid
  // sequence. b is an int because an unsigned char would wrap at 255 and never reach 256.
  for (int b = 0; b < 256; ++b) texts.push_back("v" + std::string(1, static_cast<char>(b)) + "w");
  texts.push_back("]]>");
  // The next few texts look like markup or references. They must come back as literal text, not be
  // read as XML.
  texts.push_back("<![CDATA[x]]>");
  texts.push_back("<!-- c -->");
  texts.push_back("&#0;&lt;");
  texts.push_back("line1\r\nline2\rline3\n");
  texts.push_back("\xC3");  // truncated sequence at the end
  TabularData t;
  t.Headers = {"<h&>", "h\x02"};
  for (const auto& s : texts) t.Rows.push_back({s, s});
  const std::string doc = renderTabularExcel(t);
  std::vector<std::vector<XmlCell>> rows;
  ASSERT_EQ(CheckXml(doc, &rows), "");
  ASSERT_EQ(rows.size(), texts.size() + 1);
  EXPECT_EQ(rows[0][0].text, "<h&>");
  EXPECT_EQ(rows[0][1].text, "h\xEF\xBF\xBD");
  for (size_t i = 0; i < texts.size(); ++i) {
    // The checker's decoding undoes the escaping, so only the replacement of forbidden characters
    // may separate the cell read back from its input. The index i + 1 skips the header row.
    const std::string want = replaceInvalidXMLChars(texts[i]);
    ASSERT_EQ(rows[i + 1].size(), 2u);
    EXPECT_EQ(rows[i + 1][0].text, want) << i;
    EXPECT_EQ(rows[i + 1][0].type, "String");
  }
}

TEST(XmlChecker, RejectsBrokenDocuments) {
  // The checker itself must catch the faults it is there for.
  const std::string head = std::string(kExcelHead);
  // In turn: an unescaped '<', a bare '&', a control character, a byte that is not UTF-8, and a
  // closing tag whose element was never opened. The head and tail around them are well formed, so
  // a rejection comes from the body.
  for (const std::string& body : {std::string("<Row><Cell><Data ss:Type=\"String\">a<b</Data></Cell></Row>\n"),
                                  std::string("<Row><Cell><Data ss:Type=\"String\">a&b</Data></Cell></Row>\n"),
                                  std::string("<Row><Cell><Data ss:Type=\"String\">\x01</Data></Cell></Row>\n"),
                                  std::string("<Row><Cell><Data ss:Type=\"String\">\xff</Data></Cell></Row>\n"),
                                  std::string("<Row><Cell></Data></Cell></Row>\n")}) {
    EXPECT_NE(CheckXml(head + body + kExcelTail, nullptr), "") << body;
  }
  // The head alone leaves <Table> and its parents open.
  EXPECT_NE(CheckXml(head, nullptr), "");
}

// ---------------------------------------------------------------------------
// json

TEST(RenderJSON, WorkedExample) {
  TabularData t;
  t.Headers = {"id", "name"};
  t.Rows = {{"1", "alpha"}, {"22", "b"}};
  // Only row 0 has typed values, so its id is the bare number 1, while row 1 falls back to its
  // display text and gives the string "22".
  t.RawRows = {{Cell::Int64(1), Cell::Text("alpha")}};
  EXPECT_EQ(renderTabularJSON(t),
            "[\n"
            "  {\n"
            "    \"id\": 1,\n"
            "    \"name\": \"alpha\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"22\",\n"
            "    \"name\": \"b\"\n"
            "  }\n"
            "]");
}

TEST(RenderJSON, EmptyAndShortRows) {
  TabularData t;
  t.Headers = {"a", "b", "c"};
  EXPECT_EQ(renderTabularJSON(t), "[]");
  // A member is written only where the row has a display text, so {"1"} gives just "a", without
  // nulls for "b" and "c". The fourth text of the last row has no header and is dropped. An object
  // without members keeps a blank line between its braces.
  t.Rows = {{"1"}, {}, {"x", "y", "z", "extra"}};
  t.RawRows = {{}, {}, {Cell::Bool(false)}};
  EXPECT_EQ(renderTabularJSON(t),
            "[\n  {\n    \"a\": \"1\"\n  },\n  {\n\n  },\n  {\n    \"a\": false,\n    \"b\": \"y\",\n"
            "    \"c\": \"z\"\n  }\n]");
  TabularData noHeaders;
  noHeaders.Rows = {{"1"}};
  EXPECT_EQ(renderTabularJSON(noHeaders), "[\n  {\n\n  }\n]");
}

TEST(RenderJSON, EveryTypedKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Floats switch to an exponent from 1e21 up and below 1e-6, so 1e20 is written in full and 1e-7
  // as "1e-7"; the Excel cells above have no exponent for the same kinds. A Float32 uses the
  // shortest digits that identify the float, giving 0.1 and not the longer expansion of its
  // double. Values JSON cannot express, such as NaN, become the display text in quotes. Nested
  // lists and objects are written compactly, with keys in byte order, so "B" comes before "a".
  const struct {
    Cell value;
    std::string display;
    std::string want;
  } cases[] = {
      {Cell::Null(), "", "null"},
      {Cell::Bool(true), "", "true"},
      {Cell::Text("a\"b\\c\n\r\t\b\f\x01<>&\xE2\x80\xA8\xE2\x80\xA9中\xff"), "",
       "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u003c\\u003e\\u0026\\u2028\\u2029中\\ufffd\""},
      {Cell::Number("1.50"), "", "1.50"},
      {Cell::Number("-0e+3"), "", "-0e+3"},
      {Cell::Number("abc"), "shown", "\"shown\""},
      {Cell::Float64(1.5), "", "1.5"},
      {Cell::Float64(-0.0), "", "-0"},
      {Cell::Float32(-0.0f), "", "-0"},
      {Cell::Float64(1e21), "", "1e+21"},
      {Cell::Float64(1e20), "", "100000000000000000000"},
      {Cell::Float64(1e-6), "", "0.000001"},
      {Cell::Float64(1e-7), "", "1e-7"},
      {Cell::Float64(nan), "n/a", "\"n/a\""},
      {Cell::Float32(0.1f), "", "0.1"},
      {Cell::Float32(1e21f), "", "1e+21"},
      {Cell::Float32(1.5e-7f), "", "1.5e-7"},
      {Cell::Float32(3.4028235e38f), "", "3.4028235e+38"},
      {Cell::Float32(std::numeric_limits<float>::infinity()), "inf", "\"inf\""},
      {Cell::Int32(-2147483647 - 1), "", "-2147483648"},
      {Cell::Int64(9223372036854775807LL), "", "9223372036854775807"},
      {Cell::List(support::Json::parse(R"([1, "a<", [true, null], 2.5])")), "", R"([1,"a\u003c",[true,null],2.5])"},
      {Cell::Object(support::Json::parse(R"({"b": 1, "a": {"z": [], "y": "x"}, "B": 0})")), "",
       R"({"B":0,"a":{"y":"x","z":[]},"b":1})"},
  };
  for (const auto& c : cases) {
    TabularData t;
    t.Headers = {"k"};
    t.Rows = {{c.display}};
    t.RawRows = {{c.value}};
    EXPECT_EQ(renderTabularJSON(t), "[\n  {\n    \"k\": " + c.want + "\n  }\n]") << c.want;
  }
}

TEST(RenderJSON, KeysAndDisplayTextsAreEscaped) {
  TabularData t;
  // The repeated header gives two members with the same key, in column order. Collecting a row in
  // a map first would lose one of them.
  t.Headers = {"a<b", "列", "列"};
  t.Rows = {{"x>y", "值\n", "v"}};
  EXPECT_EQ(renderTabularJSON(t),
            "[\n  {\n    \"a\\u003cb\": \"x\\u003ey\",\n    \"列\": \"值\\n\",\n    \"列\": \"v\"\n  }\n]");
}

TEST(CellFromJson, MapsDecodedKinds) {
  EXPECT_EQ(Cell::FromJson(support::Json()).kind(), Cell::Kind::Null);
  EXPECT_EQ(Cell::FromJson(support::Json(true)), Cell::Bool(true));
  EXPECT_EQ(Cell::FromJson(support::Json("s")), Cell::Text("s"));
  EXPECT_EQ(Cell::FromJson(support::Json(-3)), Cell::Int64(-3));
  // 2^64 - 1 does not fit Int64 and a double would round it, so the digits are kept as a Number
  // literal.
  EXPECT_EQ(Cell::FromJson(support::Json(18446744073709551615ULL)), Cell::Number("18446744073709551615"));
  EXPECT_EQ(Cell::FromJson(support::Json(2.5)), Cell::Float64(2.5));
  EXPECT_EQ(Cell::FromJson(support::Json::array({1})).kind(), Cell::Kind::List);
  EXPECT_EQ(Cell::FromJson(support::Json::object()).kind(), Cell::Kind::Object);
  // List looks at the JSON it is given: a string yields a Text cell, not a list.
  EXPECT_EQ(Cell::List(support::Json("x")), Cell::Text("x"));
  // FromLiteral keeps the spelling of a number, so 1.50 stays "1.50"; a decoded fraction passed to
  // FromJson becomes a Float64 and has no trailing zero to keep.
  auto lit = support::ParseJsonLiteral(R"({"n": 1.50, "l": [1.0]})");
  ASSERT_TRUE(lit.ok());
  EXPECT_EQ(Cell::FromLiteral(*lit->find("n")), Cell::Number("1.50"));
  EXPECT_EQ(Cell::FromLiteral(*lit).kind(), Cell::Kind::Object);
}

}  // namespace
}  // namespace tessvar::render
