// Menus: an HMENU is a handle to an in-memory menu tree that the host can
// read back and show as a real pop-up menu.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace pv {

struct TMenu;
using HMENU = TMenu*;

struct TMenuItem {
  UINT flags = 0;    // MF_STRING, MF_POPUP or MF_SEPARATOR
  UINT_PTR id = 0;   // command identifier (separators carry one too)
  std::string text;  // code page 1251 bytes
  HMENU popup = nullptr;
  bool IsSeparator() const { return flags & MF_SEPARATOR; }
  bool IsPopup() const { return flags & MF_POPUP; }
};

struct TMenu {
  std::vector<TMenuItem> items;
};

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and its pop-up menus.
BOOL DestroyMenu(HMENU menu);
// MF_BYPOSITION inserts before position (at the end when past it or
// 0xFFFFFFFF); MF_BYCOMMAND before the item with that identifier. For
// MF_POPUP, id is the pop-up HMENU.
BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text);
int GetMenuItemCount(HMENU menu);
const std::vector<TMenuItem>& MenuItems(HMENU menu);

}  // namespace pv
