/*
 * Exercises the settings form model without opening a window. It covers the slider-and-edit pairs,
 * the mapping between controls and the two stored files, and how saving and loading behave on bad
 * input. Each test builds a TSettingsModel and sets controls. It then reads them back, or calls
 * Save with a TSettingsFiles pair inside a temporary directory and inspects the result through
 * TIOParamsVals, ReadGeneralSettings or raw bytes. FactoryFiles supplies the byte-exact reference
 * for unchanged values, and the failure tests check which files and directory entries remain after
 * a refused or failing save.
 */
#include "forms/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "imageio/ioparams.h"
#include "platform/exceptions.h"
#include "test_support.h"

namespace pv::settings {
namespace {

// Reads the whole file as raw bytes; a missing or unopenable file yields an empty string, because
// the stream fails and the iterator range is empty.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Creates or truncates the file and writes the bytes unchanged; the temporary stream closes at the
// end of the statement, so the data is on disk before the next line runs.
void PutBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Counts only the direct entries of the directory, files and subdirectories alike, without
// descending; the failure tests use it to show that no temporary file was left behind.
size_t EntriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Builds the pair of paths the model saves to, with the parameter file first and the general
// record second, both inside the given temporary directory.
TSettingsFiles FilesIn(const pvtest::TempDir& dir) {
  return {dir.File("Formats.lvs"), dir.File("GeneralUs.cfg")};
}

// --- Slider and edit pairs ---

struct EditCase {
  int min, max;
  const char* typed;
  int position;      // slider afterwards (it starts at 80, or at the maximum for 0..9)
  const char* text;  // edit afterwards
};

// Lets googletest print a case by its range and typed text in failure messages, instead of dumping
// the struct's raw bytes.
void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.min << ".." << c.max << " typed \"" << c.typed << "\"";
}

class SliderEditTyping : public ::testing::TestWithParam<EditCase> {};

TEST_P(SliderEditTyping, MovesClampsOrIgnores) {
  const EditCase& c = GetParam();
  // Ranges that reach 80 start there, so a rejected entry shows up as the slider staying at 80;
  // for 0..9 the start is the maximum, 9.
  const int start = std::min(80, c.max);
  TSliderEdit pair(c.min, c.max, start);
  pair.SetText(c.typed);
  EXPECT_EQ(pair.Position(), c.position);
  EXPECT_EQ(pair.Text(), c.text);
}

// The cases show the rules SetText keeps. A whole number inside the range moves the slider and
// keeps the text as typed, so "+42" stays "+42". A number outside the range, even one too large
// for any integer, clamps the slider and rewrites the text to the bound, so "0" becomes "1". An
// empty text, a lone sign, spaces, trailing letters or a decimal leave both the slider and the
// text untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, SliderEditTyping,
    ::testing::Values(EditCase{1, 100, "150", 100, "100"}, EditCase{1, 100, "abc", 80, "abc"},
                      EditCase{1, 100, "37", 37, "37"}, EditCase{1, 100, "100", 100, "100"},
                      EditCase{1, 100, "1", 1, "1"}, EditCase{1, 100, "0", 1, "1"},
                      EditCase{1, 100, "-5", 1, "1"}, EditCase{1, 100, "+42", 42, "+42"},
                      EditCase{1, 100, "", 80, ""}, EditCase{1, 100, "-", 80, "-"},
                      EditCase{1, 100, "4 2", 80, "4 2"}, EditCase{1, 100, "12abc", 80, "12abc"},
                      EditCase{1, 100, "2.5", 80, "2.5"},
                      EditCase{1, 100, "99999999999999999999", 100, "100"},
                      EditCase{1, 100, "-99999999999999999999", 1, "1"},
                      EditCase{0, 9, "10", 9, "9"}, EditCase{0, 9, "0", 0, "0"},
                      EditCase{0, 9, "x", 9, "x"}));

