/*
 * Steps shared by the dialogs that write images. LoadSuffix reads the user parameter file and
 * returns the suffix, and LoadImageOrFail turns the reader's abort flag into an exception.
 * CheckTarget refuses over-long outputs and outputs that are a selected source. WriteResult chains
 * building the output path, that check and the save.
 */
#include "forms/dialogrun.h"

#include <sys/stat.h>

#include "imageio/imagefileio.h"
#include "platform/exceptions.h"
#include "shell/dispatch.h"

namespace pv {

namespace {

// Paths that differ as strings are compared by device and inode. A path stat cannot open, such as
// an output that does not exist yet, never matches.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

std::string LoadSuffix(TImageIO& io) {
  io.Params().LoadParamFile(WindowsPrefix() + "Formats.lvs");
  return " " + io.Params().TiffImageDescription;
}

void LoadImageOrFail(TImageIO& io, const std::string& path) {
  // The flag is cleared first so an abort left over from an earlier load does not fail this one.
  io.SetAborting(false);
  io.LoadImageFile(path);
  if (io.Aborting()) throw Exception("Cannot read image " + path);
}

void CheckTarget(const std::string& out, const TSelectionList& selection) {
  if (PathCharacters(out) > MAX_PATH) throw Exception("Output path too long: " + out);
  // Bounded by kSlots as well as count, so a count larger than the slot array is not followed past
  // it.
  for (int i = 0; i < selection.count && i < TSelectionList::kSlots; ++i)
    if (SameFile(out, selection.paths[i])) throw Exception("Output would replace a source: " + out);
}

std::string WriteResult(TImageIO& io, const std::string& source, const std::string& suffix,
                        const GeneralSettings& settings, const TSelectionList& selection) {
  const std::string out = BuildOutputPath(source, suffix, settings, settings.OutputFormatIndex);
  if (out.empty()) return out;
  CheckTarget(out, selection);
  SaveAs(io, out, settings.OutputFormatIndex);
  return out;
}

}  // namespace pv
