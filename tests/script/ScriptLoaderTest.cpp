/*
 * Tests ScriptLoader on its own. SetSources gives it the global and system flag tables and the
 * script folder, and Load starts a load that PollLoad reports as 0 while running, 1 once loaded
 * and -1 on failure; later polls repeat the result. A loaded script exposes its entries, length,
 * pack entry id, name, a snapshot of the start variables and a value scope bound to the given
 * tables. The cases load from a pack and from loose files, reuse a loader after a failure, check
 * the byte size limit and destroy a loader in the middle of a load.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win_threads.h"
#include "script/ScriptLoader.h"
#include "tests/packfile/PackFixture.h"

namespace {

constexpr std::uint32_t kPollLimitMs = 10000;

// Polls as the engine thread does, for a bounded time; 0 means it never ended.
int WaitForLoad(ScriptLoader* loader) {
    // Sleeps 1 ms between polls and stops at kPollLimitMs, returning the last 0 if the load never
    // ended.
    std::uint32_t start = win::timeGetTime();
    int result;
    while ((result = loader->PollLoad()) == 0 && win::timeGetTime() - start < kPollLimitMs) win::Sleep(1);
    return result;
}

class ScriptLoaderTest : public PackFixture {
protected:
    void SetUp() override {
        PackFixture::SetUp();
        SetFrameRate();
        globalFlags_.Assign(new VariableTable);
        systemFlags_.Assign(new VariableTable);
        // ROOT 4 in the system flags is the value the start variables must keep.
        systemFlags_->Get(u"ROOT")->SetInt(4);
        loader_.SetSources(globalFlags_.Get(), systemFlags_.Get(), u"Script/");
    }

    RefPtr<VariableTable> globalFlags_;
    RefPtr<VariableTable> systemFlags_;
    ScriptLoader loader_;
};

// Three command rows follow a comment line, all ending in CRLF. The comment is not an entry, and
// [Next] at 00:30:00 gives 720 frames at 24 a second.
const char kScene[] =
    "# opening\r\n"
    "[CreateBG]=\"00:00:00, 0, BG/Room, 00:10:00\"\r\n"
    "[PrintText]=\"00:01:00, \x83\x5C\x83\x8B, \x82\xA0\\n\x82\xA2, 00:02:00\"\r\n"
    "[Next]=\"00:30:00\"\r\n";

TEST_F(ScriptLoaderTest, LoadsAScriptFromAPack) {
    packtool::PackEntry entry = Entry(u"Scene01.txt", kScene, packtool::Storage::Deflate, 0, 0x1234);
    WritePack("Packs/Script.GPK", {entry});
    ASSERT_TRUE(OpenPatchFile(u"Script"));

    ASSERT_TRUE(loader_.Load(u"Scene01", 7));
    systemFlags_->Get(u"ROOT")->SetInt(5);  // the start variables were taken before
    ASSERT_EQ(WaitForLoad(&loader_), 1);
    EXPECT_EQ(loader_.PollLoad(), 1);

    ASSERT_EQ(loader_.GetEntryCount(), 3u);
    EXPECT_EQ(loader_.GetEntries()[0].command, "[CreateBG]");
    // The text row yields one argument per comma-separated field.
    EXPECT_EQ(loader_.GetEntries()[1].arguments.size(), 4u);
    EXPECT_EQ(loader_.GetEntries()[2].command, "[Next]");
    EXPECT_TRUE(loader_.GetScriptLength().found);
    EXPECT_EQ(loader_.GetScriptLength().frames, 720u);
    EXPECT_EQ(loader_.GetEntryId(), 0x1234);
    EXPECT_EQ(loader_.GetScriptName(), u"Scene01");
    EXPECT_EQ(loader_.GetStartVariables()->Get(u"ROOT")->GetInt(), 4);
    ASSERT_TRUE(loader_.GetValueScope());
    EXPECT_EQ(loader_.GetValueScope()->GetGlobalFlags(), globalFlags_.Get());
    EXPECT_EQ(loader_.GetValueScope()->GetSystemFlags(), systemFlags_.Get());
    ASSERT_TRUE(loader_.GetTextHistory());
    EXPECT_EQ(loader_.GetTextHistory()->GetLineCount(), 0);
}

TEST_F(ScriptLoaderTest, MissingScriptFailsThenAFallbackLoads) {
    dir_.Write("Script/Fallback.txt", "[Exit]=\"00:00:12\"\n");
    // A null name is refused at once. The missing script then fails with no entries, and the same
    // loader goes on to load the fallback.
    EXPECT_FALSE(loader_.Load(nullptr, 0));
    ASSERT_TRUE(loader_.Load(u"Nowhere", 3));
    EXPECT_EQ(WaitForLoad(&loader_), -1);
    EXPECT_EQ(loader_.PollLoad(), -1);
    EXPECT_EQ(loader_.GetEntryCount(), 0u);

    ASSERT_TRUE(loader_.Load(u"Fallback", 3));
    ASSERT_EQ(WaitForLoad(&loader_), 1);
    EXPECT_EQ(loader_.GetEntryCount(), 1u);
    EXPECT_EQ(loader_.GetEntryId(), 0);  // a loose file
    EXPECT_EQ(loader_.GetScriptLength().frames, 12u);
}

TEST_F(ScriptLoaderTest, ScriptsOverTheSizeLimitAreRefusedWhole) {
    // Padding of comment lines, then a command at the very end.
    auto scriptOfSize = [](std::size_t size) {
        std::string tail = "[Next]=\"00:00:01\"";
        // The length is exactly size: one '#', size minus the tail minus 2 of padding, one
        // newline, then the tail.
        return "#" + std::string(size - tail.size() - 2, 'x') + "\n" + tail;
    };
    dir_.Write("Script/Largest.txt", scriptOfSize(kMaxScriptBytes));
    dir_.Write("Script/TooLarge.txt", scriptOfSize(kMaxScriptBytes + 1));
    dir_.Write("Script/Wrapped.txt", scriptOfSize(65536 + 40));

    ASSERT_TRUE(loader_.Load(u"Largest", 0));
    ASSERT_EQ(WaitForLoad(&loader_), 1);
    EXPECT_EQ(loader_.GetEntryCount(), 1u);
    for (const char16_t* name : {u"TooLarge", u"Wrapped"}) {
        ASSERT_TRUE(loader_.Load(name, 0));
        // Both the script one byte over the limit and the one of 65576 bytes are refused whole,
        // leaving no entries.
        EXPECT_EQ(WaitForLoad(&loader_), -1);
        EXPECT_EQ(loader_.GetEntryCount(), 0u);
    }
}

// Passes only if the destructor waits for the load thread; under a sanitizer, a thread left
// writing would be reported.
TEST_F(ScriptLoaderTest, DestroyingWhileLoadingWaitsForTheThread) {
    dir_.Write("Script/Any.txt", kScene);
    auto loader = std::make_unique<ScriptLoader>();
    loader->SetSources(globalFlags_.Get(), systemFlags_.Get(), u"Script/");
    ASSERT_TRUE(loader->Load(u"Any", 0));
    loader.reset();  // must not leave a thread touching freed fields
}

}  // namespace
