// The general settings record: "GeneralUs.cfg" in the Windows directory and
// "GeneralDef.cfg" beside the settings program, one raw 292-byte record.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pv {

struct GeneralSettings {
  static constexpr size_t kRecordSize = 292;
  static constexpr size_t kFolderMax = 250;

  bool ExifDelete = false;
  int32_t ThumbWidth = 0;
  int32_t ThumbHeight = 0;
  int32_t ResampleFilterIndex = 0;
  int32_t ShadowSizeIndex = 0;
  uint32_t BorderColor = 0;  // 0x00BBGGRR
  int32_t BorderWidth = 0;
  int32_t OutputFormatIndex = 0;
  bool SaveToFolder = false;
  std::string OutputFolder;  // UTF-8 in memory, code page 1251 in the file

  // The settings program's factory values ("GeneralDef.cfg").
  static GeneralSettings FactoryDefaults();
};

// The 292 bytes of a record. Raises EEncodingError when the folder cannot be
// held in code page 1251 or in 250 bytes.
std::array<uint8_t, GeneralSettings::kRecordSize> EncodeGeneralSettings(const GeneralSettings& s);
GeneralSettings DecodeGeneralSettings(const uint8_t* record);

// Reads the first record; a missing, unreadable or short file raises
// EInOutError naming the file. Bytes past 292 are ignored.
GeneralSettings ReadGeneralSettings(const std::string& path);
// Replaces the file with one record (written beside it, then renamed, so a
// reader sees the old or the new record, never half of one).
void WriteGeneralSettings(const std::string& path, const GeneralSettings& s);

// Windows directory + "/GeneralUs.cfg".
std::string GeneralSettingsPath();

}  // namespace pv
