/*
 * Tests the host side that connects the extension's menu to desktop file managers. It covers
 * rendering a menu as indented text, the quoting and template helpers, edits to the Thunar action
 * list, and the per-file-manager entries generated from a MenuNode tree. When a built library is
 * available, it also runs the whole install and uninstall cycle. String helpers are checked
 * against literal expected output, and generated files by searching for key lines. The Installed
 * fixture points every target path into a temporary home and takes the settings files from a
 * WindirScope directory, so Install and Uninstall only touch those.
 */
#include "host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/cp1251.h"
#include "platform/menus.h"
#include "test_support.h"
#include "windir_scope.h"

namespace pv::host {
namespace {

namespace fs = std::filesystem;

// Marked maybe_unused because only the tests under PIXVERB_TEST_LIBRARY call it; an unopenable
// file reads as an empty string.
[[maybe_unused]] std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates any missing parent directories before writing, so tests can place files at nested paths
// such as a submenu folder.
void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Builds a menu with a submenu through the Win32-style calls. Each command prints its text, a tab,
// and its id minus the first identifier (5 - 2 = 3, 12 - 2 = 10). Separators print "-", and a
// popup's items are indented two spaces under its title. Texts go in as 1251 and are expected back
// as UTF-8.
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
  EXPECT_EQ(FillTemplate("a@b.c @K@ @EXEC@@K@", {{"K", "1"}, {"EXEC", "e"}}), "a@b.c 1 e1");
}

// How a .desktop file's Exec line quotes: double quotes around
// an argument with a reserved character, '"', '`', '$' and '\' escaped
// inside them, '%' doubled, then the string escapes (so a backslash of the
// quoting doubles again).
TEST(Templates, DesktopExecArguments) {
  // Worked example for "/a/$x": '$' is reserved, so the argument gets double quotes and '$'
  // becomes \$. The string escape then doubles that backslash, giving \\$ in the file text. A path
  // with no reserved character stays unquoted, though a '%' in it is still doubled.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/usr/bin/pixverb-shell", "/usr/bin/pixverb-shell"},
      {"/opt/it's here/x", "\"/opt/it's here/x\""},
      {"/opt/100%/x", "/opt/100%%/x"},
      {"/opt/a b%/x", "\"/opt/a b%%/x\""},
      {"/a/$x", "\"/a/\\\\$x\""},
      {"/a/`q`", "\"/a/\\\\`q\\\\`\""},
      {"/a/\"q", "\"/a/\\\\\"q\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/a/(1)", "\"/a/(1)\""},
      {"/Фото/x", "/Фото/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopExecArg(c.in), c.out) << c.in;
  // DesktopString on its own turns a backslash into two and a newline into the two characters \n.
  EXPECT_EQ(DesktopString("a\\b\nc"), "a\\\\b\\nc");
}

TEST(Templates, TypesFromTheAcceptedTable) {
  // The accepted types in table order, each followed by ';'.
  EXPECT_EQ(MimeTypeList(),
            "image/bmp;image/jpeg;image/gif;image/png;image/vnd.adobe.photoshop;"
            "image/vnd.microsoft.icon;image/x-jp2-codestream;image/tiff;");
  // Every letter case of every extension, and nothing else: the count is
  // the sum of 2^letters (a digit has one case).
  const std::string p = ThunarPatterns();
  // Splits on ';' and keeps empty pieces, including one after a trailing separator, so any extra
  // separator would change the count.
  std::vector<std::string> patterns;
  for (size_t from = 0, at; from <= p.size(); from = at + 1) {
    at = p.find(';', from);
    if (at == std::string::npos) at = p.size();
    patterns.push_back(p.substr(from, at - from));
  }
  // One term per extension: three letters give 8 cases, four letters 16, and two letters with a
  // digit 4.
  EXPECT_EQ(patterns.size(), 8u + 8 + 16 + 8 + 8 + 8 + 8 + 4 + 8 + 8 + 16);
  for (const char* name : {"*.jpg", "*.Jpg", "*.JPEG", "*.tIfF", "*.j2K", "*.PDD", "*.bmp"})
    EXPECT_NE(std::find(patterns.begin(), patterns.end(), name), patterns.end()) << name;
  // Near misses must be absent: extensions outside the table, a bare wildcard, and a pattern for
  // another file type.
  for (const char* name : {"*.jpe", "*.pcx", "*.j2c", "*", "*.txt"})
    EXPECT_EQ(std::find(patterns.begin(), patterns.end(), name), patterns.end()) << name;
}

TEST(Refusal, SaysWhy) {
  EXPECT_EQ(RefusalText({"/a/notes.txt"}),
            "Lumvera работает только с изображениями BMP, JPEG, GIF, PNG, PSD, ICO, JPEG 2000 и "
            "TIFF.");
  // A non-image selection gets the formats message whatever its size up to 69 files. At 70 the
  // count-limit message is given instead, even when every file is an image.
  EXPECT_EQ(RefusalText(std::vector<std::string>(69, "/a/notes.txt")), RefusalText({"/a/x"}));
  EXPECT_EQ(RefusalText(std::vector<std::string>(70, "/a/b.jpg")),
            "Lumvera обрабатывает не более 69 файлов за раз.");
}

// A uca.xml as Thunar writes it after the user edited an action: our
// markers gone, tabs, our action between two of the user's.
const std::string kThunarRewritten =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"
    "\t<icon>utilities-terminal</icon>\n\t<name>Open Terminal Here</name>\n"
    "\t<unique-id>1700000000000-1</unique-id>\n\t<command>exo-open %f</command>\n"
    "</action>\n<action>\n\t<icon>image-x-generic</icon>\n\t<name>Lumvera (edited)</name>\n"
    "\t<unique-id>pixverb-lumvera</unique-id>\n\t<command>old popup %F</command>\n"
    "</action>\n<action>\n\t<name>Mine &amp; only</name>\n"
    "\t<unique-id>1700000000000-2</unique-id>\n</action>\n</actions>\n";

// ThunarWithAction inserts our action as its own line just before </actions>. Calling it again on
// the result replaces the action rather than adding a second one, and ThunarWithoutAction restores
// the user's text exactly.
TEST(Thunar, OurActionIsAddedOnceAndRemovedWithoutTouchingOthers) {
  const std::string user =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n"
      "<action><name>Open terminal</name><unique-id>1-1</unique-id></action>\n"
      "</actions>\n";
  const std::string ours = "<action><unique-id>pixverb-lumvera</unique-id></action>\n";
  const std::string once = ThunarWithAction(user, ours);
  EXPECT_EQ(once,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n"
            "<action><name>Open terminal</name><unique-id>1-1</unique-id></action>\n"
            "<action><unique-id>pixverb-lumvera</unique-id></action>\n</actions>\n");
  // A second install replaces ours instead of adding another.
  const std::string twice = ThunarWithAction(once, ours);
  EXPECT_EQ(twice, once);
  EXPECT_EQ(ThunarWithoutAction(twice), user);
  // No file yet, or not an action list: a new list holding ours.
  const std::string fresh = ThunarWithAction("", ours);
  EXPECT_EQ(fresh,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n"
            "<action><unique-id>pixverb-lumvera</unique-id></action>\n</actions>\n");
}

// Our action is found by its unique-id alone, not by markers or layout. It is replaced where it
// stands and the surrounding actions keep their exact bytes. The before and after pieces are cut
// at the start of our action and at the start of the next one.
TEST(Thunar, FoundByItsIdAfterThunarRewroteTheFile) {
  const std::string ours =
      "<action><unique-id>pixverb-lumvera</unique-id><command>new</command></action>";
  const std::string before =
      kThunarRewritten.substr(0, kThunarRewritten.find("<action>\n\t<icon>image"));
  const std::string after =
      kThunarRewritten.substr(kThunarRewritten.find("<action>\n\t<name>Mine"));
  // Replaced in its place; the others byte for byte.
  const std::string installed = ThunarWithAction(kThunarRewritten, ours);
  EXPECT_EQ(installed, before + ours + "\n" + after);
  // Installing into a list that already has the current action is a no-op.
  EXPECT_EQ(ThunarWithAction(installed, ours), installed);
  // Removed with its line; the others byte for byte.
  EXPECT_EQ(ThunarWithoutAction(kThunarRewritten), before + after);
  EXPECT_EQ(ThunarWithoutAction(installed), before + after);
  // Duplicates an earlier install left: the first is replaced, the rest go.
  const std::string two = before + ours + "\n" + ours + "\n" + after;
  EXPECT_EQ(ThunarWithAction(two, ours), installed);
  EXPECT_EQ(ThunarWithoutAction(two), before + after);
  // An action of ours only named in a comment or another id stays.
  const std::string lookalike =
      "<actions>\n<!-- <action><unique-id>pixverb-lumvera</unique-id></action> -->\n"
      "<action><unique-id>pixverb-lumvera-2</unique-id></action>\n</actions>\n";
  // Only an element whose unique-id is exactly ours counts; a commented-out copy and an id that
  // merely starts the same way are left alone.
  EXPECT_EQ(ThunarWithoutAction(lookalike), lookalike);
  // The markers of the first installs go with our action.
  const std::string marked = "<actions>\n<!-- pixverb begin -->\n" + ours +
                             "\n<!-- pixverb end -->\n<action>x</action>\n</actions>\n";
  // The begin and end comment lines around our action are removed with it, each along with its
  // line break.
  EXPECT_EQ(ThunarWithoutAction(marked), "<actions>\n<action>x</action>\n</actions>\n");
}

// Has two levels of popups, separators inside a popup and at the end of the root, and a root-level
// command. The ids here are the numbers later passed to invoke.
std::vector<MenuNode> SampleTree() {
  MenuNode effects{MenuNode::Popup,
                   "Эффекты",
                   0,
                   {{MenuNode::Command, "Сепия", 21, {}},
                    {MenuNode::Separator, "", 0, {}},
                    {MenuNode::Command, "Размытие", 22, {}}}};
  MenuNode process{MenuNode::Popup,
                   "Обработать",
                   0,
                   {{MenuNode::Command, "Яркость и контрастность", 9, {}},
                    {MenuNode::Separator, "", 0, {}},
                    effects}};
  MenuNode convert{MenuNode::Popup, "Конвертировать", 0, {{MenuNode::Command, "PNG", 4, {}}}};
  return {process,
          convert,
          {MenuNode::Command, "Настроить Lumvera", 27, {}},
          {MenuNode::Separator, "", 0, {}}};
}

// Template files read by the generators, taken from the source tree.
const std::string kTemplates = PIXVERB_SOURCE_DIR "/desktop/";

// Each submenu becomes a folder, and each command a script at the path of its folder chain;
// separators produce nothing. The second script, Сепия with id 21, must exec the single-quoted
// path with invoke and the id, passing the selected files through "$@".
TEST(Entries, NautilusGetsAFolderPerSubmenuAndAScriptPerCommand) {
  const auto files = NautilusScripts(SampleTree(), "/opt/a b/pixverb-shell", kTemplates);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.path);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Обработать/Яркость и контрастность", "Обработать/Эффекты/Сепия",
                       "Обработать/Эффекты/Размытие", "Конвертировать/PNG", "Настроить Lumvera"}));
  EXPECT_NE(files[1].text.find("\nexec '/opt/a b/pixverb-shell' invoke 21 \"$@\"\n"),
            std::string::npos)
      << files[1].text;
}

