// Output files: atomic replacement, the streamed writer's rename, its
// refusals and its clean-up (on destruction and on an interrupt), the
// in-place writer, the new files that never replace another and the umask
// reader.
#include "support/outfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/files_fixture.h"

namespace tessvar::support {
namespace {

namespace fs = std::filesystem;

// Sets the process umask for a scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

// What `write` returns while files are limited to four bytes, with SIGXFSZ
// ignored so that a write past the limit fails with EFBIG.
template <class Write>
auto underFileSizeLimit(Write write) {
  struct rlimit old {};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 4;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto result = write();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  return result;
}

TEST(ProcessUmask, ReadsTheMaskWithoutChangingIt) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{027}, mode_t{0}}) {
    UmaskScope scope(mask);
    EXPECT_EQ(ProcessUmask(), mask);
    EXPECT_EQ(ProcessUmask(), mask) << "read twice, unchanged";
  }
}

TEST_F(FilesTest, AStreamedFileAppearsOnlyWhenCommitted) {
  UmaskScope scope(027);
  auto file = StreamedFile::OpenReplacing(path("out.csv"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->Target(), path("out.csv"));
  EXPECT_EQ(fs::path(file->Path()).filename().string().rfind(".out.csv.tmp-", 0), 0u) << file->Path();
  ASSERT_FALSE(file->Write("a,b\n"));
  ASSERT_FALSE(file->Write("1,2\n"));
  EXPECT_FALSE(fs::exists(path("out.csv"))) << "nothing at the target before the commit";
  ASSERT_FALSE(file->Commit());
  EXPECT_EQ(*ReadFile(path("out.csv")), "a,b\n1,2\n");
  EXPECT_EQ(modeOf(path("out.csv")), 0640u) << "a new file gets 0644 less the umask";
  EXPECT_EQ(entries(), std::vector<std::string>{"out.csv"});

  // A replaced file keeps its mode, whatever the umask.
  ASSERT_EQ(::chmod(path("out.csv").c_str(), 0604), 0);
  auto again = StreamedFile::OpenReplacing(path("out.csv"));
  ASSERT_TRUE(again.has_value());
  ASSERT_FALSE(again->Write("new"));
  EXPECT_EQ(*ReadFile(path("out.csv")), "a,b\n1,2\n") << "the old file stays until the commit";
  ASSERT_FALSE(again->Commit());
  EXPECT_EQ(*ReadFile(path("out.csv")), "new");
  EXPECT_EQ(modeOf(path("out.csv")), 0604u);
}

TEST_F(FilesTest, TargetsThatAreNotPlainFilesOfOursAreNotReplaced) {
  writePlain(path("real.csv"), "real");
  ASSERT_EQ(::symlink("real.csv", path("link.csv").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  writePlain(path("twice.csv"), "twice");
  ASSERT_EQ(::link(path("twice.csv").c_str(), path("twice-too.csv").c_str()), 0);
  for (const char* name : {"link.csv", "fifo", "twice.csv", "missing-dir/x.csv"}) {
    EXPECT_FALSE(StreamedFile::OpenReplacing(path(name)).has_value()) << name;
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"fifo", "link.csv", "real.csv", "twice-too.csv", "twice.csv"}))
      << "no temporary file left";
}

TEST_F(FilesTest, AnUncommittedFileIsRemovedButNotOneThatTookItsName) {
  writePlain(path("keep.txt"), "old");
  {
    auto file = StreamedFile::Create(path("keep.txt"), 0600);
    ASSERT_TRUE(file.ok());
    ASSERT_FALSE(file->Write("half"));
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(*ReadFile(path("keep.txt")), "old");

  // Renamed away by its owner, and another file made under its name since.
  std::string temp;
  {
    auto file = StreamedFile::CreateIn(dir_, ".spool-", ".tmp", 0600);
    ASSERT_TRUE(file.ok());
    temp = file->Path();
    ASSERT_FALSE(file->Close());
    ASSERT_FALSE(ReplaceFile(temp, path("moved.txt")));
    std::ofstream(temp) << "someone else's";
  }
  EXPECT_EQ(*ReadFile(temp), "someone else's");
  EXPECT_TRUE(fs::exists(path("moved.txt")));
}

TEST_F(FilesTest, AnInterruptRemovesTheStreamedFileAndKeepsTheTarget) {
  writePlain(path("target.csv"), "existing");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto file = StreamedFile::OpenReplacing(path("target.csv"));
      if (!file || file->Write("half of it")) ::_exit(2);
      ::kill(::getpid(), sig);
      ::_exit(3);  // not reached
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(entries(), std::vector<std::string>{"target.csv"});
    EXPECT_EQ(*ReadFile(path("target.csv")), "existing");
  }
}

TEST_F(FilesTest, InPlaceFilesAreTruncatedOrCreated) {
  UmaskScope scope(022);
  writePlain(path("out.txt"), "a longer old text");
  struct stat before {};
  ASSERT_EQ(::stat(path("out.txt").c_str(), &before), 0);
  ASSERT_FALSE(WriteFileInPlace(path("out.txt"), "short"));
  struct stat after {};
  ASSERT_EQ(::stat(path("out.txt").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "the same file, written in place";
  EXPECT_EQ(*ReadFile(path("out.txt")), "short");

  ASSERT_FALSE(WriteFileInPlace(path("new.txt"), "fresh"));
  EXPECT_EQ(modeOf(path("new.txt")), 0644u);

  Error err = WriteFileInPlace(path("no/such.txt"), "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "open " + path("no/such.txt") + ": " + std::strerror(ENOENT));
}

TEST_F(FilesTest, WriteFileAtomicCreatesAndReplaces) {
  const std::string target = path("config.json");
  ASSERT_FALSE(WriteFileAtomic(target, "first", 0600, ".config-", ".tmp"));
  EXPECT_EQ(*ReadFile(target), "first");
  EXPECT_EQ(modeOf(target), 0600u);
  ASSERT_FALSE(WriteFileAtomic(target, std::string(200000, 'z'), 0644, ".config-", ".tmp"));
  EXPECT_EQ(ReadFile(target)->size(), 200000u);
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_EQ(entries(), std::vector<std::string>{"config.json"});  // no temporary left

  // A bare name writes into the working directory.
  std::string cwd = fs::current_path().string();
  fs::current_path(dir_);
  Error rel = WriteFileAtomic("rel.txt", "r", 0600, ".t-", "");
  fs::current_path(cwd);
  ASSERT_FALSE(rel) << rel.Message();
  EXPECT_EQ(*ReadFile(path("rel.txt")), "r");
}

TEST_F(FilesTest, WriteFileAtomicFailureLeavesTargetAlone) {
  // The target is a non-empty directory: the rename must fail.
  const std::string target = path("target");
  fs::create_directory(target);
  writePlain(target + "/keep", "kept");
  Error e = WriteFileAtomic(target, "new", 0600, ".w-", ".tmp");
  ASSERT_TRUE(e);
  EXPECT_THAT(e.Message(), ::testing::StartsWith("rename "));
  EXPECT_EQ(*ReadFile(target + "/keep"), "kept");
  EXPECT_EQ(entries(), std::vector<std::string>{"target"});

  // The target's directory is missing.
  Error missing = WriteFileAtomic(path("nodir/file"), "x", 0600, ".w-", ".tmp");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(IsNotExist(missing));
}

TEST_F(FilesTest, ReplaceFile) {
  writePlain(path("from"), "new");
  writePlain(path("to"), "old");
  ASSERT_FALSE(ReplaceFile(path("from"), path("to")));
  EXPECT_EQ(*ReadFile(path("to")), "new");
  EXPECT_FALSE(fs::exists(path("from")));
  Error e = ReplaceFile(path("gone"), path("to"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(IsNotExist(e));
  EXPECT_EQ(*ReadFile(path("to")), "new");
}

TEST_F(FilesTest, WriteOutputFileReplacesKeepingTheModeAndWritesPipesInPlace) {
  // New: created with the data, nothing else left in the directory.
  ASSERT_TRUE(WriteOutputFile(path("out.csv"), "a,b\n").ok());
  EXPECT_EQ(ReadFile(path("out.csv")).value(), "a,b\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"out.csv"});

  // Existing: replaced (a new inode), mode kept even beyond the umask.
  ASSERT_EQ(::chmod(path("out.csv").c_str(), 0664), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path("out.csv").c_str(), &before), 0);
  ASSERT_TRUE(WriteOutputFile(path("out.csv"), "new").ok());
  struct stat after {};
  ASSERT_EQ(::stat(path("out.csv").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(modeOf(path("out.csv")), 0664u);
  EXPECT_EQ(ReadFile(path("out.csv")).value(), "new");

  // Through a link the linked file is replaced and the link stays a link.
  writePlain(path("real.txt"), "old");
  ASSERT_EQ(::symlink("real.txt", path("link.txt").c_str()), 0);
  ASSERT_TRUE(WriteOutputFile(path("link.txt"), "via link").ok());
  EXPECT_TRUE(fs::is_symlink(path("link.txt")));
  EXPECT_EQ(ReadFile(path("real.txt")).value(), "via link");

  // A FIFO is written in place.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    std::ifstream in(path("fifo"), std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), {});
  });
  ASSERT_TRUE(WriteOutputFile(path("fifo"), "through the pipe").ok());
  reader.join();
  EXPECT_EQ(got, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
}

TEST_F(FilesTest, WriteOutputFileFailureLeavesTheOldFile) {
  writePlain(path("keep.txt"), "precious");
  // A file size limit makes the write of the new text fail (EFBIG), for
  // root as for anyone.
  Error err = underFileSizeLimit([&] { return WriteOutputFile(path("keep.txt"), "a text longer than four bytes"); });
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(ReadFile(path("keep.txt")).value(), "precious");
  EXPECT_EQ(entries(), std::vector<std::string>{"keep.txt"});
}

TEST_F(FilesTest, ACommitAfterTheOwnersCloseSyncsTheFileItMade) {
  auto file = StreamedFile::Create(path("out.bin"), 0600);
  ASSERT_TRUE(file.ok());
  ASSERT_FALSE(file->Write("complete"));
  ASSERT_FALSE(file->Close());
  ASSERT_FALSE(file->Commit());
  EXPECT_EQ(*ReadFile(path("out.bin")), "complete");
  EXPECT_EQ(entries(), std::vector<std::string>{"out.bin"});

  // Another file put under the temporary name meanwhile is not the one to
  // sync and rename.
  auto swapped = StreamedFile::Create(path("out.bin"), 0600);
  ASSERT_TRUE(swapped.ok());
  ASSERT_FALSE(swapped->Write("mine"));
  ASSERT_FALSE(swapped->Close());
  ASSERT_EQ(::rename(swapped->Path().c_str(), path("moved-away").c_str()), 0);
  writePlain(swapped->Path(), "someone else's");
  Error err = swapped->Commit();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::StartsWith("sync " + swapped->Path() + ": "));
  EXPECT_EQ(*ReadFile(path("out.bin")), "complete");
}

// Files of megabytes are flushed to the disk on a worker while they are
// written: whichever way the file ends, it holds every byte, and one that
// is given up leaves nothing behind.
TEST_F(FilesTest, ALargeStreamedFileIsWholeHoweverItEnds) {
  std::string piece(40 * 1024, 'x');
  for (size_t i = 0; i < piece.size(); i += 64) piece[i] = '\n';
  constexpr int kPieces = 130;  // a little over five megabytes
  std::string expected;
  for (int i = 0; i < kPieces; ++i) expected += piece;
  struct ending {
    const char* name;
    bool closeFirst;
    bool moveMidway;
  };
  for (const ending& how : {ending{"committed", false, false}, ending{"closed, then committed", true, false},
                            ending{"moved while written", false, true}}) {
    SCOPED_TRACE(how.name);
    const std::string target = path("big.csv");
    auto created = StreamedFile::Create(target, 0600);
    ASSERT_TRUE(created.ok());
    std::optional<StreamedFile> file(std::move(*created));
    for (int i = 0; i < kPieces; ++i) {
      ASSERT_FALSE(file->Write(piece));
      if (how.moveMidway && i == kPieces / 2) {
        std::optional<StreamedFile> moved(std::move(*file));
        file.reset();
        file.emplace(std::move(*moved));
      }
    }
    if (how.closeFirst) {
      ASSERT_FALSE(file->Close());
    }
    ASSERT_FALSE(file->Commit());
    EXPECT_EQ(*ReadFile(target), expected);
    EXPECT_EQ(entries(), std::vector<std::string>{"big.csv"});
    ASSERT_TRUE(fs::remove(target));
  }
  {
    auto dropped = StreamedFile::Create(path("dropped.csv"), 0600);
    ASSERT_TRUE(dropped.ok());
    for (int i = 0; i < kPieces; ++i) ASSERT_FALSE(dropped->Write(piece));
  }
  EXPECT_TRUE(entries().empty()) << "a large file given up is removed";
}

TEST_F(FilesTest, ANewFileTakesItsNameOrANumberedOneBesideIt) {
  UmaskScope scope(027);
  auto first = WriteNewFile(path("r.csv"), "first");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(*first, path("r.csv"));
  EXPECT_EQ(modeOf(*first), 0640u) << "0644 less the umask";

  // Whatever holds the name keeps it: a file, a dangling link, a folder.
  ASSERT_EQ(::symlink("nowhere.csv", path("l.csv").c_str()), 0);
  fs::create_directory(path("d.csv"));
  const struct {
    const char* name;
    const char* stem;
  } taken[] = {{"r.csv", "r_"}, {"r.csv", "r_"}, {"l.csv", "l_"}, {"d.csv", "d_"}};
  std::vector<std::string> made;
  for (const auto& c : taken) {
    auto got = WriteNewFile(path(c.name), c.name + std::to_string(made.size()));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_THAT(*got, ::testing::MatchesRegex(path(c.stem) + "[0-9]+\\.csv")) << c.name;
    EXPECT_EQ(*ReadFile(*got), c.name + std::to_string(made.size()));
    made.push_back(*got);
  }
  EXPECT_NE(made[0], made[1]) << "two writes of one taken name keep two files";
  EXPECT_EQ(*ReadFile(path("r.csv")), "first");
  EXPECT_FALSE(fs::exists(path("nowhere.csv"))) << "a link is never followed";
  EXPECT_TRUE(fs::is_directory(path("d.csv")));

  // Numbered at once, with exactly the mode asked for.
  auto numbered = NewFile::Create(path("n.json"), 0600, NewFileName::Numbered);
  ASSERT_TRUE(numbered.ok());
  EXPECT_THAT(numbered->Path(), ::testing::MatchesRegex(path("n_") + "[0-9]+\\.json"));
  EXPECT_EQ(modeOf(numbered->Path()), 0600u);
  numbered->Keep();

  // A bare name stays bare, in the working directory.
  std::string cwd = fs::current_path().string();
  fs::current_path(dir_);
  auto bare = WriteNewFile("bare.txt", "1");
  auto bareAgain = WriteNewFile("bare.txt", "2");
  fs::current_path(cwd);
  ASSERT_TRUE(bare.ok() && bareAgain.ok());
  EXPECT_EQ(*bare, "bare.txt");
  EXPECT_THAT(*bareAgain, ::testing::MatchesRegex("bare_[0-9]+\\.txt"));
  EXPECT_EQ(*ReadFile(path(*bareAgain)), "2");

  auto missing = WriteNewFile(path("no/such.txt"), "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open " + path("no/such.txt") + ": " + std::strerror(ENOENT));
}

TEST_F(FilesTest, ANewFileGoesAgainUnlessKeptOrReplaced) {
  {
    auto file = NewFile::Create(path("a.csv"), 0644);
    ASSERT_TRUE(file.ok());
    ASSERT_FALSE(file->Write("half"));
  }
  EXPECT_EQ(entries(), std::vector<std::string>{}) << "not kept: removed";

  // A complete file renamed over it (a download) is not its to remove.
  {
    auto file = NewFile::Create(path("b.xlsx"), 0600);
    ASSERT_TRUE(file.ok());
    ASSERT_FALSE(file->Close());
    writePlain(path("download.part"), "workbook");
    ASSERT_FALSE(ReplaceFile(path("download.part"), file->Path()));
  }
  EXPECT_EQ(*ReadFile(path("b.xlsx")), "workbook");

  // A write that fails (a file size limit: EFBIG, for root as for anyone)
  // leaves nothing.
  auto failed = underFileSizeLimit([&] { return WriteNewFile(path("c.csv"), "a text longer than four bytes"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "write " + path("c.csv") + ": " + std::strerror(EFBIG));
  EXPECT_EQ(entries(), std::vector<std::string>{"b.xlsx"});

  // An interrupt before Keep removes it.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto file = NewFile::Create(path("d.csv"), 0644);
    if (!file.ok() || file->Write("half of it")) ::_exit(2);
    ::kill(::getpid(), SIGTERM);
    ::_exit(3);  // not reached
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(entries(), std::vector<std::string>{"b.xlsx"});
}

}  // namespace
}  // namespace tessvar::support
