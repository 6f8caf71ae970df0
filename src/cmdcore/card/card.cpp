/*
 * Builds the card command group and states which endpoints its commands may call. The caller's
 * provider is wrapped with that contract once, and both subcommands keep a copy of the wrapped
 * one. Nothing is fetched while the tree is built: a handler asks for its runtime when it runs,
 * returns the provider's error if there is one, and otherwise passes the runtime and card ID on to
 * the function that does the work. Preview also shares an options struct between its flags and its
 * handler, so the flags must be parsed before the handler runs.
 */
#include "cmdcore/card/card.h"

#include "cmdcore/card/get.h"
#include "cmdcore/card/preview/preview.h"

namespace tessvar::cmdcore::card {

// Built on the first call and shared by later ones; the language makes that initialization
// thread-safe, and the returned reference stays valid after the call. Paths are templates:
// "/api/card/{cdId}/data" covers the request getCardDataPage builds by putting the encoded card ID
// between "/api/card/" and "/data".
const Contract& cardContract() {
  static const Contract c{"card",
                          {{"GET", "/api/card/{cdId}", false},
                           {"POST", "/api/card/{cdId}/data", false},
                           {"POST", "/api/selector/{cdId}/data", false},
                           {"POST", "/api/treeSelector/{cdId}/data", false},
                           {"GET", "/api/dynamic-parameter/query", false},
                           {"POST", "/api/card/data/batch", false},
                           {"GET", "/api/data-source/{dsId}", false},
                           {"GET", "/api/page/{pgId}", false},
                           {"POST", "/api/page/first-pick", false},
                           {"POST", "/api/complex-report-pro/{cdId}/data", false}}};
  return c;
}

namespace {

// Serves as the long help of preview, which HelpString prints in place of the short text and above
// the generated flag list. It is written by hand, so a flag added or changed in newCardPreviewCmd
// appears in that list by itself but not here.
const char* kPreviewLong =
    "预览卡片数据。自动检测卡片类型并调用对应 API。\n"
    "\n"
    "输出格式 (-f):\n"
    "  auto      对齐表格，自动精简 (列>10 或行>20 时截断) (默认)\n"
    "  csv       CSV 格式\n"
    "  excel     Excel 2003 XML 格式，可重定向为 .xls 文件\n"
    "  expanded  每行一个纵向块\n"
    "  table     对齐表格 (不截断)\n"
    "  json      JSON 行记录数组\n"
    "\n"
    "筛选 (--filter):\n"
    "  格式 \"列名 操作符 [值]\"，可多次指定；列名可以是数据集字段名，也可以是卡片展示的表头。\n"
    "  操作符: EQ, NE, LT, LE, GT, GE, BT, IN, IS_NULL, NOT_NULL, CONTAINS, NOT_CONTAINS,\n"
    "          STARTSWITH, NOT_STARTSWITH, ENDSWITH, NOT_ENDSWITH\n"
    "  IN 和 BT 的多个值用逗号分隔。\n"
    "\n"
    "排序 (--sort-asc / --sort-desc):\n"
    "  两者互斥；在客户端对返回数据排序。排序时取数下限为 10000 行，--limit 更大时按 --limit 取数；\n"
    "  只对本次取到的数据排序，不保证全量 Top N；数值列按数值排序。\n"
    "\n"
    "列选择 (--columns):\n"
    "  只显示指定列，逗号分隔，在客户端执行。\n"
    "\n"
    "动态维度 (--dynamic-field):\n"
    "  格式 \"动态维度名=字段名\"、\"dzId=fdId\" 或兼容格式 \"dzId:key\"。\n"
    "\n"
    "页面默认筛选 (--with-default-filters):\n"
    "  显式的 --filter 和 --dynamic-param 优先于同一字段或参数的页面默认值；首选值和日历最大值默认值\n"
    "  通过 /api/page/first-pick 求值；树形选择器和组合选择器会停止查询。\n"
    "\n"
    "原始 API JSON 请用 --raw。\n"
    "\n"
    "示例:\n"
    "  tessvar card preview <cd_id>\n"
    "  tessvar card preview <cd_id> --limit 10000 -f csv -o data.csv\n"
    "  tessvar card preview <cd_id> -f json | jq '.[0]'\n"
    "  tessvar card preview <cd_id> --filter \"金额 GT 100\" --filter \"城市 IN 北京,上海\"\n"
    "  tessvar card preview <cd_id> --sort-desc 销售额 --limit 50\n"
    "  tessvar card preview <cd_id> --columns 城市,销售额\n"
    "  tessvar card preview <cd_id> --value-format raw --precision -1\n"
    "  tessvar card preview <cd_id> --dynamic-param \"参数名=值\"\n"
    "  tessvar card preview <cd_id> --dynamic-field \"动态维度名=字段名\"\n"
    "  tessvar card preview <cd_id> --with-default-filters --page-id <pg_id>\n"
    "  tessvar card preview <cd_id> --raw";

std::unique_ptr<cli::Command> newCardGetCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("get <cd_id>", "获取卡片元信息");
  cmd->longHelp = "获取卡片的元信息，包括所在页面、数据集、图表类型等。";
  cmd->example = "  tessvar card get <cd_id>\n  tessvar card get <cd_id> --raw";
  // The handler indexes args[0] without a check and relies on this rule for it.
  cmd->args = cli::ExactArgs(1);
  // The provider is captured by value because the handler outlives this function's parameter.
  cmd->run = [provider](cli::Command& self, const std::vector<std::string>& args) -> support::Error {
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    // The first star unwraps the Result, the second the pointer-like value inside it, so the ok()
    // test has to come first.
    return runCardGet(**rt, args[0]);
  };
  return cmd;
}

std::unique_ptr<cli::Command> newCardPreviewCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("preview <cd_id>", "预览卡片数据");
  cmd->longHelp = kPreviewLong;
  cmd->args = cli::ExactArgs(1);
  // The options must outlive this function, because the flags keep raw pointers into them. After
  // the return, the handler's captured copy is the only owner: replacing cmd->run would free the
  // struct while the flags still point at it.
  auto flags = std::make_shared<cardPreviewFlags>();
  cmd->run = [provider, flags](cli::Command& self, const std::vector<std::string>& args) -> support::Error {
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    return runCardPreview(**rt, self, args[0], *flags);
  };

