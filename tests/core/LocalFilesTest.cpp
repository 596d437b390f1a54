/*
 * Checks the local file layer against a scratch TestDirectory. It covers Win32File's opening and
 * reading, case-insensitive lookup of engine paths on the host file system, and the mapping
 * between engine paths on the Z: drive and host paths. It also covers MakeFullPath's confinement
 * to the game and start directories, and ReplaceFile's whole-or-nothing writes. EnginePath gives
 * the scratch folder in the engine's backslash form and Root gives its host form. Tests that
 * change the directories call InitDirectories afterwards, so the tests that follow see the real
 * ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/Exception.h"
#include "core/Paths.h"
#include "core/Win32File.h"
#include "platform/win_files.h"
#include "platform/win_text.h"
#include "tests/core/TestDirectory.h"

namespace {

TEST(Win32FileTest, ReadStopsAtTheEndAndAnEmptyFileReadsNothing) {
    TestDirectory dir;
    dir.Write("ten.bin", "0123456789");
    dir.Write("empty.bin", "");

    Win32File file;
    ASSERT_TRUE(file.Open(dir.EnginePath() + u"ten.bin", Win32File::kRead));
    EXPECT_EQ(file.GetSize(), 10);
    // Seeking to 6 in a 10-byte file leaves 4 bytes, so a 16-byte read returns 4.
    ASSERT_TRUE(file.Seek(6));
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 16), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // At the end a read returns 0, and the position stays at the size.
    EXPECT_EQ(file.Read(buffer, 16), 0);
    EXPECT_EQ(file.Tell(), 10);
    EXPECT_EQ(file.Read(buffer, 0), 0);
    EXPECT_FALSE(file.Open(dir.EnginePath() + u"ten.bin", Win32File::kRead));  // already open
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Close());
    // A closed file reports -1 as its size.
    EXPECT_EQ(file.GetSize(), -1);

    ASSERT_TRUE(file.Open(dir.EnginePath() + u"empty.bin", Win32File::kRead));
    EXPECT_EQ(file.Read(buffer, 16), 0);
}

TEST(Win32FileTest, ModesCreateTruncateAndRefuse) {
    TestDirectory dir;
    dir.Write("old.bin", "old contents");
    std::u16string base = dir.EnginePath();
    {
        Win32File file;
        // This mode empties an existing file, so "old contents" is gone before the write.
        ASSERT_TRUE(file.Open(base + u"old.bin", Win32File::kReadWriteAtEnd));
        EXPECT_EQ(file.Tell(), 0);  // created empty, so its end is its start
        EXPECT_EQ(file.Write("abc", 3), 3);
        ASSERT_TRUE(file.Seek(0));
        char buffer[4] = {};
        EXPECT_EQ(file.Read(buffer, 4), 3);
    }
    EXPECT_EQ(dir.Read("old.bin"), "abc");
    {
        Win32File file;
        ASSERT_TRUE(file.Open(base + u"new.bin", Win32File::kWrite));
        EXPECT_EQ(file.Write("xyz!", 4), 4);
    }
    EXPECT_EQ(dir.Read("new.bin"), "xyz!");

    Win32File file;
    EXPECT_FALSE(file.Open(base + u"missing.bin", Win32File::kRead));
    // The mode values 4 and -1 are refused.
    EXPECT_FALSE(file.Open(base + u"new.bin", 4));
    EXPECT_FALSE(file.Open(base + u"new.bin", -1));
    dir.Write("folder/x", "");
    EXPECT_FALSE(file.Open(base + u"folder", Win32File::kRead));  // a directory is no file
    // The constructor opens at once and throws when the open fails.
    EXPECT_THROW(Win32File(base + u"missing.bin", Win32File::kRead), CanNotOpenFileException);
}

TEST(LocalPathTest, ComponentsAreFoundWithoutRegardToCase) {
    TestDirectory dir;
    dir.Write("PACKS/system.gpk", "pack");
    // Both the folder and the file differ in case from what is on disk.
    std::u16string wanted = dir.EnginePath() + u"Packs\\System.GPK";

    EXPECT_TRUE(FileExists(wanted.c_str()));
    EXPECT_FALSE(FileExists((dir.EnginePath() + u"Packs").c_str()));  // a directory
    EXPECT_FALSE(FileExists((dir.EnginePath() + u"Packs\\Other.GPK").c_str()));
    Win32File file;
    ASSERT_TRUE(file.Open(wanted, Win32File::kRead));
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 8), 4);
    EXPECT_EQ(std::string(buffer, 4), "pack");
    file.Close();

    // A new file goes into the existing folder, under the name as given.
    ASSERT_TRUE(file.Open(dir.EnginePath() + u"packs/New.dat", Win32File::kWrite));
    file.Close();
    // The existing PACKS folder is reused instead of a second packs folder being created.
    EXPECT_TRUE(dir.Exists("PACKS/New.dat"));

    // Paths that name no file here.
    EXPECT_EQ(win::ToSystemPath(u"C:\\Windows\\win.ini"), "");
    // A six-unit path that holds a zero character maps to no host path.
    EXPECT_EQ(win::ToSystemPath(std::u16string(u"Z:\\a\0b", 6)), "");
    EXPECT_EQ(win::ToSystemPath(u""), "");
}

// A folder named with bytes that are not UTF-8 ("Game" in CP932, as unzip
// leaves a Japanese archive) is reached through its wide form.
TEST(LocalPathTest, AFolderNamedInCp932RoundTrips) {
    TestDirectory dir;
    const std::string folder = "\x83\x51\x81\x5B\x83\x80";
    dir.Write(folder + "/PACKS/system.gpk", "pack");
    // The wide form of the folder maps back to the very same bytes, so files under it can be found
    // and written.
    const std::u16string engine = win::FromSystemPath((dir.Root() / folder).string());
    EXPECT_EQ(win::ToSystemPath(engine), (dir.Root() / folder).string());
    const std::u16string pack = engine + u"\\Packs\\System.GPK";
    EXPECT_TRUE(FileExists(pack.c_str()));
    EXPECT_EQ(win::ToSystemPath(pack), (dir.Root() / folder / "PACKS" / "system.gpk").string());
    ASSERT_TRUE(win::ReplaceFile(engine + u"\\Config.dat", "saved", 5));
    EXPECT_EQ(dir.Read(folder + "/Config.dat"), "saved");
}

TEST(LocalPathTest, ProgramDirectoryIsAbsoluteAndEndsWithBackslash) {
    InitDirectories();
    const std::u16string& exe = GetExeDirectory();
    ASSERT_GE(exe.size(), 4u);
    // The program directory is reported on the Z: drive.
    EXPECT_EQ(exe.substr(0, 3), u"Z:\\");
    EXPECT_EQ(exe.back(), u'\\');
    EXPECT_TRUE(win::DirectoryExists(exe));
    EXPECT_EQ(GetStartDirectory().back(), u'\\');
    // The start directory maps to the process's current directory.
    EXPECT_EQ(win::ToSystemPath(GetStartDirectory()), std::filesystem::current_path().string());
}

TEST(LocalPathTest, AppendBackslashAndDirectoryPart) {
    struct Case {
        const char16_t* in;
        const char16_t* appended;
        const char16_t* directory;
    };
    const Case cases[] = {
        {u"C:\\Games", u"C:\\Games\\", u"C:\\"},
        {u"C:\\Games\\", u"C:\\Games\\", u"C:\\Games\\"},
        {u"D:\\Play\\Game.exe", u"D:\\Play\\Game.exe\\", u"D:\\Play\\"},
        {u"Game.exe", u"Game.exe\\", u""},
        {u"", u"", u""},
    };
    for (const Case& c : cases) {
        char16_t buffer[64];
        std::u16string in(c.in);
        // Copies the terminator too, so the buffer holds a complete string that AppendBackslash
        // can extend in place.
        std::copy(in.begin(), in.end() + 1, buffer);
        buffer[in.size()] = 0;
        EXPECT_EQ(std::u16string(AppendBackslash(buffer)), c.appended) << win::WideToUtf8(c.in);
        char16_t out[64];
        GetDirectoryPart(c.in, out);
        EXPECT_EQ(std::u16string(out), c.directory) << win::WideToUtf8(c.in);
    }
}

TEST(LocalPathTest, MakeFullPathRules) {
    // Fixes both directories so that the expected paths below do not depend on where the test
    // runs; the InitDirectories call at the end restores them.
    SetDirectoriesForTest(u"Z:\\start\\", u"Z:\\game\\");
    struct Case {
        const char16_t* in;
        const char16_t* out;  // null: refused
    };
    // A leading slash or backslash starts at the game directory, and a relative name goes under
    // it; separators become backslashes. An absolute path is kept as written when it lies in the
    // game or the start directory, matched without regard to case. Z:\gamex\file is refused,
    // because sharing the game directory's letters is not enough when the match does not end at a
    // separator. Any ".." component is refused, while ..hidden is an ordinary name.
    const Case cases[] = {
        {u"/Config.dat", u"Z:\\game\\Config.dat"},
        {u"\\Config.dat", u"Z:\\game\\Config.dat"},
        {u"Save/RouteMap100.DAT", u"Z:\\game\\Save\\RouteMap100.DAT"},
        {u"save01.dat", u"Z:\\game\\save01.dat"},
        {u"..hidden/x", u"Z:\\game\\..hidden\\x"},
        {u"Z:\\game\\Packs\\System.GPK", u"Z:\\game\\Packs\\System.GPK"},
        {u"z:/GAME/Save/a.dat", u"z:\\GAME\\Save\\a.dat"},
        {u"Z:\\start\\Fernhold\\Packs\\x.GPK", u"Z:\\start\\Fernhold\\Packs\\x.GPK"},
        {u"C:\\Windows\\win.ini", nullptr},
        {u"Z:\\etc\\passwd", nullptr},
        {u"Z:\\gamex\\file", nullptr},
        {u"../secret", nullptr},
        {u"Save/../../secret", nullptr},
        {u"/..", nullptr},
        {u"\\..\\x", nullptr},
        {u"Z:\\game\\..\\x", nullptr},
        {u"Save\\..", nullptr},
        {u"", nullptr},
    };
    for (const Case& c : cases) {
        char16_t out[1024] = {u'?', 0};
        bool ok = MakeFullPath(c.in, out, 1024);
        EXPECT_EQ(ok, c.out != nullptr) << win::WideToUtf8(c.in);
        if (c.out && ok) {
            EXPECT_EQ(std::u16string(out), c.out) << win::WideToUtf8(c.in);
        }
    }
    EXPECT_FALSE(MakeFullPath(nullptr, nullptr, 0));

    // The result and its zero must fit.
    char16_t out[32];
    const std::u16string expected = u"Z:\\game\\abc";
    // Z:\game\abc is 11 characters: a size of 11 leaves no room for the zero and is refused, while
    // 12 fits.
    EXPECT_FALSE(MakeFullPath(u"abc", out, static_cast<int>(expected.size())));
    EXPECT_TRUE(MakeFullPath(u"abc", out, static_cast<int>(expected.size()) + 1));
    EXPECT_EQ(std::u16string(out), expected);

    // A path counts as absolute when it starts with a slash or a backslash, or has a drive colon
    // as in C:x, even without a separator after it.
    const std::pair<const char16_t*, bool> absolute[] = {
        {u"/Config.dat", true}, {u"\\x", true}, {u"C:x", true}, {u"Script/Start.txt", false},
        {u"Config.dat", false}, {u"", false},  {u"a", false},
    };
    for (const auto& [path, expectAbsolute] : absolute) {
        EXPECT_EQ(IsAbsolutePath(path), expectAbsolute) << win::WideToUtf8(path);
    }
    EXPECT_FALSE(IsAbsolutePath(nullptr));
    // Restores the real directories for the tests that follow.
    InitDirectories();
}

TEST(ReplaceFileTest, ReplacesWholeOrKeepsTheOldFile) {
    TestDirectory dir;
    dir.Write("Config.dat", "old settings");
    std::u16string target = dir.EnginePath() + u"Config.dat";

    ASSERT_TRUE(win::ReplaceFile(target, "new", 3));
    EXPECT_EQ(dir.Read("Config.dat"), "new");

    {
        FileSizeLimit limit(2);  // the disk fills up during the write
        EXPECT_FALSE(win::ReplaceFile(target, "much longer settings", 20));
    }
    // The failed replace leaves the earlier content whole rather than cut to two bytes.
    EXPECT_EQ(dir.Read("Config.dat"), "new");

    dir.Write("Folder/inside", "");
    // A directory as the target is refused.
    EXPECT_FALSE(win::ReplaceFile(dir.EnginePath() + u"Folder", "x", 1));
    EXPECT_TRUE(dir.Exists("Folder/inside"));
    EXPECT_FALSE(win::ReplaceFile(dir.EnginePath() + u"Missing\\Config.dat", "x", 1));

    // Nothing but the target is left in the folder.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Root())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);

    ASSERT_TRUE(win::CreateDirectories(dir.EnginePath() + u"Save\\Deep"));
    // The lower-case save\deep reaches the folders created as Save\Deep.
    EXPECT_TRUE(win::ReplaceFile(dir.EnginePath() + u"save\\deep\\Slot.dat", "s", 1));
    EXPECT_EQ(dir.Read("Save/Deep/Slot.dat"), "s");
}

// Data files are regular files: a FIFO (which would block an open for
// reading until a writer came) or a device in their place is a missing file.
TEST(LocalPathTest, AFifoOrADeviceIsNoFile) {
    TestDirectory dir;
    std::filesystem::create_directories(dir.Root() / "Packs");
    ASSERT_EQ(::mkfifo((dir.Root() / "Packs" / "System.GPK").c_str(), 0644), 0);
    // Config.dat is a link to the /dev/zero device.
    std::filesystem::create_symlink("/dev/zero", dir.Root() / "Config.dat");
    for (const char16_t* name : {u"Packs\\System.GPK", u"Config.dat"}) {
        const std::u16string path = dir.EnginePath() + name;
        SCOPED_TRACE(win::WideToUtf8(name));
        EXPECT_FALSE(FileExists(path.c_str()));
        // Every open mode is refused, not only writing.
        for (int mode : {Win32File::kRead, Win32File::kWrite, Win32File::kReadWrite}) {
            Win32File file;
            EXPECT_FALSE(file.Open(path, mode)) << "mode " << mode;
        }
        EXPECT_FALSE(win::ReplaceFile(path, "x", 1));  // kept as it is
    }
    // Both the FIFO and the link are left as they were.
    EXPECT_TRUE(std::filesystem::is_fifo(dir.Root() / "Packs" / "System.GPK"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Root() / "Config.dat"));
}

// A file reached through symbolic links is replaced where it lies, and the
// links stay links; a link to a missing file creates that file.
TEST(ReplaceFileTest, WritesThroughSymbolicLinks) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it names
        std::string file;                                         // where the bytes land
    };
    const std::string absolute = "@/Store/Abs.dat";  // "@" stands for the test folder
    const Case cases[] = {
        {"relative", {{"Config.dat", "Store/Real.dat"}}, "Store/Real.dat"},
        {"relative from a subfolder", {{"Sub/Config.dat", "../Store/Real.dat"}}, "Store/Real.dat"},
        {"absolute", {{"Config.dat", absolute}}, "Store/Abs.dat"},
        {"chain", {{"Config.dat", "Hop.dat"}, {"Hop.dat", "Store/Real.dat"}}, "Store/Real.dat"},
        {"to a missing file", {{"Config.dat", "Store/New.dat"}}, "Store/New.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDirectory dir;
        dir.Write("Store/Real.dat", "old");
        dir.Write("Store/Abs.dat", "old");
        for (const auto& [link, target] : c.links) {
            fs::create_directories((dir.Root() / link).parent_path());
            // A leading "@" is replaced by the test folder's host path, which makes the link
            // target absolute.
            const std::string named = target[0] == '@' ? dir.Root().string() + target.substr(1) : target;
            fs::create_symlink(named, dir.Root() / link);
        }
        const std::string first = c.links.front().first;
        // The replace goes through the first link of each chain.
        ASSERT_TRUE(win::ReplaceFile(dir.EnginePath() + win::Utf8ToWide(first), "new settings", 12));
        EXPECT_EQ(dir.Read(c.file), "new settings");
        for (const auto& [link, target] : c.links) EXPECT_TRUE(fs::is_symlink(dir.Root() / link)) << link;
        // No temporary file is left beside the target.
        int entries = 0;
        for (const auto& e : fs::directory_iterator(dir.Root() / "Store")) entries += e.is_regular_file();
        // Store holds Real.dat and Abs.dat, plus New.dat when the link named a missing file.
        EXPECT_EQ(entries, c.file == "Store/New.dat" ? 3 : 2);
    }

    // A loop names no file: refused, and the links are kept.
    TestDirectory dir;
    fs::create_symlink("B.dat", dir.Root() / "A.dat");
    fs::create_symlink("A.dat", dir.Root() / "B.dat");
    EXPECT_FALSE(win::ReplaceFile(dir.EnginePath() + u"A.dat", "x", 1));
    EXPECT_TRUE(fs::is_symlink(dir.Root() / "A.dat"));
    EXPECT_EQ(fs::read_symlink(dir.Root() / "A.dat").string(), "B.dat");
}

// A read-only file is refused for writing and kept, also for the superuser
// (who may write any file): the mode decides.
TEST(ReplaceFileTest, KeepsAReadOnlyFile) {
    namespace fs = std::filesystem;
    TestDirectory dir;
    dir.Write("Config.dat", "kept");
    fs::create_symlink("Config.dat", dir.Root() / "Link.dat");
    const fs::path file = dir.Root() / "Config.dat";
    // With 0466 the group and others may write but the owner may not, and the write is still
    // refused.
    for (const fs::perms mode : {fs::perms(0444), fs::perms(0466)}) {
        fs::permissions(file, mode);
        for (const char16_t* name : {u"Config.dat", u"Link.dat"}) {
            SCOPED_TRACE(win::WideToUtf8(name));
            const std::u16string path = dir.EnginePath() + name;
            EXPECT_FALSE(win::ReplaceFile(path, "new", 3));
            Win32File writer;
            EXPECT_FALSE(writer.Open(path, Win32File::kWrite));
            Win32File reader;
            // Reading stays allowed, both through the file and through the link.
            EXPECT_TRUE(reader.Open(path, Win32File::kRead));
        }
        EXPECT_EQ(dir.Read("Config.dat"), "kept");
        // The refused writes leave the mode as it was set.
        EXPECT_EQ(fs::status(file).permissions(), mode);
        EXPECT_TRUE(fs::is_symlink(dir.Root() / "Link.dat"));
    }
    // Writable by its owner again, it is replaced as usual and keeps its mode.
    fs::permissions(file, fs::perms(0640));
    EXPECT_TRUE(win::ReplaceFile(dir.EnginePath() + u"Link.dat", "new", 3));
    EXPECT_EQ(dir.Read("Config.dat"), "new");
    // The replacement keeps the old file's 0640 mode.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
}

}  // namespace