// Produces one file per top-level submenu plus one for the root commands, three here. Commands of
// nested popups are flattened into their top-level file's Actions list in menu order: 9, then 21
// and 22 from Эффекты. Exec uses the double-quoted desktop form of the path, and the root file has
// no submenu key.
TEST(Entries, DolphinGetsAFilePerSubmenuWithDeeperItemsFlattened) {
  const auto files = DolphinMenus(SampleTree(), "/opt/a b/pixverb-shell", kTemplates);
  ASSERT_EQ(files.size(), 3u);
  const std::string& process = files[0].text;
  EXPECT_NE(process.find("\nX-KDE-Submenu=Обработать\n"), std::string::npos);
  EXPECT_NE(process.find("\nActions=lumvera9;lumvera21;lumvera22;\n"), std::string::npos);
  EXPECT_NE(process.find("[Desktop Action lumvera21]\nName=Сепия\n"), std::string::npos);
  EXPECT_NE(process.find("\nExec=\"/opt/a b/pixverb-shell\" invoke 21 %F\n"), std::string::npos);
  EXPECT_NE(process.find("\nMimeType=image/bmp;"), std::string::npos);
  EXPECT_NE(process.find("\nX-KDE-MaxNumberOfUrls=69\n"), std::string::npos);
  EXPECT_EQ(files[2].text.find("X-KDE-Submenu"), std::string::npos);
  EXPECT_NE(files[2].text.find("\nActions=lumvera27;\n"), std::string::npos);
}

