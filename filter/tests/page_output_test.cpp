// The page buffer in front of standard output: bytes reach the output only
// on a commit, in order, whether held in memory or, past the limit, in a
// temporary file; a discard forgets them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "filter_fixture.h"
#include "page_output.h"

namespace inkband::filter_test {
namespace {

std::string Bytes(int n, int seed) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((i * 7 + seed) & 255);
  return s;
}

bool Put(filter::PageOutput* out, const std::string& bytes, std::string* error) {
  return out->Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
}

TEST(PageOutput, CommitsInOrderFromMemoryAndTemporaryFile) {
  TempDir dir;
  int fd = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  setenv("TMPDIR", (dir / "").c_str(), 1);
  std::string error;
  {
    filter::PageOutput out(fd, 100);  // a page beyond 100 bytes goes to a file
    std::string page1 = Bytes(60, 1) + Bytes(30, 2);           // within the limit
    std::string page2 = Bytes(80, 3) + Bytes(3000000, 4) + Bytes(5, 5);  // over it
    std::string dropped = Bytes(500, 6);
    ASSERT_TRUE(Put(&out, Bytes(60, 1), &error) && Put(&out, Bytes(30, 2), &error)) << error;
    ASSERT_TRUE(out.Commit(&error)) << error;
    ASSERT_TRUE(Put(&out, dropped, &error)) << error;
    out.Discard();
    ASSERT_TRUE(Put(&out, Bytes(80, 3), &error) && Put(&out, Bytes(3000000, 4), &error) &&
                Put(&out, Bytes(5, 5), &error))
        << error;
    ASSERT_TRUE(out.Commit(&error)) << error;
    EXPECT_TRUE(out.Commit(&error)) << "an empty commit";
    EXPECT_EQ(out.Committed(), static_cast<int64_t>(page1.size() + page2.size()));
    close(fd);
    EXPECT_TRUE(ReadFile(dir / "out") == page1 + page2);
  }
  // The temporary file was unlinked at once: only the output is left.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "")) ++entries;
  EXPECT_EQ(entries, 1);
  unsetenv("TMPDIR");
}

TEST(PageOutput, NoTemporaryFileIsAnError) {
  setenv("TMPDIR", "/nonexistent-inkband-dir", 1);
  filter::PageOutput out(-1, 10);
  std::string error;
  EXPECT_FALSE(Put(&out, Bytes(20, 1), &error));
  EXPECT_NE(error.find("cannot make a temporary file in /nonexistent-inkband-dir"), std::string::npos) << error;
  unsetenv("TMPDIR");
}

TEST(PageOutput, FailedWriteIsReported) {
  filter::PageOutput out(-1);
  std::string error;
  ASSERT_TRUE(Put(&out, Bytes(20, 1), &error));
  EXPECT_FALSE(out.Commit(&error));
  EXPECT_NE(error.find("cannot write the printer stream: Bad file descriptor"), std::string::npos) << error;
}

}  // namespace
}  // namespace inkband::filter_test
