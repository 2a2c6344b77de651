/*
 * Applies one quick effect to an image view through a TImageProc bound to it, so the processor's
 * changes land in the view's bitmap; each effect uses fixed parameters.
 */
#include "shell/effects.h"

#include "imageproc/imageprocessor.h"
#include "imageproc/imageview.h"
#include "shell/dispatch.h"

namespace pv {

void ApplyQuickEffect(TImageView& view, TQuickEffect effect) {
  TImageProc proc;
  proc.SetAttachedView(&view);
  switch (effect) {
    case TQuickEffect::Gray:
      proc.ConvertToGray();
      break;
    case TQuickEffect::Neg:
      proc.Negative();
      break;
    case TQuickEffect::Sepia:
      proc.Colorize(40, 50, 1.1);
      break;
    case TQuickEffect::Sharp:
      proc.AutoSharp(68, 0.035);
      break;
    case TQuickEffect::Blur:
      proc.Blur(4.0);
      break;
  }
}

}  // namespace pv
