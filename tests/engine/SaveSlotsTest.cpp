/*
 * Tests the save slots. A save writes the scene log's bytes to a file named by the slot format,
 * and stores date text followed by chapter text in a global string variable named by a second
 * format. It then writes the whole global table to the flag file. A load reads a slot into a log,
 * replaces the host's system flags and restarts the saved scene through the host. Each call builds
 * a new SaveSlots, so all state between calls lives in the shared log, global table, host and
 * files.
 */
#include "engine/SaveSlots.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/EngineIni.h"
#include "core/Paths.h"
#include "engine/EngineSettings.h"
#include "engine/SceneRoute.h"
#include "script/RecordCoding.h"
#include "script/ScriptLog.h"
#include "script/VariableTable.h"
#include "tests/core/TestDirectory.h"
#include "tests/engine/SceneRouteFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// With these keys, slot 7 is written to Save/07.dat and its header goes to the variable
// SaveHeader7, as the round-trip test checks.
constexpr char16_t kSettings[] =
    u"[SaveFileName]=\"Save/%02d.dat\"\r\n[SaveConfig]=\"SaveHeader%d\"\r\n[FlagFileName]=\"Save/Flags.dat\"";
constexpr char16_t kScene[] = u"01-00/01-00-A16";

// The engine side of a load: its system flags (the route's table) and the
// scenes restarted.
class FakeHost : public ScriptLogHost {
public:
    // A load restores into this same table, so the tests can read the restored values from the
    // route's flags.
    VariableTable* SystemFlags() override { return route.flags.Get(); }
    // Every restart is recorded and reported as successful, so a load fails only on the save
    // slot's own grounds.
    bool RestartScene(const std::u16string& name, int entryId) override {
        restarts.push_back({name, entryId});
        return true;
    }
    void RecordStart() override {}

    struct Restart {
        std::u16string name;
        int entryId;
        // Needed so that EXPECT_EQ can compare whole restart lists.
        bool operator==(const Restart& o) const { return name == o.name && entryId == o.entryId; }
    };
    std::vector<Restart> restarts;
    TestSceneRoute route;
};

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The expected flag file content is this table's serialization; a failed Save also fails the test.
Bytes Saved(VariableTable& table) {
    MemoryRecordStream stream;
    EXPECT_TRUE(table.Save(&stream));
    return stream.GetBytes();
}

// The expected slot file content is the log's own serialization.
Bytes Saved(ScriptLog& log) {
    MemoryRecordStream stream;
    EXPECT_TRUE(log.Save(&stream));
    return stream.GetBytes();
}

// In std::tm, tm_year counts from 1900, tm_mon from 0 and tm_wday from Sunday as 0. So 110, 0, 5
// and 2 give Tuesday, 5 January 2010; every other field stays zero.
std::tm Tuesday5January2010At1807() {
    std::tm when{};
    when.tm_year = 110;
    when.tm_mon = 0;
    when.tm_mday = 5;
    when.tm_wday = 2;
    when.tm_hour = 18;
    when.tm_min = 7;
    return when;
}

// A game folder of its own, a scene log standing at the start of a scene, and
// the engine's global flags.
class SaveSlotsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Root().empty());
        // Slot and flag paths such as Save/07.dat resolve inside the test folder, so nothing
        // outside it is touched.
        SetDirectoriesForTest(dir.EnginePath(), dir.EnginePath());
    }
    void TearDown() override { InitDirectories(); }

    // The play-through variables of the scene start that a save keeps.
    void StartScene(const std::u16string& name, int entryId, int scene, std::u16string_view text = u"line") {
        // Exactly five variables are set here, which is the count the round-trip test expects
        // after a load clears the old flags.
        RefPtr<VariableTable> vars(new VariableTable);
        vars->Get(u"ROOT")->SetInt(0);
        vars->Get(u"SCENE")->SetInt(scene);
        vars->Get(u"BackSel")->SetInt(5);
        vars->Get(u"Said")->SetString(text);
        vars->Get(u"SP104")->SetBool(1);
        log.RecordScriptStart(name, entryId, vars.Get());
    }
    // The default settings can be swapped for other texts to try other slot and header formats.
    SaveSlots Slots(std::u16string settings = kSettings) { return SaveSlots(settings, log, *global, host); }

    TestDirectory dir;
    ScriptLog log;
    // The header variables and any global flags live here, and the flag file is written from this
    // table.
    RefPtr<VariableTable> global{new VariableTable};
    FakeHost host;
};