  cardPreviewFlags& v = *flags;
  cli::FlagSet& f = cmd->Flags();
  // Registering already stores the default, so limit is 10000 even when the flag is not given.
  f.Int(&v.limit, "limit", "", 10000, "数据行数限制");
  // An array flag keeps commas, so "城市 IN 北京,上海" stays one filter; giving the flag again adds
  // another.
  f.StringArray(&v.filters, "filter", "", {}, "筛选条件，格式: \"列名 操作符 值\"，可多次指定");
  f.String(&v.sortAsc, "sort-asc", "", "", "按列升序排序 (与 --sort-desc 互斥)");
  f.String(&v.sortDesc, "sort-desc", "", "", "按列降序排序 (与 --sort-asc 互斥)");
  // A slice flag splits at commas, unlike the filters: "城市,销售额" gives two columns. A column name
  // that itself contains a comma needs CSV double quotes.
  f.StringSlice(&v.columns, "columns", "", {}, "只显示指定列，逗号分隔 (客户端执行)");
  f.Int(&v.precision, "precision", "", 6, "无卡片格式时的数值最大小数位数 (-1 保留原始精度)");
  f.String(&v.valueFormat, "value-format", "", "formatted", "数值输出方式: formatted 按卡片格式输出, raw 保留原始数值");
  f.String(&v.output, "output", "o", "", "将预览结果写入文件；未指定且结果超过 1000 行时自动写入文件");
  f.StringArray(&v.dynamicParams, "dynamic-param", "", {},
                "动态参数覆盖，格式: \"参数名=值\" 或 \"dpId=值\"，可多次指定；仅支持图表卡片");
  // Each occurrence arrives whole, commas included; nothing is split during flag parsing.
  f.StringArray(&v.dynamicFields, "dynamic-field", "", {},
                "动态维度选择，格式: \"动态维度名=字段名\"、\"dzId=fdId\" 或兼容格式 \"dzId:key\"；"
                "当前卡片自身的多选动态维度可用逗号分隔或重复指定");
  f.Bool(&v.withDefaultFilters, "with-default-filters", "", false, "应用卡片所在页面中关联选择器的默认筛选条件");
  f.String(&v.pageID, "page-id", "", "", "默认筛选条件所属页面 ID；卡片属于多个页面时必须指定");
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewCardCmd(Provider provider) {
  auto group = cli::NewGroupCommand("card", "卡片操作",
                                    "获取 BI 仪表板中卡片的元信息和数据。卡片 ID (cdId) 可通过 page get 命令获取。\n"
                                    "\n"
                                    "子命令:\n"
                                    "  get      获取卡片元信息（所在页面、数据集、类型等）\n"
                                    "  preview  预览卡片数据（自动检测卡片类型）");
  // Wrapping comes before the subcommands are built, so both handlers get their runtime through
  // the contract. The parameter is moved from here and must not be used below; a further
  // subcommand should take the wrapped provider too.
  Provider wrapped = ProviderWithContract(std::move(provider), cardContract());
  group->AddCommand(newCardGetCmd(wrapped));
  group->AddCommand(newCardPreviewCmd(wrapped));
  return group;
}

}  // namespace tessvar::cmdcore::card
