/*
 * Tests ScriptLog, which keeps shown text entries in memory and one restart point per recorded
 * scene start: the scene name, the entry id and a copy of the flag table. Save writes only the
 * restart points, as an "SLog" stream ended by a 0 byte. Load reads the stream back, replaces the
 * host's system flags with the snapshot, asks FakeHost to restart each scene, and calls
 * RecordStart between scenes. The cases pin the exact bytes and check that short writes and bad,
 * cut or altered streams fail, that unfit scene names are refused, that files round-trip, and how
 * text entries are read and cut back to a scene's first start.
 */
#include "script/ScriptLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "script/RecordCoding.h"
#include "script/TextHistory.h"
#include "script/VariableTable.h"
#include "tests/core/TestDirectory.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The engine side of a load: its system flags, and the scenes restarted.
class FakeHost : public ScriptLogHost {
public:
    FakeHost() : flags_(new VariableTable) {}
    VariableTable* SystemFlags() override { return flags_.Get(); }
    // Records every request and answers with canLoad, so a test can make the restart fail.
    bool RestartScene(const std::u16string& name, int entryId) override {
        restarts.push_back({name, entryId});
        return canLoad;
    }
    void RecordStart() override { ++recordStarts; }

    struct Restart {
        std::u16string name;
        int entryId;
    };
    std::vector<Restart> restarts;
    int recordStarts = 0;
    bool canLoad = true;

private:
    RefPtr<VariableTable> flags_;
};

// EXPECT_TRUE reports a failed save, but the bytes written so far are still returned.
Bytes SavedTable(VariableTable* table) {
    MemoryRecordStream stream;
    EXPECT_TRUE(table->Save(&stream));
    return stream.GetBytes();
}

Bytes SavedLog(ScriptLog& log) {
    MemoryRecordStream stream;
    EXPECT_TRUE(log.Save(&stream));
    return stream.GetBytes();
}

RefPtr<VariableTable> RootFlags() {
    RefPtr<VariableTable> flags(new VariableTable);
    flags->Get(u"ROOT")->SetInt(0);
    return flags;
}

bool LoadBytes(ScriptLog& log, const Bytes& bytes, FakeHost& host) {
    MemoryRecordStream stream(bytes);
    return log.Load(&stream, host);
}

// "SLog", one record of the scene name with entry id and ROOT = 0, then `end`.
Bytes OneSceneStream(const std::u16string& name, int entryId = 300) {
    MemoryRecordStream stream;
    stream.Write("SLog", 4);
    WritePackedInt(&stream, 1);
    WriteMaskedString(&stream, name);
    WritePackedInt(&stream, entryId);
    RootFlags()->Save(&stream);
    // No terminator is written; callers append 0x00 or a further record.
    return stream.GetBytes();
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ScriptLogStream, TheStoredFormByteForByte) {
    ScriptLog log;
    // An empty log is the magic followed by the 0 that ends the records.
    EXPECT_EQ(SavedLog(log), (Bytes{0x53, 0x4C, 0x6F, 0x67, 0x00}));

    log.RecordScriptStart(u"A1", 300, RootFlags().Get());
    const Bytes expected = {0x53, 0x4C, 0x6F, 0x67,  // "SLog"
                            0x01,                    // a restart point
                            0x02, 0x41, 0x00, 0x30, 0x00,  // "A1", unit 1 masked with 1
                            0x82, 0x2C,                    // entry id 300
                            0x46, 0x6C, 0x67, 0x48, 0x01, 0x04, 0x52, 0x00, 0x4E, 0x00, 0x4D, 0x00, 0x57,
                            0x00, 0x40, 0x03, 0x00,  // FlgH: ROOT = 0
                            0x00};
    EXPECT_EQ(SavedLog(log), expected);

    // Text lines never reach the stream; Clear drops the restart point.
    RefPtr<TextHistory> history(new TextHistory);
    history->Add(u"n", u"t");
    log.AddTextEntry(history.Get(), 0);
    EXPECT_EQ(SavedLog(log), expected);
    log.Clear();
    EXPECT_EQ(SavedLog(log), (Bytes{0x53, 0x4C, 0x6F, 0x67, 0x00}));
}