TEST_F(SaveSlotsTest, SaveAndLoadRoundTrip) {
    StartScene(kScene, 42, 17);
    const std::tm when = Tuesday5January2010At1807();
    ASSERT_TRUE(Slots().SaveSlot(7, FormatSaveDateText(when), FormatSaveChapterText(1)));
    EXPECT_EQ(dir.Read("Save/07.dat"), AsString(Saved(log)));
    EXPECT_EQ(global->Get(u"SaveHeader7")->GetString(), u"2010年 1月 5日(火)18:07第1話");

    std::u16string date, chapter;
    // Splits SaveHeader7 back into the date text and the chapter text.
    ASSERT_TRUE(Slots().ReadSaveHeader(7, &date, &chapter));
    EXPECT_EQ(date, u"2010年 1月 5日(火)18:07");
    EXPECT_EQ(chapter, u"第1話");

    // A fresh log loads it into system flags that held other values.
    ScriptLog loaded;
    // A variable the save never held, used to show that the load drops it.
    host.route.flags->Get(u"Stale")->SetInt(3);
    ASSERT_TRUE(SaveSlots(kSettings, loaded, *global, host).LoadSlot(7));
    EXPECT_EQ(host.restarts, (std::vector<FakeHost::Restart>{{kScene, 42}}));
    VariableTable& flags = *host.route.flags;
    EXPECT_EQ(flags.GetCount(), 5u);  // "Stale" went with the clear
    EXPECT_EQ(flags.Get(u"SCENE")->GetInt(), 17);
    EXPECT_EQ(flags.Get(u"ROOT")->GetInt(), 0);
    EXPECT_EQ(flags.Get(u"Said")->GetString(), u"line");
    // A bool set with SetBool(1) reads back as -1 after the round trip.
    EXPECT_EQ(flags.Get(u"SP104")->GetBool(), -1);
    EXPECT_EQ(flags.Get(u"BackSel")->GetInt(), -1);  // set after the restore
}

TEST_F(SaveSlotsTest, MissingSlotsAndHeaders) {
    StartScene(kScene, 42, 17);
    ASSERT_TRUE(Slots().SaveSlot(3, u"date", u"第1話"));
    // Both -1 and 100 are refused by saving, loading and header reading alike.
    for (int slot : {-1, 100}) {
        EXPECT_FALSE(Slots().SaveSlot(slot, u"date", u"第1話")) << slot;
        EXPECT_FALSE(Slots().LoadSlot(slot)) << slot;
        EXPECT_FALSE(Slots().ReadSaveHeader(slot, nullptr, nullptr)) << slot;
    }
    // No file: absent, though the header is there.
    global->Get(u"SaveHeader4")->SetString(u"date第1話");
    EXPECT_FALSE(Slots().ReadSaveHeader(4, nullptr, nullptr));
    EXPECT_FALSE(Slots().LoadSlot(4));
    // A file from an earlier run has no header: its variable reads "0".
    dir.Write("Save/05.dat", dir.Read("Save/03.dat"));
    std::u16string date = u"untouched";
    // On failure the output strings are left as they were.
    EXPECT_FALSE(Slots().ReadSaveHeader(5, &date, nullptr));
    EXPECT_EQ(date, u"untouched");
    // A header too long to be read back from the flag file (1024 units) is refused.
    EXPECT_FALSE(Slots().SaveSlot(6, std::u16string(1021, u'x'), u"第1話"));
    EXPECT_FALSE(dir.Exists("Save/06.dat"));
    // None of the failed loads above reached the host.
    EXPECT_TRUE(host.restarts.empty());
}

