/*
 * Runs the quick file processing: every file in Spisok is loaded into one hidden view, optionally
 * bordered and then shadowed, and saved in the chosen format into ToDir. FormShow must run first,
 * since it sets the progress maximum, ToDir and SFormat from the first path and the settings. The
 * progress bar model keeps its position inside 0..Max, and OnProgress is called after each step.
 */
#include "forms/LibraRes.h"

#include <algorithm>

#include "forms/dialogsettings.h"
#include "imageio/imagefileio.h"
#include "imageproc/imageprocessor.h"
#include "imageproc/imageview.h"
#include "imageproc/shadow.h"
#include "shell/dispatch.h"

namespace pv {

const char* const kSFormatItems[7] = {
    "BMP (*.bmp)", "JPEG (*.jpg)", "JPEG 2000 (*.j2k)", "PNG (*.png)",
    "GIF (*.gif)", "TIFF (*.tif)", "PCX (*.pcx)",
};

void TProgressBarModel::SetMax(int max) {
  max_ = std::max(0, max);
  // Lowering the maximum pulls the position down with it; a negative maximum becomes 0.
  position_ = std::min(position_, max_);
}

void TProgressBarModel::SetPosition(int position) {
  position_ = std::clamp(position, 0, max_);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  // Keeps the trailing separator, e.g. "a/b/c.jpg" gives "a/b/". Only '/' counts as a separator.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void TFileProcessing::FormShow() {
  Prog.SetMax(Spisok.count);
  ToDir = Spisok.count > 0 ? FolderOf(Spisok.paths[0]) : std::string();
  const auto settings = ReadDialogSettings();
  if (!settings) {
    Settings = FactorySettings();
    // With no settings record, SFormat keeps its current value and ToDir stays the first file's
    // folder.
    return;
  }
  Settings = *settings;
  if (Settings.SaveToFolder) ToDir = Settings.OutputFolder;
  const int f = Settings.OutputFormatIndex;
  SFormat = f >= 0 && f < kOutputFormatCount ? f : -1;
}

std::string TFileProcessing::OutputPath(const std::string& source,
                                        const std::string& suffix) const {
  if (SFormat < 0 || SFormat >= kOutputFormatCount) return "";
  const auto slash = source.rfind('/');
  const auto dot = source.rfind('.');
  // A dot before the last separator belongs to a folder, e.g. "/p.q/photo" has no extension to
  // strip.
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  // For example, "/pics/photo.jpg" with suffix " x" gives n = "/pics/photo x" and name "photo x".
  const std::string n = (hasExt ? source.substr(0, dot) : source) + suffix;
  // The file-name part of N: a separator inside the suffix cannot lead
  // out of the target folder.
  const auto nameStart = n.rfind('/');
  const std::string name = nameStart == std::string::npos ? n : n.substr(nameStart + 1);
  return ToDir + "/" + name + kOutputFormats[SFormat].extension;
}

void TFileProcessing::Run() {
  const std::string prefix = WindowsPrefix();
  const int f = SFormat;
  // The off-screen holder of the whole run.
  TImageView holder;
  TImageProc proc;
  proc.SetAttachedView(&holder);
  // Nothing here undoes: a snapshot would cost a full copy per file.
  proc.AutoUndo = false;
  TImageIO io;
  io.AttachView(&holder);
  for (int i = 0; i < Spisok.count; ++i) {
    const std::string& path = Spisok.paths[i];
    // The parameter file is reloaded for each file, so the suffix comes from its description each
    // time.
    io.Params().LoadParamFile(prefix + "Formats.lvs");
    const std::string suffix = " " + io.Params().TiffImageDescription;
    LoadOrFail(io, path);
    if (PBorda) {
      const int32_t b = DialogBorderWidth(holder.IEBitmap()->Width(), Settings.BorderWidth);
      AddBorder(proc, b, static_cast<int32_t>(Settings.BorderColor));
    }
    if (PShada) {
      // Cast by the image as it is now, bordered or not.
      const TShadowArgs s = DialogShadowArgs(holder.IEBitmap()->Width());
      proc.AddSoftShadow(s.radius, s.offset, s.offset, true, 0x000000);
      holder.SetBackground(0xFFFFFF);
      // PNG, GIF and TIFF carry the shadow as transparency.
      if (f != 3 && f != 4 && f != 5) FlattenAlpha(holder, true);
    }
    const std::string out = OutputPath(path, suffix);
    // An empty path skips the save, but the progress still steps.
    if (!out.empty()) {
      CheckOutputPath(out, Spisok);
      SaveAs(io, out, f);
    }
    Prog.StepIt();
    Progressed();
  }
  // The bar is reset to 0 at the end and shown once more.
  Prog.SetPosition(0);
  Progressed();
}

}  // namespace pv
