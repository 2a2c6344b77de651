// TForm1 of module Settings, the settings program Lumvera: its toolkit-free
// part. The controls' values, the coupling between them, loading them from
// the parameter file and the general settings record, and saving both.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/generalsettings.h"

namespace pv {
class TIOParamsVals;
}

namespace pv::settings {

// Texts of the lists, in list order (UTF-8).
inline constexpr int kTiffCompressionCount = 5;
extern const char* const kTiffCompressionTexts[kTiffCompressionCount];
// `TiffCompression` stored for each entry of the TIFF list.
inline constexpr int kTiffCompressionValues[kTiffCompressionCount] = {0, 1, 7, 5, 4};
inline constexpr int kResampleMethodCount = 9;
extern const char* const kResampleMethodTexts[kResampleMethodCount];
inline constexpr int kShadowSizeCount = 4;
extern const char* const kShadowSizeTexts[kShadowSizeCount];
inline constexpr int kSaveFormatCount = 7;
extern const char* const kSaveFormatTexts[kSaveFormatCount];

// The list entry showing a stored `TiffCompression`; -1 when no entry does.
int TiffCompressionEntry(int value);

// At most `count` characters (code points) of a UTF-8 text.
std::string FirstCharacters(const std::string& utf8, size_t count);

// A track bar with its edit (TJK/JK, TJK2/JK2, TPNC/PNC).
class TSliderEdit {
 public:
  TSliderEdit(int min, int max, int position);
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  const std::string& Text() const { return text_; }
  // The slider moves (held within its range); the edit shows the number.
  void SetPosition(int position);
  // The edit's text changed: an integer moves the slider, a number beyond
  // the range moves it to the nearer end and that end is written back into
  // the edit; any other text stays in the edit and changes nothing.
  void SetText(const std::string& text);

 private:
  int min_, max_, position_;
  std::string text_;
};

// A list with `count` entries: a stored index outside them selects nothing.
inline int ListEntry(int32_t index, int count) {
  return index >= 0 && index < count ? index : -1;
}

// Where the settings are read from and written to.
struct TSettingsFiles {
  std::string params;   // "Formats.lvs" / "Default.lvs"
  std::string general;  // "GeneralUs.cfg" / "GeneralDef.cfg"
};
// The user's files in the Windows directory.
TSettingsFiles UserFiles();
// The factory files in the program's data folder.
TSettingsFiles FactoryFiles();
// The help page beside the factory files.
std::string HelpFile();

class TSettingsModel {
 public:
  static constexpr int kPrDirMaxLength = 255;

  // Page "Форматы".
  TSliderEdit JK{1, 100, 80};  // TJK with JK
  bool ExifDel = false;
  bool JK_PR = false;
  bool JK_optimal = false;
  bool JK_AUO = false;
  TSliderEdit JK2{1, 100, 80};  // TJK2 with JK2
  TSliderEdit PNC{0, 9, 0};     // TPNC with PNC
  int TFC = 0;                  // list entry, -1 none

  // Page "Обработка и сохранение".
  int EM_W = 360;
  int EM_H = 250;
  int ReFil = 1;
  int ShadSize = 0;
  uint32_t BCL = 0x00FFFFFF;  // panel colour, 0x00BBGGRR
  int BorderW = 10;
  std::string Suffics = "обработано";
  int SaveFormas = 1;

  bool SaveCur() const { return saveCur_; }
  // Ticking enables the folder edit, unticking disables it.
  void SetSaveCur(bool ticked) { saveCur_ = ticked; }
  bool PrDirEnabled() const { return saveCur_; }
  const std::string& PrDir() const { return prDir_; }
  // The folder edit holds at most 255 characters.
  void SetPrDir(const std::string& utf8) { prDir_ = FirstCharacters(utf8, kPrDirMaxLength); }

  // The up-downs hold their values within their ranges.
  void SetEM_W(int v);
  void SetEM_H(int v);
  void SetBorderW(int v);

  // Loading the controls: each reads its file and sets the controls it
  // feeds. A file that cannot be read raises and changes nothing.
  void LoadParams(const std::string& path);
  void LoadGeneral(const std::string& path);
  void SetFromParams(const TIOParamsVals& params);
  void SetFromGeneral(const GeneralSettings& settings);

  // What "ОК" stores.
  void FillParams(TIOParamsVals& params) const;
  GeneralSettings ToGeneral() const;
  // Empty when every text can be stored in code page 1251, else the
  // message naming the field that cannot.
  std::string CheckTexts() const;
  // Writes both files, each beside and renamed. Texts are checked first
  // (EEncodingError with the CheckTexts message, nothing written). When the
  // parameter file was written and the record was not, the parameter file
  // keeps its new content. Creates a missing Windows directory.
  void Save(const TSettingsFiles& files) const;

 private:
  bool saveCur_ = false;
  std::string prDir_;
};

}  // namespace pv::settings
