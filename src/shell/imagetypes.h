// The files the menu is offered for: the eleven accepted extensions and
// their MIME types. The handler checks the extensions; install writes the
// file-manager entries from the same table.
#pragma once

namespace pv {

struct TAcceptedType {
  const char* extension;  // upper case, with the dot
  const char* mimeType;   // shared-mime-info's name
};

inline constexpr TAcceptedType kAcceptedTypes[] = {
    {".BMP", "image/bmp"},
    {".JPG", "image/jpeg"},
    {".JPEG", "image/jpeg"},
    {".GIF", "image/gif"},
    {".PNG", "image/png"},
    {".PSD", "image/vnd.adobe.photoshop"},
    {".ICO", "image/vnd.microsoft.icon"},
    {".J2K", "image/x-jp2-codestream"},
    // No type of its own: file managers see Photoshop's signature in it.
    {".PDD", "image/vnd.adobe.photoshop"},
    {".TIF", "image/tiff"},
    {".TIFF", "image/tiff"},
};

// At most this many files get the menu.
inline constexpr int kMaxSelection = 69;

}  // namespace pv