TEST(SliderEdit, MovingTheSliderWritesTheNumber) {
  TSliderEdit pair(1, 100, 80);
  pair.SetText("abc");
  // Moving the slider overwrites whatever text was typed, even text that was not a number.
  pair.SetPosition(37);
  EXPECT_EQ(pair.Text(), "37");
  // Positions past the range are clamped on this path too, and the text follows the clamped value.
  pair.SetPosition(500);
  EXPECT_EQ(pair.Position(), 100);
  EXPECT_EQ(pair.Text(), "100");
}

// --- JPEG 2000 rate ---

TEST(Settings, Jpeg2000SliderRoundTripsThroughTheFile) {
  // Every position from 1 to 100 is saved and read back, so any rounding loss between the integer
  // slider and the stored fraction would fail the loop.
  pvtest::TempDir dir;
  const TSettingsFiles files = FilesIn(dir);
  for (int position = 1; position <= 100; ++position) {
    TSettingsModel model;
    model.JK2.SetPosition(position);
    model.Save(files);
    TIOParamsVals stored;
    stored.LoadParamFile(files.params);
    // The file holds the position divided by 100 and is compared exactly: position 37 must store
    // the same double as 37 / 100.0.
    ASSERT_EQ(stored.J2000Rate, position / 100.0) << position;
    TSettingsModel back;
    // The reading model starts at 1, so the check below can only pass if LoadParams moved it.
    back.JK2.SetPosition(1);
    back.LoadParams(files.params);
    ASSERT_EQ(back.JK2.Position(), position);
  }
}

struct RateCase {
  double rate;
  int position;
};
class Jpeg2000RateShown : public ::testing::TestWithParam<RateCase> {};
TEST_P(Jpeg2000RateShown, RoundedHalfToEvenAndHeldInRange) {
  TIOParamsVals p;
  p.J2000Rate = GetParam().rate;
  TSettingsModel model;
  model.SetFromParams(p);
  EXPECT_EQ(model.JK2.Position(), GetParam().position);
  EXPECT_EQ(model.JK2.Text(), std::to_string(GetParam().position));
}
// Rates are multiplied by 100 and rounded half to even: 0.125 gives 12.5 and lands on 12, while
// 0.135 lands on 14. Results are held to 1..100, so 0, negatives and NaN show 1, while 7.5 and
// 1e300 show 100. The edit always shows the same number as the slider.
INSTANTIATE_TEST_SUITE_P(Cases, Jpeg2000RateShown,
                         ::testing::Values(RateCase{0.37, 37}, RateCase{1.0, 100},
                                           RateCase{0.125, 12}, RateCase{0.135, 14},
                                           RateCase{0.0, 1}, RateCase{7.5, 100}, RateCase{-3.0, 1},
                                           RateCase{1e300, 100}, RateCase{std::nan(""), 1}));

// --- TIFF compression list ---

struct TiffCase {
  int stored;
  int entry;  // -1: the list keeps its previous entry
};
class TiffCompressionShown : public ::testing::TestWithParam<TiffCase> {};
TEST_P(TiffCompressionShown, MapsOrKeepsTheEntry) {
  TIOParamsVals p;
  p.TiffCompression = static_cast<uint8_t>(GetParam().stored);
  TSettingsModel model;
  // Sets a known entry before loading, so that an unmapped stored value can be seen to leave it
  // unchanged.
  model.TFC = 3;
  model.SetFromParams(p);
  EXPECT_EQ(model.TFC, GetParam().entry < 0 ? 3 : GetParam().entry);
}
// Stored values 0, 1, 7, 5 and 4 map to entries 0 through 4 in that order; any other byte, such as
// 2, 3, 6, 8 or 255, keeps the entry at 3.
INSTANTIATE_TEST_SUITE_P(Cases, TiffCompressionShown,
                         ::testing::Values(TiffCase{0, 0}, TiffCase{1, 1}, TiffCase{7, 2},
                                           TiffCase{5, 3}, TiffCase{4, 4}, TiffCase{2, -1},
                                           TiffCase{3, -1}, TiffCase{6, -1}, TiffCase{8, -1},
                                           TiffCase{255, -1}));