TEST_F(SaveSlotsTest, FailedSaveKeepsTheOldSlotHeaderAndFlagFile) {
    StartScene(kScene, 42, 17);
    ASSERT_TRUE(Slots().SaveSlot(2, u"old date", u"第0話"));
    const std::string oldSlot = dir.Read("Save/02.dat");
    const std::string oldFlags = dir.Read("Save/Flags.dat");
    // The old files stay far under the 512-byte limit below, so only the new save is too big.
    ASSERT_LT(oldSlot.size(), 200u);
    ASSERT_LT(oldFlags.size(), 200u);

    StartScene(u"01-00/01-00-A17", 43, 18, std::u16string(1000, u'y'));  // a stream of over 2000 bytes
    {
        // The limit lasts only for this block; the saves after it write normally.
        FileSizeLimit limit(512);
        EXPECT_FALSE(Slots().SaveSlot(2, u"new date", u"第1話"));
    }
    // The slot file, the header variable and the flag file all keep their earlier contents.
    EXPECT_EQ(dir.Read("Save/02.dat"), oldSlot);
    EXPECT_EQ(global->Get(u"SaveHeader2")->GetString(), u"old date第0話");
    EXPECT_EQ(dir.Read("Save/Flags.dat"), oldFlags);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.Root() / "Save")) {
        files.push_back(e.path().filename().string());
    }
    EXPECT_EQ(files.size(), 2u);  // no temporary file left behind
}

TEST_F(SaveSlotsTest, FlagFileHoldsTheGlobalFlags) {
    global->Get(u"01-00/01-00-A16")->SetBool(1);  // a scene's read flag
    global->Get(u"FLAG_LOGO")->SetInt(1);
    StartScene(kScene, 42, 17);
    ASSERT_TRUE(Slots().SaveSlot(1, u"date", u"第1話"));
    const std::string flags = dir.Read("Save/Flags.dat");
    // The file matches the table after the save, so SaveHeader1 is set before the flag file is
    // written.
    EXPECT_EQ(flags, AsString(Saved(*global)));
    RefPtr<VariableTable> back(new VariableTable);
    MemoryRecordStream stream(Bytes(flags.begin(), flags.end()));
    ASSERT_TRUE(back->Load(&stream));
    EXPECT_EQ(back->Get(u"SaveHeader1")->GetString(), u"date第1話");
    EXPECT_EQ(back->Get(u"01-00/01-00-A16")->GetBool(), -1);

    // Failures are reported; a save whose flag file fails still counts.
    const std::u16string noFlagFile = u"[SaveFileName]=\"Save/%d\"[SaveConfig]=\"H%d\"";
    const std::u16string badFlagFile = noFlagFile + u"[FlagFileName]=\"../Flags.dat\"";
    // With no FlagFileName key, or a path that leaves the game folder, there is no flag file to
    // write.
    EXPECT_FALSE(Slots(noFlagFile).WriteFlagFile());
    EXPECT_FALSE(Slots(badFlagFile).WriteFlagFile());
    EXPECT_TRUE(Slots(badFlagFile).SaveSlot(8, u"date", u"第1話"));
    // Plain %d gives no zero padding: slot 8 becomes Save/8.
    EXPECT_TRUE(dir.Exists("Save/8"));
    // A 1000-unit string pushes the flag file over the 512-byte limit, so the write fails and the
    // old file stays.
    global->Get(u"Long")->SetString(std::u16string(1000, u'z'));
    {
        FileSizeLimit limit(512);
        EXPECT_FALSE(Slots().WriteFlagFile());
    }
    EXPECT_EQ(dir.Read("Save/Flags.dat"), flags);
    EXPECT_TRUE(Slots().WriteFlagFile());
}

