/*
 * Builds the `analyze` commands, which turn local CSV or JSON tables into one result document
 * each. Every subcommand keeps its flag values in a shared record: the flags write into it during
 * parsing, and the run closure reads it afterwards. A run reads its input, hands the rows to the
 * analysis library, wraps the outcome with a record of the settings used, and passes it to
 * writeAnalysisResult, which picks standard output or a file. The first error ends the run and is
 * returned before anything is written.
 */
#include "commands/analyze/analyze.h"

#include <optional>

#include "analysis/ops.h"
#include "analysis/table.h"
#include "commands/analyze/output.h"
#include "support/unicode.h"

namespace tessvar::commands::analyze {

namespace {

using support::Error;

// The input flags every subcommand carries.
struct AnalyzeInputFlags {
  // Handed to the reader as typed; no check is made here.
  std::string inputFormat;
  // Holds meaning only when the flag was given, so read it through nulls().
  std::vector<std::string> nullValues;
  // Empty or "-" means standard output, as writeAnalysisResult decides.
  std::string output;

  // Hands the addresses of the members to the flag set. The record must therefore stay in place
  // and outlive the command's parsing, which is why each builder puts it in a shared_ptr that its
  // run closure also holds.
  void bind(cli::Command& cmd) {
    cli::FlagSet& f = cmd.Flags();
    f.String(&inputFormat, "input-format", "", "auto", "输入格式: auto, csv, json");
    f.StringArray(&nullValues, "null-value", "", {},
                  "识别为空值的文本；可重复传入（未指定时使用空字符串、null、None、<nil>）");
    f.String(&output, "output", "o", "", "输出 JSON 文件；不指定时写入 stdout");
  }

  // The caller's null texts, or none for the default set.
  std::optional<std::vector<std::string>> nulls(const cli::Command& cmd) const {
    // Asks whether the flag was given rather than whether the list is empty. With --null-value NA
    // the list is just "NA" and replaces the default set; without the flag, nullopt leaves the
    // choice to the reader.
    if (cmd.Changed("null-value")) return nullValues;
    return std::nullopt;
  }

