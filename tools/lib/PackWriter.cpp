/*
 * Builds the pack files. WritePack reads or takes each entry's contents and deflates those chosen
 * for "DFLT". It keeps up to 255 leading stored bytes in the entry's index record and appends the
 * rest to the current volume, opening a new volume when the size limit would be passed. The
 * records build up as one little-endian byte list, which is ended, deflated behind a 4-byte size,
 * XORed with the key and written at the end of volume 0 with a trailer giving its length. Each
 * volume then gets a closing trailer, and volume paths numbered above the last one written are
 * deleted.
 */
#include "tools/lib/PackWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "packfile/PackFormat.h"
#include "platform/win_text.h"

#ifndef QM_PACK_KEY_HEX
#error "QM_PACK_KEY_HEX must come from the build (qm_res)"
#endif

namespace packtool {
namespace {

namespace fs = std::filesystem;

// Low byte first; only the low 16 bits of value are written, so 0x12345 becomes 45 23.
void PutU16(Bytes* out, std::uint32_t value) {
    out->push_back(static_cast<std::uint8_t>(value));
    out->push_back(static_cast<std::uint8_t>(value >> 8));
}

// Low half, then high half, so 0x01020304 becomes 04 03 02 01.
void PutU32(Bytes* out, std::uint32_t value) {
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

// Only ASCII A to Z in the text are lowered, so the suffix must be given in lower case;
// "intro.OGG" matches ".ogg".
bool EndsWithNoCase(const std::u16string& text, const char* suffix) {
    std::size_t n = std::char_traits<char>::length(suffix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = text[text.size() - n + i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
        if (c != static_cast<char16_t>(suffix[i])) return false;
    }
    return true;
}

// The size comes from seeking to the end. An empty file gives empty contents and true, and a
// failed open, negative tellg or short read gives false.
bool ReadWholeFile(const std::string& path, Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) return false;
    in.seekg(0);
    out->resize(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(out->data()), size)) return false;
    return true;
}

// A volume being written: its file and how many entry bytes it holds.
struct VolumeOut {
    // fclose runs when this is dropped unless the pointer was released first, so an early failure
    // return still closes every open volume.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, &std::fclose};
    // Entry bytes written to this volume so far, which is also the offset where the next entry's
    // data begins.
    std::uint64_t used = 0;
};

// A zero-length write succeeds without calling fwrite, which covers entries whose whole stored
// data sits in the index head.
bool WriteAll(std::FILE* file, const std::uint8_t* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

}  // namespace

bool IsStreamedByDefault(const std::u16string& name) {
    return EndsWithNoCase(name, ".ogg") || EndsWithNoCase(name, ".wmv") || EndsWithNoCase(name, ".png");
}

// On failure *key is left unchanged, and an empty string gives an empty key and true. For example,
// "0aFF" gives 0A FF.
bool ParseHexKey(const std::string& hex, Bytes* key) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return false;
    Bytes bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    *key = std::move(bytes);
    return true;
}

// The build setting is parsed on each call, and the parse result is not checked, so an odd count
// or a non-hex digit gives an empty key.
Bytes BuiltInPackKey() {
    Bytes key;
    ParseHexKey(QM_PACK_KEY_HEX, &key);
    return key;
}

// Layout: u16 name length in units, the UTF-16 units, u32 id, u16 volume, u32 offset, u32 stored
// size, u32 tag, u32 unpacked size, then one byte of head length and the head bytes. Because of
// that single length byte the head must not exceed 255 bytes, which WritePack enforces.
void AppendIndexRecord(Bytes* records, const IndexRecord& record) {
    PutU16(records, static_cast<std::uint32_t>(record.name.size()));
    for (char16_t unit : record.name) PutU16(records, unit);
    PutU32(records, record.entryId);
    PutU16(records, record.volume);
    PutU32(records, record.offset);
    PutU32(records, record.storedSize);
    PutU32(records, record.tag);
    PutU32(records, record.unpackedSize);
    records->push_back(static_cast<std::uint8_t>(record.head.size()));
    records->insert(records->end(), record.head.begin(), record.head.end());
}

void AppendIndexEnd(Bytes* records) { PutU16(records, 0); }

// Sizes the buffer with compressBound, then shrinks it to the real length; an empty result means
// failure, and the callers test for it.
Bytes DeflateBytes(const Bytes& data, int level) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) return {};
    out.resize(size);
    return out;
}

