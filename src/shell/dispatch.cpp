/*
 * Carries out the context-menu commands against the process-wide selection. A quick run reads the
 * shared settings, then handles each file in turn. For each one it loads the image, applies an
 * effect if the command has one, builds and checks the output name, and claims a unique name for
 * this run. It then writes the result through SaveAs. SaveAs prefers an unnamed O_TMPFILE file
 * that is linked into place, and falls back to a hidden file beside the target that is renamed
 * over it. The progress window and the dialog opener come from hooks, with a headless window as
 * the default.
 */
#include "shell/dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "imageproc/imageview.h"
#include "platform/exceptions.h"
#include "platform/log.h"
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
  // Never passes max_, so a run of n files ends at position n.
  void StepIt() override { position_ = std::min(position_ + 1, max_); }
  void Show() override {}
  void Close() override {}
  TImageView& HiddenView() override { return view_; }

 private:
  int max_ = 100, position_ = 0;
  TImageView view_;
};

// Process-wide hook state, changed only through the setters below. Unnamed files start allowed.
TProgressWindowFactory gProgressFactory = nullptr;
TDialogOpener* gDialogOpener = nullptr;
bool gUnnamedFiles = true;

bool SameFile(const std::string& a, const std::string& b) {
  // Equal text counts as the same file even when it does not exist yet. Otherwise both files must
  // exist and share device and inode, which also catches hard links and different spellings of one
  // path.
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
  // The loop also stops at kSlots, since Initialize can set count higher than the number of slots.
  for (int i = 0; i < selection.count && i < TSelectionList::kSlots; ++i)
    if (SameFile(out, selection.paths[i])) throw Exception("Output would replace a source: " + out);
}

void LoadOrFail(TImageIO& io, const std::string& path) {
  // Cleared first so that a flag left over from an earlier file cannot fail this one.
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
  // The extension is cut only when its dot lies in the file name. So "/x/p.jpg" with suffix " s"
  // and PNG gives "/x/p s.png", while "/a.b/c" keeps its whole name.
  std::string n = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                      ? source.substr(0, dot)
                      : source;
  n += suffix;
  if (settings.SaveToFolder) {
    const auto nameStart = n.rfind('/');
    const std::string name = nameStart == std::string::npos ? n : n.substr(nameStart + 1);
    // Only the file name moves: "/x/p s" with OutputFolder "/out" becomes "/out/p s".
    n = settings.OutputFolder + "/" + name;
  }
  return n + kOutputFormats[formatIndex].extension;
}

namespace {

void WriteFormat(TImageIO& io, const std::string& path, int formatIndex) {
  io.SetAborting(false);
  // The indexes follow kOutputFormats, from 0 (BMP) to 6 (PCX).
  switch (formatIndex) {
    case 0:
      io.SaveBmpFile(path);
      break;
    case 1:
      io.SaveJpegFile(path);
      break;
    case 2:
      io.SaveJ2kFile(path);
      break;
    case 3:
      io.SavePngFile(path);
      break;
    case 4:
      io.SaveGifFile(path);
      break;
    case 5:
      io.SaveTiffFile(path);
      break;
    case 6:
      io.SavePcxFile(path);
      break;
  }
}

// Returns "." for a bare name and "/" for a file at the root. There is no trailing slash, so
// callers add one.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string HiddenNameBeside(const std::string& path) {
  // Seeded once per process. Sixteen random hex digits make a clash unlikely, and LinkIntoPlace
  // retries on EEXIST.
  static std::mt19937_64 random{std::random_device{}()};
  const auto slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
  return DirectoryOf(path) + "/." + base + "." + tag;
}

