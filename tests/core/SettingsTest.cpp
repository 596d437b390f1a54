#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/Compression.h"
#include "core/Config.h"
#include "core/EngineIni.h"
#include "core/Exception.h"
#include "core/IniText.h"
#include "core/Paths.h"
#include "core/Resources.h"
#include "core/SettingsFile.h"
#include "platform/win_text.h"
#include "tests/core/TestDirectory.h"

namespace {

std::string Utf8(const std::u16string& s) { return win::WideToUtf8(s); }

// The keys this program reads, as the readers above core declare theirs: the
// ones a Config.dat that no longer fits keeps.
[[maybe_unused]] const ConfigKey kReadKeys[] = {
    ConfigKey{u"WindowMode"}, ConfigKey{u"Format"},   ConfigKey{u"DX8SDeviceName"}, ConfigKey{u"AlreadyRead"},
    ConfigKey{u"BgmVolume"},  ConfigKey{u"SeVolume"}, ConfigKey{u"TextView"},       ConfigKey{u"MenVoice"},
    ConfigKey{u"Mute"},
};

TEST(IniTextTest, LookupRules) {
    const std::u16string text =
        u"[A]=\"1\"\r\n[A]=\"2\"\r\n"
        u"junk before [Mid]=\"7\" [Comma]=\"a,b\"\n"
        u"[Empty]=\"\"\n[Blank]=\" x y \"\n"
        u"[Cut]=\"crlf\r\n[Open]=\"runs\non\" [Zero]=\"0\" [One]=\"1\" [Five]=\"5\" [Word]=\"yes\"\n"
        u"[End]=\"tail";
    struct Case {
        const char16_t* pattern;
        const char16_t* value;  // null: not found, the fallback
    };
    const Case strings[] = {
        {u"[A]=\"", u"1"},          {u"[Mid]=\"", u"7"},     {u"[Comma]=\"", u"a"},
        {u"[Empty]=\"", u""},       {u"[Blank]=\"", u" x y "}, {u"[Open]=\"", u"runs"},
        {u"[End]=\"", u"tail"},     {u"[Missing]=\"", nullptr}, {u"[a]=\"", nullptr},
        {u"[Cut]=\"", u"crlf"},
    };
    for (const Case& c : strings) {
        std::u16string out;
        IniText::GetString(&out, text, c.pattern, u"fallback");
        EXPECT_EQ(out, c.value ? c.value : u"fallback") << Utf8(c.pattern);
    }
    // A later occurrence is read by passing the text from behind the first.
    std::u16string second;
    IniText::GetString(&second, std::u16string_view(text).substr(text.find(u"[A]") + 1), u"[A]=\"", u"");
    EXPECT_EQ(second, u"2");

    const std::pair<const char16_t*, int> ints[] = {
        {u"[A]=\"", 1}, {u"[Mid]=\"", 7}, {u"[Missing]=\"", 99}, {u"[Word]=\"", 99}, {u"[Empty]=\"", 99},
    };
    for (const auto& [pattern, expected] : ints) {
        EXPECT_EQ(IniText::GetInt(text, pattern, 99), expected) << Utf8(pattern);
    }
    const std::pair<const char16_t*, int> bools[] = {
        {u"[Zero]=\"", 0}, {u"[One]=\"", -1}, {u"[Five]=\"", -1}, {u"[Missing]=\"", 1}, {u"[Word]=\"", 1},
    };
    for (const auto& [pattern, expected] : bools) {
        EXPECT_EQ(IniText::GetBool(text, pattern, 1), expected) << Utf8(pattern);
    }
}

TEST(IniTextTest, ConversionsFollowVariantRules) {
    const std::pair<const char16_t*, int> ints[] = {
        {u"42", 42}, {u" 42 ", 42}, {u"-7", -7}, {u"2.5", 2}, {u"3.5", 4}, {u"-2.5", -2},
        {u"abc", -100}, {u"", -100}, {u"12abc", -100}, {u"99999999999", -100},
    };
    for (const auto& [value, expected] : ints) EXPECT_EQ(IniText::ToInt(value, -100), expected) << Utf8(value);
    const std::pair<const char16_t*, int> bools[] = {
        {u"True", -1}, {u"False", 0}, {u"true", -1}, {u" FALSE ", 0}, {u"0", 0}, {u"-1", -1},
        {u"0.0", 0},   {u" 1 ", -1},  {u"abc", 7},   {u"", 7},
    };
    for (const auto& [value, expected] : bools) EXPECT_EQ(IniText::ToBool(value, 7), expected) << Utf8(value);
    EXPECT_EQ(IniText::ToInt(u"x"), 0);
}

TEST(EngineIniTest, BuiltInSettingsText) {
    ASSERT_TRUE(LoadEngineIni());
    EXPECT_EQ(EngineIniName(), u"Quillmere Ver0.11c");
    EXPECT_EQ(EngineIniWidth(), 800);
    EXPECT_EQ(EngineIniHeight(), 600);
    std::u16string configFile;
    IniText::GetString(&configFile, EngineIniText(), u"[ConfigFile]=\"", u"");
    EXPECT_EQ(configFile, u"/Config.dat");
    EXPECT_EQ(EngineIniText().substr(EngineIniText().size() - 5), u".ini\"");  // all 455 bytes, no more
    EXPECT_TRUE(LoadEngineIni());
}

TEST(ResourcesTest, PackKeyAndMissingResource) {
    ResetCipherCodeCache();
    ASSERT_EQ(GetCipherCodeSize(), 16);
    const std::string hex = QM_PACK_KEY_HEX;
    const unsigned char* key = GetCipherCode();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(key[i], std::stoi(hex.substr(2 * i, 2), nullptr, 16)) << i;
    }
    int size = -1;
    EXPECT_THROW(LoadResourceData("NOPE", "INI", &size), ResourceNotFoundException);
    EXPECT_THROW(LoadResourceData(105, "INI", &size), ResourceNotFoundException);
    EXPECT_EQ(size, -1);
}

