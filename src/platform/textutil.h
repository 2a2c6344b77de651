// ASCII case folding and path pieces. Paths are byte strings; only ASCII
// letters fold, so UTF-8 names pass through unchanged.
#pragma once

#include <string>

namespace pv {

std::string LowerAscii(std::string s);
// The extension of the last path element with its dot, lower-cased; empty
// when the name has none.
std::string LowerExtension(const std::string& path);
// The path up to and including its last '/', empty when there is none.
std::string DirectoryPart(const std::string& path);

}  // namespace pv
