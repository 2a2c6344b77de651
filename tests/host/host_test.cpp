#include "host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/cp1251.h"
#include "platform/menus.h"
#include "test_support.h"
#include "windir_scope.h"

namespace pv::host {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(MenuText, IndentsPopupsAndGivesOffsetsFromTheFirstIdentifier) {
  HMENU root = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  InsertMenuA(sub, 0xFFFFFFFF, MF_BYPOSITION | MF_STRING, 12, Utf8ToCp1251("Сепия").c_str());
  InsertMenuA(root, 0xFFFFFFFF, MF_BYPOSITION | MF_STRING, 5, "BMP");
  InsertMenuA(root, 0xFFFFFFFF, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
  InsertMenuA(root, 0xFFFFFFFF, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(sub),
              Utf8ToCp1251("Эффекты").c_str());
  EXPECT_EQ(MenuText(root, 2), "BMP\t3\n-\nЭффекты\n  Сепия\t10\n");
  DestroyMenu(root);
}

TEST(Templates, QuotingAndFilling) {
  struct Case {
    std::string in, quoted;
  } cases[] = {{"/usr/bin/pixverb-shell", "'/usr/bin/pixverb-shell'"},
               {"/home/o'neil/bin/x", "'/home/o'\\''neil/bin/x'"},
               {"/a b/$(rm)", "'/a b/$(rm)'"}};
  for (const auto& c : cases) EXPECT_EQ(ShellQuote(c.in), c.quoted) << c.in;
  EXPECT_EQ(XmlEscape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
  EXPECT_EQ(FillTemplate("x=@EXEC@ y=@EXEC@;", "E"), "x=E y=E;");
  EXPECT_EQ(FillTemplate("none", "E"), "none");
}

TEST(Thunar, OurActionIsAddedOnceAndRemovedWithoutTouchingOthers) {
  const std::string user =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n"
      "<action><name>Open terminal</name><unique-id>1-1</unique-id></action>\n"
      "</actions>\n";
  const std::string ours = "<action><unique-id>pixverb-lumvera</unique-id></action>\n";
  const std::string once = ThunarWithAction(user, ours);
  EXPECT_NE(once.find("Open terminal"), std::string::npos);
  EXPECT_NE(once.find(ours), std::string::npos);
  // A second install replaces ours instead of adding another.
  const std::string twice = ThunarWithAction(once, ours);
  EXPECT_EQ(twice, once);
  EXPECT_EQ(ThunarWithoutAction(twice), user);
  // No file yet, or not an action list: a new list holding ours.
  const std::string fresh = ThunarWithAction("", ours);
  EXPECT_EQ(fresh.rfind("<?xml", 0), 0u);
  EXPECT_NE(fresh.find(ours), std::string::npos);
}

#ifdef PIXVERB_TEST_LIBRARY
// Against the built extension library and its factory files.
class Installed : public ::testing::Test {
 protected:
  pvtest::WindirScope windir;
  pvtest::TempDir home;
  InstallPaths paths{home.File("dolphin/pixverb.desktop"), home.File("nautilus/Lumvera"),
                     home.File("Thunar/uca.xml")};
};

TEST_F(Installed, InstallWritesEntriesAndSeedsSettingsUninstallRemovesThem) {
  const std::string user =
      "<?xml version=\"1.0\"?>\n<actions>\n<action>mine</action>\n</actions>\n";
  Write(paths.thunar, user);
  ASSERT_EQ(
      Install("/opt/it's here/pixverb-shell", PIXVERB_TEST_LIBRARY, PIXVERB_TEST_DATA_DIR, paths),
      0);
  EXPECT_EQ(fs::file_size(windir.File("GeneralUs.cfg")), 292u);
  EXPECT_EQ(Read(windir.File("Formats.lvs")), Read(PIXVERB_TEST_DATA_DIR "Default.lvs"));
  EXPECT_NE(Read(paths.dolphin).find("Exec='/opt/it'\\''s here/pixverb-shell' popup %F"),
            std::string::npos);
  EXPECT_NE(Read(paths.nautilus).find("exec '/opt/it'\\''s here/pixverb-shell' popup \"$@\""),
            std::string::npos);
  EXPECT_NE(Read(paths.thunar).find("<action>mine</action>"), std::string::npos);
  EXPECT_NE(Read(paths.thunar).find("pixverb-lumvera"), std::string::npos);

  // The menu through the registry, as a file manager's call would get it.
  {
    Selection sel;
    HRESULT error = S_OK;
    ASSERT_TRUE(sel.Initialize({"/photos/sky.bmp"}, error));
    const std::string text = MenuText(sel.BuildMenu(), kIdCmdFirst);
    EXPECT_NE(text.find("Настроить Lumvera\t27\n"), std::string::npos) << text;
    Selection refused;
    EXPECT_FALSE(refused.Initialize({"/photos/notes.txt"}, error));
    EXPECT_EQ(error, E_FAIL);
  }

  ASSERT_EQ(Uninstall(PIXVERB_TEST_LIBRARY, paths), 0);
  EXPECT_FALSE(fs::exists(paths.dolphin));
  EXPECT_FALSE(fs::exists(paths.nautilus));
  EXPECT_EQ(Read(paths.thunar), user);
  EXPECT_TRUE(fs::exists(windir.File("GeneralUs.cfg")));  // settings are kept
}
#endif

}  // namespace
}  // namespace pv::host
