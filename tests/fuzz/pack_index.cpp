// Fuzzes the pack index loader from memory. Each input is used twice: as a
// whole volume 0 (trailers, enciphered index block, records), and as the
// record list of an otherwise valid index block, whose names are then looked up.
#include <cstdint>
#include <string>

#include "packfile/PackFile.h"
#include "packfile/PackFormat.h"
#include "tools/lib/PackWriter.h"

namespace {

// The key the seed packs are written with (make-pack --key 112233).
const std::uint8_t kKey[] = {0x11, 0x22, 0x33};

void LookUp(const PACKFILE::PackFile& pack, std::u16string_view name) {
    try {
        pack.Find(name);
    } catch (const PACKFILE::FileNotFoundException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool keyed = (PACKFILE::PackFile::SetIndexKey(kKey, sizeof kKey), true);
    (void)keyed;

    // 1. The input as a volume.
    try {
        PACKFILE::PackFile raw;
        raw.LoadIndexData(data, size);
        LookUp(raw, u"A");
    } catch (const PACKFILE::PackFileException&) {
    }

    // 2. The input as the records of a well-formed index block.
    const packtool::Bytes records(data, data + size);
    const packtool::Bytes key(kKey, kKey + sizeof kKey);
    packtool::Bytes volume = packtool::MakeIndexBlock(records, key, 1);
    const packtool::Bytes pidx =
        packtool::MakeTrailerBlock(PACKFILE::kTagIndex, static_cast<std::uint32_t>(volume.size()));
    const packtool::Bytes pack = packtool::MakeTrailerBlock(PACKFILE::kTagPack, PACKFILE::kTagFile);
    volume.insert(volume.end(), pidx.begin(), pidx.end());
    volume.insert(volume.end(), pack.begin(), pack.end());
    try {
        PACKFILE::PackFile parsed;
        parsed.LoadIndexData(volume.data(), volume.size());
        // The names of the records, as lookups.
        const std::uint8_t* pos = data;
        for (int looked = 0; looked < 16; ++looked) {
            PACKFILE::FileIndex record(&pos, data + size);
            LookUp(parsed, record.GetNameView());
        }
    } catch (const PACKFILE::PackFileException&) {
    } catch (const PACKFILE::FileIndexLastException&) {
    }
    return 0;
}
