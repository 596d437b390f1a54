// Pack volumes and the pack index: the format, lookup order across patches,
// extra volumes and the disc folder, and damaged packs.
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>

#include "packfile/PackFormat.h"
#include "tests/packfile/PackFixture.h"

namespace {

std::string FromHex(const char* hex) {
    std::string out;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    }
    return out;
}

// A pack of one volume made by hand, key 01 02 .. 10:
//   0..2    "llo"                         rest of Hello.txt after its 2 head bytes
//   3..17   78da..0563                    zlib of "note note note" (sub/Note.txt, "DFLT")
//   18..128 index block (111 bytes), enciphered; deciphered: U = 96, then a zlib
//           stream of one stored block holding the records (kRecordsHex)
//   129..   "TVNFile0" "PIDX" 6f000000, "TVNFile0" "PACK" "FILE"
const char kHandVolumeHex[] =
    "6c6c6f78dacbcb2f4955c8831100288e0563610203047d0706680995f4050d46"
    "0f75016e036805690726097e0b740d7a0f170102030405060708090f0b0c0d2e"
    "2f302102030405046f6d050a780c780e6d102e024d046a0673086c0a250c790e"
    "771075020707070707080a0a0b0c020e0f1045444f500b060708090a0b365e04"
    "eb54564e46696c6530504944586f00000054564e46696c65305041434b46494c"
    "45";

// The records of that index: "Hello.txt" id 7, volume 0, offset 0, stored 5,
// tag "    ", head "he"; "sub/Note.txt" id 0x01020304, offset 3, stored 15,
// "DFLT", unpacked 14; the end record.
const char kRecordsHex[] =
    "0900480065006c006c006f002e00740078007400070000000000000000000500000020202020000000000268650c"
    "007300750062002f004e006f00740065002e00740078007400040302010000030000000f00000044464c540e0000"
    "00000000";

const packtool::Bytes kHandKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class PackIndexTest : public PackFixture {};

// The entries the index of a volume held in memory gives; 0 when it is refused.
std::size_t EntriesFromMemory(const std::string& volume) {
    PACKFILE::PackFile pack;
    try {
        pack.LoadIndexData(reinterpret_cast<const std::uint8_t*>(volume.data()), volume.size());
    } catch (const PACKFILE::PackFileException&) {
        return 0;
    }
    return pack.GetEntryCount();
}

TEST_F(PackIndexTest, ReadsAHandMadePack) {
    UseKey(kHandKey);
    dir_.Write("Packs/Hand.GPK", FromHex(kHandVolumeHex));
    ASSERT_TRUE(OpenPatchFile(u"Hand"));

    EXPECT_EQ(Open(u"Hand/Hello.txt"), "hello");
    EXPECT_EQ(Open(u"hand/HELLO.TXT"), "hello");  // pack and entry names ignore ASCII case
    EXPECT_EQ(Open(u"Hand/Sub/note.txt"), "note note note");
    EXPECT_EQ(Open(u"Hand/sub\\Note.txt"), "<null>");  // "\" is not "/" inside a pack

    InputFile* file = OpenFile(u"Hand/sub/Note.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetEntryId(), 0x01020304u);
    EXPECT_EQ(std::u16string(file->GetName()), u"SUB/NOTE.TXT");
    EXPECT_EQ(file->GetSize(), 14u);
    file->Release();
}

TEST_F(PackIndexTest, WriterProducesTheHandMadeRecords) {
    UseKey(kHandKey);
    WritePack("Packs/Hand.GPK", {Entry(u"Hello.txt", "hello", packtool::Storage::Raw, 2, 7),
                                 Entry(u"sub/Note.txt", "note note note", packtool::Storage::Deflate, 0, 0x01020304)});
    // The writer leaves a blank tag as zero; the hand pack spells it "    ".
    std::string volume = dir_.Read("Packs/Hand.GPK");
    ASSERT_GT(volume.size(), 32u);
    EXPECT_EQ(volume.substr(volume.size() - 16), std::string("TVNFile0PACKFILE"));
    EXPECT_EQ(volume.substr(volume.size() - 32, 12), std::string("TVNFile0PIDX"));
    std::uint32_t n = 0;
    std::memcpy(&n, volume.data() + volume.size() - 20, 4);
    ASSERT_LE(n, volume.size() - 32);
    std::string block = volume.substr(volume.size() - 32 - n, n);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(block[i] ^ kHandKey[i % 16]);
    std::uint32_t u = 0;
    std::memcpy(&u, block.data(), 4);
    std::string records(u, '\0');
    uLongf got = u;
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(records.data()), &got,
                         reinterpret_cast<const Bytef*>(block.data() + 4), static_cast<uLong>(block.size() - 4)),
              Z_OK);
    std::string expected = FromHex(kRecordsHex);
    // Same records except the raw entry's tag: 0 from the writer, blanks by hand.
    const std::size_t tagAt = 2 + 18 + 4 + 2 + 4 + 4;
    expected.replace(tagAt, 4, std::string(4, '\0'));
    EXPECT_EQ(records, expected);
    // The entry data is the same too.
    EXPECT_EQ(volume.substr(0, 18), FromHex(kHandVolumeHex).substr(0, 18));
}

