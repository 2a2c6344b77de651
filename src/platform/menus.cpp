/*
 * Keeps menus as heap-allocated trees: a TMenu holds a vector of items, and a pop-up item holds
 * the child menu handle that DestroyMenu frees recursively. InsertMenuA places an item by index or
 * before a command identifier. MenuItems lets the host read the tree back.
 */
#include "platform/menus.h"

#include <algorithm>

namespace pv {

HMENU CreateMenu() {
  return new TMenu;
}
HMENU CreatePopupMenu() {
  return new TMenu;
}

BOOL DestroyMenu(HMENU menu) {
  if (!menu) return 0;
  for (auto& item : menu->items)
    if (item.IsPopup()) DestroyMenu(item.popup);
  delete menu;
  return 1;
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text) {
  if (!menu) return 0;
  TMenuItem item;
  // Only the pop-up and separator bits are kept, so placement flags such as MF_BYPOSITION are not
  // stored on the item.
  item.flags = flags & (MF_POPUP | MF_SEPARATOR);
  if (flags & MF_POPUP) {
    item.popup = reinterpret_cast<HMENU>(id);
    item.id = 0;
  } else {
    item.id = id;
  }
  if (!(flags & MF_SEPARATOR) && text) item.text = text;
  auto& items = menu->items;
  size_t at = items.size();
  if (flags & MF_BYPOSITION) {
    at = std::min<size_t>(position, items.size());
  } else {
    // By command, the item goes before the first non-pop-up item with that identifier. When none
    // matches, at stays at the end.
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].IsPopup() && items[i].id == position) {
        at = i;
        break;
      }
    }
  }
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  return 1;
}

int GetMenuItemCount(HMENU menu) {
  return menu ? static_cast<int>(menu->items.size()) : -1;
}

const std::vector<TMenuItem>& MenuItems(HMENU menu) {
  static const std::vector<TMenuItem> none;
  return menu ? menu->items : none;
}

}  // namespace pv
