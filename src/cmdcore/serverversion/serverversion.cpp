/*
 * Runs the server-version command: the handler wraps its runtime in the contract, fetches the raw
 * body and hands it to the printer, which chooses raw text, JSON or labelled lines. The fetch may
 * send two requests, since the context headers can need the user's profile first, so the contract
 * lists both endpoints. Parsing is strict about types, yet a parse failure does not fail the
 * command: the printer then shows the answer itself.
 */
#include "cmdcore/serverversion/serverversion.h"

#include <fmt/format.h>

#include "support/terminal.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::serverversion {

using support::Error;
using support::Json;
using support::Result;

namespace {

// A member that must be text; null and absence leave the field empty.
Error ReadText(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  // A mistyped member stops the decoding. {"version": 7} gives "json: cannot unmarshal number into
  // field version of type string".
  if (!it->is_string()) {
    return support::NewError(
        fmt::format("json: cannot unmarshal {} into field {} of type string", it->type_name(), key));
  }
  out = it->get<std::string>();
  return {};
}

Error ReadObject(const Json& v, const char* what) {
  // Refuses a list, text or number by its type before any member is looked up. Callers deal with
  // null beforehand where they accept it.
  if (v.is_object()) return {};
  return support::NewError(fmt::format("json: cannot unmarshal {} into value of type {}", v.type_name(), what));
}

Result<ServerVersionInfo> Decode(const Json& v) {
  ServerVersionInfo info;
  // Null counts as a record with all fields empty, not as an error.
  if (v.is_null()) return info;
  if (Error err = ReadObject(v, "ServerVersionInfo")) return err;
  // The pairs hold pointers into `info`, so ReadText fills the fields in place. The first error
  // drops the whole record, including fields already read.
  for (auto [key, field] : {std::pair{"version", &info.Version}, std::pair{"dataVersion", &info.DataVersion},
                            std::pair{"upgradeTime", &info.UpgradeTime}}) {
    if (Error err = ReadText(v, key, *field)) return err;
  }
  auto lic = v.find("license");
  // A missing or null license leaves its fields empty, which later keeps the License block out of
  // the text output.
  if (lic != v.end() && !lic->is_null()) {
    if (Error err = ReadObject(*lic, "ServerVersionLicenseInfo")) return err;
    ServerVersionLicenseInfo& l = info.License;
    for (auto [key, field] : {std::pair{"expireTime", &l.ExpireTime}, std::pair{"limitUserCount", &l.LimitUserCount},
                              std::pair{"limitEditUserCount", &l.LimitEditUserCount},
                              std::pair{"currentEditUserCount", &l.CurrentEditUserCount},
                              std::pair{"currentUserCount", &l.CurrentUserCount}}) {
      if (Error err = ReadText(*lic, key, *field)) return err;
    }
  }
  return info;
}

// Only the exact text "-1" is replaced; "50" and the empty string pass through unchanged.
std::string Limit(const std::string& v) { return v == "-1" ? "不限" : v; }

}  // namespace

const Contract& ServerVersionContract() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const Contract c{"server-version",
                          {{"GET", "/api/server-version", false}, {"GET", "/api/user/profile", false}}};
  return c;
}

Result<std::string> fetchServerVersionRaw(const Runtime& rt) {
  // This runs first because it may send the profile request. It can yield an empty map, and the
  // version request then goes out without user headers.
  auto ctxHeaders = contextHeaders(rt);
  if (!ctxHeaders.ok()) return ctxHeaders.error();
  HeaderMap headers;
  headers["Accept"] = "application/json";
  headers["token"] = "__TESSVAR_UID_TOKEN__";
  if (!rt.BaseURL.empty()) headers["Referer"] = rt.BaseURL + "/admin/about/license";
  // Copied last, so a context header would replace one of the same name set above.
  for (const auto& [name, value] : *ctxHeaders) headers[name] = value;
  return rt.T->Do("GET", "/api/server-version", "", headers);
}

