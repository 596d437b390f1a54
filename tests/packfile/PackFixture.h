#pragma once
// A program folder in a fresh temporary folder, with its pack folder "Packs\"
// and a disc folder "Start\Disc\" under the start directory, and helpers that
// write packs there with the pack writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Paths.h"
#include "packfile/FileSystem.h"
#include "packfile/PackFile.h"
#include "platform/win_text.h"
#include "tests/core/TestDirectory.h"
#include "tools/lib/PackWriter.h"

inline packtool::Bytes ToBytes(const std::string& text) { return packtool::Bytes(text.begin(), text.end()); }

inline packtool::PackEntry Entry(const std::u16string& name, const std::string& contents,
                                 packtool::Storage storage = packtool::Storage::Raw, int head = 0,
                                 std::uint32_t id = 0) {
    packtool::PackEntry entry;
    entry.name = name;
    entry.data = ToBytes(contents);
    entry.storage = storage;
    entry.headLength = head;
    entry.entryId = id;
    return entry;
}

// Reads the whole file through the InputFile interface and releases it.
template <class File>
std::string ReadAllAndRelease(File* file) {
    if (!file) return "<null>";
    std::string out(static_cast<std::size_t>(file->GetSize()), '\0');
    std::uint32_t got = file->Read(out.data(), static_cast<std::uint32_t>(out.size()));
    out.resize(got);
    file->Release();
    return out;
}

class PackFixture : public ::testing::Test {
protected:
    static packtool::Bytes TestKey() { return packtool::Bytes{0x5A, 0x13, 0xC7, 0x01, 0xFE, 0x80, 0x42}; }

    void SetUp() override {
        ASSERT_FALSE(dir_.Root().empty());
        SetDirectoriesForTest(dir_.EnginePath() + u"Start\\", dir_.EnginePath());
        PACKFILE::SetPackDirectories(dir_.EnginePath() + u"Packs\\", dir_.EnginePath() + u"Start\\Disc\\");
        SetFileSystemOptions(u".GPK", false);
        UseKey(TestKey());
        std::filesystem::create_directories(dir_.Root() / "Packs");
        std::filesystem::create_directories(dir_.Root() / "Start" / "Disc");
    }
    void TearDown() override {
        ReleasePackFiles();
        SetFileSystemOptions(u"", false);
        PACKFILE::PackFile::SetIndexKey(nullptr, 0);
    }

    void UseKey(const packtool::Bytes& key) {
        key_ = key;
        PACKFILE::PackFile::SetIndexKey(key_.data(), key_.size());
    }

    // Writes a pack whose volume 0 is `relative` (a system path under the
    // program folder, e.g. "Packs/Data.GPK").
    void WritePack(const std::string& relative, const std::vector<packtool::PackEntry>& entries,
                   std::uint64_t volumeSize = 0) {
        packtool::PackOptions options;
        options.key = key_;
        options.volumeSize = volumeSize;
        std::string error;
        std::filesystem::create_directories((dir_.Root() / relative).parent_path());
        ASSERT_TRUE(packtool::WritePack((dir_.Root() / relative).string(), entries, options, &error)) << error;
    }

    std::string Open(const std::u16string& path) { return ReadAllAndRelease(OpenFile(path)); }

    TestDirectory dir_;
    packtool::Bytes key_;
};
