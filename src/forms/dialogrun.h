// Steps the image dialogs share when they write their files: the suffix, a load that counts a
// reader giving up as a failure, and the check that a result never replaces a source.
#pragma once

#include <string>

#include "config/generalsettings.h"
#include "shell/ContextM.h"

namespace pv {

class TImageIO;

// Loads "Formats.lvs" from the Windows directory into the front end's
// parameter set and returns the suffix, " " + its description.
std::string LoadSuffix(TImageIO& io);

// LoadImageFile that raises when the reader only set the abort flag, so
// that a file that could not be read is never written as an image.
void LoadImageOrFail(TImageIO& io, const std::string& path);

// Raises when out names a file of the selection or is longer than the
// platform's path limit.
void CheckTarget(const std::string& out, const TSelectionList& selection);

// Builds the output path of a source and writes the front end's image there
// with the save operation of formatIndex; nothing for an index outside 0..6.
// Returns the path written, empty when nothing was written.
std::string WriteResult(TImageIO& io, const std::string& source, const std::string& suffix,
                        const GeneralSettings& settings, const TSelectionList& selection);

}  // namespace pv
