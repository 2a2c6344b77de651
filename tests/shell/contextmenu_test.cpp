/*
 * Checks the shell context-menu extension from the outside: Initialize filling the shared
 * selection from a drop list, QueryContextMenu building the submenu tree, GetCommandString, the
 * class factory with its unload counting, and registering and unregistering the server. The
 * selection is process-wide state reached through SelectionList(), so one object's Initialize is
 * seen by the next object and by later tests, and each test refills or marks it before checking.
 * Menus are compared as text made by walking the host menu recursively, with each item shown as
 * its id's offset from idCmdFirst.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp1251.h"
#include "platform/registry.h"
#include "shell/ContextM.h"
#include "shell/server.h"
#include "windir_scope.h"

namespace pv {
namespace {

// Runs Initialize on a fresh object with a drop list of the given paths.
HRESULT InitializeWith(const std::vector<std::string>& paths, TContextMenu** keep = nullptr) {
  // The object is reference counted: when keep is null the only reference is released here,
  // otherwise the caller receives it and must Release it.
  auto* menu = new TContextMenu;
  IDataObject* data = CreateDropListDataObject(paths);
  const HRESULT hr = menu->Initialize(nullptr, data, nullptr);
  // The data object is released right after Initialize, and the tests read the paths afterwards,
  // so Initialize has already copied what it needs into the shared selection.
  data->Release();
  if (keep)
    *keep = menu;
  else
    menu->Release();
  return hr;
}

// Builds n distinct paths; for n = 3 they are /photos/img0.jpg, /photos/img1.jpg and
// /photos/img2.jpg.
std::vector<std::string> Many(int n, const std::string& ext = ".jpg") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("/photos/img" + std::to_string(i) + ext);
  return out;
}

TEST(Selection, HowManyFilesGetAMenu) {
  struct Case {
    int files;
    HRESULT result;
    int count;
  };
  // The table pins the limit: up to 69 files are accepted, 70 is refused, and zero files still
  // succeed with an empty selection. The count is stored even when the drop is refused.
  for (const Case c :
       {Case{0, S_OK, 0}, Case{1, S_OK, 1}, Case{69, S_OK, 69}, Case{70, E_FAIL, 70}}) {
    // Marking every slot first shows which slots this round really wrote, not an earlier one.
    SelectionList().paths.fill("stale");
    EXPECT_EQ(InitializeWith(Many(c.files)), c.result) << c.files;
    EXPECT_EQ(SelectionList().count, c.count);
    // At 70 files the count is recorded but no path is stored, so slot 0 still holds the marker.
    if (c.files == 70) {
      EXPECT_EQ(SelectionList().paths[0], "stale");  // no path stored
    } else if (c.files > 0) {
      EXPECT_EQ(SelectionList().paths[c.files - 1],
                "/photos/img" + std::to_string(c.files - 1) + ".jpg");
    }
  }
}

TEST(Selection, AcceptedAndRefusedNames) {
  struct Case {
    const char* path;
    bool accepted;
  };
  // Matching ignores case (Jpg, TIFF), looks only at the text after the last dot of the final name
  // (a.b.gif accepted, /a.jpg/README refused), and needs an exact listed extension: a trailing
  // space, an empty extension and near relatives such as jpe, jfif, pcx and j2c are refused.
  const Case cases[] = {
      {"/a/holiday.Jpg", true}, {"/a/SCAN.TIFF", true},  {"/a/a.b.gif", true},
      {"/a/x.jpeg", true},      {"/a/x.bmp", true},      {"/a/x.png", true},
      {"/a/x.psd", true},       {"/a/x.pdd", true},      {"/a/x.ico", true},
      {"/a/x.j2k", true},       {"/a/x.tif", true},      {"/a/notes.txt", false},
      {"/a/README", false},     {"/a/folder.d/", false}, {"/a.jpg/README", false},
      {"/a/x.jpe", false},      {"/a/x.jfif", false},    {"/a/x.pcx", false},
      {"/a/x.j2c", false},      {"/a/x.JPG ", false},    {"/a/x.", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAcceptedExtension(c.path), c.accepted) << c.path;
    EXPECT_EQ(InitializeWith({c.path}), c.accepted ? S_OK : E_FAIL) << c.path;
    // Even a refused single file leaves the count at 1, so the count follows the size of the drop,
    // not the number of accepted names.
    EXPECT_EQ(SelectionList().count, 1);
  }
}

TEST(Selection, OneRefusedFileRefusesAllAndStopsThere) {
  std::vector<std::string> files = Many(5);
  files[2] = "/photos/notes.txt";
  // Empty slots make it visible which paths after the refused one were never copied.
  SelectionList().paths.fill("");
  EXPECT_EQ(InitializeWith(files), E_FAIL);
  // Paths are copied in order and copying stops at the first refused name: slots 0 to 2 hold the
  // drop's paths, the refused one included, later slots keep their old value, while the count
  // already says 5.
  EXPECT_EQ(SelectionList().count, 5);
  EXPECT_EQ(SelectionList().paths[1], files[1]);
  EXPECT_EQ(SelectionList().paths[2], files[2]);
  EXPECT_EQ(SelectionList().paths[3], "");  // never fetched
}

TEST(Selection, LongPathsAreRefusedNotCut) {
  // The folder part is 1 + 250 + 1 = 252 characters, so a.jpg (5), abcd.jpg (8) and abcde.jpg (9)
  // give 257, 260 and 261; 260 is accepted and one more is refused.
  const std::string dir = "/" + std::string(250, 'd') + "/";
  EXPECT_EQ(InitializeWith({dir + "a.jpg"}), S_OK);        // 257 characters
  EXPECT_EQ(InitializeWith({dir + "abcd.jpg"}), S_OK);     // exactly 260
  EXPECT_EQ(InitializeWith({dir + "abcde.jpg"}), E_FAIL);  // 261
  // Characters, not bytes: 200 Cyrillic letters are 400 bytes but fit.
  std::string cyr = "/";
  for (int i = 0; i < 200; ++i) cyr += "ф";
  // The path is 1 + 200 + 6 = 207 characters, under the limit, and it is stored exactly as given.
  EXPECT_EQ(InitializeWith({cyr + "/a.jpg"}), S_OK);
  EXPECT_EQ(SelectionList().paths[0], cyr + "/a.jpg");
}

// A data object that cannot give a drop list and answers with a given code.
class RefusingDataObject final : public IDataObject {
 public:
  explicit RefusingDataObject(HRESULT answer) : answer_(answer) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Reference counting does nothing and always answers 1, so the object can live on the stack and
  // any AddRef or Release by the code under test leaves it alive.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetData(FORMATETC* format, STGMEDIUM*) override {
    // Remembers the clipboard format asked for, so the test can check that a drop list was
    // requested.
    asked = format->cfFormat;
    return answer_;
  }
  uint16_t asked = 0;

 private:
  HRESULT answer_;
};

TEST(Selection, NullAndUnhelpfulDataObjects) {
  TContextMenu* menu = new TContextMenu;
  // A null data object is refused with E_INVALIDARG.
  EXPECT_EQ(menu->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
  // The data object's own failure comes back unchanged, whatever it is.
  for (HRESULT answer : {DV_E_FORMATETC, E_OUTOFMEMORY, static_cast<HRESULT>(0x80041234u)}) {
    // Each round first stores a known one-file selection through a separate object, so the failed
    // call below can be seen to leave the shared selection alone.
    InitializeWith({"/photos/kept.jpg"});
    RefusingDataObject data(answer);
    EXPECT_EQ(menu->Initialize(nullptr, &data, nullptr), answer);
    EXPECT_EQ(data.asked, CF_HDROP);
    EXPECT_EQ(SelectionList().count, 1);  // the earlier selection is not touched
    EXPECT_EQ(SelectionList().paths[0], "/photos/kept.jpg");
  }
  menu->Release();
}

TEST(Selection, LastRightClickWinsButACopyStays) {
  InitializeWith({"/first/a.jpg"});
  // SelectionList() hands out the shared selection; assigning it to a TSelectionList value takes a
  // snapshot that later Initialize calls do not change.
  const TSelectionList copy = SelectionList();
  InitializeWith({"/second/b.png", "/second/c.png"});
  EXPECT_EQ(SelectionList().paths[0], "/second/b.png");
  EXPECT_EQ(copy.paths[0], "/first/a.jpg");
  EXPECT_EQ(copy.count, 1);
}

// The whole tree as text: one line per item, two spaces per level, command
// items followed by their offset.
void Dump(HMENU menu, int depth, UINT first, std::string& out) {
  for (const TMenuItem& item : MenuItems(menu)) {
    out += std::string(static_cast<size_t>(depth) * 2, ' ');
    if (item.IsSeparator()) {
      // Separators print their offset too; the inserted ones carry idCmdFirst itself, which shows
      // as "- 0" in the expected tree.
      out += "- " + std::to_string(item.id - first) + "\n";
    } else if (item.IsPopup()) {
      // Item text is stored in CP1251, so it is converted to UTF-8 before being compared with the
      // UTF-8 literals.
      out += Cp1251ToUtf8(item.text) + "\n";
      Dump(item.popup, depth + 1, first, out);
    } else {
      out += Cp1251ToUtf8(item.text) + " " + std::to_string(item.id - first) + "\n";
    }
  }
}

TEST(Menu, FullTreeWithOffsets) {
  TContextMenu* menu = new TContextMenu;
  HMENU host = CreatePopupMenu();
  InsertMenuA(host, 0, MF_BYPOSITION | MF_STRING, 1000, "Open");
  InsertMenuA(host, 1, MF_BYPOSITION | MF_STRING, 1001, "Delete");
  // The entries go in at position 1, between the host's two items, with ids from 100 to 200. The
  // call returns 29 although the highest offset in the tree is 27; offsets 12, 24 to 26 and 28
  // belong to no item.
  EXPECT_EQ(menu->QueryContextMenu(host, 1, 100, 200, CMF_NORMAL), 29);
  std::string text;
  Dump(host, 0, 100, text);
  // Host items keep their own ids, so Open and Delete show 1000 - 100 = 900 and 1001 - 100 = 901.
  const std::string expected =
      "Open 900\n"
      "Обработать\n"
      "  Автоматическое улучшение 14\n"
      "  Яркость и контрастность 9\n"
      "  Повышение резкости 16\n"
      "  Цветовой баланс 10\n"
      "  - 0\n"
      "  Обрезать изображение 13\n"
      "  Создать миниатюры 18\n"
      "  Добавить границы 15\n"
      "  Изменить размер 11\n"
      "  Добавить тень 17\n"
      "  - 0\n"
      "  Эффекты\n"
      "    Оттенки серого 19\n"
      "    Негатив 20\n"
      "    Сепия 21\n"
      "    - 0\n"
      "    Размытие 22\n"
      "    Колоризация 23\n"
      "Конвертировать\n"
      "  BMP 1\n"
      "  JPEG 2\n"
      "  JPEG 2000 3\n"
      "  - 0\n"
      "  PNG 4\n"
      "  GIF 5\n"
      "  TIFF 6\n"
      "  PCX 7\n"
      "  - 0\n"
      "  Выбрать путь и формат 8\n"
      "Настроить Lumvera 27\n"
      "- 0\n"
      "Delete 901\n";
  EXPECT_EQ(text, expected);
  DestroyMenu(host);
  menu->Release();
}

TEST(Menu, FlagsDecideWhetherEntriesAreAdded) {
  struct Case {
    UINT flags;
    bool added;
  };
  // Entries are added for CMF_NORMAL, for every value here with the explore bit (4, 5, 0x14) and
  // for 0x10 alone, but not for 1, 2 or 8 on their own; so 5 is accepted while 1 is refused.
  for (const Case c :
       {Case{CMF_NORMAL, true}, Case{CMF_EXPLORE, true}, Case{5, true}, Case{0x14, true},
        Case{0x10, true}, Case{1, false}, Case{2, false}, Case{8, false}}) {
    TContextMenu* menu = new TContextMenu;
    HMENU host = CreatePopupMenu();
    const HRESULT hr = menu->QueryContextMenu(host, 0, 1, 100, c.flags);
    EXPECT_EQ(hr, c.added ? 29 : 0) << c.flags;
    // When entries are added the empty host gains four top-level items: the two submenus, the
    // settings command and a separator, as in the full tree.
    EXPECT_EQ(GetMenuItemCount(host), c.added ? 4 : 0) << c.flags;
    DestroyMenu(host);
    menu->Release();
  }
}

TEST(Menu, CommandStrings) {
  TContextMenu* menu = new TContextMenu;
  char buf[64];
  ASSERT_EQ(menu->GetCommandString(5, GCS_VERBA, nullptr, buf, sizeof buf), S_OK);
  // The verb text comes back in CP1251 and is converted for the comparison.
  EXPECT_EQ(Cp1251ToUtf8(buf), "Текст пункта меню");
  char small[5] = {1, 1, 1, 1, 1};
  // The buffer is preset to ones so every byte left unwritten would show; with five bytes the text
  // is cut to four bytes plus a terminating zero that stays inside the given size.
  menu->GetCommandString(0, GCS_VERBA, nullptr, small, 5);
  EXPECT_EQ(std::string(small, 5), std::string("\xD2\xE5\xEA\xF1\0", 5));  // four bytes and a zero
  ASSERT_EQ(menu->GetCommandString(0, GCS_HELPTEXTA, nullptr, buf, sizeof buf), S_OK);
  EXPECT_STREQ(buf, "Lumvera");
  buf[0] = 'x';
  // Of the two offsets asked here, help text comes only for 0; offset 3 and the GCS_VALIDATEA
  // request copy nothing, and their return codes are not checked.
  menu->GetCommandString(3, GCS_HELPTEXTA, nullptr, buf, sizeof buf);
  EXPECT_EQ(buf[0], 'x');  // nothing copied
  menu->GetCommandString(0, GCS_VALIDATEA, nullptr, buf, sizeof buf);
  EXPECT_EQ(buf[0], 'x');
  menu->Release();
}

TEST(Server, ClassObjectAndUnloading) {
  // out starts non-null so the test can see that a refused request writes null into it.
  void* out = reinterpret_cast<void*>(1);
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(DllGetClassObject(other, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(
      DllGetClassObject(CLSID_LumveraShell, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
      S_OK);
  // Only the class factory is handed out directly; asking the server for the menu interface is
  // refused.
  EXPECT_EQ(DllGetClassObject(CLSID_LumveraShell, IID_IContextMenu, &out), E_NOINTERFACE);
  // A live factory alone does not hold the server; only created objects and locks do.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  IContextMenu* menu = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, reinterpret_cast<void**>(&menu)),
            S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // an object lives
  IShellExtInit* init = nullptr;
  // The object stays counted as alive until both the menu pointer and the init pointer are
  // released.
  ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
  menu->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  init->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  // LockServer keeps the server in use regardless of object lifetimes, until it is unlocked.
  factory->LockServer(1);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  factory->LockServer(0);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  factory->Release();
}

TEST(Server, RegisterTwiceThenUnregisterBesideAnotherHandler) {
  pvtest::WindirScope windir;
  const std::string clsid = "{B9881F72-C339-70D7-9335-0017493E00F1}";
  ASSERT_EQ(RegisterServer("/opt/lib/libpixverb.so"), S_OK);
  // Registering twice must leave exactly one handler entry, as the subkey count below shows.
  ASSERT_EQ(RegisterServer("/opt/lib/libpixverb.so"), S_OK);
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, "CLSID\\" + clsid, ""), "Lumvera Shell");
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32", ""),
            "/opt/lib/libpixverb.so");
  EXPECT_EQ(
      RegGetString(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel"),
      "Apartment");
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, "*\\shellex\\ContextMenuHandlers\\Lumvera Shell", ""),
            clsid);
  const std::string approved =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, approved, clsid), "Lumvera Shell");
  EXPECT_EQ(RegSubKeys(HKEY_CLASSES_ROOT, "*\\shellex\\ContextMenuHandlers").size(), 1u);

  // A second handler under the same parent checks that unregistering removes only this server's
  // own keys.
  RegSetString(HKEY_CLASSES_ROOT, "*\\shellex\\ContextMenuHandlers\\Other", "",
               "{00000000-0000-0000-0000-000000000001}");
  ASSERT_EQ(UnregisterServer(), S_OK);
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, "*\\shellex\\ContextMenuHandlers\\Other"));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, "*\\shellex\\ContextMenuHandlers\\Lumvera Shell"));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + clsid));
  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, approved, clsid), "Lumvera Shell");  // stays

  // With the other handler gone, the next unregister leaves the handler list empty, and then the
  // empty parent keys are removed as well.
  RegDeleteKey(HKEY_CLASSES_ROOT, "*\\shellex\\ContextMenuHandlers\\Other");
  ASSERT_EQ(RegisterServer("/opt/lib/libpixverb.so"), S_OK);
  ASSERT_EQ(UnregisterServer(), S_OK);
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, "*\\shellex"));  // empty parents go
}

}  // namespace
}  // namespace pv