TEST(ScriptLogStream, ASaveFailsAtEveryShortWrite) {
    ScriptLog log;
    log.RecordScriptStart(u"Scene01", 7, RootFlags().Get());
    const std::size_t size = SavedLog(log).size();
    // Every write limit shorter than the full stream, from 0 up to one byte short, makes Save
    // fail.
    for (std::size_t limit = 0; limit < size; ++limit) {
        MemoryRecordStream stream;
        stream.SetWriteLimit(limit);
        EXPECT_FALSE(log.Save(&stream)) << "limit " << limit;
    }
    EXPECT_FALSE(log.Save(nullptr));
}

TEST(ScriptLogStream, ALoadRestoresTheFlagsAndRestartsTheScene) {
    ScriptLog saved;
    RefPtr<VariableTable> start(new VariableTable);
    start->Get(u"ROOT")->SetInt(3);
    start->Get(u"SCENE")->SetString(u"\u7B2C\u4E00\u8A71");
    start->Get(u"BackSel")->SetBool(1);
    start->Get(u"Rate")->SetFloat(0.5f);
    saved.RecordScriptStart(u"Chapter1/Scene02", 4242, start.Get());
    start->Get(u"ROOT")->SetInt(9);  // the log keeps a snapshot
    const Bytes bytes = SavedLog(saved);

    ScriptLog log;
    FakeHost host;
    // This stale flag must be gone after the load, since the host's table ends up byte-equal to
    // the snapshot.
    host.SystemFlags()->Get(u"Stale")->SetInt(1);
    RefPtr<TextHistory> history(new TextHistory);
    history->Add(u"", u"old line");
    // The load drops this old entry, leaving a count of 0.
    log.AddTextEntry(history.Get(), 0);
    ASSERT_TRUE(LoadBytes(log, bytes, host));
    ASSERT_EQ(host.restarts.size(), 1u);
    EXPECT_EQ(host.restarts[0].name, u"Chapter1/Scene02");
    EXPECT_EQ(host.restarts[0].entryId, 4242);
    EXPECT_EQ(host.recordStarts, 0);  // the engine records the last scene when it plays it
    EXPECT_EQ(log.GetEntryCount(), 0);
    EXPECT_EQ(host.SystemFlags()->Get(u"ROOT")->GetInt(), 3);
    EXPECT_EQ(SavedTable(host.SystemFlags()), SavedTable(saved.GetRestartPoint()->GetSnapshot()));

    // Two records: the first scene is recorded before the second restarts.
    FakeHost twice;
    Bytes two = OneSceneStream(u"S1", 1);
    // 0x01 starts a second record. Skipping the 5 bytes of magic and type in the second stream
    // appends only its name, id and flags, and 0x00 ends the stream.
    two.push_back(0x01);
    const Bytes second = OneSceneStream(u"S2", 2);
    two.insert(two.end(), second.begin() + 5, second.end());
    two.push_back(0x00);
    ASSERT_TRUE(LoadBytes(log, two, twice));
    ASSERT_EQ(twice.restarts.size(), 2u);
    EXPECT_EQ(twice.restarts[1].name, u"S2");
    EXPECT_EQ(twice.recordStarts, 1);
}

TEST(ScriptLogStream, BadAndCutStreamsAreRefused) {
    // One well-formed record and its terminator. Every shorter prefix is refused, even one that
    // ends right after a full record.
    const Bytes good = Concat(OneSceneStream(u"Scene01"), {0x00});
    {
        ScriptLog log;
        FakeHost host;
        ASSERT_TRUE(LoadBytes(log, good, host));
    }
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        ScriptLog log;
        FakeHost host;
        EXPECT_FALSE(LoadBytes(log, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)), host))
            << "cut at " << cut;
    }
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"bad magic", {0x53, 0x4C, 0x6F, 0x68, 0x00}},
        {"record type 2", {0x53, 0x4C, 0x6F, 0x67, 0x02, 0x00}},
        {"record type -1", {0x53, 0x4C, 0x6F, 0x67, 0x40, 0x00}},
        {"a second record of type 5", Concat(OneSceneStream(u"S1"), {0x05, 0x00})},
        {"name count at the capacity", {0x53, 0x4C, 0x6F, 0x67, 0x01, 0x88, 0x00}},
        {"negative name count", {0x53, 0x4C, 0x6F, 0x67, 0x01, 0x40}},
        {"FlgH magic wrong", {0x53, 0x4C, 0x6F, 0x67, 0x01, 0x01, 0x41, 0x00, 0x01, 0x46, 0x6C, 0x67, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        ScriptLog log;
        FakeHost host;
        EXPECT_FALSE(LoadBytes(log, c.bytes, host)) << c.what;
        // Byte 4 is the first record type. Where it is 0x01, a restart may already have run before
        // the error, so only the other cases must leave restarts empty.
        if (c.bytes[4] != 0x01) {
            EXPECT_TRUE(host.restarts.empty()) << c.what;
        }
    }
    // Any single flipped byte is refused or read without harm.
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes bad = good;
            bad[i] ^= flip;
            ScriptLog log;
            FakeHost host;
            const bool loaded = LoadBytes(log, bad, host);
            // Only flips in the four magic bytes must fail; elsewhere either outcome is accepted.
            if (i < 4) {
                EXPECT_FALSE(loaded) << "byte " << i;
            }
        }
    }
    ScriptLog log;
    FakeHost host;
    EXPECT_FALSE(log.Load(nullptr, host));
}

