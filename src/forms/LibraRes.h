// TForm1 of module LibraRes, the file processing dialog: its toolkit-free
// part. Shown 77 pixels high, the form is the quick runs' progress window.
#pragma once

#include <functional>
#include <string>

#include "config/generalsettings.h"
#include "shell/ContextM.h"

namespace pv {

// The progress bar the quick runs step: position stays within 0..Max.
class TProgressBarModel {
 public:
  void SetMax(int max);
  int Max() const { return max_; }
  void SetPosition(int position);
  int Position() const { return position_; }
  // One file done; never past the end.
  void StepIt() { SetPosition(position_ + 1); }

 private:
  int max_ = 100;
  int position_ = 0;
};

// The form's outer height below which it is only the progress window.
inline constexpr int kProgressWindowMaxHeight = 80;

// The seven entries of SFormat, in output format index order.
extern const char* const kSFormatItems[7];

// The dialog's controls and its run. Every target lands in ToDir, whatever
// the folder options of the settings say.
class TFileProcessing {
 public:
  // The dialog's own copy of the selection.
  TSelectionList Spisok;
  TProgressBarModel Prog;
  // Output format index of the selected SFormat entry; -1: none selected.
  int SFormat = 0;
  std::string ToDir;
  bool PShada = false;  // "Добавить тень"
  bool PBorda = false;  // "Добавить границы"
  // The dialog's copy of the general settings (border colour and width).
  GeneralSettings Settings = GeneralSettings::FactoryDefaults();

  // Called after the progress bar moved, so the form can show it.
  std::function<void()> OnProgress;

  // Initialisation on first showing: progress maximum, the first file's
  // folder, then the settings record's folder and format. An unreadable
  // record shows the error box, keeps that folder and the first format, and
  // the run borders with the factory defaults.
  void FormShow();

  // "Обработать": every file, in order, through one hidden holder. Raises
  // at the first failure; the files written before it stay.
  void Run();

  // ToDir + '/' + the file name of the source without its extension, the
  // suffix and the extension of format; empty for a format outside 0..6.
  std::string OutputPath(const std::string& source, const std::string& suffix) const;

 private:
  void Progressed() {
    if (OnProgress) OnProgress();
  }
};

// The folder part of a path with its final separator ("" without one).
std::string FolderOf(const std::string& path);

}  // namespace pv