TEST(Settings, TiffEntriesStoreTheirValues) {
  // The reverse of the table above, indexed by entry: entry 3 stores 5, for example.
  const int expected[] = {0, 1, 7, 5, 4};
  for (int entry = 0; entry < kTiffCompressionCount; ++entry) {
    TSettingsModel model;
    model.TFC = entry;
    TIOParamsVals p;
    model.FillParams(p);
    EXPECT_EQ(p.TiffCompression, expected[entry]) << entry;
  }
  // With nothing selected, the stored compression falls back to 0.
  TSettingsModel none;
  none.TFC = -1;
  TIOParamsVals p;
  none.FillParams(p);
  EXPECT_EQ(p.TiffCompression, 0);
}

// --- The general settings record ---

TEST(Settings, FolderOf300CharactersKeepsItsFirst250) {
  // Runs once with a one-byte and once with a two-byte UTF-8 character, so the limits are shown to
  // count characters rather than bytes.
  for (const std::string unit : {"a", "Ф"}) {
    std::string folder;
    for (int i = 0; i < 300; ++i) folder += unit;
    TSettingsModel model;
    model.SetPrDir(folder);
    std::string first255, first250;
    for (int i = 0; i < 255; ++i) first255 += unit;
    for (int i = 0; i < 250; ++i) first250 += unit;
    // The edit itself holds at most 255 of the 300 characters.
    EXPECT_EQ(model.PrDir(), first255);
    pvtest::TempDir dir;
    model.Save(FilesIn(dir));
    const std::string record = Bytes(dir.File("GeneralUs.cfg"));
    // The record is 292 bytes here as in the other tests. The byte at offset 37 must read 250 for
    // both characters, and reading the record back gives exactly the first 250 characters.
    ASSERT_EQ(record.size(), 292u);
    EXPECT_EQ(static_cast<uint8_t>(record[37]), 250);
    EXPECT_EQ(ReadGeneralSettings(dir.File("GeneralUs.cfg")).OutputFolder, first250);
  }
}

// A count of 2 on "Фото" keeps two characters, which are four UTF-8 bytes. A count past the end
// returns the whole text, and zero returns an empty string.
TEST(Settings, FirstCharactersCountsCodePoints) {
  EXPECT_EQ(FirstCharacters("Фото", 2), "Фо");
  EXPECT_EQ(FirstCharacters("ab", 5), "ab");
  EXPECT_EQ(FirstCharacters("aФb", 0), "");
}

// Feeds in values a record may hold but the controls cannot show. Sizes outside the controls'
// ranges are clamped, so 5000 becomes 2000 and 0 becomes 1. List indices with no entry, whether
// too high or negative, leave the list unselected at -1.
TEST(Settings, RecordValuesOutsideTheControlsAreHeldOrUnselected) {
  GeneralSettings g = GeneralSettings::FactoryDefaults();
  g.ThumbWidth = 5000;
  g.ThumbHeight = 0;
  g.BorderWidth = 0;
  g.ResampleFilterIndex = 9;
  g.ShadowSizeIndex = -1;
  g.OutputFormatIndex = 7;
  TSettingsModel model;
  model.SetFromGeneral(g);
  EXPECT_EQ(model.EM_W, 2000);
  EXPECT_EQ(model.EM_H, 1);
  EXPECT_EQ(model.BorderW, 1);
  EXPECT_EQ(model.ReFil, -1);
  EXPECT_EQ(model.ShadSize, -1);
  EXPECT_EQ(model.SaveFormas, -1);
}