Result<ServerVersionInfo> ParseServerVersionInfo(std::string_view body) {
  std::string text = unwrapEvalString(body);
  auto parsed = support::ParseJson(text);
  if (!parsed.ok()) return parsed.error();
  if (Error err = ReadObject(*parsed, "map[string]json.RawMessage")) return err;
  auto resp = parsed->find("response");
  // The presence of "response" decides, not its content: {"response": null} gives an empty record
  // and does not fall back to the outer object. Without the member, the outer object is read as
  // the record.
  if (resp != parsed->end()) return Decode(*resp);
  return Decode(*parsed);
}

support::OrderedJson ServerVersionInfoToJson(const ServerVersionInfo& info) {
  // OrderedJson keeps insertion order, so the order of these assignments is the order of the
  // output. Empty fields are written as empty strings, not left out.
  support::OrderedJson lic = support::OrderedJson::object();
  lic["expireTime"] = info.License.ExpireTime;
  lic["limitUserCount"] = info.License.LimitUserCount;
  lic["limitEditUserCount"] = info.License.LimitEditUserCount;
  lic["currentEditUserCount"] = info.License.CurrentEditUserCount;
  lic["currentUserCount"] = info.License.CurrentUserCount;
  support::OrderedJson out = support::OrderedJson::object();
  out["version"] = info.Version;
  out["dataVersion"] = info.DataVersion;
  out["upgradeTime"] = info.UpgradeTime;
  out["license"] = std::move(lic);
  return out;
}

Error printServerVersion(const Runtime& rt, std::string_view body) {
  std::ostream& out = *rt.Out;
  // Raw output is handled before parsing, so an answer of any shape can be shown.
  if (rt.Raw) {
    out << unwrapEvalStringFor(out, body) << "\n";
    return {};
  }
  auto info = ParseServerVersionInfo(body);
  // An answer that does not fit the record is still printed, whatever the chosen format.
  if (!info.ok()) return rt.printAPIJSON(body);
  if (rt.Format.kind() == render::OutputFormat::JSON) return rt.printJSONValue(ServerVersionInfoToJson(*info));
  std::string text = "BI版本:       " + info->Version + "\n";
  text += "数据版本:     " + info->DataVersion + "\n";
  text += "升级时间:     " + info->UpgradeTime + "\n";
  const ServerVersionLicenseInfo& l = info->License;
  // One filled field is enough to show the block, and the empty ones then print as blanks. A
  // current count of "12" with a limit of "-1" reads "12 / 不限".
  if (!l.ExpireTime.empty() || !l.LimitUserCount.empty() || !l.LimitEditUserCount.empty() ||
      !l.CurrentEditUserCount.empty() || !l.CurrentUserCount.empty()) {
    text += "License:\n";
    text += "  到期时间:       " + l.ExpireTime + "\n";
    text += "  用户数:         " + l.CurrentUserCount + " / " + Limit(l.LimitUserCount) + "\n";
    text += "  编辑用户数:     " + l.CurrentEditUserCount + " / " + Limit(l.LimitEditUserCount) + "\n";
  }
  // The text is passed on in one piece because values from the server are mixed into it.
  out << support::ForTerminal(out, text);
  return {};
}

std::unique_ptr<cli::Command> NewServerVersionCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("server-version", "查看当前 BI 版本");
  cmd->aliases = {"bi-version"};
  cmd->args = cli::NoArgs();
  cmd->run = [provider](cli::Command& self, const std::vector<std::string>&) -> Error {
    auto base = provider(self);
    if (!base.ok()) return base.error();
    Runtime rt = (*base)->WithContract(ServerVersionContract());
    auto body = fetchServerVersionRaw(rt);
    // Only a failed request gets this prefix; an error from the provider goes up unchanged.
    if (!body.ok()) return support::WrapPrefix(body.error(), "查询 BI 版本失败");
    return printServerVersion(rt, *body);
  };
  return cmd;
}

}  // namespace tessvar::cmdcore::serverversion
