/*
 * Implements TIEBitmap, an image buffer whose pixels live in one of three places: a zeroed heap
 * block or anonymous mapping, a temporary file read and written one cached row at a time, or a
 * wrapped TBitmap indexed through a row table. Allocate picks between memory and file by comparing
 * the image size with minFileSize_, and most queries first call Sync so that a wrapped TBitmap
 * changed elsewhere is re-read into width, height, format and palette. Resizing, relocation and
 * assignment move the current storage into a temporary holder with TransferTo, allocate anew and
 * copy rows back with CopyRowsFrom. Bulk copies set the access mode through AccessModeScope,
 * because a file-backed row is fetched only under read mode and written back only under write
 * mode. An optional alpha channel is a separate ie8gray TIEBitmap that the sizing methods keep at
 * the same size.
 */
#include "imageproc/iebitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/dib.h"
#include "platform/exceptions.h"
#include "platform/system.h"

namespace pv {

// -1 makes each new bitmap take half the available physical memory as its threshold, or 33554432
// when that reports 0; any other value is used as the threshold directly.
int32_t gIEDefaultMinFileSize = -1;

namespace {

// Per-format bit depth, channel count, whole bytes per pixel (0 for the packed ie1bit) and display
// name.
struct FormatInfo {
  int bits;
  int channels;
  int bytes;
  const char* name;
};

// Indexed by the TIEBitmapFormat value, so the entries follow the enum's order.
constexpr FormatInfo kFormats[kIEFormatCount] = {
    {0, 0, 0, "ieNone"},    {1, 1, 0, "ie1bit"},    {8, 1, 1, "ie8pal"}, {8, 1, 1, "ie8gray"},
    {16, 1, 2, "ie16gray"}, {24, 3, 3, "ieRGB24"},  {32, 1, 4, "ie32f"}, {32, 4, 4, "ieCMYK"},
    {48, 3, 6, "ieRGB48"},  {24, 3, 3, "ieCIELab"},
};

// Out-of-range format values read the ieNone entry instead of running past the table.
const FormatInfo& Info(TIEBitmapFormat f) {
  return kFormats[static_cast<unsigned>(f) < kIEFormatCount ? f : 0];
}

// Trunc of a fill value into an integer; out-of-range values saturate.
int64_t TruncValue(double v) {
  // Only NaN compares unequal to itself; it becomes 0.
  if (!(v == v)) return 0;
  // The bounds sit just inside ±2^63 (about 9.223e18), so the cast below never overflows.
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// The value is read as a colour code, resolved through ResolveColor and then split into its
// channels.
TRGB ValueAsColor(double v) {
  return ColorToRGB(ResolveColor(static_cast<int32_t>(TruncValue(v))));
}

// Bits are packed most significant first: x = 10 reads byte 1, bit 5 (mask 0x20), and PutBit
// builds the same mask as 0x80 >> 2.
inline bool GetBit(const uint8_t* row, int64_t x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
inline void PutBit(uint8_t* row, int64_t x, bool on) {
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
  if (on)
    row[x >> 3] |= mask;
  else
    row[x >> 3] &= static_cast<uint8_t>(~mask);
}

// Restores an access mode on scope exit.
class AccessModeScope {
 public:
  // Going through SetAccessMode flushes any cached file row under the old mode before the new one
  // applies.
  AccessModeScope(TIEBitmap& b, uint8_t mode) : b_(b), old_(b.AccessMode()) {
    b_.SetAccessMode(mode);
  }
  ~AccessModeScope() { b_.SetAccessMode(old_); }
  AccessModeScope(const AccessModeScope&) = delete;
  AccessModeScope& operator=(const AccessModeScope&) = delete;

 private:
  TIEBitmap& b_;
  uint8_t old_;
};

// The clipping of a rectangle copy: a negative destination start moves the
// source start and shortens the run; a start past the far edge copies
// nothing (clamping it back would paint a strip where nothing belongs);
// starts are clamped into their images and the run cut to fit both.
struct ClippedRect {
  int64_t sx, sy, dx, dy, w, h;
};

// Example: dx = -3, sx = 0, w = 10 becomes sx = 3, dx = 0, w = 7 before the checks below.
bool ClipCopyRect(int64_t sx, int64_t sy, int64_t dx, int64_t dy, int64_t w, int64_t h,
                  int64_t srcW, int64_t srcH, int64_t dstW, int64_t dstH, ClippedRect& out) {
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  // A start at or past the far edge of either image means there is nothing to copy.
  if (dx >= dstW || dy >= dstH || sx >= srcW || sy >= srcH) return false;
  sx = std::max<int64_t>(sx, 0);
  sy = std::max<int64_t>(sy, 0);
  // Example: srcW 100, sx 90, dstW 50, dx 40 and w 20 give w = min(20, 10, 10) = 10.
  w = std::min({w, srcW - sx, dstW - dx});
  h = std::min({h, srcH - sy, dstH - dy});
  out = ClippedRect{sx, sy, dx, dy, w, h};
  return w > 0 && h > 0;
}

}  // namespace

// These queries go through Info, so an invalid format answers like ieNone.
int IEBitsPerPixel(TIEBitmapFormat format) {
  return Info(format).bits;
}
int IEChannels(TIEBitmapFormat format) {
  return Info(format).channels;
}
int IEBytesPerPixel(TIEBitmapFormat format) {
  return Info(format).bytes;
}
const char* IEFormatName(TIEBitmapFormat format) {
  return Info(format).name;
}

// Bits per row are rounded up to a whole number of alignment units, then turned into bytes: 5
// pixels of 24 bits with alignment 32 are 120 bits, (120 + 31) / 32 = 4 units, 16 bytes.
int64_t IERowLength(int64_t width, int bits, int alignment) {
  return ((width * bits + alignment - 1) / alignment) * (alignment / 8);
}

// ---------------------------------------------------------------------------
// Lifetime and storage

TIEBitmap::TIEBitmap() {
  // minFileSize_ is the size in bytes above which Allocate moves pixels from memory to a temporary
  // file.
  int32_t m = gIEDefaultMinFileSize;
  if (m == -1) {
    const int32_t avail = GetAvailablePhysicalMemory();
    m = avail == 0 ? 33554432 : avail / 2;
  }
  minFileSize_ = m;
}

TIEBitmap::TIEBitmap(int width, int height, TIEBitmapFormat format) : TIEBitmap() {
  Allocate(width, height, format);
}

TIEBitmap::~TIEBitmap() {
  ReleaseStorage();
}

// rowLength_ is derived from width_ and rowAlignment_, so both must already hold their new values
// when this runs.
void TIEBitmap::SetFormatFields(TIEBitmapFormat format) {
  format_ = format;
  bitCount_ = Info(format).bits;
  channelCount_ = Info(format).channels;
  rowLength_ = static_cast<int>(IERowLength(width_, bitCount_, rowAlignment_));
}

// Frees only owned storage: a mapping with munmap when mapLength_ is set, otherwise with free; a
// borrowed block is left to its owner, and a borrowed TBitmap is neither deleted nor detached
// here. Size, format and alpha are left as they are.
void TIEBitmap::ReleaseStorage() {
  // The cached file row is dropped without being written back.
  mappedIndex_ = -1;
  mappedRow_.clear();
  mappedRow_.shrink_to_fit();
  fileStore_.Close();
  if (rawBlock_ && !borrowedData_) {
    if (mapLength_)
      ::munmap(rawBlock_, mapLength_);
    else
      std::free(rawBlock_);
  }
  rawBlock_ = nullptr;
  mapLength_ = 0;
  data_ = nullptr;
  borrowedData_ = false;
  if (bitmap_ && !borrowedBitmap_) {
    delete bitmap_;
    bitmap_ = nullptr;
  }
  rowTable_.clear();
  palette_.clear();
}

void TIEBitmap::Allocate(int width, int height, TIEBitmapFormat format) {
  // The same geometry again in memory (a reader loading into the same
  // buffer): clearing the block costs less than faulting in a new one.
  if (location_ == ieInMemory && data_ && !borrowedData_ && width == width_ && height == height_ &&
      format == format_ && width > 0 && height > 0 &&
      int64_t(rowLength_) * height_ <= minFileSize_) {
    // The alpha channel goes and the block is zeroed, so the result matches a fresh allocation;
    // the size test keeps the reuse inside the memory threshold.
    mappedIndex_ = -1;
    alpha_.reset();
    full_ = false;
    std::memset(data_, 0, size_t(rowLength_) * size_t(height_));
    if (format == ie8pal) palette_.assign(256, TRGB{});
    return;
  }
  // Nonpositive sizes and invalid formats leave an empty ieNone buffer instead of throwing.
  ReleaseStorage();
  alpha_.reset();
  full_ = false;
  if (width <= 0 || height <= 0 || format == ieNone ||
      static_cast<unsigned>(format) >= kIEFormatCount) {
    width_ = height_ = 0;
    SetFormatFields(ieNone);
    return;
  }
  const int64_t rowLength = IERowLength(width, Info(format).bits, rowAlignment_);
  // rowLength_ is an int, so longer rows cannot be represented; the buffer is emptied before
  // throwing so it never claims rows it lacks.
  if (rowLength > std::numeric_limits<int32_t>::max()) {
    width_ = height_ = 0;
    SetFormatFields(ieNone);
    throw EOutOfMemory("Out of memory: image rows of " + std::to_string(width) + " pixels");
  }
  width_ = width;
  height_ = height;
  SetFormatFields(format);
  if (format == ie8pal) palette_.assign(256, TRGB{});

  // A wrapped location keeps its pixels in a TBitmap and skips the memory/file choice.
  if (location_ == ieTBitmap) {
    AllocateTBitmapStorage();
    return;
  }
  const int64_t size = int64_t(rowLength_) * height_;
  // Example with a threshold of 33554432: a 4000 x 3000 ieRGB24 image has 12000-byte rows,
  // 36000000 bytes in all, so a memory request turns into a temporary file; a small file request
  // returns to memory, and a file that cannot be created falls back to memory as well.
  TIEBitmapLocation loc = location_;
  if (loc == ieTempFile && size < minFileSize_) loc = ieInMemory;
  if (loc == ieInMemory && size > minFileSize_) loc = ieTempFile;
  if (loc == ieTempFile && !fileStore_.Create(size)) loc = ieInMemory;
  if (loc == ieInMemory) {
    // Zeroed so that a reader that stops early never exposes old heap bytes.
    // Large blocks are fresh mappings on huge pages where the system allows:
    // faulting a 36 MB image in 4 KiB pages costs more than filling it.
    constexpr int64_t kHuge = int64_t(2) << 20;
    // Blocks of at least 4 MiB are mapped; length is size + 32 rounded up to 2 MiB plus one extra
    // 2 MiB for alignment: 36000000 bytes give 18 + 1 units, 39845888 bytes.
    if (size >= 2 * kHuge && size < (int64_t(1) << 46)) {
      const size_t length = static_cast<size_t>((size + 32 + 2 * kHuge - 1) / kHuge * kHuge);
      void* map =
          ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (map != MAP_FAILED) {
        const auto base = reinterpret_cast<uintptr_t>(map);
        // data_ starts at the first 2 MiB boundary in the mapping, and the huge-page hint covers
        // the rest; anonymous mappings arrive zero-filled like calloc memory.
        const uintptr_t aligned = (base + kHuge - 1) & ~uintptr_t(kHuge - 1);
        ::madvise(reinterpret_cast<void*>(aligned), length - (aligned - base), MADV_HUGEPAGE);
        rawBlock_ = map;
        mapLength_ = length;
        data_ = reinterpret_cast<uint8_t*>(aligned);
      }
    }
    // The 32 spare bytes let data_ be rounded up to a 32-byte boundary, and the size guard keeps
    // size + 32 from overflowing.
    if (!rawBlock_)
      rawBlock_ = size < std::numeric_limits<int64_t>::max() - 64
                      ? std::calloc(static_cast<size_t>(size) + 32, 1)
                      : nullptr;
    if (!rawBlock_) {
      width_ = height_ = 0;
      SetFormatFields(ieNone);
      palette_.clear();
      throw EOutOfMemory("Out of memory: image of " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels");
    }
    // Heap blocks are aligned by rounding up: an address ending in 0x08 gives data_ at 0x20, 24
    // bytes in, within the 32 spare bytes.
    if (!mapLength_) {
      const auto addr = reinterpret_cast<uintptr_t>(rawBlock_);
      data_ = reinterpret_cast<uint8_t*>((addr + 31) & ~uintptr_t(31));
    }
  } else {
    // A file-backed buffer keeps only this one row in memory; ScanlineSlow and UnmapRow move rows
    // between it and fileStore_.
    mappedRow_.assign(static_cast<size_t>(rowLength_), 0);
  }
  // location_ takes the chosen place only after its storage exists.
  location_ = loc;
}

void TIEBitmap::AllocateTBitmapStorage() {
  // These four formats cannot be stored in the TBitmap; ie16gray is stored as 8-bit gray and the
  // format fields switch to ie8gray, halving the row length.
  if (format_ == ie32f || format_ == ieCMYK || format_ == ieRGB48 || format_ == ieCIELab) {
    const std::string name = Info(format_).name;
    // No storage is left behind, so the buffer answers as empty rather than
    // claiming rows it does not have.
    width_ = height_ = 0;
    SetFormatFields(ieNone);
    palette_.clear();
    throw EInvalidGraphic(name + " pixel format not allowed when Location=ieTBitmap");
  }
  if (!bitmap_) {
    bitmap_ = new TBitmap;
    borrowedBitmap_ = false;
  }
  bitmap_->SetSize(1, 1);
  bitmap_->SetPixelFormat(pfDevice);
  switch (format_) {
    case ie1bit:
      bitmap_->SetPixelFormat(pf1bit);
      break;
    case ie8pal:
    case ie8gray:
      bitmap_->SetPixelFormat(pf8bit);
      break;
    case ie16gray:
      bitmap_->SetPixelFormat(pf8bit);
      SetFormatFields(ie8gray);
      break;
    default:
      bitmap_->SetPixelFormat(pf24bit);
      break;
  }
  bitmap_->SetSize(width_, height_);
  // ie8gray gets a 256-entry grey ramp, which SyncNow recognises to report ie8gray again; ie8pal
  // copies palette_ into the colour table.
  if (format_ == ie8gray) {
    auto& table = bitmap_->ColorTable();
    table.resize(256);
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<uint8_t>(i);
      table[i] = {v, v, v, 0};
    }
  } else if (format_ == ie8pal) {
    WritePaletteToBitmap();
  }
  // Rebuilt after SetSize so the table points at the bitmap's current scanlines.
  BuildRowTable();
}

// One entry per row of this buffer; rows beyond the TBitmap's own height stay null.
void TIEBitmap::BuildRowTable() {
  rowTable_.assign(static_cast<size_t>(std::max(height_, 0)), nullptr);
  if (!bitmap_) return;
  for (int y = 0; y < height_ && y < bitmap_->Height(); ++y) rowTable_[y] = bitmap_->Scanline(y);
}

void TIEBitmap::WritePaletteToBitmap() {
  // Only a wrapped ie8pal bitmap has a colour table to update.
  if (location_ != ieTBitmap || !bitmap_ || format_ != ie8pal) return;
  auto& table = bitmap_->ColorTable();
  table.resize(palette_.size());
  for (size_t i = 0; i < palette_.size(); ++i)
    table[i] = {palette_[i].b, palette_[i].g, palette_[i].r, 0};
}

// Logically const: only the cached fields of a wrapped bitmap are refreshed, through const_cast.
void TIEBitmap::Sync() const {
  if (location_ == ieTBitmap && bitmap_) const_cast<TIEBitmap*>(this)->SyncNow();
}

void TIEBitmap::SyncNow() {
  TIEBitmapFormat fmt;
  // An 8-bit bitmap reports ie8gray when its colour table is an identity ramp (an empty table
  // counts) or when it is an alpha channel, otherwise ie8pal; formats other than 1 and 8 bits read
  // as ieRGB24.
  switch (bitmap_->PixelFormat()) {
    case pf1bit:
      fmt = ie1bit;
      break;
    case pf8bit: {
      bool ramp = true;
      const auto& table = bitmap_->ColorTable();
      for (size_t i = 0; i < table.size() && ramp; ++i)
        ramp = table[i].rgbRed == i && table[i].rgbGreen == i && table[i].rgbBlue == i;
      fmt = (isAlpha_ || ramp) ? ie8gray : ie8pal;
      break;
    }
    default:
      fmt = ieRGB24;
      break;
  }
  const int w = bitmap_->Width(), h = bitmap_->Height();
  // A changed size or format recomputes the fields, reallocates any alpha channel as fully opaque
  // (dropping its contents), rebuilds the row table and resets the palette.
  if (w != width_ || h != height_ || fmt != format_) {
    width_ = w;
    height_ = h;
    SetFormatFields(fmt);
    if (alpha_) {
      alpha_->Allocate(w, h, ie8gray);
      alpha_->Fill(255);
    }
    BuildRowTable();
    if (fmt == ie8pal) {
      palette_.resize(256);
    } else {
      palette_.clear();
    }
  } else if (h > 0 && (rowTable_.empty() || rowTable_[0] != bitmap_->Scanline(0))) {
    BuildRowTable();
  }
  if (fmt == ie8pal) {
    const auto& table = bitmap_->ColorTable();
    for (size_t i = 0; i < table.size() && i < palette_.size(); ++i)
      palette_[i] = TRGB{table[i].rgbBlue, table[i].rgbGreen, table[i].rgbRed};
  }
}

// ---------------------------------------------------------------------------
// Queries and rows

int TIEBitmap::BitCount() const {
  // Each query syncs first so a wrapped TBitmap resized or reformatted elsewhere is seen.
  Sync();
  return bitCount_;
}
int TIEBitmap::Height() const {
  Sync();
  // An ieNone buffer reports 0 even when SetWidthHeight has stored nonzero dimensions in it.
  return format_ == ieNone ? 0 : height_;
}
int TIEBitmap::Width() const {
  Sync();
  return format_ == ieNone ? 0 : width_;
}
TIEBitmapFormat TIEBitmap::PixelFormat() const {
  Sync();
  return format_;
}
int TIEBitmap::RowLength() const {
  Sync();
  return rowLength_;
}
int TIEBitmap::ChannelCount() const {
  Sync();
  return channelCount_;
}

uint8_t* TIEBitmap::ScanlineSlow(int row) {
  // The cached row is reused only under read-write mode; otherwise the previous row is written
  // back by UnmapRow and this one fetched anew.
  if (location_ == ieTempFile) {
    if (row == mappedIndex_ && accessMode_ == ieaReadWrite) return mappedRow_.data();
    UnmapRow();
    mappedRow_.resize(static_cast<size_t>(rowLength_));
    // Without read mode the file is not read, so the returned row holds leftover bytes until the
    // caller overwrites it.
    if (accessMode_ & ieaRead)
      fileStore_.Read(int64_t(row) * rowLength_, mappedRow_.data(), mappedRow_.size());
    mappedIndex_ = row;
    return mappedRow_.data();
  }
  Sync();
  return rowTable_[static_cast<size_t>(row)];
}

void TIEBitmap::UnmapRow() {
  // The row goes back to offset row x rowLength_, and only when write is in the mode and the file
  // is open; the index is forgotten either way.
  if (mappedIndex_ >= 0 && (accessMode_ & ieaWrite) && fileStore_.IsOpen())
    fileStore_.Write(int64_t(mappedIndex_) * rowLength_, mappedRow_.data(), mappedRow_.size());
  mappedIndex_ = -1;
}

void TIEBitmap::SetAccessMode(uint8_t mode) {
  // The pending row is flushed under the old mode before bits outside read-write are masked off
  // the new one.
  UnmapRow();
  accessMode_ = mode & ieaReadWrite;
}

// ---------------------------------------------------------------------------
// Palette

TRGB TIEBitmap::PaletteEntry(int index) const {
  Sync();
  // An index outside the palette, including any index when there is no palette, yields a zero
  // TRGB.
  if (index < 0 || index >= static_cast<int>(palette_.size())) return TRGB{};
  return palette_[static_cast<size_t>(index)];
}

void TIEBitmap::SetPaletteEntry(int index, const TRGB& color) {
  Sync();
  if (index < 0 || index >= static_cast<int>(palette_.size())) return;
  palette_[static_cast<size_t>(index)] = color;
  WritePaletteToBitmap();
}

int TIEBitmap::PaletteCount() const {
  Sync();
  return static_cast<int>(palette_.size());
}

void TIEBitmap::CopyPaletteFrom(const TRGB* entries, int count) {
  Sync();
  // At most as many entries as the palette already holds; without a palette nothing is copied.
  const int n = std::min(count, static_cast<int>(palette_.size()));
  if (n <= 0) return;
  std::copy(entries, entries + n, palette_.begin());
  WritePaletteToBitmap();
}

// ---------------------------------------------------------------------------
// Transfer, assignment, location

void TIEBitmap::TransferTo(TIEBitmap& holder) {
  // Moves storage and state wholesale into holder; this buffer is left as an empty ieNone buffer
  // that keeps location_, rowAlignment_, isAlpha_, minFileSize_ and access mode, so it can
  // Allocate again under the same policy.
  if (&holder == this) return;
  UnmapRow();
  holder.ReleaseStorage();
  holder.alpha_.reset();
  holder.fileStore_.Swap(fileStore_);
  holder.mappedRow_ = std::move(mappedRow_);
  holder.mappedIndex_ = -1;
  holder.palette_ = std::move(palette_);
  holder.alpha_ = std::move(alpha_);
  holder.data_ = std::exchange(data_, nullptr);
  holder.rawBlock_ = std::exchange(rawBlock_, nullptr);
  holder.mapLength_ = std::exchange(mapLength_, 0);
  holder.bitmap_ = std::exchange(bitmap_, nullptr);
  holder.rowTable_ = std::move(rowTable_);
  holder.borrowedBitmap_ = std::exchange(borrowedBitmap_, false);
  holder.borrowedData_ = std::exchange(borrowedData_, false);
  holder.width_ = std::exchange(width_, 0);
  holder.height_ = std::exchange(height_, 0);
  holder.rowAlignment_ = rowAlignment_;
  // The holder's format fields are computed from its new width before this buffer drops to ieNone.
  holder.SetFormatFields(format_);
  SetFormatFields(ieNone);
  holder.location_ = location_;
  holder.full_ = std::exchange(full_, false);
  holder.isAlpha_ = isAlpha_;
  holder.minFileSize_ = minFileSize_;
  holder.blackWhiteMode_ = blackWhiteMode_;
  holder.paletteColours_ = paletteColours_;
  holder.accessMode_ = accessMode_;
  mappedRow_.clear();
  palette_.clear();
  rowTable_.clear();
}

// Copies pixel rows of a buffer of the same size and format.
void TIEBitmap::CopyRowsFrom(TIEBitmap& source) {
  // Three paths: a whole-file copy between temp files of equal layout, one memcpy between
  // in-memory blocks of equal layout, or row by row over the smaller height, copying the shorter
  // row and zeroing the rest of each destination row.
  if (IsEmpty() || source.IsEmpty()) return;
  if (location_ == ieTempFile && source.location_ == ieTempFile &&
      rowLength_ == source.rowLength_ && height_ == source.height_) {
    // The source's cached row is flushed so its file is complete, and this buffer's cached row
    // index is dropped because the file contents are replaced.
    source.UnmapRow();
    mappedIndex_ = -1;
    fileStore_.CopyContentFrom(source.fileStore_);
    return;
  }
  const int rows = std::min(height_, source.Height());
  if (location_ == ieInMemory && source.location_ == ieInMemory &&
      rowLength_ == source.rowLength_ && rows == height_ && rows == source.height_) {
    std::memcpy(data_, source.data_, size_t(rowLength_) * height_);
    return;
  }
  // Rows of this buffer below the source's height are not touched by the loop.
  const size_t len = static_cast<size_t>(std::min(rowLength_, source.RowLength()));
  AccessModeScope src(source, ieaRead);
  AccessModeScope dst(*this, ieaWrite);
  for (int y = 0; y < rows; ++y) {
    uint8_t* d = Scanline(y);
    std::memcpy(d, source.Scanline(y), len);
    if (len < static_cast<size_t>(rowLength_)) std::memset(d + len, 0, rowLength_ - len);
  }
}

void TIEBitmap::Assign(const TIEBitmap& cs) {
  if (&cs == this) return;
  // Reading rows needs the non-const Scanline and a temporary access mode on the source, which
  // AccessModeScope restores.
  TIEBitmap& source = const_cast<TIEBitmap&>(cs);
  const int w = source.Width(), h = source.Height();
  const TIEBitmapFormat fmt = source.PixelFormat();
  // A wrapped buffer rebuilds its TBitmap at the source's geometry, while an empty source leaves
  // it unchanged; otherwise an empty source ends as an empty buffer through Allocate.
  if (location_ == ieTBitmap) {
    if (source.IsEmpty()) return;
    alpha_.reset();
    UnmapRow();
    width_ = w;
    height_ = h;
    SetFormatFields(fmt);
    palette_.assign(fmt == ie8pal ? 256 : 0, TRGB{});
    AllocateTBitmapStorage();
  } else if (location_ == ieInMemory && data_ && !borrowedData_ && w == width_ && h == height_ &&
             fmt == format_ && rowAlignment_ == source.rowAlignment_ && w > 0 && h > 0) {
    // Same geometry in memory: every byte is overwritten below, so the block
    // is reused instead of freed and faulted in anew.
    alpha_.reset();
    if (fmt == ie8pal) palette_.assign(256, TRGB{});
  } else {
    rowAlignment_ = source.rowAlignment_;
    Allocate(w, h, fmt);
  }
  full_ = source.full_;
  CopyRowsFrom(source);
  if (!source.palette_.empty())
    CopyPaletteFrom(source.palette_.data(), static_cast<int>(source.palette_.size()));
  blackWhiteMode_ = source.blackWhiteMode_;
  if (!isAlpha_) {
    if (source.alpha_) {
      if (!alpha_) {
        alpha_ = std::make_unique<TIEBitmap>();
        alpha_->isAlpha_ = true;
        alpha_->minFileSize_ = minFileSize_;
        // An alpha channel takes its parent's location, except that a wrapped parent gets an
        // in-memory alpha.
        alpha_->location_ = location_ == ieTBitmap ? ieInMemory : location_;
      }
      alpha_->Assign(*source.alpha_);
    } else {
      alpha_.reset();
    }
  }
}

void TIEBitmap::Assign(const TBitmap& source) {
  // A wrapped buffer takes a copy of the TBitmap into its own (unless it is that very bitmap) and
  // reads its geometry back.
  if (location_ == ieTBitmap) {
    alpha_.reset();
    if (!bitmap_) {
      bitmap_ = new TBitmap;
      borrowedBitmap_ = false;
    }
    if (bitmap_ != &source) *bitmap_ = source;
    SyncNow();
    return;
  }
  const int w = source.Width(), h = source.Height();
  TIEBitmapFormat fmt = ieRGB24;
  // A coloured 1-bit source becomes ie8pal with one index byte per pixel; 8-bit becomes ie8pal,
  // everything else ieRGB24.
  if (source.PixelFormat() == pf1bit) fmt = source.Monochrome() ? ie1bit : ie8pal;
  if (source.PixelFormat() == pf8bit) fmt = ie8pal;
  Allocate(w, h, fmt);
  if (IsEmpty()) return;
  const auto& table = source.ColorTable();
  if (fmt == ie8pal) {
    for (size_t i = 0; i < table.size() && i < 256; ++i)
      palette_[i] = TRGB{table[i].rgbBlue, table[i].rgbGreen, table[i].rgbRed};
  }
  const bool colour1 = source.PixelFormat() == pf1bit && fmt == ie8pal;
  const size_t len = static_cast<size_t>(std::min(rowLength_, source.RowLength()));
  AccessModeScope dst(*this, ieaWrite);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = source.Scanline(y);
    uint8_t* d = Scanline(y);
    if (colour1) {
      // Each bit becomes index 0 or 1, so palette entries 0 and 1 taken from the colour table give
      // the two colours.
      for (int x = 0; x < w; ++x) d[x] = GetBit(s, x) ? 1 : 0;
    } else {
      std::memcpy(d, s, len);
    }
  }
}

void TIEBitmap::CopyFrom(const TIEBitmap& source) {
  // Like Assign, but this buffer's own alpha channel and blackWhiteMode_ are kept; isAlpha_ is
  // restored even when Assign throws.
  if (&source == this || source.IsEmpty()) return;
  std::unique_ptr<TIEBitmap> keptAlpha = std::move(alpha_);
  const uint8_t keptMode = blackWhiteMode_;
  const bool wasAlpha = isAlpha_;
  isAlpha_ = true;  // keeps Assign away from the alpha channel
  try {
    Assign(source);
  } catch (...) {
    isAlpha_ = wasAlpha;
    throw;
  }
  isAlpha_ = wasAlpha;
  blackWhiteMode_ = keptMode;
  // The kept alpha is resized with opaque fill so it matches the new pixel size.
  alpha_ = std::move(keptAlpha);
  // The kept alpha channel must match the new size so that no one reads
  // past it; new area is opaque.
  if (alpha_ && (alpha_->Width() != Width() || alpha_->Height() != Height()))
    alpha_->Resize(Width(), Height(), 255, 255, 0, 0);
}

void TIEBitmap::SetLocation(TIEBitmapLocation location) {
  // An empty buffer only records the location; there are no pixels to move.
  if (location == location_) return;
  if (format_ == ieNone) {
    location_ = location;
    return;
  }
  TIEBitmap holder;
  TransferTo(holder);
  const TIEBitmapLocation old = location_;
  location_ = location;
  try {
    // Allocate still applies the size policy, so a memory request above minFileSize_ ends up in a
    // file; on failure the pixels move back and the old location is restored.
    Allocate(holder.width_, holder.height_, holder.format_);
  } catch (...) {
    holder.TransferTo(*this);
    location_ = old;
    throw;
  }
  CopyRowsFrom(holder);
  if (!holder.palette_.empty())
    CopyPaletteFrom(holder.palette_.data(), static_cast<int>(holder.palette_.size()));
  alpha_ = std::move(holder.alpha_);
  full_ = holder.full_;
}

// ---------------------------------------------------------------------------
// Alpha channel

TIEBitmap& TIEBitmap::AlphaChannel() {
  // Created on first use at the buffer's size, ie8gray and filled with 255; an alpha channel is
  // its own alpha.
  if (isAlpha_) return *this;
  if (!alpha_) {
    auto a = std::make_unique<TIEBitmap>();
    a->isAlpha_ = true;
    a->minFileSize_ = minFileSize_;
    a->location_ = location_ == ieTBitmap ? ieInMemory : location_;
    a->Allocate(Width(), Height(), ie8gray);
    a->Fill(255);
    alpha_ = std::move(a);
  }
  return *alpha_;
}

void TIEBitmap::RemoveAlphaChannel() {
  // Has no effect on an alpha channel itself.
  if (!isAlpha_) alpha_.reset();
}

// ---------------------------------------------------------------------------
// Encapsulation

void TIEBitmap::EncapsulateTBitmap(TBitmap* bitmap, bool releaseFirst) {
  // Wraps the bitmap without owning it; size and format come from the bitmap, and a null bitmap
  // leaves an empty buffer.
  ReleaseStorage();
  if (releaseFirst) alpha_.reset();
  bitmap_ = bitmap;
  borrowedBitmap_ = true;
  location_ = ieTBitmap;
  width_ = height_ = 0;
  SetFormatFields(ieNone);
  // Because the fields were just reset, SyncNow always sees a change here, so a kept alpha channel
  // is reallocated at the wrapped size and filled opaque.
  if (bitmap_) SyncNow();
}

void TIEBitmap::EncapsulateMemory(void* block, int width, int height, TIEBitmapFormat format,
                                  bool releaseFirst) {
  // The caller's block is used in place and never freed here; it must hold rowLength_ x height
  // bytes at the alignment-derived row length.
  ReleaseStorage();
  if (releaseFirst) alpha_.reset();
  location_ = ieInMemory;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  SetFormatFields(width_ > 0 && height_ > 0 ? format : ieNone);
  // With a nonpositive size the format is ieNone, yet the block is still recorded as borrowed
  // data.
  data_ = static_cast<uint8_t*>(block);
  rawBlock_ = block;
  borrowedData_ = true;
  if (format_ == ie8pal) palette_.assign(256, TRGB{});
}

// ---------------------------------------------------------------------------
// Fill

void TIEBitmap::FillRow(uint8_t* row, int x1, int x2, double value) const {
  // x1 and x2 are inclusive: 2 to 5 fills 4 pixels.
  const int n = x2 - x1 + 1;
  if (n <= 0) return;
  switch (format_) {
    case ie1bit: {
      const bool on = value != 0;
      for (int x = x1; x <= x2; ++x) PutBit(row, x, on);
      break;
    }
    case ie8pal:
    case ie8gray:
      // The cast keeps the low 8 bits, so 300 stores 44.
      std::memset(row + x1, static_cast<uint8_t>(TruncValue(value)), size_t(n));
      break;
    case ie16gray: {
      const auto v = static_cast<uint16_t>(TruncValue(value));
      for (int x = x1; x <= x2; ++x) std::memcpy(row + 2 * x, &v, 2);
      break;
    }
    case ieRGB24: {
      const TRGB c = ValueAsColor(value);
      uint8_t* p = row + 3 * int64_t(x1);
      for (int i = 0; i < n; ++i, p += 3) {
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
      }
      break;
    }
    case ie32f: {
      const auto v = static_cast<float>(value);
      for (int x = x1; x <= x2; ++x) std::memcpy(row + 4 * int64_t(x), &v, 4);
      break;
    }
    case ieCMYK: {
      const TCMYK c = RGBToCMYK(ValueAsColor(value));
      for (int x = x1; x <= x2; ++x) std::memcpy(row + 4 * int64_t(x), &c, 4);
      break;
    }
    case ieRGB48: {
      const TRGB c = ValueAsColor(value);
      // Multiplying by 257 maps 0–255 exactly onto 0–65535.
      const TRGB48 w{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                     static_cast<uint16_t>(c.b * 257)};
      for (int x = x1; x <= x2; ++x) std::memcpy(row + 6 * int64_t(x), &w, 6);
      break;
    }
    case ieCIELab: {
      const TCIELab c = RGBToCIELab(ValueAsColor(value));
      for (int x = x1; x <= x2; ++x) std::memcpy(row + 3 * int64_t(x), &c, 3);
      break;
    }
    default:
      break;
  }
}

void TIEBitmap::Fill(double value) {
  if (IsEmpty()) return;
  // One row pattern, then a copy per row: the cost of a memcpy.
  std::vector<uint8_t> pattern(static_cast<size_t>(rowLength_), 0);
  // For 1-bit rows the whole pattern, padding bits included, is set to 0xFF or 0.
  if (format_ == ie1bit) {
    std::memset(pattern.data(), value != 0 ? 0xFF : 0, pattern.size());
  } else {
    FillRow(pattern.data(), 0, width_ - 1, value);
  }
  // In-memory rows are written straight into data_; other locations go through Scanline under
  // write mode so each row reaches its file or TBitmap.
  if (location_ == ieInMemory) {
    for (int y = 0; y < height_; ++y)
      std::memcpy(data_ + size_t(rowLength_) * y, pattern.data(), pattern.size());
  } else {
    AccessModeScope dst(*this, ieaWrite);
    for (int y = 0; y < height_; ++y) std::memcpy(Scanline(y), pattern.data(), pattern.size());
  }
  // full_ is set only when the value is the top of the format's range, such as 255 for 8-bit or
  // 1.0 for ie32f; formats not listed always clear it.
  switch (format_) {
    case ie1bit:
      full_ = value != 0;
      break;
    case ie8pal:
    case ie8gray:
      full_ = TruncValue(value) == 255;
      break;
    case ie16gray:
      full_ = TruncValue(value) == 65535;
      break;
    case ieRGB24: {
      const TRGB c = ValueAsColor(value);
      full_ = c.r == 255 && c.g == 255 && c.b == 255;
      break;
    }
    case ie32f:
      full_ = value == 1.0;
      break;
    default:
      full_ = false;
      break;
  }
}

void TIEBitmap::FillRect(int x1, int y1, int x2, int y2, double value) {
  // Corners are inclusive and clamped into the image; a rectangle wholly outside fills nothing.
  if (IsEmpty()) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_ - 1);
  y2 = std::min(y2, height_ - 1);
  if (y2 < y1 || x2 < x1) return;
  for (int y = y1; y <= y2; ++y) FillRow(Scanline(y), x1, x2, value);
}

// ---------------------------------------------------------------------------
// Rectangles

void TIEBitmap::CopyRectTo(TIEBitmap& dest, int srcX, int srcY, int dstX, int dstY, int width,
                           int height) {
  // Copies only between equal formats, plus 1-bit to 1-bit and 1-bit to ieRGB24 (set bits become
  // white); any other pair does nothing.
  if (IsEmpty() || dest.IsEmpty()) return;
  const TIEBitmapFormat sf = format_, df = dest.PixelFormat();
  const bool bits = sf == ie1bit && df == ie1bit;
  const bool expand = sf == ie1bit && df == ieRGB24;
  if (!bits && !expand && sf != df) return;

  ClippedRect r;
  // The clipped rectangle decides everything below, and an empty one ends the copy.
  if (!ClipCopyRect(srcX, srcY, dstX, dstY, width, height, width_, height_, dest.Width(),
                    dest.Height(), r))
    return;
  const int64_t sx = r.sx, sy = r.sy, dx = r.dx, dy = r.dy, w = r.w, h = r.h;

  const bool self = &dest == this;
  const int bpp = Info(sf).bytes;
  std::vector<uint8_t> scratch;
  // Within one buffer each source row is staged in scratch, since the destination Scanline call
  // may replace a cached file row or overwrite the row being read.
  if (self) scratch.resize(static_cast<size_t>(rowLength_) + 8);
  // Rows overlap only when copying inside one buffer; pick the safe order.
  const bool upward = !(self && dy > sy);
  // Rows go bottom-up when the destination lies below the source in the same buffer: copying rows
  // 0–9 to 5–14 starts at row 9, so rows 5–9 are read before being written.
  std::unique_ptr<AccessModeScope> srcMode;
  if (!self) srcMode = std::make_unique<AccessModeScope>(*this, ieaRead);
  for (int64_t i = 0; i < h; ++i) {
    const int64_t r = upward ? i : h - 1 - i;
    const uint8_t* s = Scanline(static_cast<int>(sy + r));
    if (self) {
      std::memcpy(scratch.data(), s, static_cast<size_t>(rowLength_));
      s = scratch.data();
    }
    uint8_t* d = dest.Scanline(static_cast<int>(dy + r));
    if (bits) {
      // Byte-aligned 1-bit runs move whole bytes, then the remaining w % 8 bits singly: sx 8, dx
      // 16, w 20 moves 2 bytes and then bits 16–19.
      if ((sx & 7) == 0 && (dx & 7) == 0) {
        const int64_t whole = w / 8;
        std::memmove(d + dx / 8, s + sx / 8, static_cast<size_t>(whole));
        for (int64_t x = whole * 8; x < w; ++x) PutBit(d, dx + x, GetBit(s, sx + x));
      } else {
        for (int64_t x = 0; x < w; ++x) PutBit(d, dx + x, GetBit(s, sx + x));
      }
    } else if (expand) {
      uint8_t* p = d + 3 * dx;
      for (int64_t x = 0; x < w; ++x, p += 3) {
        const uint8_t v = GetBit(s, sx + x) ? 255 : 0;
        p[0] = p[1] = p[2] = v;
      }
    } else {
      std::memmove(d + dx * bpp, s + sx * bpp, static_cast<size_t>(w * bpp));
    }
  }
}

void TIEBitmap::CopyAlphaRectTo(TIEBitmap& dest, int srcX, int srcY, int dstX, int dstY, int width,
                                int height) {
  // Both alpha channels are created opaque when missing; the rectangle merges by taking the larger
  // value per pixel, so destination alpha can only rise.
  if (IsEmpty() || dest.IsEmpty()) return;
  TIEBitmap& sa = AlphaChannel();
  TIEBitmap& da = dest.AlphaChannel();
  ClippedRect r;
  if (!ClipCopyRect(srcX, srcY, dstX, dstY, width, height, sa.Width(), sa.Height(), da.Width(),
                    da.Height(), r))
    return;
  const int64_t sx = r.sx, sy = r.sy, dx = r.dx, dy = r.dy, w = r.w, h = r.h;
  // Each source row is staged because both channels may be the same bitmap, whose cached row the
  // destination Scanline would replace.
  std::vector<uint8_t> row(static_cast<size_t>(w));
  for (int64_t r = 0; r < h; ++r) {
    std::memcpy(row.data(), sa.Scanline(static_cast<int>(sy + r)) + sx, row.size());
    uint8_t* d = da.Scanline(static_cast<int>(dy + r)) + dx;
    for (int64_t x = 0; x < w; ++x) d[x] = std::max(d[x], row[static_cast<size_t>(x)]);
  }
  da.full_ = false;
}

void TIEBitmap::MoveRegion(int x1, int y1, int x2, int y2, int dstX, int dstY, int32_t background) {
  // The region is copied out first, its area filled with the background, then pasted at the
  // destination, so overlapping moves read the original pixels.
  if (IsEmpty()) return;
  const int64_t w = int64_t(x2) - x1 + 1, h = int64_t(y2) - y1 + 1;
  if (w <= 0 || h <= 0) return;
  TIEBitmap temp;
  temp.minFileSize_ = minFileSize_;
  // The temporary buffer is capped at the image size and inherits the memory threshold, so a large
  // region may go through a file.
  temp.Allocate(static_cast<int>(std::min<int64_t>(w, width_)),
                static_cast<int>(std::min<int64_t>(h, height_)), format_);
  CopyRectTo(temp, x1, y1, 0, 0, temp.width_, temp.height_);
  FillRect(x1, y1, x2, y2, background);
  temp.CopyRectTo(*this, 0, 0, dstX, dstY, temp.width_, temp.height_);
}

// ---------------------------------------------------------------------------
// Canvas size

void TIEBitmap::SetWidth(int width) {
  Sync();
  SetWidthHeight(width, height_);
}
void TIEBitmap::SetHeight(int height) {
  Sync();
  SetWidthHeight(width_, height);
}

void TIEBitmap::SetWidthHeight(int width, int height) {
  // Changes the canvas without aligning the content: growth adds zeroed area at the right and
  // bottom, shrinking crops from there.
  Sync();
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  // The alpha channel is resized first, by the same rules.
  if (alpha_) alpha_->SetWidthHeight(width, height);
  if (location_ == ieTBitmap && bitmap_) {
    bitmap_->SetSize(width, height);
    width_ = bitmap_->Width();
    height_ = bitmap_->Height();
    SetFormatFields(format_);
    BuildRowTable();
    full_ = false;
    return;
  }
  // An empty buffer or a zero target only records the dimensions; a zero target also releases
  // pixel storage while keeping the alpha channel.
  if (format_ == ieNone || width_ <= 0 || height_ <= 0 || width == 0 || height == 0) {
    if (format_ != ieNone && (width == 0 || height == 0)) {
      // Nothing left to hold: become empty, keeping the alpha channel sized alike.
      auto kept = std::move(alpha_);
      Allocate(0, 0, ieNone);
      alpha_ = std::move(kept);
    }
    width_ = width;
    height_ = height;
    return;
  }
  // Rows are copied from the top-left; Allocate zeroed everything beyond the old rows and columns.
  TIEBitmap holder;
  TransferTo(holder);
  Allocate(width, height, holder.format_);
  CopyRowsFrom(holder);
  if (!holder.palette_.empty())
    CopyPaletteFrom(holder.palette_.data(), static_cast<int>(holder.palette_.size()));
  alpha_ = std::move(holder.alpha_);
  full_ = false;
}

void TIEBitmap::ShrinkCanvas(int newWidth, int newHeight, int32_t background, uint8_t ha,
                             uint8_t va) {
  // Before a crop, the part to keep is moved to the top-left: align 1 centres, 2 keeps the right
  // or bottom, anything else keeps the left or top. Width 100 cut to 60 with align 1 moves columns
  // 20–79 to 0.
  const int w = Width(), h = Height();
  if (newWidth < w) {
    if (ha == 1) {
      const int d = (w - newWidth) / 2;
      MoveRegion(d, 0, newWidth + d - 1, h - 1, 0, 0, background);
    } else if (ha == 2) {
      MoveRegion(w - newWidth, 0, w - 1, h - 1, 0, 0, background);
    }
  }
  if (newHeight < h) {
    if (va == 1) {
      const int d = (h - newHeight) / 2;
      MoveRegion(0, d, w - 1, newHeight + d - 1, 0, 0, background);
    } else if (va == 2) {
      MoveRegion(0, h - newHeight, w - 1, h - 1, 0, 0, background);
    }
  }
}

void TIEBitmap::GrowCanvas(int oldWidth, int oldHeight, int32_t background, uint8_t ha,
                           uint8_t va) {
  // After the canvas grew, the new strip is filled with the background and the old content shifted
  // by all or half of the growth: 60 to 100 wide with align 1 moves it 20 columns right.
  const int nw = Width(), nh = Height();
  if (oldWidth < nw) {
    FillRect(oldWidth, 0, nw - 1, nh - 1, background);
    if (ha == 1)
      MoveRegion(0, 0, oldWidth - 1, oldHeight - 1, (nw - oldWidth) / 2, 0, background);
    else if (ha == 2)
      MoveRegion(0, 0, oldWidth - 1, oldHeight - 1, nw - oldWidth, 0, background);
  }
  if (oldHeight < nh) {
    FillRect(0, oldHeight, nw - 1, nh - 1, background);
    if (va == 1)
      MoveRegion(0, 0, nw - 1, oldHeight - 1, 0, (nh - oldHeight) / 2, background);
    else if (va == 2)
      MoveRegion(0, 0, nw - 1, oldHeight - 1, 0, nh - oldHeight, background);
  }
}

void TIEBitmap::Resize(int newWidth, int newHeight, int32_t background, int32_t alphaValue,
                       uint8_t horizontalAlign, uint8_t verticalAlign) {
  // Nonpositive targets and unchanged sizes do nothing. Shrinking has to come before
  // SetWidthHeight, because it moves the kept part to the top-left first; growing comes after,
  // once the canvas has space.
  if (IsEmpty() || newWidth <= 0 || newHeight <= 0) return;
  const int oldWidth = Width(), oldHeight = Height();
  if (newWidth == oldWidth && newHeight == oldHeight) return;
  ShrinkCanvas(newWidth, newHeight, background, horizontalAlign, verticalAlign);
  if (alpha_) alpha_->ShrinkCanvas(newWidth, newHeight, alphaValue, horizontalAlign, verticalAlign);
  SetWidthHeight(newWidth, newHeight);
  GrowCanvas(oldWidth, oldHeight, background, horizontalAlign, verticalAlign);
  if (alpha_) {
    alpha_->GrowCanvas(oldWidth, oldHeight, alphaValue, horizontalAlign, verticalAlign);
    alpha_->full_ = false;
  }
}

// ---------------------------------------------------------------------------
// Pixel as RGB

void IERowToRGB(const uint8_t* s, TIEBitmapFormat format, const TRGB* palette, int x0, int count,
                TRGB* out) {
  // Converts count pixels starting at x0; ie8pal needs a non-null palette, while ie16gray and
  // ieRGB48 keep the high byte of each sample (65535 gives 255, 257 gives 1).
  const int64_t bytes = Info(format).bytes;
  const uint8_t* p = s + bytes * x0;
  switch (format) {
    case ie1bit:
      for (int x = 0; x < count; ++x) {
        const uint8_t v = GetBit(s, int64_t(x0) + x) ? 255 : 0;
        out[x] = TRGB{v, v, v};
      }
      break;
    case ie8pal:
      for (int x = 0; x < count; ++x) out[x] = palette[p[x]];
      break;
    case ie8gray:
      for (int x = 0; x < count; ++x) out[x] = TRGB{p[x], p[x], p[x]};
      break;
    case ie16gray:
      for (int x = 0; x < count; ++x) {
        uint16_t v;
        std::memcpy(&v, p + 2 * int64_t(x), 2);
        const auto g = static_cast<uint8_t>(v >> 8);
        out[x] = TRGB{g, g, g};
      }
      break;
    case ieRGB24:
      // A plain byte copy, relying on TRGB being three bytes in the row's own order.
      std::memcpy(out, p, size_t(count) * 3);
      break;
    case ie32f:
      for (int x = 0; x < count; ++x) {
        float v;
        std::memcpy(&v, p + 4 * int64_t(x), 4);
        // Saturated, so that out-of-range or NaN values make no undefined conversion.
        const double t = std::trunc(double(v) * 255.0);
        // Example: 0.5 gives 127.5, truncated to 127; values of 1.0 and above give 255, while
        // negatives and NaN give 0.
        const auto g = static_cast<uint8_t>(t >= 255.0 ? 255 : t > 0.0 ? t : 0);
        out[x] = TRGB{g, g, g};
      }
      break;
    case ieCMYK:
      for (int x = 0; x < count; ++x) {
        TCMYK c;
        std::memcpy(&c, p + 4 * int64_t(x), 4);
        out[x] = CMYKToRGB(c);
      }
      break;
    case ieRGB48:
      for (int x = 0; x < count; ++x) {
        TRGB48 c;
        std::memcpy(&c, p + 6 * int64_t(x), 6);
        out[x] = TRGB{static_cast<uint8_t>(c.b >> 8), static_cast<uint8_t>(c.g >> 8),
                      static_cast<uint8_t>(c.r >> 8)};
      }
      break;
    case ieCIELab:
      for (int x = 0; x < count; ++x) {
        TCIELab c;
        std::memcpy(&c, p + 3 * int64_t(x), 3);
        out[x] = CIELabToRGB(c);
      }
      break;
    default:
      std::fill(out, out + count, TRGB{});
      break;
  }
}

TRGB TIEBitmap::PixelAsRGB(int x, int y) const {
  const uint8_t* row = Scanline(y);  // re-synchronises a wrapped bitmap first
  TRGB out;
  // The palette pointer is null when there is no palette; only ie8pal reads it.
  IERowToRGB(row, format_, palette_.empty() ? nullptr : palette_.data(), x, 1, &out);
  return out;
}

void TIEBitmap::RowAsRGB(int y, TRGB* out) const {
  const uint8_t* row = Scanline(y);  // re-synchronises a wrapped bitmap first
  IERowToRGB(row, format_, palette_.empty() ? nullptr : palette_.data(), 0, width_, out);
}

// ---------------------------------------------------------------------------
// Work bitmap

void TIEWorkBitmap::Allocate(int width, int height, int bitsPerPixel) {
  // A plain zeroed vector with rows padded to 32 bits: 10 pixels at 1 bit take 4 bytes per row;
  // negative sizes become 0.
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  bits_ = bitsPerPixel;
  rowLength_ = static_cast<int>(IERowLength(width_, bits_, 32));
  data_.assign(static_cast<size_t>(int64_t(rowLength_) * height_), 0);
}

}  // namespace pv
