#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

#include <fstream>

#include "platform/com.h"
#include "platform/menus.h"
#include "platform/registry.h"
#include "platform/shellapi.h"
#include "test_support.h"
#include "windir_scope.h"

namespace pv {
namespace {

using pvtest::WindirScope;

TEST(Guid, FormatsAndParsesTheBracedForm) {
  const GUID g = {0xB9881F72, 0xC339, 0x70D7, {0x93, 0x35, 0x00, 0x17, 0x49, 0x3E, 0x00, 0xF1}};
  // Fields print as uppercase hex, and Data4 splits into a group of 2 bytes and a group of 6.
  EXPECT_EQ(GuidToString(g), "{B9881F72-C339-70D7-9335-0017493E00F1}");
  GUID back;
  // Parsing accepts lowercase digits.
  ASSERT_TRUE(StringToGuid("{b9881f72-c339-70d7-9335-0017493e00f1}", back));
  EXPECT_EQ(back, g);
  // Rejected: empty text, a missing brace at either end, a wrong separator, and a non-hex digit.
  for (const char* bad :
       {"", "{B9881F72-C339-70D7-9335-0017493E00F1", "B9881F72-C339-70D7-9335-0017493E00F1}",
        "{B9881F72XC339-70D7-9335-0017493E00F1}", "{G9881F72-C339-70D7-9335-0017493E00F1}"})
    EXPECT_FALSE(StringToGuid(bad, back)) << bad;
}

TEST(DropList, CountsLengthsAndCopiesWithinTheBuffer) {
  HDROP drop = CreateDropList({"/a/one.jpg", "/b/two.png"});
  // Index 0xFFFFFFFF asks for the file count, and a null buffer asks for the name's length without
  // its terminator: "/b/two.png" is 10.
  EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0), 2u);
  EXPECT_EQ(DragQueryFileA(drop, 1, nullptr, 0), 10u);
  char buf[6];
  // At most size - 1 = 5 characters are copied, then a zero; the return is the count copied.
  EXPECT_EQ(DragQueryFileA(drop, 0, buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "/a/on");
  // An index past the last file gives 0.
  EXPECT_EQ(DragQueryFileA(drop, 2, buf, sizeof buf), 0u);
  STGMEDIUM m{TYMED_HGLOBAL, drop, nullptr};
  // Releasing the medium frees the list and nulls the handle.
  ReleaseStgMedium(&m);
  EXPECT_EQ(m.hGlobal, nullptr);
}

TEST(DropList, DataObjectOffersOnlyTheDropList) {
  IDataObject* data = CreateDropListDataObject({"/x.bmp"});
  FORMATETC wrong{1, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM m;
  // Format 1 is not CF_HDROP, so the request is refused.
  EXPECT_EQ(data->GetData(&wrong, &m), DV_E_FORMATETC);
  FORMATETC right{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  ASSERT_EQ(data->GetData(&right, &m), S_OK);
  EXPECT_EQ(DragQueryFileA(m.hGlobal, 0xFFFFFFFFu, nullptr, 0), 1u);
  ReleaseStgMedium(&m);
  // Dropping the last reference lowers the server's live-object count by one.
  const int before = ComServer::Objects();
  data->Release();
  EXPECT_EQ(ComServer::Objects(), before - 1);
}

TEST(Menus, InsertByPositionAndReadBack) {
  HMENU root = CreatePopupMenu();
  HMENU sub = CreateMenu();
  // Trace of the root menu: "last" goes in at 0, then "sub" at 0 gives [sub, last], position 99
  // appends the separator, and MF_BYCOMMAND 1 inserts before the item with id 1, giving [sub,
  // before last, last, separator].
  InsertMenuA(sub, 0, MF_BYPOSITION | MF_STRING, 7, "seven");
  InsertMenuA(root, 0, MF_BYPOSITION | MF_STRING, 1, "last");
  InsertMenuA(root, 0, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "sub");
  InsertMenuA(root, 99, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
  InsertMenuA(root, 1, MF_BYCOMMAND | MF_STRING, 2, "before last");
  ASSERT_EQ(GetMenuItemCount(root), 4);
  const auto& items = MenuItems(root);
  EXPECT_TRUE(items[0].IsPopup());
  EXPECT_EQ(MenuItems(items[0].popup)[0].text, "seven");
  EXPECT_EQ(items[1].text, "before last");
  EXPECT_EQ(items[2].id, 1u);
  EXPECT_TRUE(items[3].IsSeparator());
  DestroyMenu(root);
}

TEST(Registry, KeysValuesAndDeletionRules) {
  WindirScope windir;
  ASSERT_TRUE(RegSetString(HKEY_CLASSES_ROOT, "A\\B\\C", "", "default \"quoted\" \\ back"));
  // Key and value names match in any case, so this writes to the same key as above.
  ASSERT_TRUE(RegSetString(HKEY_CLASSES_ROOT, "a\\b\\c", "Name", "v"));  // same key, any case
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, "A\\B"));                  // parents made too
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "A\\B"));
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, "A\\B\\C", ""), "default \"quoted\" \\ back");
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, "A\\B\\C", "name"), "v");
  EXPECT_FALSE(RegGetString(HKEY_CLASSES_ROOT, "A\\B\\C", "missing").has_value());
  EXPECT_EQ(RegSubKeys(HKEY_CLASSES_ROOT, "A"), std::vector<std::string>{"B"});
  // RegDeleteKey refuses a key that still has subkeys; RegDeleteTree removes the whole branch.
  EXPECT_FALSE(RegDeleteKey(HKEY_CLASSES_ROOT, "A\\B"));  // still has C
  EXPECT_TRUE(RegDeleteKey(HKEY_CLASSES_ROOT, "A\\B\\C"));
  EXPECT_TRUE(RegDeleteTree(HKEY_CLASSES_ROOT, "A"));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, "A"));
  // The file is plain text that a person can read.
  RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "k", "v");
  std::ifstream in(windir.path() + "/registry.reg");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  // The file starts with the REGEDIT4 header line.
  EXPECT_EQ(all.rfind("REGEDIT4\n", 0), 0u);
  EXPECT_NE(all.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"k\"=\"v\"\n"), std::string::npos);
}

