// Exercises the image buffer and says what it did. Stands in for the
// product's main job until the shell host exists.
#include <cstdio>
#include <filesystem>
#include <string>

#include "imageproc/iebitmap.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

using namespace pv;

namespace {

// Any location other than in-memory or temporary file is reported as "platform bitmap".
void Describe(const char* what, const TIEBitmap& b) {
  std::printf("%-44s %5d x %-5d %-8s row %6d bytes, %s%s\n", what, b.Width(), b.Height(),
              IEFormatName(b.PixelFormat()), b.RowLength(),
              b.Location() == ieInMemory   ? "in memory"
              : b.Location() == ieTempFile ? "temporary file"
                                           : "platform bitmap",
              b.HasAlphaChannel() ? ", alpha" : "");
}

// Writes a 24-bit buffer as binary PPM so the result can be looked at.
void WritePpm(TIEBitmap& b, const std::string& path) {
  // Scanlines are read as TRGB, so this only works for 24-bit buffers. Each row is repacked in r,
  // g, b order, which the P6 format requires.
  TFileStream f(path, fmCreate);
  const std::string header =
      "P6\n" + std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n255\n";
  f.WriteBuffer(header.data(), header.size());
  std::string row(static_cast<size_t>(b.Width()) * 3, '\0');
  for (int y = 0; y < b.Height(); ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(b.Scanline(y));
    for (int x = 0; x < b.Width(); ++x) {
      row[3 * x] = static_cast<char>(p[x].r);
      row[3 * x + 1] = static_cast<char>(p[x].g);
      row[3 * x + 2] = static_cast<char>(p[x].b);
    }
    f.WriteBuffer(row.data(), row.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument, demo.ppm goes to the current folder.
  const std::string outDir = argc > 1 ? argv[1] : ".";
  try {
    TIEBitmap image(320, 200, ieRGB24);
    Describe("Allocate 320 x 200 ieRGB24", image);
    image.Fill(0x00C08040);  // 0x00BBGGRR: a blue-grey
    // The bounds are inclusive, so this is a 120 x 80 block; in 0x00BBGGRR, 0x000000FF is pure
    // red.
    image.FillRect(20, 20, 139, 99, 0x000000FF);
    image.FillRect(180, 100, 299, 179, 0x0000FF00);
    Describe("Fill and two FillRects", image);

    // The red block's rectangle is moved so that its top-left lands at (40, 60), with white passed
    // as the colour argument.
    image.MoveRegion(20, 20, 139, 99, 40, 60, 0x00FFFFFF);
    Describe("MoveRegion of the red block", image);

    // Only the left half (x 0..159) of the alpha plane gets 128, so the pixels compared below can
    // differ in alpha.
    image.AlphaChannel().FillRect(0, 0, 159, 199, 128);
    // Growing 320 x 200 to 400 x 260 centred leaves margins of (400 - 320) / 2 = 40 and (260 -
    // 200) / 2 = 30, which is why (40, 30) is read below as the first old pixel.
    image.Resize(400, 260, 0x00FFFFFF, 0, 1, 1);
    Describe("Resize canvas to 400 x 260, centred", image);
    const TRGB corner = image.PixelAsRGB(0, 0);
    const TRGB inner = image.PixelAsRGB(40, 30);
    std::printf("  corner pixel (%d, %d, %d), first old pixel (%d, %d, %d), alpha %d / %d\n",
                corner.r, corner.g, corner.b, inner.r, inner.g, inner.b,
                image.AlphaChannel().Pixel8(0, 0), image.AlphaChannel().Pixel8(40, 30));

    TIEBitmap copy;
    // A minimum file size of 0 lets Assign place the copy in a temporary file, as the next
    // Describe shows.
    copy.SetMinFileSize(0);
    copy.Assign(image);
    Describe("Assign into a buffer with MinFileSize 0", copy);
    std::printf("  temporary file %s\n", copy.TempFileName().c_str());

    // The threshold is raised to 1 GiB before asking for memory again, so the buffer size is under
    // it.
    copy.SetMinFileSize(1 << 30);
    copy.SetLocation(ieInMemory);
    Describe("Location back to ieInMemory", copy);

    const std::string path = outDir + "/demo.ppm";
    std::error_code ec;
    // Errors are collected in ec and not checked, so a folder that cannot be made is not reported
    // here.
    std::filesystem::create_directories(outDir, ec);
    WritePpm(copy, path);
    std::printf("Wrote %s\n", path.c_str());
  } catch (const Exception& e) {
    std::fprintf(stderr, "pixverb-demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