TEST_F(PackIndexTest, HashFoldsAndSums) {
    const char16_t ab[] = {0x41, 0x42};
    EXPECT_EQ(PACKFILE::HashEntryName(ab, 2), 0x0832);
    EXPECT_EQ(PACKFILE::FoldEntryName(u"a/b\u00e4z"), u"A/B\u00e4Z");
}

TEST_F(PackIndexTest, HigherPatchesHideLowerOnesAndTheMainPack) {
    WritePack("Packs/Data.GPK", {Entry(u"a.txt", "main a"), Entry(u"b.txt", "main b"), Entry(u"c.txt", "main c")});
    WritePack("Packs/Data.GPK.000", {Entry(u"a.txt", "patch0 a"), Entry(u"b.txt", "patch0 b")});
    WritePack("Packs/Data.GPK.002", {Entry(u"A.TXT", "patch2 a")});
    dir_.Write("Packs/Data.GPK.001", "not a pack at all, and short");
    ASSERT_TRUE(OpenPatchFile(u"Data"));
    EXPECT_EQ(Open(u"Data/a.txt"), "patch2 a");
    EXPECT_EQ(Open(u"Data/b.txt"), "patch0 b");
    EXPECT_EQ(Open(u"Data/c.txt"), "main c");
    EXPECT_EQ(Open(u"Data/d.txt"), "<null>");
}

TEST_F(PackIndexTest, EntryIdFilterPassesToLowerPatches) {
    WritePack("Packs/Data.GPK", {Entry(u"a.txt", "main", packtool::Storage::Raw, 0, 5)});
    WritePack("Packs/Data.GPK.000", {Entry(u"a.txt", "patch", packtool::Storage::Raw, 0, 6)});
    ASSERT_TRUE(OpenPatchFile(u"Data"));
    EXPECT_EQ(ReadAllAndRelease(OpenFileMatching(u"Data/a.txt", 5)), "main");
    EXPECT_EQ(ReadAllAndRelease(OpenFileMatching(u"Data/a.txt", 6)), "patch");
    EXPECT_EQ(ReadAllAndRelease(OpenFileMatching(u"Data/a.txt", 7)), "<null>");
}

TEST_F(PackIndexTest, ExtraVolumesAndTheDiscFolder) {
    // Three volumes of one entry each: volume 0 and 2 in the pack folder,
    // volume 1 only in the disc folder.
    WritePack("Packs/Vol.GPK", {Entry(u"0.bin", std::string(100, '0')), Entry(u"1.bin", std::string(100, '1')),
                                Entry(u"2.bin", std::string(100, '2'))},
              100);
    ASSERT_TRUE(dir_.Exists("Packs/Vol.GPK2"));
    std::filesystem::rename(dir_.Root() / "Packs/Vol.GPK1", dir_.Root() / "Start/Disc/vol.gpk1");
    ASSERT_TRUE(OpenPatchFile(u"Vol"));
    EXPECT_EQ(Open(u"Vol/0.bin"), std::string(100, '0'));
    EXPECT_EQ(Open(u"Vol/1.bin"), std::string(100, '1'));
    EXPECT_EQ(Open(u"Vol/2.bin"), std::string(100, '2'));

    // A volume that is missing everywhere: its entries fall through to loose files.
    ReleasePackFiles();
    std::filesystem::remove(dir_.Root() / "Start/Disc/vol.gpk1");
    dir_.Write("Vol/1.bin", "loose one");
    ASSERT_TRUE(OpenPatchFile(u"Vol"));
    EXPECT_EQ(Open(u"Vol/1.bin"), "loose one");
    EXPECT_EQ(Open(u"Vol/2.bin"), std::string(100, '2'));
}

