/*
 * Reads answers from a file descriptor, line by line or with echo off, and holds the small prompt
 * and text helpers of the auth commands. The prompt and the secret input both end in ReadLine,
 * which keeps bytes read ahead in the reader's own buffer. Successive questions on one descriptor
 * must therefore share one LineReader, or piped answers get lost.
 */
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "commands/auth/auth.h"
#include "support/unicode.h"

namespace tessvar::commands::auth {

const support::Error& ErrEndOfInput() {
  static const support::Error err = support::NewError("EOF");
  return err;
}

LineReader::LineReader(int fd) : fd_(fd) {}

bool LineReader::IsTerminal() const { return ::isatty(fd_) == 1; }

support::Error LineReader::ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    // Buffered bytes are used before reading more: after a read of "a\r\nb\n" this call returns
    // "a" and the next returns "b" without touching the descriptor.
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      line->assign(buf_, 0, nl);
      buf_.erase(0, nl + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return {};
    }
    if (eof_) {
      // An unterminated last line is delivered together with the end-of-input error, so callers
      // must look at the text even when an error comes back.
      line->swap(buf_);
      buf_.clear();
      return ErrEndOfInput();
    }
    char chunk[4096];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A read error counts as end of input. Looping once more lets the branch above hand out what
    // is still buffered.
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

support::Error LineReader::ReadSecret(std::string* line, std::ostream& out) {
  termios saved{};
  // Piped input, or a terminal whose settings cannot be read, is read as a plain line.
  if (!IsTerminal() || ::tcgetattr(fd_, &saved) != 0) return ReadLine(line);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  bool changed = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  support::Error err = ReadLine(line);
  // Restored whether or not the read succeeded; otherwise the user's shell would stay without
  // echo.
  if (changed) ::tcsetattr(fd_, TCSAFLUSH, &saved);
  out << "\n";
  out.flush();
  return err;
}

std::string promptWithDefault(LineReader& reader, std::ostream& out, std::string_view label, std::string_view def) {
  if (!def.empty()) {
    out << label << " [" << def << "]: ";
  } else {
    out << label << ": ";
  }
  out.flush();
  std::string line;
  (void)reader.ReadLine(&line);
  // The read error is ignored: a partial last line still counts as the answer, and blank input or
  // end of input gives the default.
  std::string answer(support::TrimSpace(line));
  return answer.empty() ? std::string(def) : answer;
}

std::string maskPassword(std::string_view password) { return password.empty() ? "未设置" : "****"; }

std::string availableProfiles(const config::Config& cfg) {
  std::string out;
  for (const auto& [name, profile] : cfg.Profiles) {  // std::map: byte order
    if (!profile) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::string detectDefaultDomainQuietly(std::string_view baseURL, bool verbose, std::ostream& err,
                                       const requestmeta::Metadata& meta) {
  if (baseURL.empty()) return "";
  auto domain = DetectDefaultDomain(baseURL, meta);
  if (!domain.ok()) {
    if (verbose) err << "探测默认域失败: " << domain.error().Message() << "\n";
    return "";
  }
  return domain.value();
}

void printPasswordSaveHint(bool savePassword, std::ostream& err) {
  if (savePassword) {
    err << "🔑 密码将保存到配置文件中（--save-password 已启用，支持 401 自动重新登录）\n";
  } else {
    err << "🔒 密码不会保存到配置文件中（如需保存以启用 401 自动重新登录，请加 --save-password）\n";
  }
}

std::vector<std::string> appendUniqueString(std::vector<std::string> list, const std::string& s) {
  if (s.empty()) return list;
  for (const std::string& have : list) {
    if (have == s) return list;
  }
  list.push_back(s);
  return list;
}

support::Error checkTokenText(std::string_view token, std::string_view what) {
  for (unsigned char c : token) {
    // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative and
    // fail the < 0x20 test.
    if (c < 0x20 || c == 0x7f || c == ' ' || c == ';') {
      return support::NewError(std::string(what) +
                               " 含有空白、控制字符或分号，无法放入 Cookie 或请求头，请检查后重新输入");
    }
  }
  return {};
}

}  // namespace tessvar::commands::auth