  // Serves the inputs governed by --input-format. The right side of align has a format flag of its
  // own and calls LoadFile directly.
  support::Result<analysis::Table> load(const cli::Command& cmd, const std::string& path) const {
    return analysis::LoadFile(path, inputFormat, nulls(cmd));
  }
};

// Starts from an explicit array so that an empty list is written as [] and not as null.
support::Json JsonList(const std::vector<std::string>& v) {
  support::Json list = support::Json::array();
  for (const auto& s : v) list.push_back(s);
  return list;
}

std::unique_ptr<cli::Command> newAnalyzeNormalizeCmd() {
  auto cmd = std::make_unique<cli::Command>("normalize <input.csv|input.json>", "规范化 CSV/JSON、BOM、空值与嵌套字段");
  cmd->example = "  tessvar analyze normalize rows.csv -o normalized.json";
  cmd->args = cli::ExactArgs(1);
  auto in = std::make_shared<AnalyzeInputFlags>();
  in->bind(*cmd);
  cmd->run = [in](cli::Command& c, const std::vector<std::string>& args) -> Error {
    // The rows are parsed again while they are written instead of held.
    auto rows = analysis::ReadFileRows(args[0], in->inputFormat, in->nulls(c));
    if (!rows.ok()) return rows.error();
    // The rows are moved into the result and are read from the input file during the write below,
    // so that file must stay readable until then. File output goes to a temporary file that is
    // renamed last, so the input remains in place while it is read even if both paths are the
    // same.
    analysis::Result r = analysis::NewResult("normalize", std::move(rows).value(), support::Json{{"input", args[0]}});
    return writeAnalysisResult(c, in->output, r);
  };
  return cmd;
}

// Joins two files on the named key fields. Both files and at least one key flag are required; the
// join kind and the prefixes have defaults.
std::unique_ptr<cli::Command> newAnalyzeAlignCmd() {
  auto cmd = std::make_unique<cli::Command>("align --left <file> --right <file> --key <field>", "按显式键对齐两个表格");
  cmd->args = cli::NoArgs();
  struct Options {
    AnalyzeInputFlags in;
    std::string left, right, rightFormat, join, leftPrefix, rightPrefix;
    std::vector<std::string> keys;
  };
  auto o = std::make_shared<Options>();
  o->in.bind(*cmd);
  cli::FlagSet& f = cmd->Flags();
  f.String(&o->left, "left", "", "", "左侧输入文件").MarkRequired();
  f.String(&o->right, "right", "", "", "右侧输入文件").MarkRequired();
  f.String(&o->rightFormat, "right-input-format", "", "auto", "右侧输入格式: auto, csv, json");
  // Repeated flags and comma lists add up: --key id,day --key region gives three keys.
  f.StringSlice(&o->keys, "key", "", {}, "对齐键；可重复传入或用逗号分隔").MarkRequired();
  f.String(&o->join, "join", "", "full", "对齐方式: full, inner, left, right");
  f.String(&o->leftPrefix, "left-prefix", "", "left", "左侧非键字段前缀");
  f.String(&o->rightPrefix, "right-prefix", "", "right", "右侧非键字段前缀");
  // The left file is loaded first, so its error is the one reported when both are unreadable. The
  // null texts apply to both sides alike, while the formats are set separately.
  cmd->run = [o](cli::Command& c, const std::vector<std::string>&) -> Error {
    auto left = o->in.load(c, o->left);
    if (!left.ok()) return left.error();
    auto right = analysis::LoadFile(o->right, o->rightFormat, o->in.nulls(c));
    if (!right.ok()) return right.error();
    analysis::AlignOptions opts{o->keys, analysis::ParseJoinType(o->join), o->leftPrefix, o->rightPrefix};
    // The result keeps both inputs and writes the joined rows from them.
    auto aligned = analysis::AlignRows(std::move(left).value(), std::move(right).value(), opts);
    if (!aligned.ok()) return aligned.error();
    // Records the join as the caller typed it, not the parsed kind.
    support::Json meta = {
        {"keys", JsonList(o->keys)}, {"join", o->join}, {"leftPrefix", o->leftPrefix}, {"rightPrefix", o->rightPrefix}};
    analysis::Result r = analysis::NewResult("align", std::move(aligned).value(), std::move(meta));
    return writeAnalysisResult(c, o->in.output, r);
  };
  return cmd;
}

// Computes one output field from two numeric fields of the same table.
std::unique_ptr<cli::Command> newAnalyzeCalculateCmd() {
  auto cmd = std::make_unique<cli::Command>("calculate <input.csv|input.json>", "对两个显式数值字段执行安全基础运算");
  cmd->args = cli::ExactArgs(1);
  struct Options {
    AnalyzeInputFlags in;
    std::string op, leftField, rightField, outputField, zeroDivisor, nullPolicy;
  };
  auto o = std::make_shared<Options>();
  o->in.bind(*cmd);
  cli::FlagSet& f = cmd->Flags();
  f.String(&o->op, "operator", "", "", "基础操作: add, subtract, multiply, divide").MarkRequired();
  f.String(&o->leftField, "left-field", "", "", "左操作数字段").MarkRequired();
  f.String(&o->rightField, "right-field", "", "", "右操作数字段").MarkRequired();
  f.String(&o->outputField, "output-field", "", "", "结果字段").MarkRequired();
  f.String(&o->zeroDivisor, "zero-divisor", "", "null", "除数为 0 时: null, error");
  f.String(&o->nullPolicy, "null-policy", "", "propagate", "操作数为空时: propagate, zero");
  cmd->run = [o](cli::Command& c, const std::vector<std::string>& args) -> Error {
    auto table = o->in.load(c, args[0]);
    if (!table.ok()) return table.error();
    // Operator and policies are lowered first, so "ADD" works like "add". The metadata below keeps
    // the caller's spelling.
    auto out = analysis::Calculate(*table, analysis::Operation(support::ToLower(o->op)), o->leftField, o->rightField,
                                   o->outputField, analysis::ZeroDivisorPolicy(support::ToLower(o->zeroDivisor)),
                                   analysis::NullPolicy(support::ToLower(o->nullPolicy)));
    if (!out.ok()) return out.error();
    // Releases the input table before the result is encoded, so that the two are not both held in
    // memory during the write.
    table = analysis::Table();
    support::Json meta = {{"operator", o->op},
                          {"leftField", o->leftField},
                          {"rightField", o->rightField},
                          {"outputField", o->outputField},
                          {"zeroDivisor", o->zeroDivisor},
                          {"nullPolicy", o->nullPolicy}};
    analysis::Result r = analysis::NewResult("calculate", std::move(out).value(), std::move(meta));
    return writeAnalysisResult(c, o->in.output, r);
  };
  return cmd;
}

// Ranks rows by a numeric field within each group, or over the whole table when no group field is
// given, and can add each row's share of its group.
std::unique_ptr<cli::Command> newAnalyzeTopNCmd() {
  auto cmd = std::make_unique<cli::Command>("topn <input.csv|input.json>", "按数值字段分组排序，并可计算分组内占比");
  cmd->args = cli::ExactArgs(1);
  struct Options {
    AnalyzeInputFlags in;
    std::vector<std::string> groupBy;
    std::string valueField, order, rankField, shareField;
    int limit = 10;
  };
  auto o = std::make_shared<Options>();
  o->in.bind(*cmd);
  cli::FlagSet& f = cmd->Flags();
  f.StringSlice(&o->groupBy, "group-by", "", {}, "分区字段；可重复传入或用逗号分隔，不指定表示全表");
  f.String(&o->valueField, "value-field", "", "", "用于排序和占比计算的数值字段").MarkRequired();
  f.Int(&o->limit, "limit", "", 10, "每个分区保留的行数");
  f.String(&o->order, "order", "", "desc", "排序方式: desc, asc");
  f.String(&o->rankField, "rank-field", "", "rank", "排名输出字段");
  f.String(&o->shareField, "share-field", "", "", "可选的分区内占比输出字段");
  cmd->run = [o](cli::Command& c, const std::vector<std::string>& args) -> Error {
    const analysis::SortOrder order(support::ToLower(o->order));
    // Takes a factory instead of a finished ranker, so that TopNFile can begin with a fresh one
    // whenever it needs to. The lambda captures by reference, `order` included, and so must not be
    // called after this run returns.
    auto out = analysis::TopNFile(args[0], o->in.inputFormat, o->in.nulls(c), [&] {
      return std::make_unique<analysis::TopNRanker>(o->groupBy, o->valueField, o->limit, order, o->rankField,
                                                    o->shareField);
    });
    if (!out.ok()) return out.error();
    // Null says that no grouping was asked for, as opposed to a list that was given: without the
    // flag "groupBy" is null, with --group-by city it is ["city"].
    support::Json meta = {{"groupBy", c.Changed("group-by") ? JsonList(o->groupBy) : support::Json(nullptr)},
                          {"valueField", o->valueField},
                          {"limit", o->limit},
                          {"order", o->order},
                          {"rankField", o->rankField},
                          {"shareField", o->shareField}};
    analysis::Result r = analysis::NewResult("topn", std::move(out).value(), std::move(meta));
    return writeAnalysisResult(c, o->in.output, r);
  };
  return cmd;
}

}  // namespace

// Takes no provider, unlike the command groups that call the service, because these commands work
// on local files alone. Each call builds new commands with flag records of their own.
std::unique_ptr<cli::Command> NewAnalyzeCmd() {
  auto cmd = std::make_unique<cli::Command>("analyze", "执行无业务语义的本地表格规范化、对齐与计算");
  cmd->longHelp =
      "analyze 提供可组合的本地数据处理原语，不访问 BI 服务。\n"
      "所有字段、对齐键、计算操作和缺失值策略都由调用方显式传入；命令不内置\n"
      "期间、预算、指标或财务口径。输出统一使用 analysis/v1 JSON 契约。";
  cmd->AddCommand(newAnalyzeNormalizeCmd());
  cmd->AddCommand(newAnalyzeAlignCmd());
  cmd->AddCommand(newAnalyzeCalculateCmd());
  cmd->AddCommand(newAnalyzeTopNCmd());
  return cmd;
}

}  // namespace tessvar::commands::analyze