// PrDirEnabled follows the save-to-folder flag both when a record is loaded and when SetSaveCur is
// called; a fresh model starts with it off.
TEST(Settings, SaveCurEnablesTheFolderEdit) {
  TSettingsModel model;
  EXPECT_FALSE(model.PrDirEnabled());
  GeneralSettings g = GeneralSettings::FactoryDefaults();
  g.SaveToFolder = true;
  g.OutputFolder = "/tmp/Фото";
  model.SetFromGeneral(g);
  EXPECT_TRUE(model.PrDirEnabled());
  EXPECT_EQ(model.PrDir(), "/tmp/Фото");
  model.SetSaveCur(false);
  EXPECT_FALSE(model.PrDirEnabled());
}

// Sets every control to a value unlike its default and saves. It then checks each value in
// whichever of the two files it lands in, and finally loads both files into a second model.
TEST(Settings, EveryControlReachesItsField) {
  TSettingsModel model;
  model.JK.SetPosition(55);
  model.JK_optimal = model.JK_PR = model.JK_AUO = model.ExifDel = true;
  model.PNC.SetPosition(7);
  // Entry 3 is expected to store 5 per the table above; BCL's value has a distinct byte in each
  // position, so the check depends on every byte arriving in order.
  model.TFC = 3;
  model.Suffics = "копия";
  model.SetEM_W(640);
  model.SetEM_H(480);
  model.ReFil = 8;
  model.ShadSize = 2;
  model.BCL = 0x00123456;
  model.SetBorderW(50);
  model.SaveFormas = 6;
  model.SetSaveCur(true);
  model.SetPrDir("/home/user/Выход");
  pvtest::TempDir dir;
  model.Save(FilesIn(dir));

  TIOParamsVals p;
  p.LoadParamFile(dir.File("Formats.lvs"));
  EXPECT_EQ(p.JpegQuality, 55);
  EXPECT_TRUE(p.JpegOptimalHuffman);
  EXPECT_TRUE(p.JpegProgressive);
  EXPECT_TRUE(p.JpegAutoOrient);
  EXPECT_EQ(p.PngCompression, 7);
  EXPECT_EQ(p.TiffCompression, 5);
  EXPECT_EQ(p.TiffImageDescription, "копия");
  // No control here sets a resolution, so the parameter file carries 0.
  EXPECT_EQ(p.DpiX(), 0);
  const GeneralSettings g = ReadGeneralSettings(dir.File("GeneralUs.cfg"));
  EXPECT_TRUE(g.ExifDelete);
  EXPECT_EQ(g.ThumbWidth, 640);
  EXPECT_EQ(g.ThumbHeight, 480);
  EXPECT_EQ(g.ResampleFilterIndex, 8);
  EXPECT_EQ(g.ShadowSizeIndex, 2);
  EXPECT_EQ(g.BorderColor, 0x00123456u);
  EXPECT_EQ(g.BorderWidth, 50);
  EXPECT_EQ(g.OutputFormatIndex, 6);
  EXPECT_TRUE(g.SaveToFolder);
  EXPECT_EQ(g.OutputFolder, "/home/user/Выход");

  // And back into a fresh form.
  TSettingsModel back;
  // Loads the parameter file, then the record; the checks that follow cover fields from both.
  back.LoadParams(dir.File("Formats.lvs"));
  back.LoadGeneral(dir.File("GeneralUs.cfg"));
  EXPECT_EQ(back.JK.Position(), 55);
  EXPECT_EQ(back.PNC.Text(), "7");
  EXPECT_EQ(back.TFC, 3);
  EXPECT_EQ(back.Suffics, "копия");
  EXPECT_EQ(back.SaveFormas, 6);
  EXPECT_EQ(back.BCL, 0x00123456u);
  EXPECT_TRUE(back.PrDirEnabled());
}

// --- Saves with the factory values ---

