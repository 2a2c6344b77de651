/*
 * Checks TFileStream and TMemoryStream. A failed open or create throws a typed exception whose
 * message names the path, values written come back in order after a seek, and an exact-size
 * ReadBuffer that comes up short throws where Read just returns the count. A memory stream grows
 * when written past its end.
 */
#include "platform/streams.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "test_support.h"

namespace pv {
namespace {

TEST(FileStream, OpenAndCreateFailuresNameThePath) {
  pvtest::TempDir dir;
  const std::string missing = dir.File("missing.bin");
  try {
    TFileStream f(missing, fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + missing);
  }
  const std::string bad = dir.File("no/such/folder/out.bin");
  try {
    TFileStream f(bad, fmCreate);
    FAIL() << "created a file in a missing folder";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + bad);
  }
  // A folder is not a file to open.
  EXPECT_THROW(TFileStream(dir.path(), fmOpenRead), EFOpenError);
}

TEST(FileStream, WriteSeekReadRoundTrip) {
  pvtest::TempDir dir;
  const std::string path = dir.File("data.bin");
  {
    TFileStream f(path, fmCreate);
    f.WriteValue<uint32_t>(0x01020304);
    f.WriteBuffer("abc", 3);
    // A uint32_t is 4 bytes, plus 3 bytes of text: 7.
    EXPECT_EQ(f.Size(), 7);
  }
  TFileStream f(path, fmOpenRead);
  EXPECT_EQ(f.ReadValue<uint32_t>(), 0x01020304u);
  EXPECT_EQ(f.Remaining(), 3);
  char buf[8] = {};
  // Read returns only the 3 bytes left; the zeroed buffer supplies the terminator that
  // EXPECT_STREQ needs.
  EXPECT_EQ(f.Read(buf, 8), 3u);
  EXPECT_STREQ(buf, "abc");
  f.SetPosition(1);
  EXPECT_EQ(f.Position(), 1);
  // A short read of an exact-size request is an error, not a partial success.
  f.SetPosition(5);
  // From position 5 only 2 of the 7 bytes remain, so a request for 4 cannot be met.
  EXPECT_THROW(f.ReadBuffer(buf, 4), EReadError);
}

TEST(MemoryStream, GrowsOnWriteAndStopsAtEnd) {
  TMemoryStream m;
  // Seeking to 4 and writing 2 bytes grows the stream to 6.
  m.Seek(4, SeekOrigin::Begin);
  m.WriteBuffer("xy", 2);
  EXPECT_EQ(m.Size(), 6);
  EXPECT_EQ(m.Data()[4], 'x');
  m.SetPosition(5);
  char c[4];
  // From position 5 of 6 only one byte can be read.
  EXPECT_EQ(m.Read(c, 4), 1u);
  // A negative target is refused with -1.
  EXPECT_EQ(m.Seek(-1, SeekOrigin::Begin), -1);
  TMemoryStream empty;
  EXPECT_EQ(empty.Read(nullptr, 0), 0u);  // no copy from an empty buffer
}

}  // namespace
}  // namespace pv