// desktop-file-validate on every generated Dolphin file, with install
// paths that need quoting and a doubled '%'.
TEST(Entries, DolphinFilesValidate) {
  // Skips rather than fails when the validator is absent. The executable paths exercise an
  // apostrophe, a doubled '%', and characters that need backslash escapes.
  if (std::system("desktop-file-validate --help >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "desktop-file-validate is not installed";
  pvtest::TempDir dir;
  for (const std::string exe :
       {"/usr/bin/pixverb-shell", "/opt/it's 100% here/pixverb-shell", "/opt/$a`b\\c\"/x"}) {
    for (const auto& f : DolphinMenus(SampleTree(), exe, kTemplates)) {
      const std::string path = dir.File(f.path);
      Write(path, f.text);
      EXPECT_EQ(std::system(("desktop-file-validate '" + path + "'").c_str()), 0) << exe << "\n"
                                                                                  << f.text;
    }
  }
}

#ifdef PIXVERB_TEST_LIBRARY
// Against the built extension library and its factory files.
class Installed : public ::testing::Test {
 protected:
  // Redirects the settings directory for the fixture's lifetime; the tests read GeneralUs.cfg and
  // Formats.lvs from it after Install.
  pvtest::WindirScope windir;
  pvtest::TempDir home;
  // Paths in order: Dolphin service menus, Nautilus scripts, the user's Thunar list, a path under
  // lumvera, and the system Thunar defaults, all under the temporary home.
  InstallPaths paths{home.File("servicemenus"), home.File("scripts"), home.File("Thunar/uca.xml"),
                     home.File("lumvera/installed"), home.File("etc/Thunar/uca.xml")};
};

// With no user list, Install starts from the system defaults, keeping their DOCTYPE and actions
// and adding ours. Because install created the list, Uninstall deletes it outright, and a
// reinstall in between must not lose that fact. The system file itself is never written.
TEST_F(Installed, ANewThunarListKeepsTheSystemActionsAndGoesWithUninstall) {
  const std::string system =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE actions [\n"
      "  <!ELEMENT actions (action)+>\n  <!ELEMENT action (icon|name)*>\n]>\n<actions>\n"
      "<action>\n\t<name>Open Terminal Here</name>\n\t<unique-id>1-1</unique-id>\n"
      "</action>\n</actions>\n";
  Write(paths.thunarDefaults, system);
  ASSERT_EQ(Install("/usr/bin/pixverb-shell", PIXVERB_TEST_LIBRARY, PIXVERB_TEST_DATA_DIR, paths),
            0);
  const std::string uca = Read(paths.thunar);
  EXPECT_EQ(uca.rfind(system.substr(0, system.find("</actions>")), 0), 0u) << uca;
  EXPECT_NE(uca.find("<unique-id>pixverb-lumvera</unique-id>"), std::string::npos);
  // Reinstalling keeps the note that the list was ours to start.
  ASSERT_EQ(Install("/usr/bin/pixverb-shell", PIXVERB_TEST_LIBRARY, PIXVERB_TEST_DATA_DIR, paths),
            0);
  ASSERT_EQ(Uninstall(PIXVERB_TEST_LIBRARY, paths), 0);
  EXPECT_FALSE(fs::exists(paths.thunar));
  EXPECT_EQ(Read(paths.thunarDefaults), system);

  // A list the user changed in between stays, without our action.
  ASSERT_EQ(Install("/usr/bin/pixverb-shell", PIXVERB_TEST_LIBRARY, PIXVERB_TEST_DATA_DIR, paths),
            0);
  // Once the user adds an action of their own, Uninstall keeps the file and removes only ours,
  // leaving the system text plus the user's addition.
  const std::string mine = "<action><name>mine</name><unique-id>2-2</unique-id></action>\n";
  std::string edited = Read(paths.thunar);
  edited.insert(edited.rfind("</actions>"), mine);
  Write(paths.thunar, edited);
  ASSERT_EQ(Uninstall(PIXVERB_TEST_LIBRARY, paths), 0);
  std::string expected = system;
  expected.insert(expected.rfind("</actions>"), mine);
  EXPECT_EQ(Read(paths.thunar), expected);
}

TEST_F(Installed, InstallWritesTheHandlersMenuAndUninstallRemovesExactlyThat) {
  // Starts from a rewritten user list and user files beside where ours go, so the checks can tell
  // ours from theirs.
  Write(paths.thunar, kThunarRewritten);
  // The user's own entries beside ours.
  Write(paths.dolphin + "/mine.desktop", "[Desktop Entry]\n");
  Write(paths.nautilus + "/Обработать/my script", "#!/bin/sh\n");
  const std::string exe = "/opt/it's here/pixverb-shell";
  ASSERT_EQ(Install(exe, PIXVERB_TEST_LIBRARY, PIXVERB_TEST_DATA_DIR, paths), 0);
  // Install also writes the settings: a 292-byte record and a parameter file identical to the data
  // directory's Default.lvs.
  EXPECT_EQ(fs::file_size(windir.File("GeneralUs.cfg")), 292u);
  EXPECT_EQ(Read(windir.File("Formats.lvs")), Read(PIXVERB_TEST_DATA_DIR "Default.lvs"));

  // The tree is the handler's: every command of its menu text has a
  // Nautilus script at the place of its submenus, calling invoke with its
  // offset, and a Dolphin action.
  Selection sel;
  HRESULT error = S_OK;
  ASSERT_TRUE(sel.Initialize({"/photos/sky.bmp"}, error));
  // The menu the handler builds for one image, rendered with offsets from kIdCmdFirst, drives the
  // checks below.
  const std::string menu = MenuText(sel.BuildMenu(), kIdCmdFirst);
  std::string dolphin;
  // All generated Dolphin files joined together, leaving out the user's own.
  for (const auto& e : fs::directory_iterator(paths.dolphin))
    if (e.path().filename() != "mine.desktop") dolphin += Read(e.path().string());
  std::vector<std::string> folders;
  int commands = 0;
  std::istringstream lines(menu);
  for (std::string line; std::getline(lines, line);) {
    // Each level is two spaces, and the depth trims the folder stack to the current level. A line
    // without a tab is a popup title and is pushed as the next folder; a separator is skipped. For
    // a command line such as "  Name\t10" one level down, the script is the nautilus path, the
    // folder, then Name, and 10 is the offset passed to invoke.
    const size_t depth = line.find_first_not_of(' ') / 2;
    line = line.substr(depth * 2);
    folders.resize(depth);
    const auto tab = line.find('\t');
    if (line == "-") continue;
    if (tab == std::string::npos) {
      folders.push_back(line);
      continue;
    }
    ++commands;
    std::string script = paths.nautilus;
    for (const auto& f : folders) script += "/" + f;
    script += "/" + line.substr(0, tab);
    const std::string offset = line.substr(tab + 1);
    EXPECT_NE(
        Read(script).find("exec '/opt/it'\\''s here/pixverb-shell' invoke " + offset + " \"$@\""),
        std::string::npos)
        << script;
    // Scripts must be readable and executable by everyone but writable only by the owner, which is
    // mode 755.
    EXPECT_TRUE(fs::status(script).permissions() ==
                (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                 fs::perms::others_read | fs::perms::others_exec))
        << script;
    EXPECT_NE(dolphin.find("Name=" + line.substr(0, tab) +
                           "\nIcon=image-x-generic\nExec=\"/opt/it's here/pixverb-shell\" invoke " +
                           offset + " %F\n"),
              std::string::npos)
        << line;
  }
  // The test expects 23 commands in the handler's menu.
  EXPECT_EQ(commands, 23);
  // Thunar: ours in its place, with the pop-up.
  const std::string uca = Read(paths.thunar);
  // Our action replaces the user-edited one in place and now runs popup, while the user's other
  // action keeps its escaping.
  EXPECT_NE(uca.find("popup %F</command>"), std::string::npos);
  EXPECT_EQ(uca.find("Lumvera (edited)"), std::string::npos);
  EXPECT_NE(uca.find("Mine &amp; only"), std::string::npos);

  // A second install changes nothing.
  std::vector<std::pair<std::string, std::string>> snapshot;
  for (const auto& e : fs::recursive_directory_iterator(home.path()))
    if (e.is_regular_file()) snapshot.emplace_back(e.path().string(), Read(e.path().string()));
  ASSERT_EQ(Install(exe, PIXVERB_TEST_LIBRARY, PIXVERB_TEST_DATA_DIR, paths), 0);
  std::vector<std::pair<std::string, std::string>> again;
  for (const auto& e : fs::recursive_directory_iterator(home.path()))
    if (e.is_regular_file()) again.emplace_back(e.path().string(), Read(e.path().string()));
  std::sort(snapshot.begin(), snapshot.end());
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, snapshot);

  // Uninstall: the user's entries stay byte for byte, ours go entirely.
  ASSERT_EQ(Uninstall(PIXVERB_TEST_LIBRARY, paths), 0);
  // After uninstall only the user's files and the directories holding them remain; the lumvera
  // directory stays but its contents go.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(home.path()))
    left.push_back(e.path().string().substr(home.path().size()));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"/Thunar", "/Thunar/uca.xml", "/lumvera", "/scripts",
                                            "/scripts/Обработать", "/scripts/Обработать/my script",
                                            "/servicemenus", "/servicemenus/mine.desktop"}));
  const std::string before =
      kThunarRewritten.substr(0, kThunarRewritten.find("<action>\n\t<icon>image"));
  const std::string after =
      kThunarRewritten.substr(kThunarRewritten.find("<action>\n\t<name>Mine"));
  EXPECT_EQ(Read(paths.thunar), before + after);
  // The settings live in the redirected directory and are not removed.
  EXPECT_TRUE(fs::exists(windir.File("GeneralUs.cfg")));  // settings are kept
  // With the library unregistered, a new Selection cannot initialize and reports that no handler
  // was found.
  Selection gone;
  EXPECT_FALSE(gone.Initialize({"/photos/sky.bmp"}, error));
  EXPECT_FALSE(gone.HandlerFound());
}

