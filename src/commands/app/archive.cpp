// The build output: whether it holds a settings file, and its ZIP archive.
//
// Only regular files are packed, and no link is followed: a symbolic link
// in dist could pull any file of the machine into an archive that is then
// uploaded. The archive is written by libzip to a temporary file beside it
// and renamed at the end, so a failed pack leaves no half-written archive.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "commands/app/internal.h"
#include "commands/app/ziplib.h"
#include "support/files.h"
#include "support/unicode.h"

namespace tessvar::commands::app {

using support::Error;
using support::Result;

namespace {

// The names in a folder, in byte order, without "." and "..".
Result<std::vector<std::string>> folderNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return support::PathError("open", dir, errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  int readErr = errno;
  ::closedir(d);
  if (readErr != 0) return support::PathError("readdirent", dir, readErr);
  std::sort(names.begin(), names.end());
  return names;
}

Error zipError(zip_error_t* err) { return support::NewError(Zip().error_strerror(err)); }

// The first failure of a file source, with the file's name: libzip's own
// text at close time does not say which file it was.
struct packFailure {
  std::string message;
};

// A libzip source over one regular file, opened only when libzip reads it
// (so a large dist never holds many descriptors), without following links,
// and only when it is still the file that was walked.
struct regularFileSource {
  std::string path;  // absolute
  std::string name;  // as in messages: dist/…
  dev_t dev = 0;
  ino_t ino = 0;
  zip_uint64_t size = 0;
  time_t mtime = 0;
  std::shared_ptr<packFailure> failure;

  int fd = -1;
  zip_uint64_t remaining = 0;
  zip_error_t error;

  regularFileSource() { Zip().error_init(&error); }
  ~regularFileSource() {
    if (fd >= 0) ::close(fd);
    Zip().error_fini(&error);
  }

  zip_int64_t fail(int zipCode, int sysErr, std::string message) {
    Zip().error_set(&error, zipCode, sysErr);
    if (failure->message.empty()) failure->message = std::move(message);
    return -1;
  }

  zip_int64_t open() {
    // O_NONBLOCK: should a FIFO have taken the file's place, opening it
    // must not wait for a writer; a regular file reads as ever.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      return fail(ZIP_ER_OPEN, e, support::PathError("open", name, e).Message());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev || st.st_ino != ino) {
      return fail(ZIP_ER_CHANGED, 0, name + " 在打包过程中被替换");
    }
    remaining = size;
    return 0;
  }

  zip_int64_t read(void* data, zip_uint64_t len) {
    zip_uint64_t want = std::min(len, remaining);
    if (want == 0) return 0;
    for (;;) {
      ssize_t n = ::read(fd, data, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int e = errno;
        return fail(ZIP_ER_READ, e, support::PathError("read", name, e).Message());
      }
      if (n == 0) return fail(ZIP_ER_CHANGED, 0, name + " 在打包过程中变短");
      remaining -= static_cast<zip_uint64_t>(n);
      return n;
    }
  }

  static zip_int64_t callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<regularFileSource*>(userdata);
    switch (cmd) {
      case ZIP_SOURCE_OPEN: return self->open();
      case ZIP_SOURCE_READ: return self->read(data, len);
      case ZIP_SOURCE_CLOSE:
        if (self->fd >= 0) ::close(self->fd);
        self->fd = -1;
        return 0;
      case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) {
          Zip().error_set(&self->error, ZIP_ER_INVAL, 0);
          return -1;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        Zip().stat_init(st);
        st->size = self->size;
        st->mtime = self->mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return Zip().error_to_data(&self->error, data, len);
      case ZIP_SOURCE_FREE: delete self; return 0;
      case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_READABLE;
      default: Zip().error_set(&self->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }
};

class distPacker {
 public:
  distPacker(zip_t* za, bool includeSettings) : za_(za), includeSettings_(includeSettings) {}

  // Adds every regular file below `dir` (named `name` in messages and
  // entries), folders depth first, names in byte order.
  Error walk(const std::string& dir, const std::string& name) {
    auto names = folderNames(dir);
    if (!names.ok()) return names.error();
    for (const std::string& child : *names) {
      std::string path = dir + "/" + child;
      std::string childName = name + "/" + child;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return support::PathError("lstat", childName, errno);
      if (S_ISDIR(st.st_mode)) {
        if (Error err = walk(path, childName)) return err;
        continue;
      }
      // Only the top level's settings file can be left out.
      if (!includeSettings_ && name == "dist" && support::EqualFold(child, "settings.json")) continue;
      if (Error err = checkRegular(st, childName)) return err;
      if (Error err = add(path, childName, st)) return err;
    }
    return {};
  }

