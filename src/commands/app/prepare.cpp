// The preparation of a new project after app create: the environment file,
// the package names, git, and then the template's own setup script or the
// npm install, a free development port, the development server and the
// browser. No step fails the command; each problem is a "提醒: " line and
// the preparation goes on, or stops where the rest would make no sense.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "commands/app/internal.h"
#include "support/files.h"
#include "support/json.h"
#include "support/outfile.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace tessvar::commands::app {

using support::Error;
using support::Json;
using support::Result;

namespace {

// Readies a new project folder in one pass, led by prepareProjectAfterCreate. The files are edited
// first, then git runs, and last comes either setup.sh or the npm route, never both. On the npm
// route one port number links the steps: it is searched for, written to .env, passed to the
// development server and put into the address the browser opens. The helpers return an Error, and
// the functions that lead the steps turn it into a line on the output. Programs are found and
// started through Seams, which also supplies the port check, the wait and the time limits.
constexpr int kFirstDevPort = 8000;
constexpr int kLastDevPort = 8009;
// The "=" is part of the key, so a prefix match cannot hit a longer name such as VITE_DEV_PORT_X.
constexpr std::string_view kDevPortKey = "VITE_DEV_PORT=";
constexpr std::chrono::milliseconds kWaitRetryPause{500};

// Callers assign members by name on the result, so a document of another kind, such as an array,
// has to come back as an error.
Result<Json> readJSONObject(const std::string& path) {
  auto content = support::ReadFile(path);
  if (!content.ok()) return content.error();
  auto doc = support::ParseJson(*content);
  if (!doc.ok()) return doc.error();
  // A file holding null is an object without members.
  if (doc->is_null()) return Json::object();
  if (!doc->is_object()) return jsonWrongKind(*doc, "an object");
  return doc;
}

// Indented by two spaces, members sorted at every level, "<", ">" and "&"
// escaped, a final line break.
Error writeJSONObject(const std::string& path, const Json& doc) {
  return support::RewriteFileAtomic(path, support::WriteJson(doc, {.indent = true, .escapeHTML = true}) + "\n", 0644);
}

// A missing npm, a failed install, no free port or a server that does not answer ends the
// sequence, because the later steps build on these. A failed .env update or browser start only
// leaves a reminder.
void runNpmProjectSetup(const Seams& seams, std::ostream& out, const std::string& folder) {
  auto npm = seams.lookPathFunc("npm");
  if (!npm.ok()) {
    printAppLine(out, "提醒: 当前环境未安装 npm，请先安装 npm 后再执行依赖安装。");
    return;
  }
  printAppLine(out, "检测到 npm，正在执行 npm install...");
  // Flushed before the command runs, so the user sees the message during a long install and not
  // after it.
  out.flush();
  if (Error err = seams.runCommandQuietFunc(*npm, {"install"}, folder)) {
    printAppLine(out, "提醒: 执行 npm install 失败，请稍后手动重试。错误: " + err.Message());
    return;
  }
  printAppLine(out, "npm install 执行成功");
  const std::string startHint = "提醒: 启动本地开发服务失败，请稍后手动执行 npm run dev。错误: ";
  auto port = findAvailablePort(seams, out, kFirstDevPort, kLastDevPort);
  if (!port.ok()) {
    printAppLine(out, startHint + port.error().Message());
    return;
  }
  // A failure here does not stop the start, since startDevServer also passes the port on the
  // command line.
  if (Error err = updateEnvDevPort(folder, *port)) {
    printAppLine(out, "提醒: 同步 .env 中的开发端口失败，请稍后手动处理。错误: " + err.Message());
  }
  auto url = startDevServer(seams, out, *npm, folder, *port);
  if (!url.ok()) {
    printAppLine(out, startHint + url.error().Message());
    return;
  }
  printAppLine(out, "开发服务地址: " + *url);
  // startDevServer returns an address only after the server has answered, so the browser does not
  // open on a refused connection.
  if (Error err = seams.openBrowserFunc(*url)) {
    printAppLine(out, "提醒: 打开浏览器失败，请手动访问 " + *url + "。错误: " + err.Message());
  }
}

// The script is handed to sh as an argument, so it needs no execute permission of its own.
void runSetupScript(const Seams& seams, std::ostream& out, const std::string& folder) {
  auto sh = seams.lookPathFunc("sh");
  if (!sh.ok()) {
    printAppLine(out, "提醒: 检测到 setup.sh，但当前环境未安装 sh，请稍后手动执行 setup.sh。");
    return;
  }
  printAppLine(out, "检测到 setup.sh，正在执行 setup.sh...");
  out.flush();
  if (Error err = seams.runCommandFunc(out, *sh, {"setup.sh"}, folder)) {
    printAppLine(out, "提醒: 执行 setup.sh 失败，请稍后手动重试。错误: " + err.Message());
  }
}

// An existing setup.sh takes over the whole setup: if it fails, npm is not tried afterwards. Any
// stat failure leads to the npm route, and only the reminder differs between a missing script and
// one that could not be checked.
void runProjectSetup(const Seams& seams, std::ostream& out, const std::string& folder) {
  const std::string script = folder + "/setup.sh";
  struct stat st {};
  if (::stat(script.c_str(), &st) == 0) {
    runSetupScript(seams, out, folder);
    return;
  }
  if (errno == ENOENT) {
    printAppLine(out, "提醒: 无默认初始化脚本，将使用 npm 进行初始化。");
  } else {
    printAppLine(out, "提醒: 检查 setup.sh 失败，将继续使用 npm 初始化。错误: " +
                          support::PathError("stat", script, errno).Message());
  }
  runNpmProjectSetup(seams, out, folder);
}

}  // namespace