// Gives the unnamed file behind fdPath the target's name. An older result
// is replaced in one step: linked under a hidden name, then renamed over.
void LinkIntoPlace(const std::string& fdPath, const std::string& path) {
  // With AT_SYMLINK_FOLLOW, linkat follows the /proc descriptor link to the open file and gives
  // that file a name. A link never replaces an existing file, so an existing target gives EEXIST.
  if (::linkat(AT_FDCWD, fdPath.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
  if (errno != EEXIST) throw EFCreateError(FormatMessage1("Cannot create file %s", path));
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temp = HiddenNameBeside(path);
    if (::linkat(AT_FDCWD, fdPath.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      // If the hidden name is taken, another is drawn, up to 16 tries; any other error ends the
      // attempts.
      if (errno == EEXIST) continue;
      break;
    }
    // rename replaces the target in one step. If it fails, the hidden link is removed so no stray
    // file is left.
    if (std::rename(temp.c_str(), path.c_str()) == 0) return;
    ::unlink(temp.c_str());
    break;
  }
  throw EFCreateError(FormatMessage1("Cannot create file %s", path));
}

// The writer sees the unnamed file through /proc; its failures name the
// target, not the descriptor.
void WriteUnnamed(TImageIO& io, int fd, const std::string& path, int formatIndex) {
  const std::string fdPath = "/proc/self/fd/" + std::to_string(fd);
  // Every way out closes fd exactly once, and an unnamed file that was never linked disappears
  // with that close.
  try {
    WriteFormat(io, fdPath, formatIndex);
    if (io.Aborting()) throw Exception("Cannot write image " + path);
    LinkIntoPlace(fdPath, path);
  } catch (const EFCreateError&) {
    ::close(fd);
    throw EFCreateError(FormatMessage1("Cannot create file %s", path));
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

void WriteBesideAndRename(TImageIO& io, const std::string& path, int formatIndex) {
  const auto slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // mkstemp fills in the six X's in place, which is why the path is a writable string: "/d/p.png"
  // becomes "/d/.p.png." followed by six generated characters.
  std::string temp = DirectoryOf(path) + "/." + base + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw EFCreateError(FormatMessage1("Cannot create file %s", path));
  // mkstemp makes the file private; a result gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  try {
    WriteFormat(io, temp, formatIndex);
    if (io.Aborting()) throw Exception("Cannot write image " + path);
    // The temporary file is in the target's own folder, so the rename stays on one file system.
    if (std::rename(temp.c_str(), path.c_str()) != 0)
      throw EFCreateError(FormatMessage1("Cannot create file %s", path));
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

}  // namespace

void SetUnnamedFilesForTesting(bool allowed) {
  gUnnamedFiles = allowed;
}

bool SaveAs(TImageIO& io, const std::string& path, int formatIndex) {
  if (formatIndex < 0 || formatIndex >= kOutputFormatCount) return false;
  // An unnamed file dies with the process, so a run killed while writing
  // leaves nothing behind.
  errno = EOPNOTSUPP;
  // If the open is skipped, this preset errno reaches the check below as the reason to fall back.
  const int fd =
      gUnnamedFiles ? ::open(DirectoryOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666) : -1;
  // Unnamed writing also needs /proc to reach the descriptor by path. Without /proc, the open file
  // is closed and the write goes beside the target instead.
  if (fd >= 0 && ::access("/proc/self/fd", X_OK) == 0) {
    WriteUnnamed(io, fd, path, formatIndex);
    return true;
  }
  // Saved now, before close can change errno.
  const int reason = errno;
  // EOPNOTSUPP, EISDIR and EINVAL are taken to mean no unnamed files here and lead to the
  // fallback; any other error raises.
  if (fd >= 0) {
    ::close(fd);
  } else if (reason != EOPNOTSUPP && reason != EISDIR && reason != EINVAL) {
    // A missing or unwritable folder: the file system has spoken.
    throw EFCreateError(FormatMessage1("Cannot create file %s", path));
  }
  WriteBesideAndRename(io, path, formatIndex);
  return true;
}

std::string TRunOutputs::Claim(const std::string& path) {
  std::string candidate = path;
  // Only a clash within this run renames the output: a second "p.png" becomes "p (2).png" and a
  // third "p (3).png". A name without an extension gets " (2)" at its end.
  if (written_.count(candidate)) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExt ? path.substr(0, dot) : path;
    const std::string ext = hasExt ? path.substr(dot) : "";
    for (int n = 2; written_.count(candidate); ++n)
      candidate = stem + " (" + std::to_string(n) + ")" + ext;
  }
  // The final name is recorded, so a later built name "p (2).png" becomes "p (2) (2).png".
  written_.insert(candidate);
  return candidate;
}

void SetProgressWindowFactory(TProgressWindowFactory factory) {
  gProgressFactory = factory;
}

std::unique_ptr<TProgressWindow> CreateProgressWindow() {
  // Without a factory the headless window is used, so a run also works with no display.
  if (gProgressFactory) return gProgressFactory();
  return std::make_unique<HeadlessProgressWindow>();
}

void SetDialogOpener(TDialogOpener* opener) {
  gDialogOpener = opener;
}

namespace {

// The run's message on screen; the reason, with the file, in the log.
void ReportRunFailure(const std::string& path, const std::exception& e) {
  LogError((path.empty() ? std::string() : path + ": ") + e.what());
  ShowConversionFailed();
}

}  // namespace

bool QuickConvertRun(const TSelectionList& selection, int formatIndex) {
  const std::string prefix = WindowsPrefix();
  std::unique_ptr<TProgressWindow> window;
  std::string current;
  try {
    const GeneralSettings settings = ReadGeneralSettings(prefix + "GeneralUs.cfg");
    window = CreateProgressWindow();
    window->Show();
    // Drawn, though the user cannot act on it while the run goes on.
    window->Paint();
    window->SetMax(selection.count);
    TRunOutputs outputs;
    for (int i = 0; i < selection.count; ++i) {
      const std::string& path = selection.paths[i];
      // Kept so that a failure can name the file that was being processed.
      current = path;
      // A fresh bitmap and reader for each file, so nothing carries over between images.
      TIEBitmap image;
      TImageIO io;
      io.AttachBitmap(&image);
      io.Params().LoadParamFile(prefix + "Formats.lvs");
      const std::string suffix = " " + io.Params().TiffImageDescription;
      LoadOrFail(io, path);
      const std::string out = BuildOutputPath(path, suffix, settings, formatIndex);
      // Empty only for a format index outside 0..6. The file is then skipped without failing the
      // run, but the progress still counts it.
      if (!out.empty()) {
        CheckOutputPath(out, selection);
        const std::string target = outputs.Claim(out);
        // Checked again because Claim may have returned a numbered name that differs from the one
        // checked above.
        CheckOutputPath(target, selection);
        SaveAs(io, target, formatIndex);
      }
      window->StepIt();
      window->Paint();
    }
    window->SetPosition(0);
    window->Close();
    return true;
  } catch (const std::exception& e) {
    // The first exception ends the whole run: later files are not processed, and outputs already
    // written stay.
    if (window) window->Close();
    ReportRunFailure(current, e);
    return false;
  }
}

bool QuickEffectRun(const TSelectionList& selection, TQuickEffect effect) {
  const std::string prefix = WindowsPrefix();
  std::unique_ptr<TProgressWindow> window;
  std::string current;
  try {
    const GeneralSettings settings = ReadGeneralSettings(prefix + "GeneralUs.cfg");
    // Effects are written in the format chosen in the settings, while a conversion takes its
    // format from the command.
    const int format = settings.OutputFormatIndex;
    window = CreateProgressWindow();
    window->Show();
    window->Paint();
    ProcessMessages();
    window->SetMax(selection.count);
    // One view and one reader serve every file. Each load replaces the view's image, and the
    // effect is applied to that view before the write.
    TImageView& view = window->HiddenView();
    TImageIO io;
    io.AttachView(&view);
    TRunOutputs outputs;
    for (int i = 0; i < selection.count; ++i) {
      const std::string& path = selection.paths[i];
      current = path;
      io.Params().LoadParamFile(prefix + "Formats.lvs");
      const std::string suffix = " " + io.Params().TiffImageDescription;
      LoadOrFail(io, path);
      ApplyQuickEffect(view, effect);
      const std::string out = BuildOutputPath(path, suffix, settings, format);
      if (!out.empty()) {
        CheckOutputPath(out, selection);
        const std::string target = outputs.Claim(out);
        CheckOutputPath(target, selection);
        SaveAs(io, target, format);
      }
      window->StepIt();
      window->Paint();
      ProcessMessages();
    }
    window->SetPosition(0);
    window->Close();
    return true;
  } catch (const std::exception& e) {
    if (window) window->Close();
    ReportRunFailure(current, e);
    return false;
  }
}

HRESULT DispatchCommand(UINT offset) {
  switch (offset) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
      // Offsets 1 to 7 map to format indexes 0 to 6, matching the convert submenu: offset 4 gives
      // index 3, which is PNG.
      return QuickConvertRun(SelectionList(), static_cast<int>(offset) - 1) ? S_OK : E_FAIL;
    case cmdSharpen:
      return QuickEffectRun(SelectionList(), TQuickEffect::Sharp) ? S_OK : E_FAIL;
    case cmdGray:
      return QuickEffectRun(SelectionList(), TQuickEffect::Gray) ? S_OK : E_FAIL;
    case cmdNegative:
      return QuickEffectRun(SelectionList(), TQuickEffect::Neg) ? S_OK : E_FAIL;
    case cmdSepia:
      return QuickEffectRun(SelectionList(), TQuickEffect::Sepia) ? S_OK : E_FAIL;
    case cmdBlur:
      return QuickEffectRun(SelectionList(), TQuickEffect::Blur) ? S_OK : E_FAIL;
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
        // With no opener set, these commands do nothing and return S_OK. Open's return value does
        // not change the result.
        if (gDialogOpener) gDialogOpener->Open(offset, SelectionList());
      } catch (const std::exception& e) {
        LogError(e.what());
        ShowErrorBox(e.what());
        return E_FAIL;
      }
      return S_OK;
    case cmdSettings:
      // Starts the settings program with the shared folder as its working directory; the launch
      // result is not checked.
      ShellExecuteA(nullptr, "open", "Lumvera.exe", nullptr, WindowsPrefix().c_str(), SW_SHOW);
      return S_OK;
    default:
      // Separators and unlisted offsets do nothing and report success.
      return S_OK;
  }
}

}  // namespace pv
