// Start-up from the settings text, the settings reader's route into the
// packs, and writable local files.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/SettingsFile.h"
#include "packfile/WritableFile.h"
#include "tests/packfile/PackFixture.h"

namespace {

class StartupTest : public PackFixture {
protected:
    void TearDown() override {
        StopStreamLoader();
        PackFixture::TearDown();
    }
};

TEST_F(StartupTest, SettingsNameThePacksAndTheirFolders) {
    UseKey(packtool::BuiltInPackKey());  // InitFileSystem takes the built-in key
    WritePack("Data/Packs/Ini.GPK", {Entry(u"Graphic.ini", "[Width]=\"640\"", packtool::Storage::Deflate)});
    WritePack("Data/Packs/Event1.GPK", {Entry(u"a.txt", "event")});
    WritePack("Start/CD/Voice1.GPK", {Entry(u"v.ogg", "voice")});
    WritePack("Data/Packs/Skipped.GPK", {Entry(u"s.txt", "skipped")});
    const char16_t settings[] =
        u"[UseLocalFileFirst]=\"0\"\r\n[FileExtend]=\".GPK\"\r\n[Directory]=\"Data\\Packs\\\"\r\n"
        u"[CDDirectory]=\"CD\\\"\r\n[File]=\"Event1\"\r\n[File]=\"Missing\"\r\n[File]=\"Ini\"\r\n"
        u"[File]=\"Voice1\"\r\n[File]=\"Skipped\"\r\n[FileNum]=\"4\"";
    ASSERT_EQ(InitFileSystem(settings), 1);
    EXPECT_EQ(Open(u"Event1/a.txt"), "event");
    EXPECT_EQ(Open(u"Voice1/v.ogg"), "voice");
    EXPECT_EQ(Open(u"Skipped/s.txt"), "<null>");  // beyond [FileNum]

    unsigned char buffer[kSettingsFileMaxSize];
    int size = 0;
    ASSERT_TRUE(ReadSettingsFile(u"Ini/Graphic.ini", buffer, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(size)), "[Width]=\"640\"");
    EXPECT_FALSE(ReadSettingsFile(u"Ini/None.ini", buffer, &size));

    StreamFile* stream = OpenStreamFile(u"Voice1/v.ogg", 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAllAndRelease(stream), "voice");

    StopStreamLoader();
    ReleasePackFiles();
    EXPECT_FALSE(ReadSettingsFile(u"Ini/Graphic.ini", buffer, &size));
}

TEST_F(StartupTest, MoreFileKeysThanTheCount) {
    UseKey(packtool::BuiltInPackKey());
    WritePack("Packs/A.GPK", {Entry(u"x", "a")});
    ASSERT_EQ(InitFileSystem(u"[FileExtend]=\".GPK\"[Directory]=\"Packs\\\"[File]=\"A\"[FileNum]=\"9\""), 1);
    EXPECT_EQ(Open(u"A/x"), "a");
}

// A listed pack that cannot be used leaves the game without what it holds:
// its name and why go to standard error, and a file looked for in it later
// is explained by them.
TEST_F(StartupTest, ListedPacksThatCannotBeUsedAreNamedOnStandardError) {
    UseKey(packtool::BuiltInPackKey());
    WritePack("Packs/Good.GPK", {Entry(u"g.txt", "good")});
    dir_.Write("Packs/Junk.GPK", std::string(64, 'j'));
    WritePack("Packs/Damaged.GPK", {Entry(u"d.txt", std::string(300, 'd'), packtool::Storage::Deflate)});
    // The last byte of the index block, just before the two trailers.
    std::string damaged = dir_.Read("Packs/Damaged.GPK");
    damaged[damaged.size() - 2 * PACKFILE::kTrailerSize - 1] ^= 0x5A;
    dir_.Write("Packs/Damaged.GPK", damaged);
    // Found only in the disc folder: named there.
    dir_.Write("Start/Disc/OnDisc.GPK", std::string(64, 'j'));
    // Things in a pack's place that are no file.
    std::filesystem::create_directories(dir_.Root() / "Packs" / "Dir.GPK");
    ASSERT_EQ(mkfifo((dir_.Root() / "Packs" / "Fifo.GPK").c_str(), 0644), 0);
    std::filesystem::create_symlink("Loop.GPK", dir_.Root() / "Packs" / "Loop.GPK");

    testing::internal::CaptureStderr();
    ASSERT_EQ(InitFileSystem(u"[FileExtend]=\".GPK\"[Directory]=\"Packs\\\"[CDDirectory]=\"Disc\\\"[FileNum]=\"8\""
                             u"[File]=\"Good\"[File]=\"Missing\"[File]=\"Junk\"[File]=\"Damaged\"[File]=\"OnDisc\""
                             u"[File]=\"Dir\"[File]=\"Fifo\"[File]=\"Loop\""),
              1);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string folder = (dir_.Root() / "Packs").string() + "/";
    const std::string disc = (dir_.Root() / "Start" / "Disc").string() + "/";
    EXPECT_EQ(said, "The pack " + folder + "Missing.GPK cannot be used: not found.\n"
                    "The pack " + folder + "Junk.GPK cannot be used: damaged or not a pack.\n"
                    "The pack " + folder + "Damaged.GPK cannot be used: its index is damaged.\n"
                    "The pack " + disc + "OnDisc.GPK cannot be used: damaged or not a pack.\n"
                    "The pack " + folder + "Dir.GPK cannot be used: it is a directory.\n"
                    "The pack " + folder + "Fifo.GPK cannot be used: it is a FIFO.\n"
                    "The pack " + folder + "Loop.GPK cannot be used: it is a link loop.\n");
    EXPECT_EQ(Open(u"Good/g.txt"), "good");

    const struct {
        const char16_t* path;
        std::string why;
    } explained[] = {
        {u"Missing/m.txt", "the pack " + folder + "Missing.GPK cannot be used (not found)"},
        {u"junk/j.txt", "the pack " + folder + "Junk.GPK cannot be used (damaged or not a pack)"},
        {u"OnDisc/o.txt", "the pack " + disc + "OnDisc.GPK cannot be used (damaged or not a pack)"},
        {u"Good/none.txt", "it is not in the pack " + folder + "Good.GPK"},
        {u"Good/g.txt", ""},       // readable: the pack is not at fault
        {u"Unlisted/u.txt", ""},   // no pack was looked in
        {u"Loose.txt", ""},
    };
    for (const auto& e : explained) {
        EXPECT_EQ(win::WideToUtf8(ExplainMissingDataFile(e.path)), e.why) << win::WideToUtf8(e.path);
    }
    EXPECT_EQ(win::WideToUtf8(WithFileExplanation(u"The file \"Missing/m.txt\" cannot be opened", u"Missing/m.txt")),
              "The file \"Missing/m.txt\" cannot be opened: the pack " + folder +
                  "Missing.GPK cannot be used (not found).");
    EXPECT_EQ(win::WideToUtf8(WithFileExplanation(u"No", u"Loose.txt")), "No.");
}

class WritableFileTest : public PackFixture {};

TEST_F(WritableFileTest, WritesReplaceOnlyOnSuccessAndMakeTheFolder) {
    RefPtr<WritableFile> file(new WritableFile);
    ASSERT_EQ(file->Open(u"Save/RouteMap100.DAT", 1), 1);
    EXPECT_EQ(file->Write("route", 5), 5u);
    EXPECT_EQ(file->Open(u"Save/Other.DAT", 1), 0);  // one file per object
    EXPECT_FALSE(dir_.Exists("Save/RouteMap100.DAT"));  // nothing replaced before Close
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(dir_.Read("Save/RouteMap100.DAT"), "route");
    EXPECT_FALSE(file->Close());

    // Read back, with an unknown mode meaning "read".
    ASSERT_EQ(file->Open(u"Save/RouteMap100.DAT", 7), 1);
    char buf[16];
    EXPECT_EQ(file->GetSize(), 5u);
    EXPECT_EQ(file->Read(buf, 16), 5u);
    EXPECT_EQ(file->Write("x", 1), ~std::uint64_t{0});
    EXPECT_TRUE(file->Close());
}

// Temporary files beside the target that a write left behind.
std::vector<std::string> Leftovers(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp") != std::string::npos) names.push_back(name);
    }
    return names;
}