TEST(Settings, RestoredFactoryValuesSaveByteIdenticalFiles) {
  const TSettingsFiles factory = FactoryFiles();
  // An empty read means the factory parameter file could not be read, and the failure message
  // names its path.
  ASSERT_FALSE(Bytes(factory.params).empty()) << factory.params;
  TSettingsModel model;
  // Starts from controls that differ from the factory values, so only the two loads can account
  // for output that matches.
  model.JK.SetPosition(3);
  model.TFC = 4;
  model.SetSaveCur(true);
  model.LoadParams(factory.params);
  model.LoadGeneral(factory.general);
  pvtest::TempDir dir;
  model.Save(FilesIn(dir));
  // The general record must match the factory one byte for byte.
  EXPECT_EQ(Bytes(dir.File("GeneralUs.cfg")), Bytes(factory.general));
  // A free-standing set's TgaDate is the time it was made, so the factory
  // file holds the build's time there: the 8 bytes at 462 (worked out from
  // the layout for a 10-byte suffix and empty lists). All else is equal.
  std::string saved = Bytes(dir.File("Formats.lvs"));
  const std::string expected = Bytes(factory.params);
  ASSERT_EQ(saved.size(), expected.size());
  constexpr size_t kTgaDate = 462;
  // Copies the date bytes over from the factory file, so the rest can be compared in one piece.
  saved.replace(kTgaDate, 8, expected, kTgaDate, 8);
  EXPECT_EQ(saved, expected);
  TIOParamsVals stored, now;
  stored.LoadParamFile(dir.File("Formats.lvs"));
  // A default-built TIOParamsVals carries the present date, and the saved date must lie within
  // 1/24 of it.
  EXPECT_NEAR(stored.TgaDate, now.TgaDate, 1.0 / 24);
}

TEST(Settings, StartValuesSaveTheFactoryRecord) {
  pvtest::TempDir dir;
  // A model that was never changed saves the same general record as the factory file.
  TSettingsModel().Save(FilesIn(dir));
  EXPECT_EQ(Bytes(dir.File("GeneralUs.cfg")), Bytes(FactoryFiles().general));
  // The start sliders differ from the factory file (JPEG 2000 80, PNG 0);
  // the rest is a free-standing set's defaults with the suffix.
  TIOParamsVals p;
  p.LoadParamFile(dir.File("Formats.lvs"));
  // 0.8 is the start position of 80 divided by 100.
  EXPECT_EQ(p.J2000Rate, 0.8);
  EXPECT_EQ(p.PngCompression, 0);
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_EQ(Bytes(dir.File("Formats.lvs")).size(), 631u + 10u);  // "обработано": 10 bytes in 1251
}

TEST(Settings, EmptySuffixGivesThe631ByteFile) {
  pvtest::TempDir dir;
  TSettingsModel model;
  // With the suffix cleared, the file shrinks by exactly the suffix's ten bytes to its base size.
  model.Suffics.clear();
  model.Save(FilesIn(dir));
  EXPECT_EQ(Bytes(dir.File("Formats.lvs")).size(), 631u);
}

// --- Failures ---

TEST(Settings, RestoreThenCloseChangesNothing) {
  // Loading, including loading the factory files, only changes the model. Until Save is called
  // neither file on disk changes, even when the model is destroyed afterwards.
  pvtest::TempDir dir;
  const TSettingsFiles user = FilesIn(dir);
  TSettingsModel custom;
  custom.JK.SetPosition(12);
  custom.SaveFormas = 3;
  custom.Save(user);
  const std::string params = Bytes(user.params), general = Bytes(user.general);
  {
    TSettingsModel model;
    model.LoadParams(user.params);
    model.LoadGeneral(user.general);
    model.LoadParams(FactoryFiles().params);
    model.LoadGeneral(FactoryFiles().general);
  }
  EXPECT_EQ(Bytes(user.params), params);
  EXPECT_EQ(Bytes(user.general), general);
}

