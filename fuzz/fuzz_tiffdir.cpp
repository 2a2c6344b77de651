// The TIFF directory walker: every directory of the chain and every
// entry's value bytes, as the TIFF reader and the EXIF parser reach them.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "imageio/tiffdir.h"
#include "platform/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pv::TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  pv::TTiffDirReader reader(stream);
  if (!reader.ReadHeader()) return 0;
  std::set<uint32_t> seen;  // a looping chain is the file's fault, not a finding
  uint32_t at = reader.FirstIFD();
  std::vector<uint8_t> bytes;
  while (at != 0 && seen.insert(at).second && seen.size() < 64) {
    pv::TTiffIFD ifd;
    if (!reader.ReadIFD(at, ifd)) break;
    for (const pv::TiffTagEntry& e : ifd.Entries) {
      reader.ValueBytes(e, bytes);
      (void)reader.Number(ifd, e.Tag, 0);
      (void)reader.Ascii(ifd, e.Tag);
    }
    at = ifd.Next;
  }
  return 0;
}
