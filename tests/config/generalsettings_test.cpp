/*
 * Checks the general settings record. EncodeGeneralSettings lays out a fixed 292-byte
 * little-endian record, with the folder stored as a length byte followed by code page 1251 text,
 * and DecodeGeneralSettings reads it back. ReadGeneralSettings throws EInOutError for short or
 * missing files. Folders longer than 250 bytes, or with characters that have no code page 1251
 * form, throw EEncodingError, and the factory defaults hold fixed values.
 */
#include "config/generalsettings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/exceptions.h"
#include "test_support.h"

namespace pv {
namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(GeneralSettings, RecordLayoutByteForByte) {
  GeneralSettings s;
  s.ExifDelete = true;
  s.ThumbWidth = 360;
  s.ThumbHeight = 250;
  s.ResampleFilterIndex = 1;
  s.ShadowSizeIndex = 3;
  s.BorderColor = 0x00112233;
  s.BorderWidth = 10;
  s.OutputFormatIndex = 6;
  s.SaveToFolder = true;
  s.OutputFolder = "/tmp/Фото";
  const auto r = EncodeGeneralSettings(s);
  ASSERT_EQ(r.size(), 292u);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[4], 0x68);  // 360 little-endian
  EXPECT_EQ(r[5], 0x01);
  EXPECT_EQ(r[8], 250);
  EXPECT_EQ(r[12], 1);
  EXPECT_EQ(r[16], 3);
  // BorderColor 0x00112233 takes bytes 20 to 23 low byte first, so 0x33 comes at 20 and 0x11 at
  // 22.
  EXPECT_EQ(r[20], 0x33);
  EXPECT_EQ(r[22], 0x11);
  EXPECT_EQ(r[24], 10);
  EXPECT_EQ(r[28], 6);
  // SaveToFolder is at byte 36, the folder's length byte at 37, and the folder text starts at 38.
  EXPECT_EQ(r[36], 1);
  EXPECT_EQ(r[37], 9);  // "/tmp/" + four code page 1251 letters
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[38]), 9), "/tmp/\xD4\xEE\xF2\xEE");
  const GeneralSettings back = DecodeGeneralSettings(r.data());
  EXPECT_EQ(back.OutputFolder, "/tmp/Фото");
  EXPECT_EQ(back.BorderColor, 0x00112233u);
  EXPECT_TRUE(back.SaveToFolder);
}

TEST(GeneralSettings, FileLengthRules) {
  pvtest::TempDir dir;
  const std::string path = dir.File("GeneralUs.cfg");
  WriteGeneralSettings(path, GeneralSettings::FactoryDefaults());
  EXPECT_EQ(Bytes(path).size(), 292u);
  const std::string full = Bytes(path);
  struct Case {
    size_t length;
    bool reads;
  };
  // 291 is one byte short and 0 is an empty file, and both are rejected; 300 has eight extra bytes
  // after a full record, and the reader accepts it.
  for (const Case c : {Case{291, false}, Case{292, true}, Case{300, true}, Case{0, false}}) {
    std::string content = full;
    // Growing pads the content with 'x' and shrinking cuts it off, so each case starts from the
    // same valid record.
    content.resize(c.length, 'x');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    if (c.reads) {
      // 360 is the factory ThumbWidth that was written above.
      EXPECT_EQ(ReadGeneralSettings(path).ThumbWidth, 360) << c.length;
    } else {
      EXPECT_THROW(ReadGeneralSettings(path), EInOutError) << c.length;
    }
  }
  EXPECT_THROW(ReadGeneralSettings(dir.File("missing.cfg")), EInOutError);
}

TEST(GeneralSettings, FolderLimits) {
  GeneralSettings s;
  // 250 bytes is the longest folder that encodes; one more byte throws.
  s.OutputFolder = std::string(250, 'a');
  auto r = EncodeGeneralSettings(s);
  EXPECT_EQ(r[37], 250);
  s.OutputFolder += "b";
  EXPECT_THROW(EncodeGeneralSettings(s), EEncodingError);
  s.OutputFolder = "/tmp/日本";
  EXPECT_THROW(EncodeGeneralSettings(s), EEncodingError);
  // A length byte above 250 is read as 250.
  r[37] = 255;
  EXPECT_EQ(DecodeGeneralSettings(r.data()).OutputFolder.size(), 250u);
}

TEST(GeneralSettings, FactoryDefaults) {
  const GeneralSettings d = GeneralSettings::FactoryDefaults();
  EXPECT_EQ(d.ThumbWidth, 360);
  EXPECT_EQ(d.ThumbHeight, 250);
  EXPECT_EQ(d.ResampleFilterIndex, 1);
  EXPECT_EQ(d.BorderColor, 0x00FFFFFFu);
  EXPECT_EQ(d.BorderWidth, 10);
  EXPECT_EQ(d.OutputFormatIndex, 1);
  EXPECT_FALSE(d.SaveToFolder);
  EXPECT_TRUE(d.OutputFolder.empty());
}

}  // namespace
}  // namespace pv