TEST(WindowsDirectory, WindirThenXdgThenHome) {
  const char* w = std::getenv("WINDIR");
  const std::string saved = w ? w : "";
  const char* h = std::getenv("HOME");
  const std::string savedHome = h ? h : "";
  setenv("WINDIR", "/some/where/", 1);
  // The trailing slash is dropped.
  EXPECT_EQ(WindowsDirectory(), "/some/where");
  char small[5];
  // A buffer that is too small gets back the size needed, 11 characters + 1; a big enough one gets
  // the length copied, 11.
  EXPECT_EQ(GetWindowsDirectoryA(small, sizeof small), 12u);  // size needed with the zero
  char big[64];
  EXPECT_EQ(GetWindowsDirectoryA(big, sizeof big), 11u);
  EXPECT_STREQ(big, "/some/where");
  setenv("WINDIR", "", 1);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  // An empty WINDIR falls through to XDG_CONFIG_HOME, and without that to HOME/.config, each with
  // "lumvera" appended.
  EXPECT_EQ(WindowsDirectory(), "/cfg/lumvera");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(WindowsDirectory(), "/home/u/.config/lumvera");
  if (w)
    setenv("WINDIR", saved.c_str(), 1);
  else
    unsetenv("WINDIR");
  if (h) setenv("HOME", savedHome.c_str(), 1);
}

TEST(ShellExecute, RunsTheInstalledProgramWithoutAShell) {
  pvtest::TempDir bin;
  const std::string marker = bin.File("ran");
  // A program named like the settings program that records its arguments.
  {
    std::ofstream f(bin.File("Lumvera"));
    f << "#!/bin/sh\necho \"$PWD|$#|$1\" > " << marker << "\n";
  }
  chmod(bin.File("Lumvera").c_str(), 0755);
  // Programs are looked up in the temporary folder that holds the recording script.
  SetProgramSearchDirectory(bin.path());
  pvtest::TempDir work;
  // A directory part in the name must not pick another program.
  EXPECT_GT(ShellExecuteA(nullptr, "open", "../../evil/Lumvera.exe", "a;b $(x)",
                          work.path().c_str(), SW_SHOW),
            32);
  // The program runs on its own, so the test polls for the marker for up to 200 × 10 ms = 2 s.
  for (int i = 0; i < 200 && !std::ifstream(marker); ++i) usleep(10000);
  std::ifstream in(marker);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, work.path() + "|2|a;b");
  SetProgramSearchDirectory("");
  // A return of 32 or below means failure; here the verb is "print" and no search directory is
  // set.
  EXPECT_LE(ShellExecuteA(nullptr, "print", "x.txt", nullptr, nullptr, SW_SHOW), 32);
}

}  // namespace
}  // namespace pv
