/*
 * Fetches one card's metadata and writes it to rt.Out, either near its received form or rendered
 * as text. A failed fetch goes another way: its message is matched against known server errors,
 * and the returned error wraps the original with a fitting hint. Both matchers see only message
 * text, so they depend on how the fetch words its errors.
 */
#include "cmdcore/card/get.h"

#include <fmt/format.h>

#include "cmdcore/card/shared/meta.h"
#include "render/card_text.h"
#include "support/terminal.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::card {

using support::Error;

bool isCardGetNotFoundFromBackend(std::string_view text) {
  if (text.find("找不到相关卡片") != std::string_view::npos) return true;
  std::string lower = support::ToLower(text);
  // The first pattern includes the closing quote of a JSON key, as in {"status":1002}; the second
  // fits key=value text.
  return lower.find("status\":1002") != std::string::npos || lower.find("status=1002") != std::string::npos;
}

bool isCardGetServerCompatibilityError(std::string_view text) {
  bool status500 = text.find("API 500") != std::string_view::npos || text.find("HTTP 500") != std::string_view::npos ||
                   text.find("500 Internal Server Error") != std::string_view::npos;
  // A null-pointer text counts only together with a 500, and a 500 alone is not enough.
  if (!status500) return false;
  std::string lower = support::ToLower(text);
  return lower.find("none.get") != std::string::npos || lower.find("nullpointer") != std::string::npos ||
         lower.find("null pointer") != std::string::npos;
}

// Not-found is tested first, so a message that fits both matchers gets that hint; the cause stays
// in the message in every branch.
Error formatCardGetError(std::string_view cardID, const Error& err) {
  std::string cause = err.Message();
  std::string message;
  if (isCardGetNotFoundFromBackend(cause)) {
    message = fmt::format(
        "获取卡片信息失败: {}\n\n提示: 后端 GET /api/card/{} 返回“找不到相关卡片”。如果该 cdId 来自 quellis "
        "发布的页面内图表，这不一定表示 publish 失败；请优先用 `tessvar page get <pageId>` 回读页面 cards，或用 "
        "`quellis screenshot <pageId>` 验证页面渲染",
        cause, cardID);
  } else if (isCardGetServerCompatibilityError(cause)) {
    message = fmt::format(
        "获取卡片信息失败: {}\n\n提示: 后端 GET /api/card/{} 返回 500，常见于 DATA/CHART "
        "卡片元数据接口兼容性问题；这不一定表示 quellis publish 失败。可先用 `tessvar card preview {}` 验证数据，或用 "
        "`tessvar page get <pageId>` / `quellis screenshot <pageId>` 验证页面渲染",
        cause, cardID, cardID);
  } else {
    message = "获取卡片信息失败: " + cause;
  }
  return support::Wrap(err, std::move(message));
}

Error runCardGet(const Runtime& rt, std::string_view cardID) {
  auto body = fetchCardInfo(rt, cardID);
  if (!body.ok()) return formatCardGetError(cardID, body.error());
  auto printAsItCame = [&] { *rt.Out << unwrapEvalStringFor(*rt.Out, *body) << "\n"; };
  // Raw output returns before decoding, so it does not need a decodable body.
  if (rt.Raw) {
    printAsItCame();
    return {};
  }
  auto decoded = unwrapEvalResult(*body);
  // An undecodable body is still printed and counts as success.
  if (!decoded.ok()) {
    printAsItCame();
    return {};
  }
  *rt.Out << support::ForTerminal(*rt.Out, render::RenderCardInfoAsText(unwrapAPIResponse(*decoded)));
  return {};
}

}  // namespace tessvar::cmdcore::card
