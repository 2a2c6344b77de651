/*
 * Checks system queries and the bitmap type. The temporary folder follows TMPDIR and falls back to
 * /tmp, a KiB count becomes a byte count capped at INT32_MAX, and colours with the high bit set
 * resolve as system colours. TBitmap rows are stored bottom-up, padded to four bytes, and keep
 * their content when resized.
 */
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dib.h"

namespace pv {
namespace {

TEST(System, TempDirectoryFollowsTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // The old value is kept so the environment can be put back for later tests.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(GetTempDirectory(), "/var/tmp/");
  setenv("TMPDIR", "", 1);
  // An empty TMPDIR counts as unset, and the result always ends in a slash.
  EXPECT_EQ(GetTempDirectory(), "/tmp/");
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST(System, AvailableMemoryIsPositiveAndSaturated) {
  const int32_t m = GetAvailablePhysicalMemory();
  EXPECT_GT(m, 0);
  struct Case {
    long long kib;
    int32_t bytes;
  } cases[] = {
      {0, 0},
      {-5, 0},
      {1, 1024},
      {2097151, 2147482624},  // the last count below 2^31 bytes
      {2097152, 0x7FFFFFFF},  // exactly 2^31 bytes
      {4194304, 0x7FFFFFFF},  // 4 GiB would wrap to 0 as a 32-bit count
      {16LL << 30, 0x7FFFFFFF},
  };
  // Bytes are kib × 1024: 2097151 × 1024 = 2147482624 fits, while 2097152 × 1024 = 2^31 is one
  // past INT32_MAX and clamps.
  for (const Case& c : cases) EXPECT_EQ(SaturatedMemoryBytes(c.kib), c.bytes) << c.kib;
}

TEST(System, ResolveColorMasksAndResolvesSystemColours) {
  EXPECT_EQ(ResolveColor(0x00123456), 0x123456u);
  // Without the high bit set, the top byte is dropped.
  EXPECT_EQ(ResolveColor(0x7F123456), 0x123456u);
  EXPECT_EQ(ResolveColor(static_cast<int32_t>(0x80000005)), 0xFFFFFFu);  // window background
  EXPECT_EQ(ResolveColor(static_cast<int32_t>(0x80000008)), 0x000000u);  // window text
}

TEST(Dib, BottomUpRowsPaddedToFourBytes) {
  TBitmap b(3, 2, pf24bit);
  // 3 pixels × 3 bytes = 9, padded to 12; row 1 is stored first because rows run bottom-up.
  EXPECT_EQ(b.RowLength(), 12);
  EXPECT_EQ(b.Scanline(1), b.Bits());
  EXPECT_EQ(b.Scanline(0), b.Bits() + 12);
  TBitmap m(33, 1, pf1bit);
  // 33 bits need 5 bytes, padded to 8.
  EXPECT_EQ(m.RowLength(), 8);
  EXPECT_TRUE(m.Monochrome());
  // Monochrome depends on the colour table, not just the format.
  m.ColorTable()[1] = {0, 0, 255, 0};
  EXPECT_FALSE(m.Monochrome());
}

TEST(Dib, ResizeKeepsTopLeftContent) {
  TBitmap b(2, 2, pf8bit);
  b.Scanline(0)[0] = 7;
  b.Scanline(1)[1] = 9;
  // Growing keeps each pixel at its top-left coordinates and fills the new area with zero.
  b.SetSize(4, 3);
  EXPECT_EQ(b.Scanline(0)[0], 7);
  EXPECT_EQ(b.Scanline(1)[1], 9);
  EXPECT_EQ(b.Scanline(2)[3], 0);
}

}  // namespace
}  // namespace pv
