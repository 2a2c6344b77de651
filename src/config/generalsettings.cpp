/*
 * Converts the general settings between the in-memory struct and the fixed 292-byte file record,
 * and reads and writes that record on disk. Encoding stores the integers little-endian at fixed
 * offsets and the output folder as a length byte followed by its code page 1251 bytes. Decoding
 * reverses this and clamps the length. Reading needs the full record and throws EInOutError
 * otherwise. Writing encodes first, so an oversized folder throws before the file is touched.
 */
#include "config/generalsettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/byteorder.h"
#include "platform/cp1251.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "platform/shellapi.h"

namespace pv {
GeneralSettings GeneralSettings::FactoryDefaults() {
  GeneralSettings s;
  s.ThumbWidth = 360;
  s.ThumbHeight = 250;
  s.ResampleFilterIndex = 1;
  s.BorderColor = 0x00FFFFFF;
  s.BorderWidth = 10;
  s.OutputFormatIndex = 1;
  return s;
}

std::array<uint8_t, GeneralSettings::kRecordSize> EncodeGeneralSettings(const GeneralSettings& s) {
  // The array is zero-initialised, so the gaps (bytes 1 to 3, 32 to 35, and everything after the
  // folder) are written as zeros.
  std::array<uint8_t, GeneralSettings::kRecordSize> r{};
  const std::string folder = Utf8ToCp1251(s.OutputFolder);
  // The check uses the converted bytes, not the UTF-8 length. Two-byte Cyrillic UTF-8 characters
  // become one byte each in code page 1251.
  if (folder.size() > GeneralSettings::kFolderMax)
    throw EEncodingError("Output folder longer than 250 characters: " + s.OutputFolder);
  r[0] = s.ExifDelete ? 1 : 0;
  PutU32LE(&r[4], static_cast<uint32_t>(s.ThumbWidth));
  PutU32LE(&r[8], static_cast<uint32_t>(s.ThumbHeight));
  PutU32LE(&r[12], static_cast<uint32_t>(s.ResampleFilterIndex));
  PutU32LE(&r[16], static_cast<uint32_t>(s.ShadowSizeIndex));
  PutU32LE(&r[20], s.BorderColor);
  PutU32LE(&r[24], static_cast<uint32_t>(s.BorderWidth));
  PutU32LE(&r[28], static_cast<uint32_t>(s.OutputFormatIndex));
  r[36] = s.SaveToFolder ? 1 : 0;
  // This fits in one byte because the check above keeps folder.size() at 250 or less.
  r[37] = static_cast<uint8_t>(folder.size());
  std::memcpy(&r[38], folder.data(), folder.size());
  return r;
}

GeneralSettings DecodeGeneralSettings(const uint8_t* r) {
  GeneralSettings s;
  s.ExifDelete = r[0] != 0;
  s.ThumbWidth = static_cast<int32_t>(GetU32LE(r + 4));
  s.ThumbHeight = static_cast<int32_t>(GetU32LE(r + 8));
  s.ResampleFilterIndex = static_cast<int32_t>(GetU32LE(r + 12));
  s.ShadowSizeIndex = static_cast<int32_t>(GetU32LE(r + 16));
  s.BorderColor = GetU32LE(r + 20);
  s.BorderWidth = static_cast<int32_t>(GetU32LE(r + 24));
  s.OutputFormatIndex = static_cast<int32_t>(GetU32LE(r + 28));
  s.SaveToFolder = r[36] != 0;
  // A corrupt length byte above 250 is clamped, so the copy stays inside the record: 38 + 250 =
  // 288 of 292 bytes.
  const size_t len = r[37] > GeneralSettings::kFolderMax ? GeneralSettings::kFolderMax : r[37];
  s.OutputFolder = Cp1251ToUtf8(std::string(reinterpret_cast<const char*>(r + 38), len));
  return s;
}

GeneralSettings ReadGeneralSettings(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EInOutError("Cannot read settings file " + path + ": " + std::strerror(errno));
  uint8_t r[GeneralSettings::kRecordSize];
  size_t got = 0;
  while (got < sizeof r) {
    const ssize_t n = ::read(fd, r + got, sizeof r - got);
    // Interrupted reads are retried. Any other error, or end of file, ends the loop and is caught
    // by the size check below.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file of, say, 100 bytes fails here rather than decoding uninitialised bytes.
  if (got < sizeof r)
    throw EInOutError("Cannot read settings file " + path + ": read beyond end of file");
  return DecodeGeneralSettings(r);
}

void WriteGeneralSettings(const std::string& path, const GeneralSettings& s) {
  const auto record = EncodeGeneralSettings(s);
  std::string why;
  if (!ReplaceFileContents(path, record.data(), record.size(), &why))
    throw EInOutError("Cannot write settings file " + path + ": " + why);
}

std::string GeneralSettingsPath() {
  return WindowsDirectory() + "/GeneralUs.cfg";
}

}  // namespace pv