TEST_F(SaveSlotsTest, OnlyFormatsWithOneIntegerConversionTurnSavingOn) {
    struct Case {
        std::u16string format;
        std::optional<std::u16string> name;  // of slot 7; none: saving is off
    };
    // A format is accepted with exactly one d conversion, optionally carrying a + flag and a width
    // of up to two digits; %% stays a literal percent sign. For example, %+03d with 7 gives +07.
    const Case cases[] = {
        {u"Save/%d.dat", u"Save/7.dat"},
        {u"Save/%02d.dat", u"Save/07.dat"},
        {u"Save/100%%_%d", u"Save/100%_7"},
        {u"Save/%+03d", u"Save/+07"},
        {u"Save/%d%d.dat", std::nullopt},
        {u"Save/%s.dat", std::nullopt},
        {u"Save/%n", std::nullopt},
        {u"Save/%ld", std::nullopt},
        {u"Save/%x", std::nullopt},
        {u"Save/%100d", std::nullopt},  // a width beyond two digits
        {u"Save/%d%", std::nullopt},
        {u"Save/plain.dat", std::nullopt},
        {u"", std::nullopt},
    };
    StartScene(kScene, 42, 17);
    for (const Case& c : cases) {
        const std::string what(c.format.begin(), c.format.end());
        std::u16string name = u"untouched";
        EXPECT_EQ(FormatSlotName(c.format, 7, &name), c.name.has_value()) << what;
        EXPECT_EQ(name, c.name.value_or(u"untouched")) << what;

        // As the file name, and as the header name.
        const std::u16string asFile = u"[SaveFileName]=\"" + c.format + u"\"[SaveConfig]=\"H%d\"";
        const std::u16string asHeader = u"[SaveFileName]=\"Save/%d\"[SaveConfig]=\"" + c.format + u"\"";
        // The folder is removed before each case, so the check below can show that a refused
        // format creates no folder.
        std::filesystem::remove_all(dir.Root() / "Save");
        EXPECT_EQ(Slots(asFile).SaveSlot(7, u"date", u"第1話"), c.name.has_value()) << what;
        EXPECT_EQ(Slots(asFile).LoadSlot(7), c.name.has_value()) << what;
        // The header format obeys the same rule, since it names the header variable for the slot.
        EXPECT_EQ(Slots(asHeader).SaveSlot(7, u"date", u"第1話"), c.name.has_value()) << what;
        EXPECT_EQ(Slots(asHeader).ReadSaveHeader(7, nullptr, nullptr), c.name.has_value()) << what;
        if (!c.name) {
            EXPECT_FALSE(std::filesystem::exists(dir.Root() / "Save")) << what;
        }
    }
}

TEST_F(SaveSlotsTest, UnusableSlotDataFailsToLoadCleanly) {
    // Each of these scene names saves, but a load refuses it.
    const std::u16string names[] = {u"../Outside", u"C:\\Windows\\x", u"Scene\x01"};
    for (const std::u16string& name : names) {
        StartScene(name, 1, 17);
        ASSERT_TRUE(Slots().SaveSlot(1, u"date", u"第1話"));
        EXPECT_FALSE(Slots().LoadSlot(1));
    }
    for (const std::string& bytes : {std::string(""), std::string("SLog"), std::string("SLog\x02", 5),
                                     std::string("FlgH\x00", 5)}) {
        // None of these contents loads.
        dir.Write("Save/01.dat", bytes);
        EXPECT_FALSE(Slots().LoadSlot(1));
    }
    // The refusals happen before any scene is restarted.
    EXPECT_TRUE(host.restarts.empty());

    // A "SCENE" outside the route loads; the route then stands nowhere.
    StartScene(kScene, 42, 100000);
    ASSERT_TRUE(Slots().SaveSlot(1, u"date", u"第1話"));
    ASSERT_TRUE(Slots().LoadSlot(1));
    EXPECT_EQ(SceneRouteNext(host.route), u"");
    EXPECT_EQ(SceneRoutePrevious(host.route), u"");
    EXPECT_EQ(SceneRouteChapter(host.route), 0);
}

