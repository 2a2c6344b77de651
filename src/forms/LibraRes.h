// TForm1 of module LibraRes, the file processing dialog: its toolkit-free
// part. Shown 77 pixels high, the form is the quick runs' progress window.
#pragma once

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

}  // namespace pv