// A failed restart ends the load after a single attempt, well within five seconds.
TEST(ScriptLogStream, ASceneThatCannotLoadFailsTheLoad) {
    ScriptLog log;
    FakeHost host;
    host.canLoad = false;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(LoadBytes(log, Concat(OneSceneStream(u"Missing"), {0x00}), host));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(host.restarts.size(), 1u);
}

TEST(ScriptLogStream, SceneNamesThatLeaveThePacksAreRefused) {
    // Surrogates: a lone one is a raw byte in a disk path but not in a pack
    // (U+DCC3 U+DCA9 even names "\u00E9" on disk); no scene name the engine
    // starts holds a pair.
    const std::u16string bad[] = {u"", u"..", u"a/../b", u"..\\Config", u"C:Scene", u"Dir\\Scene", u"/etc/x",
                                  std::u16string(u"a\0b", 3), u"tab\there", u"del\x7F", std::u16string(u"\xDC83Scene"),
                                  std::u16string(u"Scene\xD800"), std::u16string(u"Scene\xDCC3\xDCA9"),
                                  u"Scene\U0001F600"};
    for (const auto& name : bad) {
        ScriptLog log;
        FakeHost host;
        EXPECT_FALSE(LoadBytes(log, Concat(OneSceneStream(name), {0x00}), host));
        EXPECT_TRUE(host.restarts.empty());
    }
    // A name of 1023 units is accepted; one of 1024 is refused below.
    const std::u16string good[] = {u"Scene01", u"Chapter1/Scene.02", u"\u7B2C\u4E00\u8A71", std::u16string(1023, u'x')};
    for (const auto& name : good) {
        ScriptLog log;
        FakeHost host;
        EXPECT_TRUE(LoadBytes(log, Concat(OneSceneStream(name), {0x00}), host));
        ASSERT_EQ(host.restarts.size(), 1u);
        EXPECT_EQ(host.restarts[0].name, name);
    }
    ScriptLog log;
    FakeHost host;
    EXPECT_FALSE(LoadBytes(log, Concat(OneSceneStream(std::u16string(1024, u'x')), {0x00}), host));
}

TEST(ScriptLogStream, WholeFilesRoundTrip) {
    TestDirectory dir;
    ASSERT_FALSE(dir.Root().empty());
    SetDirectoriesForTest(dir.EnginePath(), dir.EnginePath());
    ScriptLog log;
    log.RecordScriptStart(u"Scene03", 12, RootFlags().Get());
    // The file holds exactly the stream Save writes, and loading it restarts the scene. A missing
    // file fails, and a path leading out of the directory is refused.
    ASSERT_TRUE(log.SaveFile(u"Save/RouteMap100.DAT"));
    EXPECT_EQ(dir.Read("Save/RouteMap100.DAT").size(), SavedLog(log).size());
    ScriptLog loaded;
    FakeHost host;
    ASSERT_TRUE(loaded.LoadFile(u"Save/RouteMap100.DAT", host));
    ASSERT_EQ(host.restarts.size(), 1u);
    EXPECT_EQ(host.restarts[0].name, u"Scene03");
    EXPECT_FALSE(loaded.LoadFile(u"Save/None.DAT", host));
    EXPECT_FALSE(log.SaveFile(u"../Outside.DAT"));
}