// Config.dat and settings files in a folder of their own, as the program's.
class SettingsFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadEngineIni());
        SetDirectoriesForTest(dir.EnginePath(), dir.EnginePath());
    }
    void TearDown() override {
        SetPackSettingsReader(nullptr);
        InitDirectories();
    }
    std::string Compressed(const std::string& text) {
        std::vector<char> out(4 + text.size() + 64);
        std::memcpy(out.data(), "DFLT", 4);
        int n = DeflateBuffer(text.data(), static_cast<int>(text.size()), out.data() + 4,
                              static_cast<int>(out.size()) - 4, -1);
        return std::string(out.data(), 4 + static_cast<std::size_t>(n));
    }
    TestDirectory dir;
};

TEST_F(SettingsFileTest, ConfigStartsFreshAndRoundTripsCompressed) {
    ASSERT_TRUE(Config::Load());
    EXPECT_EQ(Config::GetText(), u"< Config.dat >\n");
    EXPECT_EQ(Config::GetInt(u"VoiceVolume", 5), 5);

    Config::SetInt(u"VoiceVolume", 10);
    Config::SetInt(u"BgmVolume", 3);
    Config::SetInt(u"VoiceVolume", 7);       // shorter line replaced
    Config::SetInt(u"BgmVolume", -123456);  // longer line replaced
    const std::u16string expected =
        u"< Config.dat >\n[VoiceVolume]=\"7\"\n[BgmVolume]=\"-123456\"\n";
    EXPECT_EQ(Config::GetText(), expected);
    EXPECT_EQ(Config::GetInt(u"BgmVolume", 5), -123456);
    EXPECT_EQ(Config::GetBool(u"TextView", 1), 1);
    std::u16string name;
    Config::GetString(&name, u"DX9GDeviceName", u"");
    EXPECT_EQ(name, u"");

    ASSERT_TRUE(Config::Save());
    std::string file = dir.Read("Config.dat");
    ASSERT_GE(file.size(), 6u);
    EXPECT_EQ(file.substr(0, 4), "DFLT");
    EXPECT_LE(file.size(), 1024u);

    Config::SetInt(u"Mute", 1);  // changed in memory, not saved
    ASSERT_TRUE(Config::Load());
    EXPECT_EQ(Config::GetText(), expected);
}

