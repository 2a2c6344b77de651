/*
 * Checks the platform helpers. Extension lookup folds only ASCII letters, and directory splitting
 * is checked too. Float-to-integer truncation saturates, bytes are clamped, and bit access counts
 * from the most significant bit. ReplaceFileContents is judged by what lands on disk: the new
 * content, the file mode kept from before, and no stray file left in the folder, even when a
 * forked child runs out of room partway through the write.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/fileutil.h"
#include "platform/numeric.h"
#include "platform/textutil.h"
#include "test_support.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so bytes come back untranslated; a file that cannot be
// opened gives an empty string.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TextUtil, ExtensionsFoldOnlyAsciiAndStopAtTheLastSeparator) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {{"/a/photo.JPG", ".jpg"},  {"/a/photo.tar.Gz", ".gz"},
               {"/a.b/photo", ""},        {"photo", ""},
               {"/a/.hidden", ".hidden"}, {"/a/Фото.PNG", ".png"},
               {"/a/x.ФОТО", ".ФОТО"},    {"/a/b.", "."}};
  // Only ASCII is lowered (".PNG" becomes ".png", ".ФОТО" stays as it is), a dot inside a folder
  // name gives no extension, and a trailing dot gives ".".
  for (const Case& c : cases) EXPECT_EQ(LowerExtension(c.path), c.ext) << c.path;
  EXPECT_EQ(DirectoryPart("/a/b/c.jpg"), "/a/b/");
  EXPECT_EQ(DirectoryPart("c.jpg"), "");
}

TEST(Numeric, SaturatingTruncationAndClamping) {
  EXPECT_EQ(TruncSat32(2.9), 2);
  EXPECT_EQ(TruncSat32(-2.9), -2);
  EXPECT_EQ(TruncSat32(1e300), INT32_MAX);
  EXPECT_EQ(TruncSat32(-1e300), INT32_MIN);
  // NaN has no integer value and truncates to 0 instead of saturating.
  EXPECT_EQ(TruncSat32(std::nan("")), 0);
  EXPECT_EQ(TruncSat64(-1e300), INT64_MIN);
  EXPECT_EQ(ClampByte(-5), 0);
  EXPECT_EQ(ClampByte(300), 255);
  EXPECT_EQ(ClampByte(17), 17);
  // Bits count from the most significant bit: bit 1 sets 0x40 in row[0], and bit 9 clears 0x40 in
  // row[1], so 0xFF becomes 0xBF.
  uint8_t row[2] = {0, 0xFF};
  PutBit(row, 1, true);
  PutBit(row, 9, false);
  EXPECT_EQ(row[0], 0x40);
  EXPECT_EQ(row[1], 0xBF);
  EXPECT_TRUE(GetBit(row, 1));
  EXPECT_FALSE(GetBit(row, 9));
}

TEST(ReplaceFile, NewContentKeepsTheModeAndLeavesNothingBeside) {
  pvtest::TempDir dir;
  const std::string path = dir.File("settings.bin");
  ASSERT_TRUE(ReplaceFileContents(path, "old", 3, nullptr));
  ::chmod(path.c_str(), 0600);
  std::string why;
  ASSERT_TRUE(ReplaceFileContents(path, "newer", 5, &why)) << why;
  EXPECT_EQ(Read(path), "newer");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Exactly one entry means the write left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(ReplaceFileContents(dir.File("no/such/dir/x"), "x", 1, &why));
  EXPECT_FALSE(why.empty());
}

// A write that runs out of room (a file-size limit stands in for a full
// disk) fails and leaves the old file whole, with nothing beside it.
TEST(ReplaceFile, AFailedWriteKeepsTheOldFile) {
  pvtest::TempDir dir;
  const std::string path = dir.File("Formats.lvs");
  ASSERT_TRUE(ReplaceFileContents(path, "old content", 11, nullptr));
  // The file-size limit is set in a forked child, so it never touches the test process.
  const pid_t child = fork();
  if (child == 0) {
    // Ignoring SIGXFSZ turns the oversize write into a failed call instead of killing the child.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big(4096, 'x');
    // Exit status 0 reports that ReplaceFileContents returned false, as the parent expects.
    _exit(ReplaceFileContents(path, big.data(), big.size(), nullptr) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
  EXPECT_EQ(Read(path), "old content");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace pv
