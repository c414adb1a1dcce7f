// The temporary files of the render library, the filter and the tool: private
// whatever the umask, closed on exec, scratch files gone at once, made in
// TMPDIR.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "temp_file.h"

namespace {

namespace fs = std::filesystem;
using inkband::temp_file::Folder;
using inkband::temp_file::Make;
using inkband::temp_file::MakeUnlinked;
using inkband::temp_file::OpenUnlinked;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

bool ClosedOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A named file keeps the pattern's prefix and suffix, is this user's alone
// even under an open umask, and is not inherited by a program started.
TEST(TempFile, ANamedFileIsPrivateAndClosedOnExec) {
  inkband_test::TempDir dir;
  const mode_t oldMask = umask(0);
  std::string name = dir / ".page.prn.inkband-XXXXXX.tmp";
  const int fd = Make(&name, 4);
  umask(oldMask);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_TRUE(ClosedOnExec(fd));
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string base = fs::path(name).filename().string();
  EXPECT_EQ(base.rfind(".page.prn.inkband-", 0), 0u) << base;
  EXPECT_EQ(base.substr(base.size() - 4), ".tmp") << base;
  EXPECT_EQ(base.find("XXXXXX"), std::string::npos) << base;
  EXPECT_TRUE(fs::exists(name));
  ::close(fd);
}

// Scratch files leave no name behind, descriptor and stream alike; a
// folder that does not exist is an error with its errno.
TEST(TempFile, ScratchFilesLeaveNothingBehind) {
  inkband_test::TempDir dir;
  const std::string folder = dir / "scratch";
  fs::create_directory(folder);
  const int fd = MakeUnlinked(folder, "inkband-turn");
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_TRUE(ClosedOnExec(fd));
  std::FILE* f = OpenUnlinked(folder, "rastertoinkband");
  ASSERT_NE(f, nullptr) << std::strerror(errno);
  EXPECT_TRUE(ClosedOnExec(fileno(f)));
  EXPECT_GE(std::fputs("band", f), 0);
  EXPECT_TRUE(Names(folder).empty());
  std::fclose(f);
  ::close(fd);

  errno = 0;
  EXPECT_LT(MakeUnlinked(dir / "missing", "inkband-gs"), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(TempFile, TheFolderIsTmpdirWhenSet) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(Folder(), "/var/tmp");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(Folder(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(Folder(), "/tmp");
  if (old != nullptr) ::setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace
