// TIEBitmap: the one image buffer of the system. Row 0 is the top row for
// every caller whatever the storage order; rows are padded to the row
// alignment (32 bits by default); 24-bit pixels and palettes are blue,
// green, red.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imageproc/iecolor.h"
#include "imageproc/iefilebuffer.h"

namespace pv {

class TBitmap;

enum TIEBitmapFormat : uint8_t {
  ieNone = 0,
  ie1bit = 1,
  ie8pal = 2,
  ie8gray = 3,
  ie16gray = 4,
  ieRGB24 = 5,
  ie32f = 6,
  ieCMYK = 7,
  ieRGB48 = 8,
  ieCIELab = 9,
};
constexpr int kIEFormatCount = 10;

enum TIEBitmapLocation : uint8_t { ieInMemory = 0, ieTempFile = 1, ieTBitmap = 2 };

// Access mode bits of a temporary-file buffer's row mapping.
enum : uint8_t { ieaRead = 1, ieaWrite = 2, ieaReadWrite = 3 };

int IEBitsPerPixel(TIEBitmapFormat format);
int IEChannels(TIEBitmapFormat format);
// Bytes of one pixel for the byte-addressed formats (0 for ie1bit/ieNone).
int IEBytesPerPixel(TIEBitmapFormat format);
const char* IEFormatName(TIEBitmapFormat format);
// ((width x bits + alignment - 1) div alignment) x (alignment div 8), 64-bit.
int64_t IERowLength(int64_t width, int bits, int alignment = 32);

// Pixels x0 .. x0 + count - 1 of a row of the given format as RGB, by the
// conversion rules (palette colour, gray replicated, 16-bit div 256, float
// x 255 truncated and saturated, CMYK and L*a*b* by their rules, 48-bit
// words div 256). palette: the 256 entries of an ie8pal row, else unused.
void IERowToRGB(const uint8_t* row, TIEBitmapFormat format, const TRGB* palette, int x0, int count,
                TRGB* out);

// Global settings read by every new buffer.
// -1: automatic (half the available physical memory).
extern int32_t gIEDefaultMinFileSize;

// Declares what every raster of the engine answers.
class TIEBaseBitmap {
 public:
  virtual ~TIEBaseBitmap() = default;
  virtual uint8_t* Scanline(int row) = 0;
  virtual int BitCount() const = 0;
  virtual int Height() const = 0;
  virtual int Width() const = 0;
  virtual TIEBitmapFormat PixelFormat() const = 0;
  virtual int RowLength() const = 0;
  virtual TRGB PaletteEntry(int index) const = 0;
  virtual void SetPaletteEntry(int index, const TRGB& color) = 0;
  virtual int PaletteCount() const = 0;
  virtual void Allocate(int width, int height, TIEBitmapFormat format) = 0;
};

class TIEBitmap final : public TIEBaseBitmap {
 public:
  TIEBitmap();
  TIEBitmap(int width, int height, TIEBitmapFormat format);
  ~TIEBitmap() override;
  TIEBitmap(const TIEBitmap&) = delete;
  TIEBitmap& operator=(const TIEBitmap&) = delete;

  // Row `row` (0 = top) of a non-empty buffer. In a temporary file the
  // address holds only until the next Scanline call on this buffer.
  uint8_t* Scanline(int row) override {
    if (location_ == ieInMemory) return data_ + int64_t(rowLength_) * (height_ - 1 - row);
    return ScanlineSlow(row);
  }
  const uint8_t* Scanline(int row) const { return const_cast<TIEBitmap*>(this)->Scanline(row); }

  int BitCount() const override;
  int Height() const override;
  int Width() const override;
  TIEBitmapFormat PixelFormat() const override;
  int RowLength() const override;
  int ChannelCount() const;
  bool IsEmpty() const { return Width() <= 0 || Height() <= 0 || PixelFormat() == ieNone; }
  // Pixels x rows x bytes as one 64-bit count.
  int64_t DataSize() const { return int64_t(RowLength()) * Height(); }

  TRGB PaletteEntry(int index) const override;
  void SetPaletteEntry(int index, const TRGB& color) override;
  int PaletteCount() const override;
  const TRGB* Palette() const { return palette_.empty() ? nullptr : palette_.data(); }
  // Copies count entries in (at most the palette count).
  void CopyPaletteFrom(const TRGB* entries, int count);

  // Releases storage and alpha channel, then allocates for the new size and
  // format. Width or height <= 0 or ieNone gives an empty buffer. Raises
  // EInvalidGraphic for formats the ieTBitmap location cannot hold and
  // EOutOfMemory for sizes beyond what can be addressed.
  void Allocate(int width, int height, TIEBitmapFormat format) override;

  // An independent copy: size, format, alignment, full flag, pixels,
  // palette, black-and-white mode and alpha channel.
  void Assign(const TIEBitmap& source);
  // Takes a platform bitmap's pixels.
  void Assign(const TBitmap& source);
  // Like Assign but keeps this buffer's alpha channel and black-and-white
  // mode; an empty source changes nothing.
  void CopyFrom(const TIEBitmap& source);

  // Converts the pixels in place (no effect when already that format).
  void SetPixelFormat(TIEBitmapFormat format);

  void Fill(double value);
  // Inclusive rectangle, clipped to the image; the full flag is left alone.
  void FillRect(int x1, int y1, int x2, int y2, double value);
  // Copies a clipped rectangle into dest (see the pairs in the .cpp).
  void CopyRectTo(TIEBitmap& dest, int srcX, int srcY, int dstX, int dstY, int width, int height);
  // The same rectangle between the alpha channels of both buffers, keeping
  // the larger value per pixel.
  void CopyAlphaRectTo(TIEBitmap& dest, int srcX, int srcY, int dstX, int dstY, int width,
                       int height);
  void MoveRegion(int x1, int y1, int x2, int y2, int dstX, int dstY, int32_t background);
  // Canvas change without scaling; alignments 0 left/top, 1 centre, 2 right/bottom.
  void Resize(int newWidth, int newHeight, int32_t background, int32_t alphaValue,
              uint8_t horizontalAlign, uint8_t verticalAlign);
  void SetWidth(int width);
  void SetHeight(int height);

  TIEBitmapLocation Location() const { return location_; }
  void SetLocation(TIEBitmapLocation location);
  int32_t MinFileSize() const { return minFileSize_; }
  void SetMinFileSize(int32_t size) { minFileSize_ = size; }
  uint8_t BlackWhiteMode() const { return blackWhiteMode_; }
  void SetBlackWhiteMode(uint8_t mode) { blackWhiteMode_ = mode; }
  int32_t PaletteColours() const { return paletteColours_; }
  void SetPaletteColours(int32_t count) { paletteColours_ = count; }
  uint8_t AccessMode() const { return accessMode_; }
  void SetAccessMode(uint8_t mode);
  // Row alignment in bits, applied from the next allocation.
  int RowAlignment() const { return rowAlignment_; }
  void SetRowAlignment(int bits) { rowAlignment_ = bits >= 8 && bits % 8 == 0 ? bits : 32; }
  // Name of the temporary file of an ieTempFile buffer (empty otherwise).
  const std::string& TempFileName() const { return fileStore_.FileName(); }

  // The alpha channel, created on demand (ie8gray, all 255, full).
  TIEBitmap& AlphaChannel();
  TIEBitmap* AlphaChannelIfAny() const { return alpha_.get(); }
  bool HasAlphaChannel() const { return alpha_ != nullptr; }
  void RemoveAlphaChannel();
  bool AlphaFull() const { return full_; }
  void SetAlphaFull(bool full) { full_ = full; }
  bool IsAlpha() const { return isAlpha_; }

  // Wraps a platform bitmap owned by someone else (location ieTBitmap).
  void EncapsulateTBitmap(TBitmap* bitmap, bool releaseFirst);
  // Uses a caller-owned block as bottom-up ieInMemory storage.
  void EncapsulateMemory(void* block, int width, int height, TIEBitmapFormat format,
                         bool releaseFirst);
  // The wrapped platform bitmap (ieTBitmap), else null.
  TBitmap* VclBitmap() const { return bitmap_; }