// The template copy has to come before runProjectSetup, because updateEnvDevPort reads .env and
// returns an error when there is none. The steps up to git do not depend on each other, so each
// runs whatever happened to the one before.
void prepareProjectAfterCreate(const Seams& seams, std::ostream& out, const std::string& folder) {
  if (Error err = copyEnvTemplate(folder)) {
    printAppLine(out, "提醒: 初始化 .env 失败，请稍后手动处理。错误: " + err.Message());
  }
  // The package is named after the last part of the folder's path: /work/demo gives "demo".
  if (Error err = updatePackageName(folder, support::PathBase(folder))) {
    printAppLine(out, "提醒: 更新 package.json 的 name 失败，请稍后手动处理。错误: " + err.Message());
  }
  auto git = seams.lookPathFunc("git");
  if (!git.ok()) {
    printAppLine(out, "提醒: 当前环境未安装 git，建议安装 git 以便后续进行版本管理。");
  } else {
    printAppLine(out, "检测到 git，正在执行 git init...");
    out.flush();
    if (Error err = seams.runCommandFunc(out, *git, {"init"}, folder)) {
      printAppLine(out, "提醒: 执行 git init 失败，请稍后手动重试。错误: " + err.Message());
    }
  }
  runProjectSetup(seams, out, folder);
  out.flush();
}

// An existing .env is replaced as a whole by the template, not merged with it.
Error copyEnvTemplate(const std::string& folder) {
  // The template is read first: without one, .env stays as it was.
  auto content = support::ReadFile(folder + "/.env.template");
  if (!content.ok()) return content.error();
  return support::RewriteFileAtomic(folder + "/.env", *content, 0666);
}

Error updatePackageName(const std::string& folder, const std::string& name) {
  // package.json must exist. If it cannot be updated, the lock file is left alone too.
  if (Error err = updateJSONPackageName(folder + "/package.json", name)) return err;
  const std::string lock = folder + "/package-lock.json";
  struct stat st {};
  if (::stat(lock.c_str(), &st) != 0) {
    // A project without a lock file is a normal case and counts as success.
    if (errno == ENOENT) return {};
    return support::PathError("stat", lock, errno);
  }
  return updatePackageLockName(lock, name);
}

// Sets or adds "name" and keeps the other members' values, but the whole file is written anew in
// the layout of writeJSONObject.
Error updateJSONPackageName(const std::string& path, const std::string& name) {
  auto doc = readJSONObject(path);
  if (!doc.ok()) return doc.error();
  (*doc)["name"] = name;
  return writeJSONObject(path, *doc);
}

Error updatePackageLockName(const std::string& path, const std::string& name) {
  auto doc = readJSONObject(path);
  if (!doc.ok()) return doc.error();
  (*doc)["name"] = name;
  auto packages = doc->find("packages");
  // The lock file can repeat the name in an entry under "packages". That copy is changed only
  // where the entry already exists as an object; none is added to a file without it.
  if (packages != doc->end() && packages->is_object()) {
    auto root = packages->find("");
    if (root != packages->end() && root->is_object()) (*root)["name"] = name;
  }
  return writeJSONObject(path, *doc);
}

// Tries the ports in rising order, both ends included, and returns the first free one. A port
// whose check fails is passed over like a taken one, so one bad check does not end the search.
Result<int> findAvailablePort(const Seams& seams, std::ostream& out, int first, int last) {
  for (int port = first; port <= last; ++port) {
    auto free = seams.isPortAvailableFunc(seams, port);
    if (!free.ok()) {
      printAppLine(out,
                   fmt::format("提醒: 检查端口 {} 时出错，继续尝试下一个端口。错误: {}", port, free.error().Message()));
      continue;
    }
    if (*free) {
      printAppLine(out, fmt::format("端口检测: {} 可用", port));
      return port;
    }
    printAppLine(out, fmt::format("端口检测: {} 已占用", port));
  }
  return support::NewError(fmt::format("{}-{} 端口均不可用", kFirstDevPort, kLastDevPort));
}