TEST_F(WritableFileTest, FailedOrUnfinishedWritesKeepTheOldFile) {
    dir_.Write("Save/Slot01.DAT", "old");

    {
        // The disk fills up: the write that does not fit fails at once, and
        // so does every later step.
        RefPtr<WritableFile> file(new WritableFile);
        ASSERT_EQ(file->Open(u"Save/Slot01.DAT", 1), 1);
        FileSizeLimit limit(1000);
        EXPECT_EQ(file->Write("head", 4), 4u);
        EXPECT_EQ(file->Write(std::string(5000, 'n').data(), 5000), ~std::uint64_t{0});
        EXPECT_EQ(file->Write("x", 1), ~std::uint64_t{0});
        EXPECT_FALSE(file->Close());
    }
    EXPECT_EQ(dir_.Read("Save/Slot01.DAT"), "old");

    {
        // The new file cannot be put in place of the old one.
        RefPtr<WritableFile> file(new WritableFile);
        ASSERT_EQ(file->Open(u"Save/Slot01.DAT", 1), 1);
        EXPECT_EQ(file->Write("new", 3), 3u);
        EXPECT_EQ(file->GetSize(), 3u);
        const std::vector<std::string> temp = Leftovers(dir_.Root() / "Save");
        ASSERT_EQ(temp.size(), 1u);
        std::filesystem::remove(dir_.Root() / "Save" / temp[0]);
        EXPECT_FALSE(file->Close());
    }
    EXPECT_EQ(dir_.Read("Save/Slot01.DAT"), "old");

    {
        // Written in full but never closed.
        RefPtr<WritableFile> file(new WritableFile);
        ASSERT_EQ(file->Open(u"Save/Slot01.DAT", 1), 1);
        EXPECT_EQ(file->Write("new", 3), 3u);
    }
    EXPECT_EQ(dir_.Read("Save/Slot01.DAT"), "old");
    EXPECT_TRUE(Leftovers(dir_.Root() / "Save").empty());
}

TEST_F(WritableFileTest, RefusesPathsOutsideTheProgramFolder) {
    dir_.Write("Start/x.dat", "start");
    for (const char16_t* path : {u"../x.dat", u"Save/../../x.dat", u"Z:\\etc\\passwd", u"C:\\x.dat", u""}) {
        SCOPED_TRACE(win::WideToUtf8(path));
        WritableFile file;
        EXPECT_EQ(file.Open(path, 0), 0);
        EXPECT_EQ(file.Open(path, 1), 0);
        EXPECT_EQ(file.GetSize(), ~std::uint64_t{0});
    }
    WritableFile missing;
    EXPECT_EQ(missing.Open(u"Save/None.DAT", 0), 0);
    // A drive path inside the program folder is a local path like any other.
    WritableFile inside;
    EXPECT_EQ(inside.Open(dir_.EnginePath() + u"Start\\x.dat", 0), 1);
}

}  // namespace
