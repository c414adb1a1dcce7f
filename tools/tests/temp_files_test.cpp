// The tool's temporary files: private while they exist, never a way to
// write through another user's link, and gone however the tool ends (a
// failure, or SIGINT, SIGTERM or SIGHUP in the middle of a page).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output_file.h"
#include "tool_test_support.h"

namespace {

using namespace tool_test;
namespace fs = std::filesystem;

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Temporary files are 0600 whatever the umask; the output the command
// commits has the mode a new file gets (0666 less the umask), as when it
// was written in place.
TEST(TemporaryFiles, ArePrivateAndOutputsKeepTheUsualMode) {
  TempDir dir;
  WritePngFile(dir / "a.png", TestPicture(40, 20, 3, 1));
  const mode_t saved = umask(0);
  std::string path, error;
  std::FILE* f = inkband::tool::CreateTempFile(dir / "", "x", false, &path, &error);
  ASSERT_NE(f, nullptr) << error;
  EXPECT_EQ(ModeOf(path), 0600u) << path;
  std::fclose(f);
  std::remove(path.c_str());
  for (mode_t mask : {mode_t{022}, mode_t{002}, mode_t{077}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    umask(mask);
    const std::string out = dir / ("out" + std::to_string(mask) + ".prn");
    const Result r = RunInkband({"encode", dir / "a.png", "--paper", "image", "-q", "-o", out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ModeOf(out), 0666u & ~mask);
  }
  umask(saved);
  EXPECT_TRUE(TemporaryFilesIn(dir / "").empty());
}

// A symbolic link at the -o target that belongs to another user, in a
// sticky folder everyone may write to (/tmp), is refused: anyone can put
// one there, pointing at a file of the user's. Links of the user's own or
// of the folder's owner, and links in other folders, are followed as
// before (the target they name is replaced, the link stays).
TEST(TemporaryFiles, AnotherUsersLinkInAStickyFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the test gives a link to another user (lchown)";
  TempDir dir;
  WritePngFile(dir / "a.png", TestPicture(40, 20, 3, 1));
  ASSERT_EQ(mkdir((dir / "sticky").c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);  // as /tmp
  ASSERT_EQ(mkdir((dir / "plain").c_str(), 0755), 0);
  const uid_t nobody = 65534;
  struct Case {
    const char* name;
    std::string link;      // the -o target
    std::string via;       // a second link the first points to ("": none)
    uid_t owner;           // of the link in the sticky folder
    bool refused;
  };
  const Case cases[] = {
      {"another user's link in the sticky folder", dir / "sticky/out.prn", "", nobody, true},
      {"a link leading through another user's link there", dir / "plain/hop.prn", dir / "sticky/hop.prn", nobody, true},
      {"the user's own link there", dir / "sticky/own.prn", "", 0, false},
      {"another user's link in a folder of the user's", dir / "plain/out.prn", "", nobody, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string victim = dir / "victim.prn";
    WriteFile(victim, Bytes{'v', 'i', 'c', 't', 'i', 'm'});
    const std::string owned = c.via.empty() ? c.link : c.via;
    ASSERT_EQ(symlink(victim.c_str(), owned.c_str()), 0);
    ASSERT_EQ(lchown(owned.c_str(), c.owner, c.owner), 0);
    if (!c.via.empty()) {
      ASSERT_EQ(symlink(c.via.c_str(), c.link.c_str()), 0);
    }
    const ChildRun r = RunTool({"encode", dir / "a.png", "--paper", "image", "-q", "-o", c.link});
    if (c.refused) {
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_NE(r.err.find("a symbolic link of another user (uid 65534) in " + dir / "sticky"), std::string::npos)
          << r.err;
      EXPECT_EQ(Text(ReadFile(victim)), "victim");
    } else {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(Text(ReadFile(victim)), "victim");
    }
    EXPECT_TRUE(IsLink(c.link));
    for (const char* sub : {"", "sticky", "plain"}) EXPECT_TRUE(TemporaryFilesIn(dir / sub).empty()) << sub;
    fs::remove(c.link);
    if (!c.via.empty()) {
      fs::remove(c.via);
    }
  }
}

// `inkband encode` ended by a signal while it writes a page: the copy of
// stdin in $TMPDIR and the stream's temporary file (beside the target, or
// in $TMPDIR for stdout) are removed, the target is not made, and the tool
// ends by that signal. The files are checked to be 0600 while they exist.
TEST(TemporaryFiles, SignalsMidPageLeaveNoTemporaryFile) {
  TempDir dir;
  // Large enough that the page takes a while in any build.
  WritePngFile(dir / "big.png", TestPicture(2400, 3400, 3, 5));
  struct Case {
    int sig;
    bool toStdout;
  };
  for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, true}}) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.toStdout ? ", to stdout" : ", to a file"));
    const std::string tmp = dir / "tmp", out = dir / "out";
    fs::remove_all(tmp);
    fs::remove_all(out);
    fs::create_directory(tmp);
    fs::create_directory(out);
    const std::string target = c.toStdout ? "-" : out + "/page.prn";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("TMPDIR", tmp.c_str(), 1);
      const int in = open((dir / "big.png").c_str(), O_RDONLY);
      const int sink = open(c.toStdout ? (out + "/stdout").c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || sink < 0 || err < 0) _exit(127);
      dup2(in, 0);
      dup2(sink, 1);
      dup2(err, 2);
      // The test's own signal dispositions must not reach the tool.
      for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
      const std::string tool = ToolBinary();
      execl(tool.c_str(), "inkband", "encode", "-", "--paper", "A4", "-q", "-o", target.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait until the stream's temporary file has bytes: the page is being
    // written.
    const std::string streamDir = c.toStdout ? tmp : out;
    bool midPage = false;
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!midPage && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      const std::string prefix = c.toStdout ? ".stdout.inkband-" : ".page.prn.inkband-";
      for (const std::string& name : TemporaryFilesIn(streamDir)) {
        std::error_code ec;
        if (name.rfind(prefix, 0) == 0 && fs::file_size(fs::path(streamDir) / name, ec) > 0 && !ec) {
          midPage = true;
          for (const std::string& d : {tmp, out}) {
            for (const std::string& n : TemporaryFilesIn(d)) EXPECT_EQ(ModeOf(d + "/" + n), 0600u) << n;
          }
          EXPECT_FALSE(TemporaryFilesIn(tmp).empty()) << "no copy of stdin in TMPDIR";
        }
      }
      if (!midPage) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!ended) {
      if (!midPage) ADD_FAILURE() << "the stream's temporary file never had a byte";
      kill(pid, c.sig);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    } else {
      ADD_FAILURE() << "the tool ended before it could be stopped mid-page: " << Text(ReadFile(dir / "err"));
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig)
        << "status " << status << ": " << Text(ReadFile(dir / "err"));
    EXPECT_TRUE(TemporaryFilesIn(tmp).empty()) << TemporaryFilesIn(tmp)[0];
    EXPECT_TRUE(TemporaryFilesIn(out).empty()) << TemporaryFilesIn(out)[0];
    EXPECT_FALSE(Exists(out + "/page.prn"));
  }
}

}  // namespace
