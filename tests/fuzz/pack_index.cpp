// Fuzzes the pack index loader and the opening of entries. Each input is used
// twice: as a whole volume file, and as the record list of an otherwise valid
// volume (the input also serving as its entry data), whose entries are then
// opened and read.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "packfile/FileSystem.h"
#include "packfile/PackFile.h"
#include "packfile/PackFormat.h"
#include "platform/win_files.h"
#include "tools/lib/PackWriter.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path root;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "qmfuzzXXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) root = made;
        fs::create_directories(root / "Packs");
        const std::u16string engine = win::FromSystemPath(root.string()) + u"\\";
        SetDirectoriesForTest(engine, engine);
        PACKFILE::SetPackDirectories(engine + u"Packs\\", engine + u"Disc\\");
        SetFileSystemOptions(u".GPK", false);
        static const std::uint8_t key[] = {0x11, 0x22, 0x33};
        PACKFILE::PackFile::SetIndexKey(key, sizeof key);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void Write(const char* name, const std::uint8_t* data, std::size_t size) const {
        std::ofstream(root / "Packs" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
};

void ReadSome(InputFile* file) {
    if (!file) return;
    std::uint8_t buffer[4096];
    std::uint64_t total = 0;
    file->Seek(1);
    file->Skip(-1);
    while (total < (1u << 20)) {
        const std::uint32_t got = file->Read(buffer, sizeof buffer);
        if (got == 0) break;
        total += got;
    }
    file->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folder folder;

    // 1. The input as a volume file.
    folder.Write("Raw.GPK", data, size);
    try {
        PACKFILE::PackFile raw;
        raw.Open(u"Raw.GPK");
        raw.Find(u"A");
    } catch (const PACKFILE::PackFileException&) {
    } catch (const PACKFILE::FileNotFoundException&) {
    }

    // 2. The input as records (and entry data) of a well-formed volume.
    const packtool::Bytes records(data, data + size);
    const packtool::Bytes key{0x11, 0x22, 0x33};
    packtool::Bytes volume = records;
    const packtool::Bytes index = packtool::MakeIndexBlock(records, key, 1);
    volume.insert(volume.end(), index.begin(), index.end());
    const packtool::Bytes pidx =
        packtool::MakeTrailerBlock(PACKFILE::kTagIndex, static_cast<std::uint32_t>(index.size()));
    const packtool::Bytes pack = packtool::MakeTrailerBlock(PACKFILE::kTagPack, PACKFILE::kTagFile);
    volume.insert(volume.end(), pidx.begin(), pidx.end());
    volume.insert(volume.end(), pack.begin(), pack.end());
    folder.Write("Rec.GPK", volume.data(), volume.size());
    if (OpenPatchFile(u"Rec")) {
        const std::uint8_t* pos = data;
        int opened = 0;
        try {
            while (opened++ < 16) {
                PACKFILE::FileIndex record(&pos, data + size);
                ReadSome(OpenFile(u"Rec/" + std::u16string(record.GetNameView())));
            }
        } catch (const PACKFILE::FileIndexLastException&) {
        }
    }
    ReleasePackFiles();
    return 0;
}