TEST_F(PackIndexTest, WholePackOnlyOnTheDisc) {
    WritePack("Start/Disc/Movie1.GPK", {Entry(u"m.wmv", "movie bytes")});
    ASSERT_TRUE(OpenPatchFile(u"Movie1"));
    EXPECT_EQ(Open(u"Movie1/m.wmv"), "movie bytes");
}

// A FIFO in place of a volume is no file (opening it for reading would wait
// for a writer): the disc copy stands in, as for a missing volume.
TEST_F(PackIndexTest, AFifoInPlaceOfAVolumeIsAMissingVolume) {
    WritePack("Start/Disc/Data.GPK", {Entry(u"a.txt", "disc")});
    std::filesystem::create_directories(dir_.Root() / "Packs");
    ASSERT_EQ(::mkfifo((dir_.Root() / "Packs/Data.GPK").c_str(), 0644), 0);
    ASSERT_TRUE(OpenPatchFile(u"Data"));
    EXPECT_EQ(Open(u"Data/a.txt"), "disc");
}

TEST_F(PackIndexTest, BrokenVolumeZeroInThePackFolderHidesTheDiscCopy) {
    WritePack("Start/Disc/Data.GPK", {Entry(u"a.txt", "disc")});
    dir_.Write("Packs/Data.GPK", "truncated copy");
    EXPECT_FALSE(OpenPatchFile(u"Data"));
}

TEST_F(PackIndexTest, NoKeyMeansThePlainIndex) {
    UseKey({});
    WritePack("Packs/Plain.GPK", {Entry(u"a.txt", "plain")});
    ASSERT_TRUE(OpenPatchFile(u"Plain"));
    EXPECT_EQ(Open(u"Plain/a.txt"), "plain");
    // The same pack read with a key is unusable, not a crash.
    ReleasePackFiles();
    UseKey(TestKey());
    EXPECT_FALSE(OpenPatchFile(u"Plain"));
}

// Builds a volume 0 around the given record bytes and index settings.
std::string MakeVolume(const std::string& data, const packtool::Bytes& records, const packtool::Bytes& key,
                       std::int64_t declared = -1) {
    packtool::Bytes index = packtool::MakeIndexBlock(records, key, 9, declared);
    std::string volume = data + std::string(index.begin(), index.end());
    packtool::Bytes pidx = packtool::MakeTrailerBlock(PACKFILE::kTagIndex, static_cast<std::uint32_t>(index.size()));
    packtool::Bytes pack = packtool::MakeTrailerBlock(PACKFILE::kTagPack, PACKFILE::kTagFile);
    return volume + std::string(pidx.begin(), pidx.end()) + std::string(pack.begin(), pack.end());
}

packtool::Bytes Records(std::initializer_list<packtool::IndexRecord> records, bool end = true) {
    packtool::Bytes bytes;
    for (const auto& r : records) packtool::AppendIndexRecord(&bytes, r);
    if (end) packtool::AppendIndexEnd(&bytes);
    return bytes;
}

packtool::IndexRecord Rec(const std::u16string& name, std::uint32_t offset, std::uint32_t stored,
                          std::uint16_t volume = 0, std::uint32_t tag = 0, std::uint32_t unpacked = 0) {
    packtool::IndexRecord r;
    r.name = name;
    r.offset = offset;
    r.storedSize = stored;
    r.volume = volume;
    r.tag = tag;
    r.unpackedSize = unpacked;
    return r;
}

