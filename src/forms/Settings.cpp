/*
 * Model of the settings program, with no toolkit code: the list texts and the TIFF value table, a
 * slider-and-edit pair that parses typed numbers, the clamped up-downs, and the conversion between
 * the controls and the two stored records. Loading runs from a file through SetFromParams or
 * SetFromGeneral into the controls. Saving runs CheckTexts first, then FillParams and ToGeneral,
 * then writes both files. Because the check comes first, a text that code page 1251 cannot hold
 * stops the save before either file is touched.
 */
#include "forms/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "imageio/ioparams.h"
#include "platform/cp1251.h"
#include "platform/exceptions.h"
#include "platform/shellapi.h"
#include "platform/system.h"

namespace pv::settings {

const char* const kTiffCompressionTexts[kTiffCompressionCount] = {
    "Без сжатия", "Алгоритм Хаффмана", "Алгоритм JPEG", "Алгоритм LZW", "Алгоритм Group 3 CCITT"};

// Same order and texts as the resize dialog's kReFil, because only the index is stored and both
// programs read it.
const char* const kResampleMethodTexts[kResampleMethodCount] = {
    "Быстро :: без фильтрации",
    "Быстро :: линейная ускоренная",
    "Быстро :: линейная интерполяция",
    "Качество :: фильтр Гермита",
    "Качество :: фильтр Белла",
    "Качество :: фильтр Митчелла",
    "Качество :: билинейная интерполяция",
    "Качество :: бикубическая интерполяция",
    "Качество :: сплайн - интерполяция"};

const char* const kShadowSizeTexts[kShadowSizeCount] = {"Небольшая", "Средняя", "Большая",
                                                        "Огромная"};

const char* const kSaveFormatTexts[kSaveFormatCount] = {
    "BMP (*.bmp)", "JPEG (*.jpg)", "JPEG 2000 (*.j2k)", "PNG (*.png)",
    "GIF (*.gif)", "TIFF (*.tif)", "PCX (*.pcx)"};

// Linear search over the five stored values. For example, 7 maps to entry 2, and a value no entry
// holds gives -1.
int TiffCompressionEntry(int value) {
  for (int i = 0; i < kTiffCompressionCount; ++i)
    if (kTiffCompressionValues[i] == value) return i;
  return -1;
}

// Counts code points by their lead bytes and cuts just before the (count+1)th. Example: "aéb" with
// count 2 returns "aé", keeping both bytes of é. A shorter text comes back whole.
std::string FirstCharacters(const std::string& utf8, size_t count) {
  size_t chars = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // A lead byte starts a character; continuation bytes belong to it.
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (chars == count) return utf8.substr(0, i);
      ++chars;
    }
  }
  return utf8;
}

TSliderEdit::TSliderEdit(int min, int max, int position) : min_(min), max_(max) {
  SetPosition(position);
}

// Out-of-range positions are pulled to the nearer end, and the edit text always shows the clamped
// number.
void TSliderEdit::SetPosition(int position) {
  position_ = std::clamp(position, min_, max_);
  text_ = std::to_string(position_);
}