Result<bool> isPortAvailable(const Seams& seams, int port) {
  if (auto lsof = seams.lookPathFunc("lsof"); lsof.ok()) {
    // -n and -P keep lsof from looking up host and port names; only sockets in the LISTEN state
    // are asked for.
    CommandOutput r = seams.runOutputCommandFunc(*lsof, {"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN"}, "");
    if (!r.err) return false;  // something listens there
    // Exit code 1 is read as "no listener found". Another failure is returned as an error, which
    // findAvailablePort reports before it moves on.
    if (const exitError* exit = support::As<exitError>(r.err); exit != nullptr && exit->code() == 1) return true;
    return r.err;
  }
  // Without lsof: whether a listener of our own can have the port.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Without SO_REUSEADDR, old connections in TIME_WAIT could make bind fail although nobody
  // listens on the port any more.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Listening is tried as well, because on Linux a bind with SO_REUSEADDR can succeed beside
  // another bound socket that is not listening.
  bool listening = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  // close stands first in the condition so that it runs in either case; after "listening &&" the
  // descriptor would stay open whenever the port was taken.
  if (::close(fd) != 0 && listening) {
    return support::PathError("close", fmt::format("tcp 127.0.0.1:{}", port), errno);
  }
  return listening;
}

// Only the first matching line is rewritten, in its place; without one the entry goes to the end.
// With port 8001, "A=1\nVITE_DEV_PORT=3000" becomes "A=1\nVITE_DEV_PORT=8001\n".
Error updateEnvDevPort(const std::string& folder, int port) {
  const std::string path = folder + "/.env";
  auto content = support::ReadFile(path);
  if (!content.ok()) return content.error();
  std::vector<std::string> lines = support::Split(*content, "\n");
  const std::string entry = std::string(kDevPortKey) + std::to_string(port);
  bool replaced = false;
  for (std::string& line : lines) {
    if (support::HasPrefix(line, kDevPortKey)) {
      line = entry;
      replaced = true;
      break;
    }
  }
  if (!replaced) lines.push_back(entry);
  std::string text = support::Join(lines, "\n");
  if (text.empty() || text.back() != '\n') text += "\n";
  return support::RewriteFileAtomic(path, text, 0644);
}

Result<std::string> startDevServer(const Seams& seams, std::ostream& out, const std::string& npm,
                                   const std::string& folder, int port) {
  const std::string url = "http://localhost:" + std::to_string(port);
  // The bare "--" ends npm's own options, so --port reaches the dev script instead of npm.
  const ProgramArgs args = {"run", "dev", "--", "--port", std::to_string(port)};
  printAppLine(out, "执行命令: npm " + support::Join(args, " "));
  out.flush();
  auto server = seams.startCommandFunc(npm, args, folder, folder + "/.tessvar-dev.log");
  if (!server.ok()) return server.error();
  if (Error err = seams.waitForURLFunc(seams, url, seams.devServerStartLimit)) {
    // The hint asks the user to start it by hand; one left behind would
    // hold the port and write to the log unseen.
    if (*server) (*server)->Stop(seams.devServerStopGrace);
    return err;
  }
  return url;
}

// Any HTTP answer counts as started, whatever its status, since only the arrival of a response is
// noted. Failed attempts are repeated until the limit has passed.
Error waitForURL(const Seams& seams, const std::string& url, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  // The head of an answer is all that is needed: its body is not read.
  bool answered = false;
  const Error stop = support::NewError("answered");
  auto sinkFor = [&answered, &stop](const http::Response&) -> http::BodySink {
    answered = true;
    return [&stop](std::string_view) { return stop; };
  };
  while (Clock::now() < deadline) {
    // The cast drops fractions, so 0.4 ms left becomes 0; the max below raises that to 1 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto resp = seams.getURLFunc(url, std::max(left, std::chrono::milliseconds(1)), sinkFor);
    // The sink ends the transfer with the "answered" error, so a request can come back failed
    // although the server did reply. That is why the flag is checked beside ok().
    if (resp.ok() || answered) return {};
    // The pause is not cut to the time left: an attempt refused 200 ms before the deadline makes
    // the function return about 300 ms after it.
    std::this_thread::sleep_for(kWaitRetryPause);
  }
  return support::NewError("服务在 " + formatDuration(limit) + " 内未成功启动");
}

// Writes hours, minutes and seconds without needless zeros: 45 ms gives "45ms", 90500 ms gives
// "1m30.5s", 3600000 ms gives "1h0m0s" and -1500 ms gives "-1.5s".
std::string formatDuration(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  if (ms == 0) return "0s";
  std::string sign = ms < 0 ? "-" : "";
  // One is added before the negation and again after it, because the lowest int64_t value has no
  // positive counterpart and negating it directly would overflow.
  uint64_t v = ms < 0 ? static_cast<uint64_t>(-(ms + 1)) + 1 : static_cast<uint64_t>(ms);
  if (v < 1000) return sign + std::to_string(v) + "ms";
  std::string out = sign;
  uint64_t hours = v / 3600000, minutes = v / 60000 % 60, seconds = v / 1000 % 60, frac = v % 1000;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Once hours are written, the minutes follow even when they are 0.
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += std::to_string(seconds);
  if (frac > 0) {
    // Padding to three digits keeps the place value: 2050 ms has the fraction 50, which becomes
    // "050", then "05", and the result is "2.05s". The loop ends because a fraction above 0 holds
    // a digit other than 0.
    std::string f = fmt::format("{:03}", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "s";
}

}  // namespace tessvar::commands::app
