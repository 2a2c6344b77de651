#include "shell/dispatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "imageproc/imageview.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "platform/shellapi.h"
#include "shell/effects.h"

namespace pv {

const TOutputFormat kOutputFormats[kOutputFormatCount] = {
    {"BMP", ".bmp"}, {"JPEG", ".jpg"}, {"JPEG 2000", ".j2k"}, {"PNG", ".png"},
    {"GIF", ".gif"}, {"TIFF", ".tif"}, {"PCX", ".pcx"},
};

// "Произошла ошибка конвертации."
const char* const kConversionFailedText =
    "\xCF\xF0\xEE\xE8\xE7\xEE\xF8\xEB\xE0 \xEE\xF8\xE8\xE1\xEA\xE0 "
    "\xEA\xEE\xED\xE2\xE5\xF0\xF2\xE0\xF6\xE8\xE8.";

namespace {

// A window that shows nothing: runs without a display, and tests.
class HeadlessProgressWindow final : public TProgressWindow {
 public:
  void SetMax(int max) override { max_ = max; }
  void SetPosition(int position) override { position_ = position; }
  int Position() const override { return position_; }
  void StepIt() override { position_ = std::min(position_ + 1, max_); }
  void Show() override {}
  void Close() override {}
  TImageView& HiddenView() override { return view_; }