// Each byte i is XORed with key[i % key size], so with a 3-byte key byte 4 uses key[1]; applying
// it twice restores the data.
void EncipherIndex(Bytes* data, const Bytes& key) {
    if (key.empty()) return;
    for (std::size_t i = 0; i < data->size(); ++i) (*data)[i] ^= key[i % key.size()];
}

// The size prefix is enciphered together with the stream, so it takes key bytes 0 to 3 and the
// zlib stream starts at key position 4.
Bytes MakeIndexBlock(const Bytes& records, const Bytes& key, int level, std::int64_t declaredSize) {
    Bytes block;
    PutU32(&block, static_cast<std::uint32_t>(declaredSize < 0 ? static_cast<std::int64_t>(records.size())
                                                                : declaredSize));
    Bytes stream = DeflateBytes(records, level);
    block.insert(block.end(), stream.begin(), stream.end());
    EncipherIndex(&block, key);
    return block;
}

// Eight ASCII bytes, then kind and value as little-endian u32, 16 bytes in all.
Bytes MakeTrailerBlock(std::uint32_t kind, std::uint32_t value) {
    Bytes block{'T', 'V', 'N', 'F', 'i', 'l', 'e', '0'};
    PutU32(&block, kind);
    PutU32(&block, value);
    return block;
}

// Upper-case hex of the number is appended, so volume 10 of "Packs/System.GPK" is
// "Packs/System.GPKA".
std::string VolumePath(const std::string& volume0, int volume) {
    if (volume == 0) return volume0;
    char suffix[4];
    std::snprintf(suffix, sizeof suffix, "%X", volume);
    return volume0 + suffix;
}

// Three digits padded with zeros: patch 7 gives PACK.007.
std::string PatchPackPath(const std::string& volume0, int patch) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%03d", patch);
    return volume0 + suffix;
}

