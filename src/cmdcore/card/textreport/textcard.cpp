/*
 * Prints a text card with its macros, the ranges of text that stand for another card, replaced by
 * that card's value. previewTextCard maps entity keys to card ids, fetches the values in one batch
 * request, and lets resolveTextBlocks join the blocks line by line through resolveBlock.
 * previewTextCardRaw skips the substitution and prints the batch reply or the content itself. Both
 * write through writeText.
 */
#include "cmdcore/card/textreport/textcard.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>

#include "cmdcore/card/shared/json_member.h"
#include "cmdcore/card/textreport/textcard_internal.h"
#include "render/format.h"
#include "render/tabular.h"
#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::card {
namespace {

// One macro range of a block, in code points of the block's text.
struct rangeInfo {
  int64_t offset = 0;
  int64_t length = 0;
  std::string cdID;
};

// Byte positions where each code point of `text` starts, plus the end.
std::vector<size_t> codePointBounds(std::string_view text) {
  // The list holds one entry more than there are code points, so the end of the last one can be
  // looked up like any other: "aé" takes three bytes and gives 0, 1, 3.
  std::vector<size_t> bounds;
  size_t pos = 0;
  while (pos < text.size()) {
    bounds.push_back(pos);
    size_t size = support::DecodeRune(text, pos).size;
    // A decoded size of 0 still advances by one byte, or the loop would not end.
    pos += size == 0 ? 1 : size;
  }
  bounds.push_back(text.size());
  return bounds;
}

// Copies the text from left to right, with `cursor` marking the first code point not yet handled.
// In "Sales: X!" a range at offset 7 of length 1 with the value "42" gives "Sales: ", then "42",
// then "!" from position 8 on.
std::string resolveBlock(const support::Json& block, const std::map<std::string, std::string>& entityCards,
                         const std::map<std::string, std::string>& cardValues) {
  const std::string* textPtr = support::JsonStringMember(block, "text");
  const std::string text = textPtr ? *textPtr : std::string();
  const support::Json* entityRanges = support::JsonListMember(block, "entityRanges");
  if (entityRanges == nullptr || entityRanges->empty()) return text;

  std::vector<rangeInfo> ranges;
  for (const support::Json& r : *entityRanges) {
    if (!r.is_object()) continue;
    const support::Json* key = support::JsonMember(r, "key");
    // Entity keys are member names and hence text, so the range's key is formatted as text before
    // the lookup; it need not be a string in the reply.
    auto card = entityCards.find(support::FormatValue(key ? *key : support::Json()));
    // A range without a known card is dropped, and its characters are then copied as ordinary
    // text.
    if (card == entityCards.end()) continue;
    ranges.push_back({detail::wholeNumberMember(r, "offset"), detail::wholeNumberMember(r, "length"), card->second});
  }
  // The loop below moves only forward and needs ascending offsets. The stable sort keeps ranges
  // with the same offset in the order of the reply.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const rangeInfo& a, const rangeInfo& b) { return a.offset < b.offset; });

  const std::vector<size_t> bounds = codePointBounds(text);
  const int64_t count = static_cast<int64_t>(bounds.size()) - 1;
  // Code points [from, to) of the text, both already within 0..count.
  auto slice = [&](int64_t from, int64_t to) {
    return std::string_view(text).substr(bounds[from], bounds[to] - bounds[from]);
  };

  std::string line;
  int64_t cursor = 0;
  for (const rangeInfo& r : ranges) {
    // A range starting before the text or past its end is pinned to it, and
    // a negative length covers nothing.
    const int64_t offset = std::clamp<int64_t>(r.offset, 0, count);
    // The length is limited to what remains after the offset before the two are added, so a huge
    // length cannot overflow the sum: with 9 code points, offset 7 and length 5 end at 9.
    const int64_t end = offset + std::clamp<int64_t>(r.length, 0, count - offset);
    if (cursor < offset) line += slice(cursor, offset);
    // A card without a value leaves the range's original text in place, which is also what the
    // reader sees after a failed batch request.
    auto value = cardValues.find(r.cdID);
    if (value != cardValues.end()) {
      line += value->second;
    } else {
      // Overlapping ranges must not repeat text already written.
      const int64_t from = std::max(cursor, offset);
      if (from < end) line += slice(from, end);
    }
    // A range nested in an earlier one ends before the cursor; taking the larger value stops it
    // from moving back and repeating text.
    cursor = std::max(cursor, end);
  }
  if (cursor < count) line += slice(cursor, count);
  return line;
}

support::Error writeText(const Runtime& rt, std::string_view text) {
  if (rt.Out == nullptr) return support::NewError("no output writer");
  *rt.Out << text;
  rt.Out->flush();
  // The stream is tested after the flush, so a failure that shows up only when buffered output is
  // written is reported too.
  if (!*rt.Out) return support::NewError("write error");
  return {};
}

// The result refers either into `content`, which must outlive it, or to a static null value, which
// textCardEntityCards reads as no entities.
const support::Json& entityMapOf(const support::Json& content) {
  static const support::Json kNone;
  const support::Json* body = support::JsonObjectMember(content, "body");
  if (body == nullptr) return kNone;
  const support::Json* entityMap = support::JsonObjectMember(*body, "entityMap");
  return entityMap ? *entityMap : kNone;
}

}  // namespace

std::map<std::string, std::string> textCardEntityCards(const support::Json& entityMap) {
  std::map<std::string, std::string> cards;
  if (!entityMap.is_object()) return cards;
  for (const auto& [key, entity] : entityMap.items()) {
    const support::Json* data = support::JsonObjectMember(entity, "data");
    if (data == nullptr) continue;
    const std::string* id = support::JsonStringMember(*data, "id");
    if (id != nullptr && !id->empty()) cards[key] = *id;
  }
  return cards;
}