// Entries left by the first installs, a single popup item per file manager, are removed when their
// content is the known one. Files with the same names but other content belong to the user and
// survive uninstall.
TEST_F(Installed, TheFirstInstallsSingleEntriesGoAndTheUsersStay) {
  const std::string dolphinFirst =
      "[Desktop Entry]\nType=Service\nActions=pixverb\n\n[Desktop Action pixverb]\n"
      "Name=Lumvera\nExec='/usr/bin/pixverb-shell' popup %F\n";
  const std::string nautilusFirst =
      "#!/bin/sh\n# Installed by pixverb-shell install.\nexec '/usr/bin/pixverb-shell' popup "
      "\"$@\"\n";
  Write(paths.dolphin + "/pixverb.desktop", dolphinFirst);
  Write(paths.nautilus + "/Lumvera", nautilusFirst);
  ASSERT_EQ(Install("/usr/bin/pixverb-shell", PIXVERB_TEST_LIBRARY, PIXVERB_TEST_DATA_DIR, paths),
            0);
  EXPECT_FALSE(fs::exists(paths.dolphin + "/pixverb.desktop"));
  EXPECT_FALSE(fs::exists(paths.nautilus + "/Lumvera"));
  // Files of those names that the user wrote are not ours.
  Write(paths.dolphin + "/pixverb.desktop", "[Desktop Entry]\nName=mine\n");
  Write(paths.nautilus + "/Lumvera", "#!/bin/sh\necho mine\n");
  ASSERT_EQ(Uninstall(PIXVERB_TEST_LIBRARY, paths), 0);
  EXPECT_EQ(Read(paths.dolphin + "/pixverb.desktop"), "[Desktop Entry]\nName=mine\n");
  EXPECT_EQ(Read(paths.nautilus + "/Lumvera"), "#!/bin/sh\necho mine\n");
}

// Without a registered library, Initialize fails and HandlerFound is false. After
// RegisterLibrary(..., false), a text file is refused by the handler itself, so HandlerFound is
// true and the error is E_FAIL.
TEST_F(Installed, ARefusedSelectionIsToldApartFromNoHandler) {
  {
    Selection none;
    HRESULT error = S_OK;
    EXPECT_FALSE(none.Initialize({"/photos/sky.bmp"}, error));
    EXPECT_FALSE(none.HandlerFound());
  }
  ASSERT_EQ(RegisterLibrary(PIXVERB_TEST_LIBRARY, false), 0);
  Selection refused;
  HRESULT error = S_OK;
  EXPECT_FALSE(refused.Initialize({"/photos/notes.txt"}, error));
  EXPECT_TRUE(refused.HandlerFound());
  EXPECT_EQ(error, E_FAIL);
  ASSERT_EQ(RegisterLibrary(PIXVERB_TEST_LIBRARY, true), 0);
}
#endif

}  // namespace
}  // namespace pv::host
