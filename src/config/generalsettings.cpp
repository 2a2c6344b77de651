#include "config/generalsettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cp1251.h"
#include "platform/exceptions.h"
#include "platform/shellapi.h"

namespace pv {
namespace {

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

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
  std::array<uint8_t, GeneralSettings::kRecordSize> r{};
  const std::string folder = Utf8ToCp1251(s.OutputFolder);
  if (folder.size() > GeneralSettings::kFolderMax)
    throw EEncodingError("Output folder longer than 250 characters: " + s.OutputFolder);
  r[0] = s.ExifDelete ? 1 : 0;
  Put32(&r[4], static_cast<uint32_t>(s.ThumbWidth));
  Put32(&r[8], static_cast<uint32_t>(s.ThumbHeight));
  Put32(&r[12], static_cast<uint32_t>(s.ResampleFilterIndex));
  Put32(&r[16], static_cast<uint32_t>(s.ShadowSizeIndex));
  Put32(&r[20], s.BorderColor);
  Put32(&r[24], static_cast<uint32_t>(s.BorderWidth));
  Put32(&r[28], static_cast<uint32_t>(s.OutputFormatIndex));
  r[36] = s.SaveToFolder ? 1 : 0;
  r[37] = static_cast<uint8_t>(folder.size());
  std::memcpy(&r[38], folder.data(), folder.size());
  return r;
}

GeneralSettings DecodeGeneralSettings(const uint8_t* r) {
  GeneralSettings s;
  s.ExifDelete = r[0] != 0;
  s.ThumbWidth = static_cast<int32_t>(Get32(r + 4));
  s.ThumbHeight = static_cast<int32_t>(Get32(r + 8));
  s.ResampleFilterIndex = static_cast<int32_t>(Get32(r + 12));
  s.ShadowSizeIndex = static_cast<int32_t>(Get32(r + 16));
  s.BorderColor = Get32(r + 20);
  s.BorderWidth = static_cast<int32_t>(Get32(r + 24));
  s.OutputFormatIndex = static_cast<int32_t>(Get32(r + 28));
  s.SaveToFolder = r[36] != 0;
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
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < sizeof r)
    throw EInOutError("Cannot read settings file " + path + ": read beyond end of file");
  return DecodeGeneralSettings(r);
}

void WriteGeneralSettings(const std::string& path, const GeneralSettings& s) {
  const auto record = EncodeGeneralSettings(s);
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw EInOutError("Cannot write settings file " + path + ": " + std::strerror(errno));
  const bool ok = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  const bool closed = ::close(fd) == 0;
  if (!ok || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    throw EInOutError("Cannot write settings file " + path);
  }
}

std::string GeneralSettingsPath() {
  return WindowsDirectory() + "/GeneralUs.cfg";
}

}  // namespace pv
