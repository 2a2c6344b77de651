// PackBits run-length coder (Photoshop and TIFF compression 32773).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pv {

// Decodes src into dst until dst is full or src is used up; runs and
// literals that would pass the end of dst are cut there. Answers the bytes
// written.
size_t PackBitsDecode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize);

// Appends the PackBits codes of src to out: runs of minRun or more equal
// bytes (at most 128 each) as repeats, everything else as literals of at
// most 128 bytes. Photoshop rows use 3, TIFF rows 4.
void PackBitsEncode(const uint8_t* src, size_t size, std::vector<uint8_t>& out, size_t minRun = 3);

}  // namespace pv