class ScriptLogEntries : public ::testing::Test {
protected:
    // Adds lines to the history and logs each one as the newest entry. shown_ keeps counting
    // across calls, so the digit in the text changes.
    void Show(int lines) {
        for (int i = 0; i < lines; ++i) {
            history_->Add(u"name", u"line " + std::u16string(1, static_cast<char16_t>(u'0' + shown_ % 10)));
            log_.AddTextEntry(history_.Get(), history_->GetLineCount() - 1);
            ++shown_;
        }
    }
    // Records a start with entry id 1 and the ROOT table.
    void Start(const std::u16string& name) { log_.RecordScriptStart(name, 1, flags_.Get()); }

    ScriptLog log_;
    RefPtr<TextHistory> history_{new TextHistory};
    RefPtr<VariableTable> flags_ = RootFlags();
    int shown_ = 0;
};

// A's first start is stored at 3 entries. After 7 entries with truncation on, restarting A cuts
// back to 3, and the stored count is not replaced. Clear keeps that map, so with only 2 entries
// the stored 3 drops nothing.
TEST_F(ScriptLogEntries, RestartingASceneCutsBackToItsFirstStartOnlyWithTheFlag) {
    Show(3);
    Start(u"A");  // first start at 3
    Show(4);
    Start(u"B");
    EXPECT_EQ(log_.GetEntryCount(), 7);  // flag off: nothing dropped
    log_.SetTruncateOnRestart(true);
    Start(u"A");
    EXPECT_EQ(log_.GetEntryCount(), 3);
    EXPECT_EQ(log_.GetSceneStartCount(u"A"), 3);  // the first start's count stays

    log_.Clear();
    Show(2);
    Start(u"A");  // the map's 3 is beyond the 2 entries: nothing dropped
    EXPECT_EQ(log_.GetEntryCount(), 2);
    EXPECT_EQ(log_.GetSceneStartCount(u"A"), 3);
    EXPECT_EQ(log_.GetSceneStartCount(u"New"), -1);
}

// Truncation cuts the 5 entries back to the 2 that existed when A started; a second call changes
// nothing.
TEST_F(ScriptLogEntries, TruncatingDropsTheLinesOfTheCurrentSceneOnce) {
    Show(2);
    Start(u"A");
    Show(3);
    log_.TruncateToSceneStart();
    EXPECT_EQ(log_.GetEntryCount(), 2);
    log_.TruncateToSceneStart();
    EXPECT_EQ(log_.GetEntryCount(), 2);
}

TEST_F(ScriptLogEntries, EntriesReadBackWithinTheirCapacities) {
    history_->Add(std::u16string(64, u'n'), u"long name");
    log_.AddTextEntry(history_.Get(), 0);
    history_->Add(u"Kai", u"hello");
    log_.AddTextEntry(history_.Get(), 1);
    history_.Reset();  // the log keeps the history alive

    // Indexes out of range report type 0.
    EXPECT_EQ(log_.GetEntryType(-1), 0);
    EXPECT_EQ(log_.GetEntryType(2), 0);
    EXPECT_EQ(log_.GetEntryType(1), ScriptLogRecord::kTypeText);

    char16_t name[64], text[512];
    name[0] = text[0] = u'?';
    // An entry whose 64-unit name meets a 64-unit buffer still returns true, but it yields an
    // empty name and an empty text.
    EXPECT_TRUE(log_.GetEntryText(0, name, 64, text, 512));
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(text[0], 0);
    EXPECT_TRUE(log_.GetEntryText(1, name, 64, text, 512));
    EXPECT_EQ(std::u16string(name), u"Kai");
    EXPECT_EQ(std::u16string(text), u"hello");
    EXPECT_FALSE(log_.GetEntryText(2, name, 64, text, 512));

    // A capacity of zero or below copies nothing, not even a terminator.
    for (int cap : {0, -1}) {
        name[0] = text[0] = u'?';
        EXPECT_TRUE(log_.GetEntryText(1, name, cap, text, cap));
        EXPECT_EQ(name[0], u'?');
        EXPECT_EQ(text[0], u'?');
    }
    // A null name buffer with a capacity of 0 is accepted.
    EXPECT_TRUE(log_.GetEntryText(1, nullptr, 0, text, 512));
}

}  // namespace
