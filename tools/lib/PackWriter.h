#pragma once
// Writes packs the engine reads: entry data in up to 16 volumes, the
// enciphered zlib index in volume 0 and the trailing blocks of every volume.
// Used by make-pack and by tests that need pack fixtures.
#include <cstdint>
#include <string>
#include <vector>

namespace packtool {

using Bytes = std::vector<std::uint8_t>;

enum class Storage { Default, Raw, Deflate };

struct PackEntry {
    std::u16string name;     // path inside the pack, "/" between its parts
    Bytes data;              // the contents, unless sourcePath is set
    std::string sourcePath;  // file to take the contents from (read when written)
    Storage storage = Storage::Default;
    int headLength = 0;      // leading stored bytes kept in the index (0 to 255)
    std::uint32_t entryId = 0;
};

struct PackOptions {
    Bytes key;                    // index key; empty writes the index unenciphered
    std::uint64_t volumeSize = 0; // most entry bytes per volume; 0: all in volume 0
    int level = 9;                // zlib level of the index and "DFLT" entries
};

// One index record as the reader sees it after inflating.
struct IndexRecord {
    std::u16string name;
    std::uint32_t entryId = 0;
    std::uint16_t volume = 0;
    std::uint32_t offset = 0;
    std::uint32_t storedSize = 0;
    std::uint32_t tag = 0;
    std::uint32_t unpackedSize = 0;
    Bytes head;
};

// Files the engine opens as streams (Ogg, movies, pictures) are stored raw;
// everything else "DFLT". Empty contents are always stored raw, whatever the
// entry's storage says.
bool IsStreamedByDefault(const std::u16string& name);

// The project's built-in pack key (the build setting QM_PACK_KEY).
Bytes BuiltInPackKey();
// Hex digits to bytes; false for an odd count or a non-hex digit.
bool ParseHexKey(const std::string& hex, Bytes* key);

void AppendIndexRecord(Bytes* records, const IndexRecord& record);
// The record with name length 0 that ends the list.
void AppendIndexEnd(Bytes* records);
// The zlib stream (RFC 1950) of `data`.
Bytes DeflateBytes(const Bytes& data, int level = 9);
// The XOR of `data` with the key, from key position 0.
void EncipherIndex(Bytes* data, const Bytes& key);
// The index block as stored: U = declaredSize (the record bytes' size when
// negative), the zlib stream of the records, all enciphered with the key.
Bytes MakeIndexBlock(const Bytes& records, const Bytes& key, int level = 9, std::int64_t declaredSize = -1);
// A 16-byte tagged block "TVNFile0", kind, value.
Bytes MakeTrailerBlock(std::uint32_t kind, std::uint32_t value);
// Volume i's path: volume 0's path, then "%X" of i for i of 1 to 15.
std::string VolumePath(const std::string& volume0, int volume);
// The patch pack name "%s.%03d".
std::string PatchPackPath(const std::string& volume0, int patch);

// Writes the pack whose volume 0 is `volume0`, volumes 1 and up beside it,
// removing stale higher volumes of an earlier build. False with a message.
bool WritePack(const std::string& volume0, const std::vector<PackEntry>& entries, const PackOptions& options,
               std::string* error);

// Every regular file under `folder` as an entry named by its relative path
// ("/" separators), sorted by name; contents are read when the pack is written.
bool CollectFolder(const std::string& folder, std::vector<PackEntry>* entries, std::string* error);

}  // namespace packtool