 private:
  int max_ = 100, position_ = 0;
  TImageView view_;
};

TProgressWindowFactory gProgressFactory = nullptr;
TDialogOpener* gDialogOpener = nullptr;

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void ShowConversionFailed() {
  MessageBoxA(nullptr, kConversionFailedText, "Lumvera", MB_OK | MB_ICONERROR);
}

}  // namespace

void CheckOutputPath(const std::string& out, const TSelectionList& selection) {
  if (PathCharacters(out) > MAX_PATH) throw Exception("Output path too long: " + out);
  for (int i = 0; i < selection.count && i < TSelectionList::kSlots; ++i)
    if (SameFile(out, selection.paths[i])) throw Exception("Output would replace a source: " + out);
}

void LoadOrFail(TImageIO& io, const std::string& path) {
  io.SetAborting(false);
  io.LoadImageFile(path);
  // A reader that gave up is a failed file, not an image to write.
  if (io.Aborting()) throw Exception("Cannot read image " + path);
}

std::string WindowsPrefix() {
  return WindowsDirectory() + "/";
}

std::string BuildOutputPath(const std::string& source, const std::string& suffix,
                            const GeneralSettings& settings, int formatIndex) {
  if (formatIndex < 0 || formatIndex >= kOutputFormatCount) return "";
  const auto slash = source.rfind('/');
  const auto dot = source.rfind('.');
  std::string n = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                      ? source.substr(0, dot)
                      : source;
  n += suffix;
  if (settings.SaveToFolder) {
    const auto nameStart = n.rfind('/');
    const std::string name = nameStart == std::string::npos ? n : n.substr(nameStart + 1);
    n = settings.OutputFolder + "/" + name;
  }
  return n + kOutputFormats[formatIndex].extension;
}

bool SaveAs(TImageIO& io, const std::string& path, int formatIndex) {
  if (formatIndex < 0 || formatIndex >= kOutputFormatCount) return false;
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "/." + base + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw EFCreateError(FormatMessage1("Cannot create file %s", path));
  // mkstemp makes the file private; a result gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  try {
    io.SetAborting(false);
    switch (formatIndex) {
      case 0:
        io.SaveBmpFile(temp);
        break;
      case 1:
        io.SaveJpegFile(temp);
        break;
      case 2:
        io.SaveJ2kFile(temp);
        break;
      case 3:
        io.SavePngFile(temp);
        break;
      case 4:
        io.SaveGifFile(temp);
        break;
      case 5:
        io.SaveTiffFile(temp);
        break;
      case 6:
        io.SavePcxFile(temp);
        break;
    }
    if (io.Aborting()) throw Exception("Cannot write image " + path);
    if (std::rename(temp.c_str(), path.c_str()) != 0)
      throw EFCreateError(FormatMessage1("Cannot create file %s", path));
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  return true;
}

void SetProgressWindowFactory(TProgressWindowFactory factory) {
  gProgressFactory = factory;
}

std::unique_ptr<TProgressWindow> CreateProgressWindow() {
  if (gProgressFactory) return gProgressFactory();
  return std::make_unique<HeadlessProgressWindow>();
}

void SetDialogOpener(TDialogOpener* opener) {
  gDialogOpener = opener;
}

void QuickConvertRun(const TSelectionList& selection, int formatIndex) {
  const std::string prefix = WindowsPrefix();
  std::unique_ptr<TProgressWindow> window;
  try {
    const GeneralSettings settings = ReadGeneralSettings(prefix + "GeneralUs.cfg");
    window = CreateProgressWindow();
    window->Show();
    window->SetMax(selection.count);
    for (int i = 0; i < selection.count; ++i) {
      const std::string& path = selection.paths[i];
      TIEBitmap image;
      TImageIO io;
      io.AttachBitmap(&image);
      io.Params().LoadParamFile(prefix + "Formats.lvs");
      const std::string suffix = " " + io.Params().TiffImageDescription;
      LoadOrFail(io, path);
      const std::string out = BuildOutputPath(path, suffix, settings, formatIndex);
      if (!out.empty()) {
        CheckOutputPath(out, selection);
        SaveAs(io, out, formatIndex);
      }
      window->StepIt();
    }
    window->SetPosition(0);
    window->Close();
  } catch (const std::exception&) {
    if (window) window->Close();
    ShowConversionFailed();
  }
}

void QuickEffectRun(const TSelectionList& selection, TQuickEffect effect) {
  const std::string prefix = WindowsPrefix();
  std::unique_ptr<TProgressWindow> window;
  try {
    const GeneralSettings settings = ReadGeneralSettings(prefix + "GeneralUs.cfg");
    const int format = settings.OutputFormatIndex;
    window = CreateProgressWindow();
    window->Show();
    ProcessMessages();
    window->SetMax(selection.count);
    TImageView& view = window->HiddenView();
    TImageIO io;
    io.AttachView(&view);
    for (int i = 0; i < selection.count; ++i) {
      const std::string& path = selection.paths[i];
      io.Params().LoadParamFile(prefix + "Formats.lvs");
      const std::string suffix = " " + io.Params().TiffImageDescription;
      LoadOrFail(io, path);
      ApplyQuickEffect(view, effect);
      const std::string out = BuildOutputPath(path, suffix, settings, format);
      if (!out.empty()) {
        CheckOutputPath(out, selection);
        SaveAs(io, out, format);
      }
      window->StepIt();
      ProcessMessages();
    }
    window->SetPosition(0);
    window->Close();
  } catch (const std::exception&) {
    if (window) window->Close();
    ShowConversionFailed();
  }
}

void DispatchCommand(UINT offset) {
  switch (offset) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
      QuickConvertRun(SelectionList(), static_cast<int>(offset) - 1);
      break;
    case cmdSharpen:
      QuickEffectRun(SelectionList(), TQuickEffect::Sharp);
      break;
    case cmdGray:
      QuickEffectRun(SelectionList(), TQuickEffect::Gray);
      break;
    case cmdNegative:
      QuickEffectRun(SelectionList(), TQuickEffect::Neg);
      break;
    case cmdSepia:
      QuickEffectRun(SelectionList(), TQuickEffect::Sepia);
      break;
    case cmdBlur:
      QuickEffectRun(SelectionList(), TQuickEffect::Blur);
      break;
    case cmdChooseFolderFormat:
    case cmdBrightnessContrast:
    case cmdColorBalance:
    case cmdResize:
    case cmdCrop:
    case cmdAutoEnhance:
    case cmdAddBorder:
    case cmdAddShadow:
    case cmdThumbnails:
    case cmdColorize:
      // Not guarded by the command: a dialog that fails to open reports
      // through the framework's error box, as its own handlers do.
      try {
        if (gDialogOpener) gDialogOpener->Open(offset, SelectionList());
      } catch (const std::exception& e) {
        ShowErrorBox(e.what());
      }
      break;
    case cmdSettings:
      ShellExecuteA(nullptr, "open", "Lumvera.exe", nullptr, WindowsPrefix().c_str(), SW_SHOW);
      break;
    default:
      break;
  }
}

}  // namespace pv