  static Error checkRegular(const struct stat& st, const std::string& name) {
    if (S_ISLNK(st.st_mode)) return support::NewError(name + " 是符号链接，只打包普通文件");
    if (!S_ISREG(st.st_mode)) return support::NewError(name + " 不是普通文件，只打包普通文件");
    return {};
  }

  const std::shared_ptr<packFailure>& failure() const { return failure_; }

 private:
  Error add(const std::string& path, const std::string& name, const struct stat& st) {
    auto* file = new regularFileSource;
    file->path = path;
    file->name = name;
    file->dev = st.st_dev;
    file->ino = st.st_ino;
    file->size = static_cast<zip_uint64_t>(st.st_size);
    file->mtime = st.st_mtime;
    file->failure = failure_;
    zip_source_t* src = Zip().source_function(za_, &regularFileSource::callback, file);
    if (src == nullptr) {
      delete file;
      return zipError(Zip().get_error(za_));
    }
    zip_int64_t index = Zip().file_add(za_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      Zip().source_free(src);
      return zipError(Zip().get_error(za_));
    }
    auto i = static_cast<zip_uint64_t>(index);
    mode_t mode = (st.st_mode & 0111) != 0 ? 0755 : 0644;
    if (Zip().set_file_compression(za_, i, ZIP_CM_DEFLATE, 0) != 0 ||
        Zip().file_set_external_attributes(za_, i, 0, ZIP_OPSYS_UNIX,
                                           static_cast<zip_uint32_t>(S_IFREG | mode) << 16) != 0 ||
        Zip().file_set_mtime(za_, i, st.st_mtime, 0) != 0) {
      return zipError(Zip().get_error(za_));
    }
    return {};
  }

  zip_t* za_;
  bool includeSettings_;
  std::shared_ptr<packFailure> failure_ = std::make_shared<packFailure>();
};

}  // namespace

Result<bool> distContainsSettings(const std::string& project) {
  const std::string dist = project + "/dist";
  const std::string direct = dist + "/settings.json";
  struct stat st {};
  if (::stat(direct.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  if (errno != ENOENT)
    return support::WrapPrefix(support::PathError("stat", direct, errno), "检查 dist/settings.json 失败");
  auto names = folderNames(dist);
  if (!names.ok()) return support::WrapPrefix(names.error(), "检查 dist/settings.json 失败");
  for (const std::string& name : *names) {
    if (!support::EqualFold(name, "settings.json")) continue;
    std::string path = dist + "/" + name;
    if (::lstat(path.c_str(), &st) != 0) {
      return support::WrapPrefix(support::PathError("lstat", path, errno), "检查 dist/settings.json 失败");
    }
    if (!S_ISDIR(st.st_mode)) return true;
  }
  return false;
}

Error zipDistDirectory(const std::string& project, const std::string& archivePath, bool includeSettings) {
  if (auto err = RequireZipLibrary()) return err;
  if (::unlink(archivePath.c_str()) != 0 && errno != ENOENT) {
    return support::WrapPrefix(support::PathError("remove", archivePath, errno), "删除旧压缩包失败");
  }
  int code = 0;
  zip_t* za = Zip().open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (za == nullptr) return support::WrapPrefix(support::NewError(ZipErrorText(code)), "创建压缩包失败");

  distPacker packer(za, includeSettings);
  const std::string dist = project + "/dist";
  struct stat st {};
  Error err;
  if (::lstat(dist.c_str(), &st) != 0) {
    err = support::PathError("lstat", "dist", errno);
  } else if (!S_ISDIR(st.st_mode)) {
    err = distPacker::checkRegular(st, "dist");
    if (!err) err = support::NewError("dist 不是目录");
  } else {
    err = packer.walk(dist, "dist");
  }
  if (err) {
    Zip().discard(za);
    return support::WrapPrefix(err, "生成压缩包失败");
  }
  if (Zip().close(za) != 0) {
    Error closeErr = packer.failure()->message.empty() ? zipError(Zip().get_error(za))
                                                       : support::NewError(packer.failure()->message);
    Zip().discard(za);
    return support::WrapPrefix(closeErr, "生成压缩包失败");
  }
  return {};
}

}  // namespace tessvar::commands::app