// The set drops repeats and sorts, so a card used by several macros is requested once.
std::vector<std::string> collectTextCardMacroIDs(const support::Json& entityMap) {
  std::set<std::string> ids;
  for (const auto& [key, id] : textCardEntityCards(entityMap)) {
    (void)key;
    ids.insert(id);
  }
  return {ids.begin(), ids.end()};
}

// An object block without text still yields an empty line, which keeps blank lines of the card;
// elements that are not objects yield none.
std::string resolveTextBlocks(const support::Json& blocks, const std::map<std::string, std::string>& entityCards,
                              const std::map<std::string, std::string>& cardValues) {
  if (!blocks.is_array()) return {};
  std::vector<std::string> lines;
  for (const support::Json& block : blocks) {
    if (!block.is_object()) continue;
    lines.push_back(resolveBlock(block, entityCards, cardValues));
  }
  return support::Join(lines, "\n");
}

std::string batchCardDataBody(const std::vector<std::string>& cardIDs) {
  support::Json body = support::Json::object();
  body["cdIds"] = cardIDs;
  return support::WriteJson(body);
}

support::Result<std::map<std::string, std::string>> fetchBatchCardData(const Runtime& rt,
                                                                       const std::vector<std::string>& cardIDs) {
  auto body = rt.Do("POST", "/api/card/data/batch", batchCardDataBody(cardIDs));
  if (!body.ok()) return body.error();
  return parseBatchCardValues(*body);
}

// The result list is accepted directly under "response" or one level deeper, in a "response"
// member of that object. A reply with neither gives an empty map and no error.
support::Result<std::map<std::string, std::string>> parseBatchCardValues(std::string_view body) {
  auto decoded = unwrapEvalResult(body);
  if (!decoded.ok()) return decoded.error();

  const support::Json* results = nullptr;
  if (const support::Json* response = support::JsonMember(*decoded, "response")) {
    if (response->is_array()) {
      results = response;
    } else if (response->is_object()) {
      results = support::JsonListMember(*response, "response");
    }
  }

  std::map<std::string, std::string> values;
  if (results == nullptr) return values;
  for (const support::Json& result : *results) {
    const std::string* cdID = support::JsonStringMember(result, "cdId");
    if (cdID == nullptr || cdID->empty()) continue;
    const support::Json* data = support::JsonObjectMember(result, "data");
    const support::Json* chartMain = data ? support::JsonObjectMember(*data, "chartMain") : nullptr;
    const support::Json* series = chartMain ? support::JsonListMember(*chartMain, "series") : nullptr;
    // The value comes from the first series alone. A card whose data does not reach that far gets
    // no entry, so resolveBlock keeps its placeholder text.
    if (series == nullptr || series->empty() || !series->front().is_object()) continue;
    const support::Json* value = support::JsonMember(series->front(), "value");
    if (value == nullptr) continue;
    values[*cdID] = support::FormatValue(*value);
  }
  return values;
}

support::Error previewTextCard(const Runtime& rt, std::string_view cardID, const support::Json& content) {
  if (!content.is_object()) return support::NewError("文本卡片内容为空");

  const std::map<std::string, std::string> entityCards = textCardEntityCards(entityMapOf(content));
  std::map<std::string, std::string> cardValues;
  // Without macros no request is made. A failed batch is not fatal: the card is still printed with
  // its placeholders, and the cause is shown only in verbose mode.
  if (!entityCards.empty()) {
    auto fetched = fetchBatchCardData(rt, collectTextCardMacroIDs(entityMapOf(content)));
    if (fetched.ok()) {
      cardValues = std::move(*fetched);
    } else if (rt.Verbose && rt.Err != nullptr) {
      *rt.Err << support::ForTerminal(*rt.Err, "警告: 批量获取卡片数据失败: " + fetched.error().Message() + "\n");
      rt.Err->flush();
    }
  }

  std::string text;
  if (const support::Json* body = support::JsonObjectMember(content, "body")) {
    if (const support::Json* blocks = support::JsonMember(*body, "blocks"))
      text = resolveTextBlocks(*blocks, entityCards, cardValues);
  }
  // The plain "text" member stands in when the blocks give nothing. Two empty blocks join to a
  // line break, which is not empty, so they do not trigger it.
  if (text.empty()) {
    const std::string* plain = support::JsonStringMember(content, "text");
    if (plain != nullptr) text = *plain;
  }

  if (rt.Format.kind() == render::OutputFormat::JSON) {
    render::TabularData table;
    table.Summary = {{"cdId", std::string(cardID)}, {"type", "TEXT"}};
    table.Headers = {"content"};
    table.Rows = {{text}};
    return writeText(rt, render::RenderTabular(table, "json"));
  }
  return writeText(rt,
                   support::ForTerminal(*rt.Out, "--- TEXT card: " + std::string(cardID) + " ---\n\n" + text + "\n"));
}

// Here a failed batch request is returned as the error, unlike in previewTextCard, because the
// reply is itself the output.
support::Error previewTextCardRaw(const Runtime& rt, std::string_view cardID, const support::Json& content) {
  (void)cardID;
  const std::vector<std::string> ids = collectTextCardMacroIDs(entityMapOf(content));
  if (!ids.empty()) {
    auto body = rt.Do("POST", "/api/card/data/batch", batchCardDataBody(ids));
    if (!body.ok()) return body.error();
    return writeText(rt, unwrapEvalStringFor(*rt.Out, *body) + "\n");
  }
  return writeText(rt, support::WriteJsonIndent(content.is_object() ? content : support::Json()) + "\n");
}

}  // namespace tessvar::cmdcore::card
