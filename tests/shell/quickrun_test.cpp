#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/generalsettings.h"
#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "imageproc/imageview.h"
#include "platform/cp1251.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "platform/shellapi.h"
#include "shell/ContextM.h"
#include "shell/dispatch.h"
#include "windir_scope.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

const std::string kFailed = "Произошла ошибка конвертации.";

// Progress window that keeps every position it was given.
struct RecordingWindow final : TProgressWindow {
  static inline std::vector<int> positions;
  static inline int max = -1;
  static inline int shown = 0, closed = 0;
  void SetMax(int m) override { max = m; }
  void SetPosition(int p) override {
    position = p;
    positions.push_back(p);
  }
  int Position() const override { return position; }
  void StepIt() override { SetPosition(position + 1); }
  void Show() override { ++shown; }
  void Close() override { ++closed; }
  TImageView& HiddenView() override { return view; }
  int position = 0;
  TImageView view;
  static std::unique_ptr<TProgressWindow> Make() { return std::make_unique<RecordingWindow>(); }
};

class QuickRun : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingWindow::positions.clear();
    RecordingWindow::shown = RecordingWindow::closed = 0;
    SetProgressWindowFactory(&RecordingWindow::Make);
    settings_ = GeneralSettings::FactoryDefaults();
    settings_.OutputFormatIndex = 0;
    WriteSettings();
    TIOParamsVals params;
    params.TiffImageDescription = "обработано";
    params.SaveParamFile(windir_.File("Formats.lvs"));
  }
  void TearDown() override { SetProgressWindowFactory(nullptr); }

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

  pvtest::WindirScope windir_;
  pvtest::TempDir files_;
  GeneralSettings settings_;
  RecordingMessageSink recorder_;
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
  s.OutputFolder = "/" + std::string(249, 'f');  // 250 characters
  EXPECT_EQ(BuildOutputPath("/x/a.bmp", " y", s, 0), s.OutputFolder + "/a y.bmp");
}

TEST_F(QuickRun, ConvertOneFileMovesTheBarUpAndBack) {
  const std::string src = MakeSource("holiday.bmp");
  QuickConvertRun(Select({src}), 0);
  EXPECT_TRUE(fs::exists(files_.File("holiday обработано.bmp")));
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
  EXPECT_EQ(fs::file_size(src), before);
}

TEST_F(QuickRun, FailureAtTheThirdOfFiveStopsThere) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 5; ++i) paths.push_back(MakeSource("f" + std::to_string(i) + ".bmp"));
  std::ofstream(paths[2], std::ios::binary | std::ios::trunc) << "BM not really a bitmap";
  QuickConvertRun(Select(paths), 0);
  EXPECT_TRUE(fs::exists(files_.File("f1 обработано.bmp")));
  EXPECT_TRUE(fs::exists(files_.File("f2 обработано.bmp")));
  EXPECT_FALSE(fs::exists(files_.File("f3 обработано.bmp")));
  EXPECT_FALSE(fs::exists(files_.File("f4 обработано.bmp")));
  EXPECT_FALSE(fs::exists(files_.File("f5 обработано.bmp")));
  EXPECT_EQ(Failures(), std::vector<std::string>{kFailed});
}

TEST_F(QuickRun, MissingParameterFileWritesNothing) {
  const std::string src = MakeSource("a.bmp");
  fs::remove(windir_.File("Formats.lvs"));
  QuickConvertRun(Select({src}), 0);
  EXPECT_FALSE(fs::exists(files_.File("a обработано.bmp")));
  EXPECT_EQ(Failures(), std::vector<std::string>{kFailed});
}

TEST_F(QuickRun, MissingSettingsRecordFailsTheRun) {
  const std::string src = MakeSource("a.bmp");
  fs::remove(windir_.File("GeneralUs.cfg"));
  QuickEffectRun(Select({src}), TQuickEffect::Gray);
  EXPECT_EQ(Failures(), std::vector<std::string>{kFailed});
  EXPECT_EQ(RecordingWindow::shown, 0);
}

TEST_F(QuickRun, NeverWritesOverASelectedFile) {
  const std::string src = MakeSource("x.bmp");
  const std::string other = MakeSource("x обработано.bmp", 0x00000000);
  const auto before = fs::file_size(other);
  QuickConvertRun(Select({src, other}), 0);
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
  settings_.OutputFolder = out.path() + "/missing";
  WriteSettings();
  QuickConvertRun(Select({src}), 0);
  EXPECT_EQ(Failures(), std::vector<std::string>{kFailed});
  EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(QuickRun, ConvertsToJpeg2000AndBack) {
  const std::string src = MakeSource("sky.bmp", 0x00336699);
  QuickConvertRun(Select({src}), 2);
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
  EXPECT_THROW(SaveAs(io, out, 2), Exception);
  EXPECT_TRUE(fs::is_empty(files_.path()));
}

TEST_F(QuickRun, SepiaOnWhiteWithTheRecordsFormat) {
  const std::string src = MakeSource("white.bmp");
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
  QuickEffectRun(Select({src}), TQuickEffect::Neg);
  EXPECT_TRUE(recorder_.entries.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(files_.path()), fs::directory_iterator{}), 1);
}

TEST_F(QuickRun, InvokeCommandDispatchesOffsetsAndIgnoresVerbs) {
  const std::string src = MakeSource("v.bmp");
  SelectionList().paths[0] = src;
  SelectionList().count = 1;
  TContextMenu* menu = new TContextMenu;
  CMINVOKECOMMANDINFO info;
  info.lpVerb = "open";  // a verb string: nothing happens
  EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
  EXPECT_FALSE(fs::exists(files_.File("v обработано.bmp")));
  info.lpVerb = MAKEINTRESOURCEA(cmdNegative);
  EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
  EXPECT_TRUE(fs::exists(files_.File("v обработано.bmp")));
  for (UINT reserved : {0u, 12u, 24u, 25u, 26u, 28u, 29u, 500u}) {
    info.lpVerb = MAKEINTRESOURCEA(reserved);
    EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
  }
  EXPECT_TRUE(recorder_.entries.empty());
  menu->Release();
}

TEST_F(QuickRun, SettingsEntryStartsTheSettingsProgram) {
  pvtest::TempDir bin;
  const std::string marker = bin.File("started");
  std::ofstream(bin.File("Lumvera")) << "#!/bin/sh\npwd > '" << marker << "'\n";
  chmod(bin.File("Lumvera").c_str(), 0755);
  SetProgramSearchDirectory(bin.path());
  DispatchCommand(cmdSettings);
  for (int i = 0; i < 300 && !fs::exists(marker); ++i) usleep(10000);
  SetProgramSearchDirectory("");
  std::ifstream in(marker);
  std::string cwd;
  std::getline(in, cwd);
  EXPECT_EQ(fs::canonical(cwd), fs::canonical(windir_.path()));
}

}  // namespace
}  // namespace pv