  // Pixel accessors for operations; no bounds checks beyond the caller's.
  TRGB PixelAsRGB(int x, int y) const;  // any format, by the conversion rules
  // Row y of any format as RGB (Width() entries), by the same rules.
  void RowAsRGB(int y, TRGB* out) const;
  uint8_t Pixel8(int x, int y) const { return Scanline(y)[x]; }
  void SetPixel8(int x, int y, uint8_t v) {
    Scanline(y)[x] = v;
    if (v != 255) full_ = false;
  }
  uint16_t Pixel16(int x, int y) const {
    uint16_t v;
    std::memcpy(&v, Scanline(y) + 2 * x, 2);
    return v;
  }
  void SetPixel16(int x, int y, uint16_t v) {
    std::memcpy(Scanline(y) + 2 * x, &v, 2);
    if (v != 65535) full_ = false;
  }
  float Pixel32f(int x, int y) const {
    float v;
    std::memcpy(&v, Scanline(y) + 4 * int64_t(x), 4);
    return v;
  }
  void SetPixel32f(int x, int y, float v) {
    std::memcpy(Scanline(y) + 4 * int64_t(x), &v, 4);
    if (v != 1.0f) full_ = false;
  }
  TRGB PixelRGB24(int x, int y) const {
    TRGB v;
    std::memcpy(&v, Scanline(y) + 3 * int64_t(x), 3);
    return v;
  }
  void SetPixelRGB24(int x, int y, const TRGB& v) {
    std::memcpy(Scanline(y) + 3 * int64_t(x), &v, 3);
  }
  TRGB* PixelRGB24Ptr(int x, int y) {
    return reinterpret_cast<TRGB*>(Scanline(y) + 3 * int64_t(x));
  }
  TRGB48 PixelRGB48(int x, int y) const {
    TRGB48 v;
    std::memcpy(&v, Scanline(y) + 6 * int64_t(x), 6);
    return v;
  }
  void SetPixelRGB48(int x, int y, const TRGB48& v) {
    std::memcpy(Scanline(y) + 6 * int64_t(x), &v, 6);
  }

  // Transfer step: moves size, format, storage, palette, alpha channel and
  // full flag into holder (which is released first) and leaves this buffer
  // empty with a fresh file store; settings stay on both.
  void TransferTo(TIEBitmap& holder);

  // Start of the aligned pixel block of an ieInMemory buffer (bottom row).
  uint8_t* RawData() const { return data_; }

 private:
  uint8_t* ScanlineSlow(int row);
  void Sync() const;
  void SyncNow();
  void ReleaseStorage();
  void UnmapRow();
  void BuildRowTable();
  void AllocateTBitmapStorage();
  void WritePaletteToBitmap();
  void FillRow(uint8_t* row, int x1, int x2, double value) const;
  void CopyRowsFrom(TIEBitmap& source);
  void ShrinkCanvas(int newWidth, int newHeight, int32_t background, uint8_t ha, uint8_t va);
  void GrowCanvas(int oldWidth, int oldHeight, int32_t background, uint8_t ha, uint8_t va);
  void SetWidthHeight(int width, int height);
  void SetFormatFields(TIEBitmapFormat format);

  TIEFileBuffer fileStore_;
  std::vector<uint8_t> mappedRow_;
  int mappedIndex_ = -1;
  std::vector<TRGB> palette_;
  std::unique_ptr<TIEBitmap> alpha_;
  uint8_t* data_ = nullptr;
  void* rawBlock_ = nullptr;
  size_t mapLength_ = 0;  // rawBlock_ is an anonymous mapping of this length
  TBitmap* bitmap_ = nullptr;
  std::vector<uint8_t*> rowTable_;
  int width_ = 0;
  int height_ = 0;
  int bitCount_ = 0;
  int channelCount_ = 0;
  int rowLength_ = 0;
  TIEBitmapFormat format_ = ieNone;
  bool isAlpha_ = false;
  TIEBitmapLocation location_ = ieTempFile;
  bool full_ = false;
  bool borrowedBitmap_ = false;
  bool borrowedData_ = false;
  int32_t minFileSize_ = 0;
  uint8_t blackWhiteMode_ = 1;
  int32_t paletteColours_ = 256;
  uint8_t accessMode_ = ieaReadWrite;
  int rowAlignment_ = 32;
};

// Scratch raster inside operations: 8, 24 or 32 bits per pixel, rows padded
// to 4 bytes and addressed bottom-up, no palette, no alpha.
class TIEWorkBitmap {
 public:
  TIEWorkBitmap() = default;
  TIEWorkBitmap(int width, int height, int bitsPerPixel) { Allocate(width, height, bitsPerPixel); }
  void Allocate(int width, int height, int bitsPerPixel);
  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitCount() const { return bits_; }
  int RowLength() const { return rowLength_; }
  uint8_t* Scanline(int row) { return data_.data() + int64_t(rowLength_) * (height_ - 1 - row); }
  const uint8_t* Scanline(int row) const {
    return data_.data() + int64_t(rowLength_) * (height_ - 1 - row);
  }

 private:
  int width_ = 0, height_ = 0, bits_ = 0, rowLength_ = 0;
  std::vector<uint8_t> data_;
};

}  // namespace pv
