#include "shell/effects.h"

#include "imageproc/imageprocessor.h"
#include "imageproc/imageview.h"
#include "platform/exceptions.h"
#include "shell/dispatch.h"

namespace pv {

void ApplyQuickEffect(TImageView& view, TQuickEffect effect) {
  TImageProc proc;
  proc.SetAttachedView(&view);
  switch (effect) {
    case TQuickEffect::Gray: proc.ConvertToGray(); break;
    case TQuickEffect::Neg: proc.Negative(); break;
    case TQuickEffect::Sepia: proc.Colorize(40, 50, 1.1); break;
    case TQuickEffect::Sharp:
    case TQuickEffect::Blur:
      // The neighbourhood filters are not in this build yet: fail the file
      // rather than write an unfiltered copy.
      throw Exception("This effect is not available yet");
  }
}

}  // namespace pv