bool WritePack(const std::string& volume0, const std::vector<PackEntry>& entries, const PackOptions& options,
               std::string* error) {
    auto fail = [error](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    std::vector<VolumeOut> volumes;
    // Opens the next volume, numbered by how many are already open, and refuses once kMaxVolumes
    // are open.
    auto openVolume = [&]() -> bool {
        if (static_cast<int>(volumes.size()) >= PACKFILE::kMaxVolumes) return false;
        VolumeOut volume;
        volume.file.reset(std::fopen(VolumePath(volume0, static_cast<int>(volumes.size())).c_str(), "wb"));
        if (!volume.file) return false;
        volumes.push_back(std::move(volume));
        return true;
    };
    if (!openVolume()) return fail("cannot create " + volume0);

    Bytes records;
    for (const PackEntry& entry : entries) {
        const std::string label = win::WideToUtf8(entry.name);
        // The length must fit the record's u16 field, and an empty name would read as the end
        // record.
        if (entry.name.empty() || entry.name.size() > 0xFFFF) return fail("bad entry name: " + label);
        Bytes contents;
        if (!entry.sourcePath.empty()) {
            if (!ReadWholeFile(entry.sourcePath, &contents)) return fail("cannot read " + entry.sourcePath);
        } else {
            contents = entry.data;
        }
        // The reader takes a "DFLT" entry only with an unpacked size above 0.
        bool deflate = !contents.empty() &&
                       (entry.storage == Storage::Deflate ||
                        (entry.storage == Storage::Default && !IsStreamedByDefault(entry.name)));
        IndexRecord record;
        record.name = entry.name;
        record.entryId = entry.entryId;
        Bytes stored;
        // Raw entries keep tag and unpackedSize at 0.
        if (deflate) {
            stored = DeflateBytes(contents, options.level);
            if (stored.empty()) return fail("cannot compress " + label);
            record.tag = PACKFILE::kTagDeflate;
            record.unpackedSize = static_cast<std::uint32_t>(contents.size());
        } else {
            stored = std::move(contents);
        }
        // The stored size must fit the record's u32 field.
        if (stored.size() > 0xFFFFFFFFull) return fail("entry too large: " + label);
        record.storedSize = static_cast<std::uint32_t>(stored.size());
        // The head is clamped to 0..255 and to the stored size, so a 100-byte head on a 40-byte
        // entry keeps all 40 bytes in the index and writes nothing to the volume.
        std::size_t head = static_cast<std::size_t>(std::clamp(entry.headLength, 0, 255));
        head = std::min(head, stored.size());
        record.head.assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(head));
        const std::uint64_t rest = stored.size() - head;

        VolumeOut* volume = &volumes.back();
        // A new volume opens only when the current one already holds data, so an entry larger than
        // the limit goes alone into a fresh volume. Example: with a limit of 100, used 60 and rest
        // 50 give 110 > 100, so the entry starts the next volume at offset 0.
        if (options.volumeSize != 0 && volume->used != 0 && volume->used + rest > options.volumeSize) {
            if (!openVolume()) return fail("more than 16 volumes needed; raise the volume size");
            volume = &volumes.back();
        }
        // The record's offset is u32, so each volume's entry bytes must stay within 4 GiB.
        if (volume->used + rest > 0xFFFFFFFFull) return fail("volume over 4 GiB; set a volume size");
        record.volume = static_cast<std::uint16_t>(volumes.size() - 1);
        record.offset = static_cast<std::uint32_t>(volume->used);
        if (!WriteAll(volume->file.get(), stored.data() + head, rest)) return fail("write failed: " + label);
        volume->used += rest;
        AppendIndexRecord(&records, record);
    }
    AppendIndexEnd(&records);

    const Bytes index = MakeIndexBlock(records, options.key, options.level);
    // A block holding only the 4-byte size prefix means DeflateBytes failed.
    if (index.size() <= 4) return fail("cannot compress the index");
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        std::FILE* file = volumes[i].file.get();
        bool ok = true;
        // The index goes only into volume 0, after all entry data, followed by a trailer whose
        // value is the index length, so a reader can find the index from the file's end.
        if (i == 0) {
            const Bytes pidx = MakeTrailerBlock(PACKFILE::kTagIndex, static_cast<std::uint32_t>(index.size()));
            ok = WriteAll(file, index.data(), index.size()) && WriteAll(file, pidx.data(), pidx.size());
        }
        const Bytes pack = MakeTrailerBlock(PACKFILE::kTagPack, PACKFILE::kTagFile);
        ok = ok && WriteAll(file, pack.data(), pack.size());
        // release hands the FILE to fclose here so it is not closed twice, and fclose is evaluated
        // before ok so it runs even after a failed write.
        ok = std::fclose(volumes[i].file.release()) == 0 && ok;
        if (!ok) return fail("write failed: " + VolumePath(volume0, static_cast<int>(i)));
    }
    std::error_code ignored;
    // Removes higher-numbered volumes left from an earlier build and ignores errors; after 3
    // volumes, numbers 3 to 15 are removed.
    for (int i = static_cast<int>(volumes.size()); i < PACKFILE::kMaxVolumes; ++i)
        fs::remove(VolumePath(volume0, i), ignored);
    return true;
}

bool CollectFolder(const std::string& folder, std::vector<PackEntry>* entries, std::string* error) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    if (ec) {
        if (error) *error = "cannot read folder " + folder;
        return false;
    }
    std::vector<PackEntry> found;
    // Incrementing with an error code stops the loop on the first failure, which is reported after
    // the loop.
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        // Directories, and entries whose type cannot be read, are skipped.
        if (!it->is_regular_file(ec)) continue;
        PackEntry entry;
        // generic_string puts "/" between the parts on every platform, which is the form the
        // pack's names use.
        entry.name = win::Utf8ToWide(fs::relative(it->path(), folder, ec).generic_string());
        entry.sourcePath = it->path().string();
        found.push_back(std::move(entry));
    }
    if (ec) {
        if (error) *error = "cannot read folder " + folder;
        return false;
    }
    // Sorting by UTF-16 units makes the order independent of the directory listing; make-pack
    // numbers default entry ids in this order.
    std::sort(found.begin(), found.end(), [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
    *entries = std::move(found);
    return true;
}

}  // namespace packtool