// The file steps alone: SaveData makes the bytes Save writes, LoadData reads
// them, the plain form and the first 1024 bytes of a longer one as Load does.
TEST_F(SettingsFileTest, ConfigDataStepsMatchTheFile) {
    ASSERT_TRUE(Config::Load());
    Config::SetInt(u"Mute", 1);
    ASSERT_TRUE(Config::Save());
    const std::string file = dir.Read("Config.dat");
    std::vector<unsigned char> data;
    ASSERT_TRUE(Config::SaveData(&data));
    EXPECT_EQ(std::string(data.begin(), data.end()), file);

    const std::u16string text = Config::GetText();
    Config::LoadData(nullptr, 0);
    EXPECT_EQ(Config::GetText(), u"< Config.dat >\n");
    Config::LoadData(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(Config::GetText(), text);

    const std::string plain = std::string(1024, '#') + "[Mute]=\"1\"";
    Config::LoadData(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EXPECT_EQ(Config::GetText(), std::u16string(1024, u'#'));

    // A text too long to store makes the bytes of the declared keys alone.
    Config::SetInt(u"Mute", 1);
    for (int i = 0; i < 80; ++i) Config::SetInt(u"Key" + win::Utf8ToWide(std::to_string(i)), i);
    ASSERT_TRUE(Config::SaveData(&data));
    const std::u16string kept = u"< Config.dat >\n[Mute]=\"1\"\n";
    EXPECT_EQ(Config::GetText(), kept);
    Config::LoadData(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(Config::GetText(), kept);
}

TEST_F(SettingsFileTest, ConfigReadsPlainAndRejectsBadCompressedFiles) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string text;
    };
    std::string exactly1024 = "[WindowMode]=\"1\"\n" + std::string(1024 - 17, '#');
    std::string bigText(2000, ' ');
    const Case cases[] = {
        {"plain", "[WindowMode]=\"1\"\r\n[DX8SDeviceName]=\"Card\"", u"[WindowMode]=\"1\"\r\n[DX8SDeviceName]=\"Card\""},
        {"plain, 1024 bytes", exactly1024, win::Utf8ToWide(exactly1024)},
        {"damaged stream", "DFLTnot a zlib stream", u"< Config.dat >\n"},
        {"inflates past 1024", Compressed(bigText), u"< Config.dat >\n"},
        {"tag alone", "DFLT", u"< Config.dat >\n"},
        {"short", "DF", u"DF"},
        {"cut two-byte character", "\x81", u"\u30FB"},
    };
    for (const Case& c : cases) {
        dir.Write("Config.dat", c.bytes);
        ASSERT_TRUE(Config::Load()) << c.what;
        EXPECT_EQ(Config::GetText(), c.text) << c.what;
    }
    dir.Write("Config.dat", exactly1024 + "[Mute]=\"1\"");  // cut at 1024 bytes
    ASSERT_TRUE(Config::Load());
    EXPECT_EQ(Config::GetBool(u"Mute", 0), 0);
    EXPECT_EQ(Config::GetBool(u"WindowMode", 0), -1);
}

TEST_F(SettingsFileTest, ConfigWithBadBytesKeepsItsOtherSettings) {
    // A stray byte between entries, and the cut at 1024 bytes falling between
    // the two bytes of "あ" (82 A0): each bad spot becomes one "・".
    std::string head = "[WindowMode]=\"1\"\n\xFD[Format]=\"16\"\n";
    std::string file = head + std::string(1023 - head.size(), '#') + "\x82\xA0[Mute]=\"1\"";
    dir.Write("Config.dat", file);
    ASSERT_TRUE(Config::Load());
    EXPECT_EQ(Config::GetBool(u"WindowMode", 0), -1);
    EXPECT_EQ(Config::GetInt(u"Format", 22), 16);
    EXPECT_EQ(Config::GetBool(u"Mute", 0), 0);
    const std::u16string text = Config::GetText();
    EXPECT_EQ(text.substr(0, 18), u"[WindowMode]=\"1\"\n\u30FB");
    EXPECT_EQ(text.substr(text.size() - 2), u"#\u30FB");
}

TEST_F(SettingsFileTest, FailedSavesKeepThePreviousFile) {
    ASSERT_TRUE(Config::Load());
    Config::SetInt(u"SeVolume", 2);
    ASSERT_TRUE(Config::Save());
    const std::string saved = dir.Read("Config.dat");

    {
        // The disk fills up during the write.
        Config::SetInt(u"SeVolume", 9);
        FileSizeLimit limit(8);
        EXPECT_FALSE(Config::Save());
    }
    EXPECT_EQ(dir.Read("Config.dat"), saved);
    ASSERT_TRUE(Config::Load());
    EXPECT_EQ(Config::GetInt(u"SeVolume", 5), 2);
}

// A Config.dat whose text, with this run's settings added, does not fit in
// the file is replaced at the next save by one with the declared keys and
// the player's values; one that fits keeps every entry.
TEST_F(SettingsFileTest, ConfigThatDoesNotFitIsReplacedKeepingThePlayersSettings) {
    // Hand-edited: entries among notes and keys of its own, 1,532 bytes.
    const auto oversized = [](std::string entries) {
        while (entries.size() < 1532) entries += "; a note about the settings above\r\n";
        entries.resize(1532);
        return entries;
    };
    const std::string edited =
        oversized("; my settings\r\n[WindowMode]=\"1\"\r\n[Custom]=\"kept while it fits\"\r\n[BgmVolume]=\"3\"\r\n"
                  "[DX8SDeviceName]=\"Card\"\r\n[Format]=\"16\"\r\n");
    // Random bytes.
    std::mt19937 random(23);
    std::string garbage(1024, '\0');
    for (char& byte : garbage) byte = static_cast<char>(random() & 0xFF);
    ASSERT_NE(garbage.substr(0, 4), "DFLT");

    const struct {
        const char* what;
        std::string file;
        std::u16string custom;                               // [Custom] after the save
        std::vector<std::pair<const char16_t*, int>> kept;  // the file's own settings after it
    } cases[] = {
        {"oversized", edited, u"", {{u"WindowMode", 1}}},
        {"garbage", garbage, u"", {}},
        {"fits", "[Custom]=\"kept while it fits\"\r\n[WindowMode]=\"1\"\r\n", u"kept while it fits", {{u"WindowMode", 1}}},
        // A plain file whose last line has no line end: an entry added later
        // stands on a line of its own, not on the line that is set again.
        {"no line end at the end", "[WindowMode]=\"1\"\r\n[AlreadyRead]=\"1\"", u"", {{u"WindowMode", 1}}},
        // A value that lost its closing quote ends with its line, before the
        // cut as after it.
        {"value without its closing quote", oversized("[MenVoice]=\"0\r\n[Mute]=\"0\"\r\n[WindowMode]=\"1\"\r\n"), u"",
         {{u"MenVoice", 0}, {u"WindowMode", 1}}},
        // Joined to an earlier value cut short, an entry still reads as it did.
        {"joined entries", oversized("[BgmVolume]=\"4[TextView]=\"0\"\r\n[WindowMode]=\"1\"\r\n"), u"",
         {{u"TextView", 0}, {u"WindowMode", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("Config.dat", c.file);
        ASSERT_TRUE(Config::Load());
        // The player's settings of this run, and the engine's at the quit.
        Config::SetInt(u"SeVolume", 0);
        Config::SetInt(u"Mute", 1);
        Config::SetInt(u"AlreadyRead", 0);
        ASSERT_TRUE(Config::Save());
        const std::string written = dir.Read("Config.dat");
        EXPECT_EQ(written.substr(0, 4), "DFLT");
        EXPECT_LE(written.size(), 1024u);

        ASSERT_TRUE(Config::Load());
        EXPECT_EQ(Config::GetInt(u"SeVolume", 5), 0);
        EXPECT_EQ(Config::GetBool(u"Mute", 0), -1);
        EXPECT_EQ(Config::GetBool(u"AlreadyRead", 1), 0);
        std::u16string custom;
        Config::GetString(&custom, u"Custom", u"");
        EXPECT_EQ(custom, c.custom);
        for (const auto& [key, value] : c.kept) EXPECT_EQ(Config::GetInt(key, -9), value) << Utf8(key);
    }
    // The edited file's other values, as their readers saw them.
    dir.Write("Config.dat", edited);
    ASSERT_TRUE(Config::Load());
    Config::SetInt(u"Mute", 1);
    ASSERT_TRUE(Config::Save());
    ASSERT_TRUE(Config::Load());
    EXPECT_EQ(Config::GetInt(u"BgmVolume", 5), 3);
    EXPECT_EQ(Config::GetInt(u"Format", 22), 16);
    std::u16string device;
    Config::GetString(&device, u"DX8SDeviceName", u"");
    EXPECT_EQ(device, u"Card");

    // Keys set in this run beyond the room go too; the engine's stay.
    for (int i = 0; i < 80; ++i) Config::SetInt(u"Key" + win::Utf8ToWide(std::to_string(i)), i);
    ASSERT_TRUE(Config::Save());
    ASSERT_TRUE(Config::Load());
    EXPECT_EQ(Config::GetInt(u"Key0", -1), -1);
    EXPECT_EQ(Config::GetBool(u"Mute", 0), -1);
}

TEST_F(SettingsFileTest, LocalAndPackSettingsFiles) {
    unsigned char buffer[kSettingsFileMaxSize];
    int size = -1;
    EXPECT_FALSE(ReadSettingsFile(u"Ini/DX9Graphic.ini", buffer, &size));  // no pack reader yet
    EXPECT_FALSE(ReadSettingsFile(u"/Missing.ini", buffer, &size));

    SetPackSettingsReader([](const char16_t* path, unsigned char* out, int capacity, int* got) {
        if (std::u16string(path) != u"Ini/DX9Graphic.ini" || capacity != kSettingsFileMaxSize) return false;
        std::memcpy(out, "[Format]=\"22\"", 13);
        *got = 13;
        return true;
    });
    ASSERT_TRUE(ReadSettingsFile(u"Ini/DX9Graphic.ini", buffer, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(size)), "[Format]=\"22\"");
    EXPECT_FALSE(ReadSettingsFile(u"Ini/Other.ini", buffer, &size));

    // Writing creates the missing folders; only local paths are written.
    ASSERT_TRUE(WriteSettingsFile(u"/Save/Deep/flags.dat", "abc", 3));
    EXPECT_EQ(dir.Read("Save/Deep/flags.dat"), "abc");
    ASSERT_TRUE(ReadSettingsFile(u"\\save\\deep\\FLAGS.DAT", buffer, &size));
    EXPECT_EQ(size, 3);
    ASSERT_TRUE(WriteSettingsFile((dir.EnginePath() + u"Abs.dat").c_str(), "x", 1));
    EXPECT_EQ(dir.Read("Abs.dat"), "x");

    EXPECT_FALSE(WriteSettingsFile(u"Ini/DX9Graphic.ini", "x", 1));
    EXPECT_FALSE(WriteSettingsFile(u"/../escape.dat", "x", 1));
    EXPECT_FALSE(WriteSettingsFile(u"C:\\Windows\\x.dat", "x", 1));
    EXPECT_FALSE(WriteSettingsFile(u"/x.dat", nullptr, 1));
    EXPECT_FALSE(ReadSettingsFile(u"/../Config.dat", buffer, &size));
}

}  // namespace
