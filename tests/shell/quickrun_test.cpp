/*
 * Drives the quick conversion and quick effect runs that the context menu starts, end to end on
 * real BMP files in temporary folders. The QuickRun fixture writes a settings record and a format
 * parameter file into a WindirScope, points the failure log at a temporary state folder, installs
 * a progress window that records what the run does to it, and captures messages meant for the
 * user. Tests cover output naming, the progress sequence, failures that stop a run without partial
 * or overwritten files, how SaveAs replaces a file on both save paths, and how InvokeCommand maps
 * offsets to runs.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/generalsettings.h"
#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "imageproc/imageview.h"
#include "platform/cp1251.h"
#include "platform/exceptions.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/shellapi.h"
#include "shell/ContextM.h"
#include "shell/dispatch.h"
#include "windir_scope.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// The one message a failed run shows, whatever the cause; details go to the log.
const std::string kFailed = "Произошла ошибка конвертации.";

// Progress window that keeps every position it was given, and the order of
// showing, painting and stepping.
struct RecordingWindow final : TProgressWindow {
  // State is static because the run gets the window from the factory and owns it through a
  // unique_ptr, so the test reads the records afterwards. Events use S for Show, p for Paint, s
  // for StepIt and C for Close.
  static inline std::vector<int> positions;
  static inline std::string events;
  static inline int max = -1;
  static inline int shown = 0, closed = 0;
  void SetMax(int m) override { max = m; }
  void SetPosition(int p) override {
    position = p;
    positions.push_back(p);
  }
  int Position() const override { return position; }
  void StepIt() override {
    events += 's';
    // Stepping goes through SetPosition, so each step also lands in positions.
    SetPosition(position + 1);
  }
  void Show() override {
    events += 'S';
    ++shown;
  }
  void Paint() override { events += 'p'; }
  void Close() override {
    events += 'C';
    ++closed;
  }
  TImageView& HiddenView() override { return view; }
  int position = 0;
  TImageView view;
  static std::unique_ptr<TProgressWindow> Make() { return std::make_unique<RecordingWindow>(); }
};

// Points the failure log at a folder for a scope.
class StateHomeScope {
 public:
  // dir_ is built before this body runs, so its path exists when the variable is set; the old
  // value is kept so the destructor can restore it or unset it.
  StateHomeScope() {
    const char* old = std::getenv("XDG_STATE_HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
  }
  ~StateHomeScope() {
    if (had_)
      setenv("XDG_STATE_HOME", old_.c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
  }

 private:
  pvtest::TempDir dir_;
  bool had_ = false;
  std::string old_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the file as raw bytes; a missing file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted so comparisons do not depend on the order in which the directory is read.
  std::sort(names.begin(), names.end());
  return names;
}

class QuickRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static window records outlive each test, so they are cleared first.
    RecordingWindow::positions.clear();
    RecordingWindow::events.clear();
    RecordingWindow::shown = RecordingWindow::closed = 0;
    SetProgressWindowFactory(&RecordingWindow::Make);
    settings_ = GeneralSettings::FactoryDefaults();
    // Index 0 is BMP, as the naming table shows, so results are .bmp unless a test says otherwise.
    settings_.OutputFormatIndex = 0;
    WriteSettings();
    TIOParamsVals params;
    // The outputs named in these tests carry this text after a space, as in holiday
    // обработано.bmp.
    params.TiffImageDescription = "обработано";
    params.SaveParamFile(windir_.File("Formats.lvs"));
  }
  // Clearing the factory keeps later tests from getting this fixture's recording window.
  void TearDown() override { SetProgressWindowFactory(nullptr); }

  // The run reads the record from disk, so a test that changes settings_ must call this again.
  void WriteSettings() { WriteGeneralSettings(windir_.File("GeneralUs.cfg"), settings_); }

  // A small white 24-bit BMP source.
  std::string MakeSource(const std::string& name, uint32_t color = 0x00FFFFFF) {
    TIEBitmap image(4, 3, ieRGB24);
    image.Fill(color);
    TImageIO io;
    io.AttachBitmap(&image);
    const std::string path = files_.File(name);
    io.SaveBmpFile(path);
    return path;
  }

  // Builds a selection by value without touching the shared SelectionList; callers pass no more
  // paths than the array holds.
  static TSelectionList Select(const std::vector<std::string>& paths) {
    TSelectionList s;
    for (size_t i = 0; i < paths.size(); ++i) s.paths[i] = paths[i];
    s.count = static_cast<int32_t>(paths.size());
    return s;
  }

  std::vector<std::string> Failures() const {
    std::vector<std::string> out;
    for (const auto& e : recorder_.entries) out.push_back(e.text);
    return out;
  }

  // windir_ and state_ are set up before any file is made; files_ holds the sources and, by
  // default, the results beside them.
  pvtest::WindirScope windir_;
  StateHomeScope state_;
  pvtest::TempDir files_;
  GeneralSettings settings_;
  RecordingMessageSink recorder_;
  // Declared after recorder_ so the sink is built from an existing recorder and removed before the
  // recorder is destroyed.
  ScopedMessageSink sink_{&recorder_};
};

TEST(OutputNaming, Examples) {
  struct Case {
    const char* source;
    const char* suffix;
    bool toFolder;
    const char* folder;
    int format;
    const char* expected;
  };
  // Indices 0 to 6 map to bmp, jpg, j2k, png, gif, tif and pcx, and 7 or -1 give an empty path.
  // The suffix goes before the new extension, which replaces only the part after the file name's
  // last dot, and the folder is joined with a slash even when it already ends in one.
  const Case cases[] = {
      {"/Фото/IMG_0012.JPG", " обработано", false, "/Out", 1, "/Фото/IMG_0012 обработано.jpg"},
      {"/Фото/IMG_0012.JPG", " обработано", true, "/Out", 1, "/Out/IMG_0012 обработано.jpg"},
      {"/Фото/IMG_0012.JPG", " обработано", true, "/Out/", 3, "/Out//IMG_0012 обработано.png"},
      {"/Фото/IMG_0012.JPG", " ", false, "", 1, "/Фото/IMG_0012 .jpg"},
      {"/a.b/README", " x", false, "", 0, "/a.b/README x.bmp"},
      {"/a/photo.tar.gif", " x", false, "", 6, "/a/photo.tar x.pcx"},
      {"/a/b.jpg", " x", false, "", 2, "/a/b x.j2k"},
      {"/a/b.jpg", " x", false, "", 4, "/a/b x.gif"},
      {"/a/b.jpg", " x", false, "", 5, "/a/b x.tif"},
      {"/a/b.jpg", " x", false, "", 7, ""},
      {"/a/b.jpg", " x", false, "", -1, ""},
  };
  for (const Case& c : cases) {
    GeneralSettings s;
    s.SaveToFolder = c.toFolder;
    s.OutputFolder = c.folder;
    EXPECT_EQ(BuildOutputPath(c.source, c.suffix, s, c.format), c.expected)
        << c.source << " " << c.format;
  }
  GeneralSettings s;
  s.SaveToFolder = true;
  // The result is 250 + 1 + 7 = 258 characters, kept whole rather than cut.
  s.OutputFolder = "/" + std::string(249, 'f');  // 250 characters
  EXPECT_EQ(BuildOutputPath("/x/a.bmp", " y", s, 0), s.OutputFolder + "/a y.bmp");
}

TEST_F(QuickRun, ConvertOneFileMovesTheBarUpAndBack) {
  const std::string src = MakeSource("holiday.bmp");
  QuickConvertRun(Select({src}), 0);
  EXPECT_TRUE(fs::exists(files_.File("holiday обработано.bmp")));
  // One file gives a maximum of 1; the bar steps to 1 and is set back to 0 at the end, and the
  // window is shown and closed once.
  EXPECT_EQ(RecordingWindow::max, 1);
  EXPECT_EQ(RecordingWindow::positions, (std::vector<int>{1, 0}));  // from 0
  EXPECT_EQ(RecordingWindow::shown, 1);
  EXPECT_EQ(RecordingWindow::closed, 1);
  EXPECT_TRUE(recorder_.entries.empty());
}

TEST_F(QuickRun, FolderOptionAndSourcesUntouched) {
  const std::string src = MakeSource("a.bmp");
  const auto before = fs::file_size(src);
  pvtest::TempDir out;
  settings_.SaveToFolder = true;
  settings_.OutputFolder = out.path();
  WriteSettings();
  QuickConvertRun(Select({src}), 0);
  EXPECT_TRUE(fs::exists(out.File("a обработано.bmp")));
  EXPECT_FALSE(fs::exists(files_.File("a обработано.bmp")));
  // The source's size is compared as a check that it was not rewritten.
  EXPECT_EQ(fs::file_size(src), before);
}

TEST_F(QuickRun, FailureAtTheThirdOfFiveStopsThere) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 5; ++i) paths.push_back(MakeSource("f" + std::to_string(i) + ".bmp"));
  // The third source is replaced by bytes that begin like a bitmap but cannot be read, so loading
  // fails partway through the run.
  std::ofstream(paths[2], std::ios::binary | std::ios::trunc) << "BM not really a bitmap";
  // The run returns false and stops at the bad file: the two before it have results, the two after
  // are never tried.
  EXPECT_FALSE(QuickConvertRun(Select(paths), 0));
  EXPECT_TRUE(fs::exists(files_.File("f1 обработано.bmp")));
  EXPECT_TRUE(fs::exists(files_.File("f2 обработано.bmp")));
  EXPECT_FALSE(fs::exists(files_.File("f3 обработано.bmp")));
  EXPECT_FALSE(fs::exists(files_.File("f4 обработано.bmp")));
  EXPECT_FALSE(fs::exists(files_.File("f5 обработано.bmp")));
  EXPECT_EQ(Failures(), std::vector<std::string>{kFailed});
  // The screen keeps the one message; the log names the file that failed.
  const std::string log = ReadAll(LogFilePath());
  EXPECT_NE(log.find(paths[2] + ": "), std::string::npos) << log;
  // Files that converted well leave no log entry.
  EXPECT_EQ(log.find(paths[1]), std::string::npos) << log;
}

TEST_F(QuickRun, MissingParameterFileWritesNothing) {
  const std::string src = MakeSource("a.bmp");
  // Without the parameter file nothing is written and the same single message appears.
  fs::remove(windir_.File("Formats.lvs"));
  QuickConvertRun(Select({src}), 0);
  EXPECT_FALSE(fs::exists(files_.File("a обработано.bmp")));
  EXPECT_EQ(Failures(), std::vector<std::string>{kFailed});
}

TEST_F(QuickRun, MissingSettingsRecordFailsTheRun) {
  const std::string src = MakeSource("a.bmp");
  fs::remove(windir_.File("GeneralUs.cfg"));
  EXPECT_FALSE(QuickEffectRun(Select({src}), TQuickEffect::Gray));
  EXPECT_EQ(Failures(), std::vector<std::string>{kFailed});
  // The log says which file is missing.
  EXPECT_NE(ReadAll(LogFilePath()).find(windir_.File("GeneralUs.cfg")), std::string::npos);
  // The settings record is read before the window is made, so a missing record fails without
  // showing it, while a missing parameter file fails only after showing.
  EXPECT_EQ(RecordingWindow::shown, 0);
}

TEST_F(QuickRun, NeverWritesOverASelectedFile) {
  const std::string src = MakeSource("x.bmp");
  // The second source has exactly the name the first one's result would get, and is black so any
  // overwrite would show.
  const std::string other = MakeSource("x обработано.bmp", 0x00000000);
  const auto before = fs::file_size(other);
  QuickConvertRun(Select({src, other}), 0);
  // The run fails rather than writing over a file that is part of the selection.
  EXPECT_EQ(Failures(), std::vector<std::string>{kFailed});
  TIEBitmap check;
  TImageIO io;
  io.AttachBitmap(&check);
  io.LoadImageFile(other);
  EXPECT_EQ(check.PixelAsRGB(0, 0), (TRGB{0, 0, 0}));  // still the black source
  EXPECT_EQ(fs::file_size(other), before);
}

TEST_F(QuickRun, AFailedSaveLeavesNoPartialFile) {
  const std::string src = MakeSource("a.bmp");
  pvtest::TempDir out;
  settings_.SaveToFolder = true;
  // The output folder does not exist, so the save fails; the folder is not created and no partial
  // file appears.
  settings_.OutputFolder = out.path() + "/missing";
  WriteSettings();
  QuickConvertRun(Select({src}), 0);
  EXPECT_EQ(Failures(), std::vector<std::string>{kFailed});
  EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(QuickRun, ConvertsToJpeg2000AndBack) {
  const std::string src = MakeSource("sky.bmp", 0x00336699);
  QuickConvertRun(Select({src}), 2);
  // The streamed message reads entries[0] only when the assertion fails, that is when the vector
  // is not empty.
  ASSERT_TRUE(recorder_.entries.empty()) << recorder_.entries[0].text;
  const std::string out = files_.File("sky обработано.j2k");
  std::ifstream in(out, std::ios::binary);
  char sig[4] = {};
  in.read(sig, 4);
  EXPECT_EQ(std::string(sig, 4), "\xFF\x4F\xFF\x51") << "a bare code stream";
  // The result is itself a source the menu accepts.
  QuickConvertRun(Select({out}), 0);
  TIEBitmap result;
  TImageIO io;
  io.AttachBitmap(&result);
  io.LoadImageFile(files_.File("sky обработано обработано.bmp"));
  EXPECT_EQ(result.PixelAsRGB(3, 2), (TRGB{0x33, 0x66, 0x99}));
}

// An encoder failure must not leave a partial file where the result goes.
TEST_F(QuickRun, AFailedJpeg2000WriteLeavesNoFile) {
  TImageIO io;  // an empty image: the encoder has nothing to code
  const std::string out = files_.File("empty.j2k");
  // SaveAs throws rather than returning false here, and the folder stays empty.
  EXPECT_THROW(SaveAs(io, out, 2), Exception);
  EXPECT_TRUE(fs::is_empty(files_.path()));
}

TEST_F(QuickRun, SepiaOnWhiteWithTheRecordsFormat) {
  const std::string src = MakeSource("white.bmp");
  // The format comes from the settings record, index 0, so the result is a BMP.
  QuickEffectRun(Select({src}), TQuickEffect::Sepia);
  ASSERT_TRUE(recorder_.entries.empty()) << recorder_.entries[0].text;
  TIEBitmap result;
  TImageIO io;
  io.AttachBitmap(&result);
  io.LoadImageFile(files_.File("white обработано.bmp"));
  EXPECT_EQ(result.PixelAsRGB(2, 1), (TRGB{126, 214, 255}));  // (R, G, B) = (255, 214, 126)
  EXPECT_EQ(RecordingWindow::positions, (std::vector<int>{1, 0}));
}

TEST_F(QuickRun, BlurAndSharpenKeepAUniformImage) {
  // Both filters leave a flat colour as it is, so the result is the source.
  for (TQuickEffect effect : {TQuickEffect::Blur, TQuickEffect::Sharp}) {
    // The source is rebuilt each round, and its result is removed at the end so the next effect's
    // result is checked on its own.
    const std::string src = MakeSource("flat.bmp", 0x00336699);
    QuickEffectRun(Select({src}), effect);
    ASSERT_TRUE(recorder_.entries.empty()) << recorder_.entries[0].text;
    TIEBitmap result;
    TImageIO io;
    io.AttachBitmap(&result);
    io.LoadImageFile(files_.File("flat обработано.bmp"));
    EXPECT_EQ(result.PixelAsRGB(3, 2), (TRGB{0x33, 0x66, 0x99}));
    fs::remove(files_.File("flat обработано.bmp"));
  }
}

TEST_F(QuickRun, OutOfRangeFormatWritesNothingQuietly) {
  const std::string src = MakeSource("a.bmp");
  settings_.OutputFormatIndex = 7;
  WriteSettings();
  // Index 7 names no format: the run writes nothing and shows no message, so the folder holds only
  // the source.
  QuickEffectRun(Select({src}), TQuickEffect::Neg);
  EXPECT_TRUE(recorder_.entries.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(files_.path()), fs::directory_iterator{}), 1);
}

TEST_F(QuickRun, InvokeCommandDispatchesOffsetsAndIgnoresVerbs) {
  const std::string src = MakeSource("v.bmp");
  // InvokeCommand works on the shared selection, so the test sets it directly.
  SelectionList().paths[0] = src;
  SelectionList().count = 1;
  TContextMenu* menu = new TContextMenu;
  CMINVOKECOMMANDINFO info;
  info.lpVerb = "open";  // a verb string: nothing happens
  EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
  EXPECT_FALSE(fs::exists(files_.File("v обработано.bmp")));
  // An integer passed through MAKEINTRESOURCEA is read as a command offset.
  info.lpVerb = MAKEINTRESOURCEA(cmdNegative);
  EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
  EXPECT_TRUE(fs::exists(files_.File("v обработано.bmp")));
  // Offsets without a command: no window, no file, no message. Each case
  // starts from the source alone, so any write shows.
  for (UINT reserved : {0u, 12u, 24u, 25u, 26u, 28u, 29u, 500u}) {
    fs::remove(files_.File("v обработано.bmp"));
    RecordingWindow::shown = 0;
    info.lpVerb = MAKEINTRESOURCEA(reserved);
    EXPECT_EQ(menu->InvokeCommand(&info), S_OK) << reserved;
    EXPECT_EQ(Listing(files_.path()), std::vector<std::string>{"v.bmp"}) << reserved;
    EXPECT_EQ(RecordingWindow::shown, 0) << reserved;
  }
  EXPECT_TRUE(recorder_.entries.empty());
  // A run that failed is not reported as done.
  fs::remove(windir_.File("Formats.lvs"));
  info.lpVerb = MAKEINTRESOURCEA(cmdNegative);
  // With the parameter file gone, both an effect offset and conversion offset 4 report E_FAIL.
  EXPECT_EQ(menu->InvokeCommand(&info), E_FAIL);
  info.lpVerb = MAKEINTRESOURCEA(4);
  EXPECT_EQ(menu->InvokeCommand(&info), E_FAIL);
  menu->Release();
}

TEST_F(QuickRun, WindowsPaintButOnlyTheEffectRunTakesMessages) {
  const std::vector<std::string> three = {MakeSource("a.bmp"), MakeSource("b.bmp"),
                                          MakeSource("c.bmp")};
  // Conversion: drawn after showing and after every file, no messages.
  EXPECT_TRUE(QuickConvertRun(Select(three), 0));
  // Show and Paint, then one step and paint per file, then Close: for three files S p, three times
  // s p, and C.
  EXPECT_EQ(RecordingWindow::events,
            "Spspspsp"
            "C");
  // processed counts message-pumping calls; the conversion run never pumps.
  EXPECT_EQ(recorder_.processed, 0);
  // Effect: messages once after showing and once after every file.
  RecordingWindow::events.clear();
  EXPECT_TRUE(QuickEffectRun(Select(three), TQuickEffect::Neg));
  EXPECT_EQ(RecordingWindow::events,
            "Spspspsp"
            "C");
  // One pump after showing and one after each of the three files.
  EXPECT_EQ(recorder_.processed, 1 + 3);
  // A run that fails at the first file still showed and painted once.
  RecordingWindow::events.clear();
  fs::remove(windir_.File("Formats.lvs"));
  EXPECT_FALSE(QuickEffectRun(Select(three), TQuickEffect::Neg));
  // The failure comes after showing, so the window was shown, painted, pumped once and closed
  // without a step.
  EXPECT_EQ(RecordingWindow::events, "SpC");
  EXPECT_EQ(recorder_.processed, 1 + 3 + 1);
}

TEST_F(QuickRun, TwoSourcesWithOneNameKeepBothResults) {
  // pic.bmp and pic.BMP both name "pic обработано.bmp"; an older result of
  // that name is replaced, as a rerun replaces it.
  const std::string white = MakeSource("pic.bmp", 0x00FFFFFF);
  // Both sources exist side by side as distinct names in the same folder.
  const std::string black = MakeSource("pic.BMP", 0x00000000);
  std::ofstream(files_.File("pic обработано.bmp")) << "older result";
  // A second round gives the same two names: numbering counts names used within a run, not files
  // on disk, so the rerun replaces both results instead of adding a (3).
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(QuickConvertRun(Select({white, black}), 0));
    EXPECT_EQ(Listing(files_.path()),
              (std::vector<std::string>{"pic обработано (2).bmp", "pic обработано.bmp", "pic.BMP",
                                        "pic.bmp"}))
        << round;
    const std::pair<const char*, TRGB> expected[] = {{"pic обработано.bmp", TRGB{255, 255, 255}},
                                                     {"pic обработано (2).bmp", TRGB{0, 0, 0}}};
    for (const auto& [name, colour] : expected) {
      TIEBitmap check;
      TImageIO io;
      io.AttachBitmap(&check);
      io.LoadImageFile(files_.File(name));
      EXPECT_EQ(check.PixelAsRGB(1, 1), colour) << name << " round " << round;
    }
  }
}

TEST(RunOutputs, ANameTakenByTheRunGetsTheNextNumber) {
  TRunOutputs outputs;
  // The first claim of a path returns it unchanged; each repeat inserts " (n)" before the
  // extension, counting from 2. Counting is per full path, so another folder starts fresh.
  EXPECT_EQ(outputs.Claim("/a/pic x.png"), "/a/pic x.png");
  EXPECT_EQ(outputs.Claim("/a/pic x.png"), "/a/pic x (2).png");
  EXPECT_EQ(outputs.Claim("/a/pic x.png"), "/a/pic x (3).png");
  EXPECT_EQ(outputs.Claim("/b/pic x.png"), "/b/pic x.png");
  // A name already ending in (2) is not parsed; it is a new path and gets its own (2).
  EXPECT_EQ(outputs.Claim("/a/pic x (2).png"), "/a/pic x (2) (2).png");
  // Without an extension the number goes at the end; the dot in the folder name does not count.
  EXPECT_EQ(outputs.Claim("/a.d/noext"), "/a.d/noext");
  EXPECT_EQ(outputs.Claim("/a.d/noext"), "/a.d/noext (2)");
}

// SaveAs on both paths: an unnamed file linked into place, and the
// write-beside-then-rename of file systems without unnamed files.
class Saving : public QuickRun, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    QuickRun::SetUp();
    // true selects the unnamed-file path, false the write-beside-then-rename path.
    SetUnnamedFilesForTesting(GetParam());
  }
  void TearDown() override {
    // Restores the unnamed path so later tests do not inherit false.
    SetUnnamedFilesForTesting(true);
    QuickRun::TearDown();
  }
  // A 64-row image whose writer reports progress row by row.
  void Prepare(TIEBitmap& image, TImageIO& io) {
    image.Allocate(8, 64, ieRGB24);
    image.Fill(0x00112233);
    io.AttachBitmap(&image);
  }
};

TEST_P(Saving, WritesAndReplacesWithTheUsualMode) {
  TIEBitmap image;
  TImageIO io;
  Prepare(image, io);
  const std::string target = files_.File("out.bmp");
  ASSERT_TRUE(SaveAs(io, target, 0));
  const auto size = fs::file_size(target);
  // Overwriting with a short text and saving again must give the full size back, so the file is
  // replaced, not appended to or partly written.
  std::ofstream(target, std::ios::trunc) << "older";
  ASSERT_TRUE(SaveAs(io, target, 0));
  EXPECT_EQ(fs::file_size(target), size);
  // No temporary file is left beside the target on either path.
  EXPECT_EQ(Listing(files_.path()), std::vector<std::string>{"out.bmp"});
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and restored at once; the saved file
  // must have the mode a plain create gives, 0666 minus the umask, e.g. 0644 under 022.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  // An unknown format index returns false without throwing, while a missing folder throws
  // EFCreateError.
  EXPECT_FALSE(SaveAs(io, files_.File("none.bmp"), 7));
  EXPECT_THROW(SaveAs(io, files_.File("missing/out.bmp"), 0), EFCreateError);
}

TEST_P(Saving, AWriterThatFailsKeepsTheOlderResultAndLeavesNothing) {
  TIEBitmap image;
  TImageIO io;
  Prepare(image, io);
  const std::string target = files_.File("out.bmp");
  std::ofstream(target) << "older";
  // The progress callback throws EWriteError once half the rows are written.
  io.OnProgress = [](TImageIO*, int percent) {
    if (percent >= 50) throw EWriteError("disk full");
  };
  // The exception reaches the caller; the older target keeps its content and nothing else remains
  // in the folder.
  EXPECT_THROW(SaveAs(io, target, 0), EWriteError);
  EXPECT_EQ(ReadAll(target), "older");
  EXPECT_EQ(Listing(files_.path()), std::vector<std::string>{"out.bmp"});
}

// Runs each Saving test once per path, named Unnamed and Beside.
INSTANTIATE_TEST_SUITE_P(BothWays, Saving, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "Beside"; });

TEST_F(QuickRun, AKilledSaveLeavesNoStrayFile) {
  const std::string target = files_.File("out.bmp");
  std::ofstream(target) << "older";
  // The save runs in a child process so that SIGKILL, which allows no cleanup, ends only the
  // child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TIEBitmap image(8, 64, ieRGB24);
    image.Fill(0x00112233);
    TImageIO io;
    io.AttachBitmap(&image);
    // Killed halfway through writing the rows.
    io.OnProgress = [](TImageIO*, int percent) {
      if (percent >= 50) ::raise(SIGKILL);
    };
    SaveAs(io, target, 0);
    ::_exit(0);  // not reached when the writer reports progress
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the child ended any other way the writer never reached 50%, and the checks below would
  // prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer never got halfway";
  // After the kill only the older file remains, with its old content: no unnamed or beside file
  // survives.
  EXPECT_EQ(Listing(files_.path()), std::vector<std::string>{"out.bmp"});
  EXPECT_EQ(ReadAll(target), "older");
}

TEST_F(QuickRun, SettingsEntryStartsTheSettingsProgram) {
  pvtest::TempDir bin;
  const std::string marker = bin.File("started");
  // The script writes its working directory to the marker, so the test learns where the program
  // was started.
  std::ofstream(bin.File("Lumvera")) << "#!/bin/sh\npwd > '" << marker << "'\n";
  chmod(bin.File("Lumvera").c_str(), 0755);
  SetProgramSearchDirectory(bin.path());
  DispatchCommand(cmdSettings);
  // The program is started without waiting, so the test polls for the marker for up to 300 × 10 ms
  // = 3 s.
  for (int i = 0; i < 300 && !fs::exists(marker); ++i) usleep(10000);
  // Resets the search directory so later tests do not find this script.
  SetProgramSearchDirectory("");
  std::ifstream in(marker);
  std::string cwd;
  std::getline(in, cwd);
  // canonical resolves links in both paths, so a temporary folder reached through a symbolic link
  // still compares equal; the program must start in the scope's windows folder.
  EXPECT_EQ(fs::canonical(cwd), fs::canonical(windir_.path()));
}

}  // namespace
}  // namespace pv
