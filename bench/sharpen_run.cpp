// One file of the quick "Повышение резкости" run as a command, for timing
// beside peer programs: load into a view, the quick effect (AutoSharp(68,
// 0.035) through a processor bound to the view, undo snapshot included),
// save as JPEG with the default parameters.
//
//   sharpen_run IN OUT.jpg
#include <cstdio>

#include "imageio/imagefileio.h"
#include "imageproc/imageview.h"
#include "shell/dispatch.h"
#include "shell/effects.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN OUT.jpg\n", argv[0]);
    return 2;
  }
  pv::TImageView view;
  pv::TImageIO io;
  io.AttachBitmap(view.IEBitmap());
  io.LoadImageFile(argv[1]);
  if (io.Aborting() || view.IEBitmap()->IsEmpty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  pv::ApplyQuickEffect(view, pv::TQuickEffect::Sharp);
  io.SaveJpegFile(argv[2]);
  return io.Aborting() ? 1 : 0;
}
