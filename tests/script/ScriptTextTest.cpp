/*
 * Tests the script text reader. ParseScriptText splits raw bytes into entries, each a bracketed
 * command with its comma-separated arguments, and returns a length taken from [Next] or [Exit].
 * TimecodeToFrames turns two-digit pairs into frames, weighting them 1440, 24 and 1 at 24 frames
 * per second. The tests walk tables of well-formed and broken lines, parse every prefix of one
 * script, and pass CP932 arguments through VariableScope into MessageText lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win_text.h"
#include "script/MessageText.h"
#include "script/ScriptText.h"
#include "script/VariableScope.h"

namespace {

using Arguments = std::vector<std::string>;

// Both results of one ParseScriptText call, so a test can check the entries and the length
// together.
struct Parsed {
    std::vector<ScriptEntry> entries;
    ScriptLength length;
};

// The entries vector starts empty, so every entry in it came from this text.
Parsed Parse(std::string_view text) {
    Parsed parsed;
    parsed.length = ParseScriptText(text, &parsed.entries);
    return parsed;
}

// ASSERT_EQ on the count ends the whole test at the first case whose count differs, so later rows
// go unchecked until it is put right.
TEST(ScriptTextTest, LinesAsATable) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<ScriptEntry> entries;
    };
    // The byte after a comma is always skipped, as is the byte after the equals sign. "a,b"
    // therefore loses its "b" and gives {"a", ""}, and "[A]=x1\"" gives {"1"}.
    const Case cases[] = {
        {"comments and blank lines", "# title\n\n  # [PlayBgm]=\"a, b, c\"\r\n", {}},
        {"one command", "[PlayBgm]=\"00:01:00, BGM/Theme01, 00:40:00\"\r\n",
         {{"[PlayBgm]", {"00:01:00", "BGM/Theme01", "00:40:00"}}}},
        {"commented command", "#[PlayBgm]=\"00:01:00, BGM/Theme01, 00:40:00\"\n", {}},
        {"comment ends at the line feed", "# note\n[Next]=\"00:30:00\"", {{"[Next]", {"00:30:00"}}}},
        {"comment after the closing quote", "[Next]=\"00:30:00\" # [Exit]=\"00:01:00\"\n[SkipFRAME]=\"00:01:00\"",
         {{"[Next]", {"00:30:00"}}, {"[SkipFRAME]", {"00:01:00"}}}},
        {"empty argument list", "[SkipFRAME]=\"\"\n", {{"[SkipFRAME]", {""}}}},
        {"four arguments with NULL", "[SetSELECT]=\"00:10:00, Left path, NULL, 00:15:00\"",
         {{"[SetSELECT]", {"00:10:00", "Left path", "NULL", "00:15:00"}}}},
        {"no blank after the comma", "[X]=\"a,b\"", {{"[X]", {"a", ""}}}},
        {"comma right before the closing quote runs on to the next quote", "[X]=\"a,\"b\" [Y]=\"c\"",
         {{"[X]", {"a", "b"}}, {"[Y]", {"c"}}}},
        {"unknown command stays an entry", "[Dance]=\"00:00:01, x\"", {{"[Dance]", {"00:00:01", "x"}}}},
        {"too many arguments are kept as they are", "[Next]=\"00:01:00, 00:02:00\"",
         {{"[Next]", {"00:01:00", "00:02:00"}}}},
        {"repeated commands keep file order", "[PlaySe]=\"00:02:00, 0, b, 00:03:00\"\n[PlaySe]=\"00:01:00, 1, a, 00:02:00\"",
         {{"[PlaySe]", {"00:02:00", "0", "b", "00:03:00"}}, {"[PlaySe]", {"00:01:00", "1", "a", "00:02:00"}}}},
        {"missing closing quote drops the entry", "[Next]=\"00:01:00\"\n[Exit]=\"00:02:00\n", {{"[Next]", {"00:01:00"}}}},
        {"missing equals sign drops the entry", "[Next]=\"00:01:00\"\n[Exit]\n", {{"[Next]", {"00:01:00"}}}},
        {"equals sign at the very end", "[Exit]=", {}},
        {"opening quote byte at the very end", "[Exit]=\"", {}},
        {"command text runs to the next equals sign", "[A]\n[B]=\"x\"", {{"[A]\n[B]", {"x"}}}},
        {"the byte after the equals sign is skipped whatever it is", "[A]=x1\"", {{"[A]", {"1"}}}},
        {"separator at the end of the bytes", "[A]=\"a,", {}},
        {"bytes outside commands are skipped", "garbage ] = \" , [A]=\"1\"", {{"[A]", {"1"}}}},
    };
    for (const Case& c : cases) {
        Parsed parsed = Parse(c.text);
        ASSERT_EQ(parsed.entries.size(), c.entries.size()) << c.what;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(parsed.entries[i].command, c.entries[i].command) << c.what;
            EXPECT_EQ(parsed.entries[i].arguments, c.entries[i].arguments) << c.what;
        }
    }
}

// Each pass copies exactly `size` bytes into its own buffer, so a read past the end fails under a
// sanitizer. The entry count must never fall as the prefix grows.
TEST(ScriptTextTest, EveryPrefixOfAScriptParsesWithinItsBytes) {
    const std::string script =
        "# scene\n[CreateBG]=\"00:00:00, 0, BG/Room, 00:10:00\"\n[PrintText]=\"00:01:00, A, b\\nc, 00:02:00\"\n"
        "[SetSELECT]=\"00:03:00, x, NULL, 00:04:00\"\n[Next]=\"00:05:00\"\n";
    std::size_t previous = 0;
    for (std::size_t size = 0; size <= script.size(); ++size) {
        // A copy of exactly `size` bytes, so a read past them is caught by the sanitizer.
        std::vector<char> bytes(script.begin(), script.begin() + size);
        std::vector<ScriptEntry> entries;
        ParseScriptText(std::string_view(bytes.data(), bytes.size()), &entries);
        EXPECT_GE(entries.size(), previous);
        previous = entries.size();
    }
    // Four complete commands: [CreateBG], [PrintText], [SetSELECT] and [Next].
    EXPECT_EQ(previous, 4u);
}

// Position decides, not kind. [Exit] 00:30:00 then [Next] 01:00:00 gives 1440, and 00:30:00 alone
// gives 30 × 24 = 720. A timecode too short to count still sets found.
TEST(ScriptTextTest, LengthComesFromTheLastNextOrExit) {
    // Called with no arguments, it sets 24 frames per second, as the Timecodes test checks.
    SetFrameRate();
    EXPECT_FALSE(Parse("[PlayBgm]=\"00:01:00, a, 00:02:00\"").length.found);
    ScriptLength two = Parse("[Next]=\"00:10:00\"\n[Exit]=\"00:30:00\"\n").length;
    EXPECT_TRUE(two.found);
    EXPECT_EQ(two.frames, 720u);
    EXPECT_EQ(Parse("[Exit]=\"00:30:00\"\n[Next]=\"01:00:00\"\n").length.frames, 1440u);
    ScriptLength shortTime = Parse("[Next]=\"00:3\"").length;
    EXPECT_TRUE(shortTime.found);
    EXPECT_EQ(shortTime.frames, 0u);
}

// Worked example: "01:30:12" is 1 × 1440 + 30 × 24 + 12 = 2172. A middle pair over 59, as in
// "00:99:99", is not carried over: 99 × 24 + 99 = 2475.
TEST(ScriptTextTest, Timecodes) {
    SetFrameRate();
    EXPECT_EQ(GetFrameRate(), 24);
    struct Case {
        const char16_t* timecode;
        std::uint32_t frames;
    };
    const Case cases[] = {
        {u"01:30:12", 2172},
        {u"00:00:24", 24},
        {u"00:01:00", 24},
        {u"00:99:99", 2475},
        {u"10-20-03", 10 * 1440 + 20 * 24 + 3},  // the separators are not looked at
        {u" 1: 2: 3", 1440 + 48 + 3},            // blanks inside a pair are accepted
        {u"00:00:-1", 0},                        // a sign too; a negative sum is 0
        {u"00:01:-1", 23},
        {u"00:01:0", 24},                        // the cut pair counts 0
        {u"00:01", 24},
        {u"0", 0},
        {u"", 0},
        {u"ab:01:00", 24},  // a pair that is no number counts 0
        {u"00:01:00 and more", 24},
        {u"\uFF10\uFF11:00:00", 0},  // low bytes 10 11 are no digits
    };
    for (const Case& c : cases) EXPECT_EQ(TimecodeToFrames(c.timecode), c.frames) << win::WideToUtf8(c.timecode);
}

// The parser has to step over a CP932 lead byte together with its trail byte. Otherwise the 5C in
// "ソ" would read as an escape and the 5B in "ー" as a bracket.
TEST(ScriptTextTest, Cp932PrintTextBecomesMessageLines) {
    // [PrintText] with a CP932 speaker and text: "ソ" is 83 5C (a backslash as
    // its second byte) and "ー" is 81 5B (an opening bracket as its second byte).
    const std::string script =
        "[PrintText]=\"00:01:00, \x83\x5C\x83\x8B, \x83\x5C\x81\x5B\\n\x82\xA0, 00:02:00\"\n[Next]=\"00:03:00\"\n";
    Parsed parsed = Parse(script);
    ASSERT_EQ(parsed.entries.size(), 2u);
    const ScriptEntry& entry = parsed.entries[0];
    ASSERT_EQ(entry.arguments.size(), 4u);

    RefPtr<VariableScope> scope(new VariableScope);
    // MakeValue with "STR" turns the CP932 bytes into UTF-16.
    EXPECT_EQ(scope->MakeValue("STR", entry.arguments[1])->GetString(), u"\u30BD\u30EB");
    std::u16string text = scope->MakeValue("STR", entry.arguments[2])->GetString();
    // The backslash and "n" remain two characters here; only MessageText breaks the line at them.
    EXPECT_EQ(text, u"\u30BD\u30FC\\n\u3042");

    MessageText message;
    message.SetMessageText(text);
    // The single "\n" splits the text into two pending lines.
    EXPECT_EQ(message.GetPendingLineCount(), 2);
    EXPECT_EQ(message.GetLine(0), u"\u30BD\u30FC");
    EXPECT_EQ(message.GetLine(1), u"\u3042");
}

TEST(ScriptTextTest, StrayByteInATextCostsOneCharacter) {
    // 80 is no CP932 character; the text ends in a lead byte (82) cut off by
    // the comma. Each becomes one "・", and the rest of the line stays.
    const std::string script =
        "[PrintText]=\"00:01:00, \x83\x5C\x83\x8B, \x82\xA0\x80\x82\xA2\\n\x82\xA4\x82, 00:02:00\"\n"
        "[Next]=\"00:03:00\"\n";
    Parsed parsed = Parse(script);
    ASSERT_EQ(parsed.entries.size(), 2u);
    const ScriptEntry& entry = parsed.entries[0];
    ASSERT_EQ(entry.arguments.size(), 4u);
    // A broken character inside the third argument must not shift the comma split, so the fourth
    // argument still parses intact.
    EXPECT_EQ(entry.arguments[3], "00:02:00");

    RefPtr<VariableScope> scope(new VariableScope);
    // The stray 80 becomes one "・" between "あ" and "い", and the lead byte 82 cut off at the end
    // becomes a second "・" after "う".
    EXPECT_EQ(scope->MakeValue("STR", entry.arguments[2])->GetString(), u"\u3042\u30FB\u3044\\n\u3046\u30FB");
}

}  // namespace