TEST(SaveHeaderText, FormatsAndSplits) {
    std::tm when = Tuesday5January2010At1807();
    // Month and day are padded to two places with a space, and hour and minute with zeros.
    EXPECT_EQ(FormatSaveDateText(when) + FormatSaveChapterText(1), u"2010年 1月 5日(火)18:07第1話");
    when.tm_wday = 0;
    when.tm_mon = 11;
    when.tm_mday = 31;
    when.tm_hour = 0;
    when.tm_min = 0;
    EXPECT_EQ(FormatSaveDateText(when), u"2010年12月31日(日)00:00");
    when.tm_wday = 13;  // a weekday out of range still names a day
    EXPECT_EQ(FormatSaveDateText(when), u"2010年12月31日(土)00:00");
    EXPECT_EQ(FormatSaveChapterText(0), u"第0話");

    struct Case {
        std::u16string header;
        bool ok;
        std::u16string date, chapter;
    };
    // The date is the text before 第 and may be empty; a header without 第 is refused with both
    // outputs left empty.
    const Case cases[] = {
        {u"2010年 1月 5日(火)18:07第1話", true, u"2010年 1月 5日(火)18:07", u"第1話"},
        {u"第0話", true, u"", u"第0話"},
        {u"0", false, u"", u""},
        {u"", false, u"", u""},
    };
    for (const Case& c : cases) {
        std::u16string date, chapter;
        EXPECT_EQ(SplitSaveHeader(c.header, &date, &chapter), c.ok);
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(chapter, c.chapter);
    }
}

TEST(EngineSettingsText, KeysAndDefaults) {
    struct Case {
        std::u16string text;
        bool redavUsing;
        std::u16string scriptFolder, saveFileName, saveConfig, flagFileName;
        bool backLogType;
    };
    // From empty text every string is empty and RedavUsing is off; BackLogType defaults to on, and
    // only "0" turns it off.
    const Case cases[] = {
        {u"", false, u"", u"", u"", u"", true},
        {u"[RedavUsing]=\"1\"\r\n[ScriptFolder]=\"Script/\"\r\n[SaveFileName]=\"Save/%02d.DAT\"\r\n"
         u"[SaveConfig]=\"SAVE_%d\"\r\n[FlagFileName]=\"Save/Flag.DAT\"\r\n[BackLogType]=\"0\"",
         true, u"Script/", u"Save/%02d.DAT", u"SAVE_%d", u"Save/Flag.DAT", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EngineSettings::ReadRedavUsing(c.text), c.redavUsing);
        EXPECT_EQ(EngineSettings::ReadScriptFolder(c.text), c.scriptFolder);
        EXPECT_EQ(EngineSettings::ReadSaveFileName(c.text), c.saveFileName);
        EXPECT_EQ(EngineSettings::ReadSaveConfig(c.text), c.saveConfig);
        EXPECT_EQ(EngineSettings::ReadFlagFileName(c.text), c.flagFileName);
        EXPECT_EQ(EngineSettings::ReadBackLogType(c.text), c.backLogType);
    }
}

TEST(EngineConfigKeys, DefaultsWithoutConfigFileThenKeptThroughIt) {
    TestDirectory dir;
    ASSERT_FALSE(dir.Root().empty());
    SetDirectoriesForTest(dir.EnginePath(), dir.EnginePath());
    ASSERT_TRUE(LoadEngineIni());
    ASSERT_TRUE(Config::Load());  // no Config.dat: the fresh text
    EXPECT_FALSE(EngineConfig::ReadAutoMode());
    EXPECT_TRUE(EngineConfig::ReadAlreadyRead());
    // With no stored choice, UseRedav follows the settings text given to it.
    EXPECT_TRUE(EngineConfig::ReadUseRedav(u"[RedavUsing]=\"1\""));
    EXPECT_FALSE(EngineConfig::ReadUseRedav(u""));

    EngineConfig::WriteAutoMode(true);
    EngineConfig::WriteAlreadyRead(false);
    EngineConfig::WriteUseRedav(false);
    ASSERT_TRUE(Config::Save());
    ASSERT_TRUE(Config::Load());
    EXPECT_TRUE(EngineConfig::ReadAutoMode());
    EXPECT_FALSE(EngineConfig::ReadAlreadyRead());
    EXPECT_FALSE(EngineConfig::ReadUseRedav(u"[RedavUsing]=\"1\""));  // the stored choice wins
    // A write takes effect at once, before any save.
    EngineConfig::WriteAutoMode(false);
    EXPECT_FALSE(EngineConfig::ReadAutoMode());
    // This test has no fixture TearDown, so it sets the directories up again itself.
    InitDirectories();
}

}  // namespace