TEST_F(PackIndexTest, DamagedPacksAreRefusedCleanly) {
    const std::string data = "0123456789";
    const packtool::Bytes good = Records({Rec(u"a", 0, 10)});
    const std::string goodVolume = MakeVolume(data, good, key_);
    auto withU32 = [](std::string s, std::size_t fromEnd, std::uint32_t v) {
        std::memcpy(s.data() + s.size() - fromEnd, &v, 4);
        return s;
    };
    ASSERT_EQ(1u, EntriesFromMemory(goodVolume));
    struct Case {
        const char* what;
        std::string volume;
        bool indexIntact = false;  // only the volume check refuses it
    } cases[] = {
        {"empty file", ""},
        {"shorter than its trailer", "TVNFile0PACKF"},
        {"only the PACK block", goodVolume.substr(goodVolume.size() - 16)},
        {"PIDX size 0", withU32(goodVolume, 20, 0)},
        {"PIDX size 3", withU32(goodVolume, 20, 3)},
        {"PIDX size beyond the file", withU32(goodVolume, 20, static_cast<std::uint32_t>(goodVolume.size()))},
        {"PIDX size 0xFFFFFFFF", withU32(goodVolume, 20, 0xFFFFFFFFu)},
        {"wrong PACK value", withU32(goodVolume, 4, PACKFILE::kTagIndex), true},
        {"wrong PIDX kind", withU32(goodVolume, 24, PACKFILE::kTagFile)},
        {"U one too large", MakeVolume(data, good, key_, static_cast<std::int64_t>(good.size()) + 1)},
        {"U one too small", MakeVolume(data, good, key_, static_cast<std::int64_t>(good.size()) - 1)},
        {"U huge", MakeVolume(data, good, key_, 0x7FFFFFFF)},
        {"U zero", MakeVolume(data, good, key_, 0)},
        {"index not zlib", [&] {
             std::string v = goodVolume;
             const std::size_t n = v.size() - 32;
             v[n - 5] = static_cast<char>(v[n - 5] ^ 0x55);  // inside the stream
             v[n - 7] = static_cast<char>(v[n - 7] ^ 0x55);
             return v;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir_.Write("Packs/Bad.GPK", c.volume);
        EXPECT_FALSE(OpenPatchFile(u"Bad"));
        EXPECT_EQ(Open(u"Bad/a"), "<null>");
        ReleasePackFiles();
        // The index read from memory refuses the same damage.
        EXPECT_EQ(c.indexIntact ? 1u : 0u, EntriesFromMemory(c.volume));
    }
}

// An entry whose bytes cannot be read falls through to the loose file, and
// is named once on standard error with its pack.
TEST_F(PackIndexTest, DamagedRecordsAreSkippedOrEndTheList) {
    const std::string data = "0123456789";
    const packtool::Bytes packed = packtool::DeflateBytes(ToBytes("hello hello hello"));
    const auto packedSize = static_cast<std::uint32_t>(packed.size());
    packtool::IndexRecord head = Rec(u"head", 0, 2);
    head.head = {'a', 'b', 'c'};  // longer than its stored size
    packtool::Bytes records = Records({
        Rec(u"ok", 0, 10),
        Rec(u"vol16", 0, 10, 16),
        Rec(u"vol15", 0, 10, 15),           // volume absent
        Rec(u"past", 5, 0x00FFFFFF),        // runs past the volume
        Rec(u"offset", 0xFFFFFFF0u, 10),    // offset beyond the volume
        head,
        Rec(u"dflt", 0, 10, 0, PACKFILE::kTagDeflate, 0x7FFFFFFF),  // absurd unpacked size
        Rec(u"dflt2", 0, 10, 0, PACKFILE::kTagDeflate, 20),         // not a zlib stream
        Rec(u"huge", 0, 0xFFFFFFFFu),                                // stored size beyond any volume
        Rec(u"short", 10, packedSize, 0, PACKFILE::kTagDeflate, 5),  // wrong unpacked size
        Rec(u"spast", 8, 0x00FFFFFF),                                // opened as a stream only
        Rec(u"last", 2, 3),
    }, false);
    // A record cut off by the end of the index ends the list.
    packtool::Bytes cut = Records({Rec(u"cut-off", 0, 1)}, false);
    records.insert(records.end(), cut.begin(), cut.begin() + 9);
    dir_.Write("Packs/Rec.GPK", MakeVolume(data + std::string(packed.begin(), packed.end()), records, key_));
    dir_.Write("Rec/dflt2", "loose instead");
    ASSERT_TRUE(OpenPatchFile(u"Rec"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Open(u"Rec/ok"), data);
    EXPECT_EQ(Open(u"Rec/last"), "234");
    for (const char16_t* name : {u"Rec/vol16", u"Rec/vol15", u"Rec/past", u"Rec/offset", u"Rec/head", u"Rec/dflt",
                                 u"Rec/huge", u"Rec/short", u"Rec/cut-off"}) {
        SCOPED_TRACE(win::WideToUtf8(name));
        EXPECT_EQ(Open(name), "<null>");
        StreamFile* stream = OpenStreamFile(name, 0);
        EXPECT_EQ(stream, nullptr);
        if (stream) stream->Release();
    }
    // A "DFLT" entry that does not inflate falls through to the loose file.
    EXPECT_EQ(Open(u"Rec/dflt2"), "loose instead");
    EXPECT_EQ(Open(u"Rec/dflt2"), "loose instead");
    EXPECT_EQ(OpenStreamFile(u"Rec/spast", 0), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string pack = (dir_.Root() / "Packs" / "Rec.GPK").string();
    std::string expected;
    for (const char* entry : {"past", "offset", "dflt", "huge", "short", "dflt2", "spast"}) {
        expected += "The pack " + pack + " cannot be used: its entry \"" + entry + "\" cannot be read.\n";
    }
    EXPECT_EQ(said, expected);
    EXPECT_EQ(win::WideToUtf8(ExplainMissingDataFile(u"Rec/huge")),
              "the pack " + pack + " cannot be used (its entry \"huge\" cannot be read)");
}

TEST_F(PackIndexTest, EqualNamesTakeTheFirstWithAPresentVolume) {
    const std::string data = "first-second";
    packtool::Bytes records = Records({Rec(u"dup", 0, 5, 3), Rec(u"dup", 0, 5), Rec(u"DUP", 6, 6)});
    dir_.Write("Packs/Dup.GPK", MakeVolume(data, records, key_));
    ASSERT_TRUE(OpenPatchFile(u"Dup"));
    EXPECT_EQ(Open(u"Dup/dup"), "first");
}

// Which of many equal (folded) names a lookup takes, with volume 0 and 2 in
// the pack folder, 3 only on the disc and 1 missing; names of equal 16-bit
// hash ("AB", "BA") never stand in for each other.
TEST_F(PackIndexTest, EqualNamesResolveInIndexOrderAcrossVolumes) {
    std::vector<packtool::IndexRecord> list;
    auto add = [&](const std::u16string& name, std::uint16_t volume) {
        packtool::IndexRecord r = Rec(name, 0, 1, volume);
        r.entryId = static_cast<std::uint32_t>(list.size() + 1);
        list.push_back(r);
    };
    add(u"dup", 1);                                   // 1
    add(u"other", 0);                                 // 2
    add(u"Dup", 3);                                   // 3: the first present
    add(u"DUP", 0);                                   // 4
    add(u"dup", 2);                                   // 5
    add(u"ab", 1);                                    // 6
    add(u"BA", 0);                                    // 7
    for (int i = 0; i < 300; ++i) add(u"late", 1);    // 8..307
    add(u"late", 16);                                 // 308: never found
    add(u"LATE", 2);                                  // 309
    add(u"late", 0);                                  // 310
    add(u"gone", 1);                                  // 311
    packtool::Bytes records;
    for (const auto& r : list) packtool::AppendIndexRecord(&records, r);
    packtool::AppendIndexEnd(&records);
    const packtool::Bytes volume = packtool::MakeTrailerBlock(PACKFILE::kTagPack, PACKFILE::kTagFile);
    dir_.Write("Packs/Dup.GPK", MakeVolume("x", records, key_));
    dir_.Write("Packs/Dup.GPK2", std::string(volume.begin(), volume.end()));
    dir_.Write("Start/Disc/Dup.GPK3", std::string(volume.begin(), volume.end()));
    PACKFILE::PatchFile pack;
    pack.Open(u"Dup.GPK");

    const std::u16string packs = dir_.EnginePath() + u"Packs\\Dup.GPK";
    const std::u16string disc = dir_.EnginePath() + u"Start\\Disc\\Dup.GPK";
    struct Case {
        const char16_t* name;
        std::uint32_t id;  // 0: not found
        std::u16string volumePath;
    } cases[] = {
        {u"dup", 3, disc + u"3"}, {u"DUP", 3, disc + u"3"}, {u"other", 2, packs}, {u"ab", 0, {}},
        {u"ba", 7, packs},        {u"late", 309, packs + u"2"}, {u"gone", 0, {}}, {u"du", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win::WideToUtf8(c.name));
        try {
            const PACKFILE::FileLocation found = pack.Find(c.name, -1);
            EXPECT_EQ(found.GetEntryId(), c.id);
            EXPECT_EQ(found.GetVolumePath(), c.volumePath);
        } catch (const PACKFILE::FileNotFoundException&) {
            EXPECT_EQ(c.id, 0u);
        }
    }
}

// Building the name table visits a bounded number of slots per record
// however the names repeat (a name repeated throughout once made the build
// quadratic), and a lookup still takes the first record of its name.
TEST_F(PackIndexTest, IndexBuildStaysLinearWhateverNamesRepeat) {
    constexpr int kCount = 10000;
    struct Shape {
        const char* what;
        int distinctNames;  // record i is named "n<i % distinctNames>"
    } shapes[] = {{"one name", 1}, {"ten names", 10}, {"half as many names", kCount / 2}, {"all distinct", kCount}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        packtool::Bytes records;
        for (int i = 0; i < kCount; ++i) {
            const std::string name = "n" + std::to_string(i % shape.distinctNames);
            packtool::IndexRecord r = Rec(std::u16string(name.begin(), name.end()), 0, 1);
            r.entryId = static_cast<std::uint32_t>(i);
            packtool::AppendIndexRecord(&records, r);
        }
        packtool::AppendIndexEnd(&records);
        dir_.Write("Packs/Many.GPK", MakeVolume("x", records, key_));
        PACKFILE::PatchFile pack;
        pack.Open(u"Many.GPK");
        ASSERT_EQ(pack.GetMain().GetEntryCount(), static_cast<std::size_t>(kCount));
        EXPECT_LE(pack.GetMain().GetIndexProbeCount(), 3u * kCount);
        const int last = shape.distinctNames - 1;
        EXPECT_EQ(pack.Find(u"N0", -1).GetEntryId(), 0u);
        const std::string lastName = "n" + std::to_string(last);
        EXPECT_EQ(pack.Find(std::u16string(lastName.begin(), lastName.end()), -1).GetEntryId(),
                  static_cast<std::uint32_t>(last));
    }
}

TEST_F(PackIndexTest, PackListFollowsNamesWithoutCase) {
    WritePack("Packs/One.GPK", {Entry(u"x", "one")});
    WritePack("Packs/ONE.GPK.000", {Entry(u"y", "patch")});
    ASSERT_TRUE(OpenPatchFile(u"One"));
    ASSERT_TRUE(OpenPatchFile(u"one"));  // the first in the list answers for both
    EXPECT_EQ(Open(u"ONE/x"), "one");
    EXPECT_EQ(Open(u"one/y"), "patch");
    EXPECT_EQ(Open(u"Two/x"), "<null>");
    EXPECT_EQ(Open(u"x"), "<null>");
}

}  // namespace

namespace {

TEST_F(PackIndexTest, FolderPacksStoreStreamedKindsRaw) {
    dir_.Write("Src/Voice/v01.OGG", "ogg bytes");
    dir_.Write("Src/Pic/p.png", "png bytes");
    dir_.Write("Src/Movie.wmv", "wmv bytes");
    dir_.Write("Src/Script/s.txt", "script text");
    std::vector<packtool::PackEntry> entries;
    std::string error;
    ASSERT_TRUE(packtool::CollectFolder((dir_.Root() / "Src").string(), &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, u"Movie.wmv");
    EXPECT_EQ(entries[3].name, u"Voice/v01.OGG");
    for (auto& e : entries) e.headLength = 4;
    WritePack("Packs/Src.GPK", entries, 12);
    ASSERT_TRUE(OpenPatchFile(u"Src"));
    for (const char16_t* raw : {u"Src/voice/V01.ogg", u"Src/Pic/p.png", u"Src/Movie.wmv"}) {
        StreamFile* s = OpenStreamFile(raw, 0);
        EXPECT_EQ(s, nullptr) << "the loader is not running";
        InputFile* f = OpenFile(raw);
        ASSERT_NE(f, nullptr);
        EXPECT_NE(ReadAllAndRelease(f).find(" bytes"), std::string::npos);
    }
    EXPECT_EQ(Open(u"Src/Script/s.txt"), "script text");
    // Stored compressed: its stored bytes are a zlib stream, not the text.
    auto locator = LocatePackedFile(u"Src/Script/s.txt", -1);
    ASSERT_NE(locator, nullptr);
    EXPECT_EQ(locator->GetStorageTag(), PACKFILE::kTagDeflate);
    EXPECT_TRUE(dir_.Exists("Packs/Src.GPK2"));
    EXPECT_FALSE(dir_.Exists("Packs/Src.GPK3"));
}

}  // namespace
