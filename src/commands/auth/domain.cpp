/*
 * Finds a server's default company domain by fetching its login page and reading the JSON state
 * embedded in an HTML attribute. DetectDefaultDomain makes the request and passes the body to
 * parseDefaultDomainFromHTML, while runAuthDetectDomain takes the base URL from its argument or a
 * profile and prints the outcome. An empty string means that no domain was found; an error means
 * that the page could not be requested or read.
 */
#include <chrono>

#include "commands/auth/auth.h"
#include "http/http.h"
#include "requestmeta/requestmeta.h"
#include "support/json.h"
#include "support/terminal.h"

namespace tessvar::commands::auth {

std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

namespace {

// One left-to-right pass, so that "&amp;quot;" gives "&quot;".
std::string unescapeAttribute(std::string_view v) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#x27;", '\''}, {"&#39;", '\''},
  };
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size();) {
    bool replaced = false;
    if (v[i] == '&') {
      for (const auto& [entity, ch] : kEntities) {
        // substr stops at the end of the text, so a cut-off entity such as "&am" matches nothing
        // and is copied character by character.
        if (v.substr(i, entity.size()) == entity) {
          out += ch;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += v[i++];
  }
  return out;
}

}  // namespace

std::string parseDefaultDomainFromHTML(std::string_view html) {
  static constexpr std::string_view kAttr = "data-initial-state=\"";
  size_t start = html.find(kAttr);
  if (start == std::string_view::npos) return "";
  start += kAttr.size();
  // Quotes inside the JSON are written as entities, so the first raw quote ends the attribute.
  // Unescaping has to wait until after this cut, or the first quote of the JSON would end it.
  size_t end = html.find('"', start);
  if (end == std::string_view::npos) return "";
  auto state = support::ParseJson(unescapeAttribute(html.substr(start, end - start)));
  if (!state.ok() || !state.value().is_object()) return "";
  const support::Json& root = state.value();
  // Presence and type are tested at each level before it is read, so a page with another layout
  // gives "" like a page without the attribute.
  auto runtime = root.find("runtime");
  if (runtime == root.end() || !runtime->is_object()) return "";
  auto domain = runtime->find("defaultCompanyDomain");
  if (domain == runtime->end() || !domain->is_string()) return "";
  return domain->get<std::string>();
}

support::Result<std::string> DetectDefaultDomain(std::string_view baseURL, const requestmeta::Metadata& meta) {
  http::Request req;
  req.method = "GET";
  req.url = std::string(trimTrailingSlashes(baseURL)) + "/auth/index";
  req.headers.Set("Accept", "text/html");
  for (const auto& [name, value] : requestmeta::Headers(meta)) req.headers.Set(name, value);
  if (support::Error err = http::ValidateRequest(req)) {
    return support::WrapPrefix(err, "创建请求失败");
  }
  http::Client client(http::Client::Options{.timeout = std::chrono::seconds(15)});
  auto resp = client.Do(req);
  if (!resp.ok()) {
    const support::Error& err = resp.error();
    // A BodyError selects the message about reading the page; other failures are reported as a
    // failed request.
    if (support::As<http::BodyError>(err)) return support::WrapPrefix(err, "读取登录页失败");
    return support::WrapPrefix(err, "请求登录页失败");
  }
  // Any status: an older server's 404 page simply carries no domain.
  return parseDefaultDomainFromHTML(resp.value().body);
}

}  // namespace tessvar::commands::auth

#include <ostream>

#include "commands/auth/options.h"

namespace tessvar::commands::auth {

support::Error runAuthDetectDomain(cli::Command& cmd, const Deps& d, const std::string& url) {
  auto loaded = d.loadConfig();
  if (!loaded.ok()) return loaded.error();
  const config::Config& cfg = loaded.value();
  std::string name = d.flags().profile;
  if (name.empty()) name = cfg.DefaultProfileName();

  std::string baseURL(trimTrailingSlashes(url));
  if (url.empty()) {
    // The profile matters only when no URL was given. An entry may be a null pointer or lack a
    // base URL, and both count as not found.
    auto it = cfg.Profiles.find(name);
    if (it != cfg.Profiles.end() && it->second && !it->second->BaseURL.empty()) {
      baseURL = it->second->BaseURL;
    } else {
      return support::NewError("未找到环境配置，请指定 --profile 或 --url");
    }
  }
  cmd.Err() << "正在探测 " << baseURL << " 的默认域配置...\n";
  auto domain = DetectDefaultDomain(baseURL, d.requestMetadata());
  if (!domain.ok()) return support::WrapPrefix(domain.error(), "探测默认域失败");
  if (domain.value().empty()) {
    cmd.Out() << "未配置默认域 (登录页会显示 Domain 输入框)\n";
  } else {
    // This text comes from the server's page, so it goes through ForTerminal for this stream
    // first.
    cmd.Out() << support::ForTerminal(cmd.Out(), "默认域: " + domain.value() + "\n");
  }
  return {};
}

}  // namespace tessvar::commands::auth