// text_ keeps whatever was typed. Only a full signed decimal number moves the slider. "+" or "-"
// alone, an empty text and "12a" all return here without touching position_.
void TSliderEdit::SetText(const std::string& text) {
  text_ = text;
  // An optional sign and decimal digits, nothing else.
  size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (start == text.size()) return;
  for (size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return;
  long long value = 0;
  // A leading '+' is skipped because std::from_chars does not accept it.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
  (void)ptr;
  // Too many digits for any integer is still a number beyond the range.
  if (ec == std::errc::result_out_of_range) value = text[0] == '-' ? min_ - 1LL : max_ + 1LL;
  const int clamped = static_cast<int>(std::clamp<long long>(value, min_, max_));
  position_ = clamped;
  // The text is rewritten only when clamping changed the value. With range 1..100, "250" becomes
  // "100", while "080" stays as typed with position 80.
  if (clamped != value) text_ = std::to_string(clamped);
}

TSettingsFiles UserFiles() {
  const std::string dir = WindowsDirectory();
  return {dir + "/Formats.lvs", dir + "/GeneralUs.cfg"};
}

TSettingsFiles FactoryFiles() {
  const std::string dir = GetProgramDataDirectory();
  return {dir + "Default.lvs", dir + "GeneralDef.cfg"};
}

std::string HelpFile() {
  return GetProgramDataDirectory() + "Help.html";
}

// Thumbnail width and height are held within 1..2000, and the border width within 1..50.
void TSettingsModel::SetEM_W(int v) {
  EM_W = std::clamp(v, 1, 2000);
}
void TSettingsModel::SetEM_H(int v) {
  EM_H = std::clamp(v, 1, 2000);
}
void TSettingsModel::SetBorderW(int v) {
  BorderW = std::clamp(v, 1, 50);
}

void TSettingsModel::LoadParams(const std::string& path) {
  TIOParamsVals params;
  params.LoadParamFile(path);
  SetFromParams(params);
}

void TSettingsModel::LoadGeneral(const std::string& path) {
  SetFromGeneral(ReadGeneralSettings(path));
}

void TSettingsModel::SetFromParams(const TIOParamsVals& p) {
  JK.SetPosition(p.JpegQuality);
  JK_optimal = p.JpegOptimalHuffman;
  JK_PR = p.JpegProgressive;
  JK_AUO = p.JpegAutoOrient;
  // Rounded half to even; a rate no slider position can show (NaN, huge)
  // is held at the nearer end like any other.
  const double scaled = p.J2000Rate * 100.0;
  if (std::isnan(scaled))
    JK2.SetPosition(JK2.Min());
  else
    JK2.SetPosition(static_cast<int>(std::nearbyint(std::clamp(scaled, -1e6, 1e6))));
  PNC.SetPosition(p.PngCompression);
  const int entry = TiffCompressionEntry(p.TiffCompression);
  // A compression value no list entry shows keeps the entry already selected.
  if (entry >= 0) TFC = entry;
  Suffics = p.TiffImageDescription;
}

void TSettingsModel::SetFromGeneral(const GeneralSettings& g) {
  ExifDel = g.ExifDelete;
  SetEM_W(g.ThumbWidth);
  SetEM_H(g.ThumbHeight);
  // Stored indices outside the lists become -1, so nothing is selected rather than a wrong entry.
  ReFil = ListEntry(g.ResampleFilterIndex, kResampleMethodCount);
  ShadSize = ListEntry(g.ShadowSizeIndex, kShadowSizeCount);
  BCL = g.BorderColor;
  SetBorderW(g.BorderWidth);
  SaveFormas = ListEntry(g.OutputFormatIndex, kSaveFormatCount);
  SetSaveCur(g.SaveToFolder);
  SetPrDir(g.OutputFolder);
}

void TSettingsModel::FillParams(TIOParamsVals& p) const {
  p.JpegQuality = JK.Position();
  p.JpegOptimalHuffman = JK_optimal;
  p.JpegProgressive = JK_PR;
  p.JpegAutoOrient = JK_AUO;
  // The inverse of the load: position 80 is stored as 0.8.
  p.J2000Rate = JK2.Position() / 100.0;
  p.PngCompression = PNC.Position();
  // With no entry selected (TFC -1), the field keeps whatever value p already held.
  if (TFC >= 0 && TFC < kTiffCompressionCount)
    p.TiffCompression = static_cast<uint8_t>(kTiffCompressionValues[TFC]);
  p.TiffImageDescription = Suffics;
}

GeneralSettings TSettingsModel::ToGeneral() const {
  GeneralSettings g;
  g.ExifDelete = ExifDel;
  g.ThumbWidth = EM_W;
  g.ThumbHeight = EM_H;
  g.ResampleFilterIndex = ReFil;
  g.ShadowSizeIndex = ShadSize;
  g.BorderColor = BCL;
  g.BorderWidth = BorderW;
  g.OutputFormatIndex = SaveFormas;
  g.SaveToFolder = saveCur_;
  // The folder is cut to the record's own limit, which may be shorter than the edit's 255
  // characters.
  g.OutputFolder = FirstCharacters(prDir_, GeneralSettings::kFolderMax);
  return g;
}

std::string TSettingsModel::CheckTexts() const {
  std::string bytes;
  // Only the first failing field is reported. The folder is checked in its truncated form, which
  // is exactly what would be stored.
  if (!TryUtf8ToCp1251(Suffics, bytes))
    return "Текст в поле «Добавлять к названию изображений» содержит знаки, которые нельзя "
           "сохранить в кодировке Windows-1251. Настройки не сохранены.";
  if (!TryUtf8ToCp1251(ToGeneral().OutputFolder, bytes))
    return "Путь в поле «Сохранять в указанной папке» содержит знаки, которые нельзя "
           "сохранить в кодировке Windows-1251. Настройки не сохранены.";
  return {};
}

// The parameter file is written before the general record, so a failure in the second write leaves
// the first one already replaced.
void TSettingsModel::Save(const TSettingsFiles& files) const {
  const std::string problem = CheckTexts();
  if (!problem.empty()) throw EEncodingError(problem);

  // The stand-in's Windows directory may not exist yet on a fresh account.
  const auto folder = std::filesystem::path(files.params).parent_path();
  std::error_code ec;
  // A failure to create the folder is ignored here; it shows up as a failure of the write that
  // follows.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);

  TIOParamsVals params;
  FillParams(params);
  // Both writers replace their file beside-then-rename: a failure leaves it whole.
  params.SaveParamFile(files.params);
  WriteGeneralSettings(files.general, ToGeneral());
}

}  // namespace pv::settings