// Each case has one field that code page 1251 cannot hold. CheckTexts must name that field, and
// Save must throw EEncodingError naming it too. The check must run before anything is written, so
// the directory stays empty.
TEST(Settings, TextsCode1251CannotHoldAreRefusedNamingTheField) {
  struct Case {
    const char* suffix;
    const char* folder;
    const char* field;
  };
  for (const Case& c : {Case{"日本", "", "«Добавлять к названию изображений»"},
                        Case{"обработано", "/tmp/日本", "«Сохранять в указанной папке»"}}) {
    pvtest::TempDir dir;
    TSettingsModel model;
    model.Suffics = c.suffix;
    model.SetPrDir(c.folder);
    EXPECT_NE(model.CheckTexts().find(c.field), std::string::npos);
    try {
      model.Save(FilesIn(dir));
      ADD_FAILURE() << "saved " << c.suffix;
    } catch (const EEncodingError& e) {
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
    }
    EXPECT_EQ(EntriesIn(dir.path()), 0u);
  }
}

// The parameter file is put in place before the general record. A failure on the second step
// therefore leaves the new parameter file and the directory in the record's place, and the
// record's temporary copy is removed.
TEST(Settings, FailedRecordKeepsTheNewParameterFile) {
  pvtest::TempDir dir;
  const TSettingsFiles files = FilesIn(dir);
  // A folder where the record belongs: the rename onto it fails, even for root.
  std::filesystem::create_directory(files.general);
  TSettingsModel model;
  model.JK.SetPosition(42);
  EXPECT_THROW(model.Save(files), Exception);
  TIOParamsVals p;
  p.LoadParamFile(files.params);
  EXPECT_EQ(p.JpegQuality, 42);
  EXPECT_TRUE(std::filesystem::is_directory(files.general));
  EXPECT_EQ(EntriesIn(dir.path()), 2u);  // no temporary left
}

// When the parameter file fails first, the general record is never replaced: its earlier 292 bytes
// survive, and only the two original entries remain.
TEST(Settings, FailedParameterFileKeepsBothOldFiles) {
  pvtest::TempDir dir;
  const TSettingsFiles files = FilesIn(dir);
  std::filesystem::create_directory(files.params);
  PutBytes(files.general, std::string(292, 'x'));
  TSettingsModel model;
  EXPECT_THROW(model.Save(files), Exception);
  EXPECT_EQ(Bytes(files.general), std::string(292, 'x'));
  EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

// A cut-off parameter file, a record one byte short of 292, and a missing file each make their
// load throw. Each failed load leaves every control at its start value: 80, 360 and the default
// suffix.
TEST(Settings, UnreadableFilesChangeNoControl) {
  pvtest::TempDir dir;
  TSettingsModel custom;
  custom.JK.SetPosition(12);
  custom.Save(FilesIn(dir));
  // Truncated parameter file and short record.
  const std::string params = Bytes(dir.File("Formats.lvs"));
  PutBytes(dir.File("Formats.lvs"), params.substr(0, params.size() / 2));
  PutBytes(dir.File("GeneralUs.cfg"), std::string(291, '\1'));
  TSettingsModel model;
  EXPECT_THROW(model.LoadParams(dir.File("Formats.lvs")), Exception);
  EXPECT_THROW(model.LoadGeneral(dir.File("GeneralUs.cfg")), Exception);
  EXPECT_THROW(model.LoadParams(dir.File("missing.lvs")), Exception);
  EXPECT_EQ(model.JK.Position(), 80);
  EXPECT_EQ(model.EM_W, 360);
  EXPECT_EQ(model.Suffics, "обработано");
}

// Save creates the nested directory the files go into when it does not yet exist.
TEST(Settings, SaveCreatesAMissingWindowsDirectory) {
  pvtest::TempDir dir;
  const std::string windows = dir.File("config/lumvera");
  TSettingsModel().Save({windows + "/Formats.lvs", windows + "/GeneralUs.cfg"});
  EXPECT_EQ(Bytes(windows + "/GeneralUs.cfg").size(), 292u);
}

}  // namespace
}  // namespace pv::settings
