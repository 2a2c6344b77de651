// What each menu command does: quick conversion and effect runs, opening a
// dialog, starting the settings program. Also the output format table and
// the output naming rule that the dialogs reuse. Toolkit-free: the progress
// window and the dialogs are supplied by the UI layer through hooks.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "config/generalsettings.h"
#include "platform/wintypes.h"
#include "shell/ContextM.h"

namespace pv {

class TImageIO;
class TImageView;

struct TOutputFormat {
  const char* name;
  const char* extension;
};
inline constexpr int kOutputFormatCount = 7;
extern const TOutputFormat kOutputFormats[kOutputFormatCount];

// The Windows directory with a trailing separator; every shared file is
// addressed through it.
std::string WindowsPrefix();

// Output naming rule: source without its extension + suffix (" " + the
// description), moved into OutputFolder when SaveToFolder is set, + the
// format's extension. Empty for an index outside 0..6.
std::string BuildOutputPath(const std::string& source, const std::string& suffix,
                            const GeneralSettings& settings, int formatIndex);

// Writes the front end's image with the save operation of the index. The
// file appears only when the writer succeeded: it is written as an unnamed
// file in the target's folder and linked into place, so a failure, or a
// process killed while writing, leaves no partial or stray file and keeps
// an older one. Where the file system has no unnamed files it is written
// beside the target under a hidden name and renamed. A writer that only
// sets Aborting counts as failed. Raises on failure; false (nothing
// written) for an index outside 0..6.
bool SaveAs(TImageIO& io, const std::string& path, int formatIndex);
// Tests: false takes the write-beside path, as on a file system without
// unnamed files.
void SetUnnamedFilesForTesting(bool allowed);

// The outputs one run has written. A run never replaces its own result:
// when two sources give one name (pic.jpg and pic.bmp to PNG), the later
// one gets " (2)", " (3)", ... before the extension. Results of earlier
// runs are replaced as the naming rule says.
class TRunOutputs {
 public:
  // The path to write for a built output path, noted as written.
  std::string Claim(const std::string& path);

 private:
  std::set<std::string> written_;
};

// A run never writes over a file of its selection, nor to a path longer
// than the platform holds: raises when out is either.
void CheckOutputPath(const std::string& out, const TSelectionList& selection);
// Loads path through io; a reader that only set Aborting counts as failed
// (raises), so no empty image goes on to the write.
void LoadOrFail(TImageIO& io, const std::string& path);

// The progress window of the quick runs: a progress bar and a hidden image
// view that the effect run works on.
class TProgressWindow {
 public:
  virtual ~TProgressWindow() = default;
  virtual void SetMax(int max) = 0;
  virtual void SetPosition(int position) = 0;
  virtual int Position() const = 0;
  virtual void StepIt() = 0;
  virtual void Show() = 0;
  // Lets the window draw itself (paint events only, never user input).
  virtual void Paint() {}
  virtual void Close() = 0;
  virtual TImageView& HiddenView() = 0;
};
using TProgressWindowFactory = std::unique_ptr<TProgressWindow> (*)();
// Null restores the headless window (no display, nothing shown).
void SetProgressWindowFactory(TProgressWindowFactory factory);
std::unique_ptr<TProgressWindow> CreateProgressWindow();

// Opens the dialog of a command offset on a copy of the selection.
class TDialogOpener {
 public:
  virtual ~TDialogOpener() = default;
  // False when this build has no dialog for the offset.
  virtual bool Open(UINT offset, const TSelectionList& selection) = 0;
};
void SetDialogOpener(TDialogOpener* opener);

enum class TQuickEffect { Sharp, Gray, Neg, Sepia, Blur };

// "Произошла ошибка конвертации." in code page 1251.
extern const char* const kConversionFailedText;

// The quick runs over a selection; failures end the run with the message
// and the cause in the log. False when a file failed.
bool QuickConvertRun(const TSelectionList& selection, int formatIndex);
bool QuickEffectRun(const TSelectionList& selection, TQuickEffect effect);

// InvokeCommand's work for one offset: E_FAIL when the command failed (a
// quick run stopped at a file, a dialog did not open), else S_OK.
HRESULT DispatchCommand(UINT offset);

}  // namespace pv
