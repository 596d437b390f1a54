/*
 * Tests for Variable, a value with int, float, string and boolean views and a tag. They also cover
 * its packed record form and VariableTable, a named set of Variables saved as a "FlgH" block and
 * loaded again. Most cases write to and read from an in-memory MemoryRecordStream; Saved wraps a
 * table's Save into one. The last tests cover ArgumentList, VariableScope's MakeValue, and a block
 * passed through a WritableFile in a test directory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/Paths.h"
#include "packfile/WritableFile.h"
#include "script/ArgumentList.h"
#include "script/RecordCoding.h"
#include "script/Variable.h"
#include "script/VariableScope.h"
#include "script/VariableTable.h"
#include "tests/core/TestDirectory.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Records a failed Save as a test failure but still returns whatever bytes were written.
Bytes Saved(VariableTable& table) {
    MemoryRecordStream stream;
    EXPECT_TRUE(table.Save(&stream));
    return stream.GetBytes();
}

TEST(VariableTest, ConversionsOfTheGetters) {
    RefPtr<Variable> v(new Variable);
    // A new Variable reads as 0, with tag -1.
    EXPECT_EQ(v->GetInt(), 0);
    EXPECT_EQ(v->GetTag(), -1);
    v->SetString(u"12");
    EXPECT_EQ(v->GetInt(), 12);
    v->SetString(u"abc");
    EXPECT_EQ(v->GetInt(), 0);
    // GetBool gives -1 for true and 0 for false: "abc" is false and "True" is true.
    EXPECT_EQ(v->GetBool(), 0);
    v->SetString(u"True");
    EXPECT_EQ(v->GetBool(), -1);
    v->SetBool(5);
    // Any non-zero SetBool is stored as true, and GetString spells it "True".
    EXPECT_EQ(v->GetBool(), -1);
    EXPECT_EQ(v->GetString(), u"True");
    v->SetBool(0);
    EXPECT_EQ(v->GetString(), u"False");
    v->SetInt(-42);
    EXPECT_EQ(v->GetString(), u"-42");
    v->SetString(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(v->GetString(), u"");
    v->SetAnsiString("\x83\x5C\x83\x8B");  // CP932 for two katakana
    EXPECT_EQ(v->GetString(), u"\u30BD\u30EB");
}

TEST(VariableTest, ValuesRoundTripWithTheirTags) {
    RefPtr<Variable> source(new Variable);
    MemoryRecordStream stream;
    source->SetInt(-70000);
    // Four records go into one stream and are read back in the same order.
    ASSERT_TRUE(source->Write(&stream));
    source->SetFloat(0.25f);
    ASSERT_TRUE(source->Write(&stream));
    source->SetString(u"\u65E5\u672C");
    ASSERT_TRUE(source->Write(&stream));
    source->SetBool(1);
    ASSERT_TRUE(source->Write(&stream));

    RefPtr<Variable> target(new Variable);
    ASSERT_TRUE(target->Read(&stream));
    EXPECT_EQ(target->GetInt(), -70000);
    ASSERT_TRUE(target->Read(&stream));
    // The float record reads back as the string "0.25".
    EXPECT_EQ(target->GetString(), u"0.25");
    ASSERT_TRUE(target->Read(&stream));
    EXPECT_EQ(target->GetString(), u"\u65E5\u672C");
    ASSERT_TRUE(target->Read(&stream));
    EXPECT_EQ(target->GetBool(), -1);
    // Write also stores the tag, and the source's tag was -1.
    EXPECT_EQ(target->GetTag(), -1);

    // A stored tag comes back; Assign copies it, a setter resets it.
    MemoryRecordStream tagged;
    // A record of three packed ints, with the tag first.
    WritePackedInt(&tagged, 77);
    WritePackedInt(&tagged, 11);
    WritePackedInt(&tagged, 5);  // any non-zero boolean is true
    ASSERT_TRUE(target->Read(&tagged));
    EXPECT_EQ(target->GetTag(), 77);
    EXPECT_EQ(target->GetBool(), -1);
    RefPtr<Variable> copy(new Variable);
    copy->Assign(*target);
    EXPECT_EQ(copy->GetTag(), 77);
    copy->SetInt(1);
    EXPECT_EQ(copy->GetTag(), -1);
}

TEST(VariableTest, CrossAssignsWhileTheSourceChanges) {
    // Each Assign reads its source under the source's own mutex and never
    // holds two at once: no torn string, no deadlock.
    RefPtr<Variable> a(new Variable), b(new Variable);
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < 20000; ++i) {
            b->SetString(std::u16string(static_cast<std::size_t>(i % 64 + 16), u'b'));
            b->Assign(*a);
        }
        done = true;
    });
    for (int i = 0; i < 20000; ++i) {
        a->SetString(std::u16string(static_cast<std::size_t>(i % 64 + 16), u'a'));
        a->Assign(*b);
    }
    other.join();
    EXPECT_TRUE(done);
    std::u16string text = a->GetString();
    EXPECT_TRUE(text.find_first_not_of(text[0]) == std::u16string::npos);
}

TEST(VariableTest, UnknownKindOrShortValueKeepsTheValue) {
    RefPtr<Variable> v(new Variable);
    v->SetInt(9);
    MemoryRecordStream unknown(Bytes{0x05, 0x05, 0x01});
    // A failed Read leaves the earlier int 9 in place.
    EXPECT_FALSE(v->Read(&unknown));
    EXPECT_EQ(v->GetInt(), 9);
    EXPECT_EQ(v->GetTag(), 5);  // the tag is read first
    MemoryRecordStream shortFloat(Bytes{0x40, 0x04, 0x00, 0x00});
    EXPECT_FALSE(v->Read(&shortFloat));
    EXPECT_EQ(v->GetInt(), 9);
}

TEST(VariableTableTest, GoldenBlockAndNameOrder) {
    RefPtr<VariableTable> table(new VariableTable);
    // Reading a missing name creates it with a default value, so the saved block holds one entry,
    // pinned here byte for byte.
    EXPECT_EQ(table->Get(u"ROOT")->GetInt(), 0);  // reading creates the name
    EXPECT_EQ(Saved(*table), (Bytes{0x46, 0x6C, 0x67, 0x48, 0x01, 0x04, 0x52, 0x00, 0x4E, 0x00, 0x4D, 0x00, 0x57,
                                    0x00, 0x40, 0x03, 0x00}));

    RefPtr<VariableTable> names(new VariableTable);
    for (const char16_t* name : {u"B", u"a", u"AB", u"A", u"\uFF21", u"\U0001F600", u"\uE000"}) names->Get(name);
    // The block is read back as the magic, a packed count, then for each entry a masked-string
    // name and a variable record; that is how the names are pulled out in their saved order.
    MemoryRecordStream stream(Saved(*names));
    char magic[4];
    stream.Read(magic, 4);
    int count;
    ASSERT_TRUE(ReadPackedInt(&stream, &count));
    std::vector<std::u16string> order;
    for (int i = 0; i < count; ++i) {
        std::u16string name;
        ASSERT_TRUE(ReadMaskedString(&stream, &name));
        order.push_back(name);
        RefPtr<Variable> scratch(new Variable);
        ASSERT_TRUE(scratch->Read(&stream));
    }
    // By 16-bit code units: a prefix first, a surrogate (D83D) before U+E000.
    EXPECT_EQ(order, (std::vector<std::u16string>{u"A", u"AB", u"B", u"a", u"\U0001F600", u"\uE000", u"\uFF21"}));
}

TEST(VariableTableTest, SaveLoadRoundTrip) {
    RefPtr<VariableTable> table(new VariableTable);
    table->Get(u"ROOT")->SetInt(3);
    table->Get(u"BackSel")->SetBool(1);
    table->Get(u"Speed")->SetFloat(1.5f);
    table->Get(u"Save000")->SetString(std::u16string(1023, u'\u3042'));
    table->Get(u"")->SetString(u"");
    Bytes bytes = Saved(*table);

    RefPtr<VariableTable> loaded(new VariableTable);
    // "stale" is gone after Load, and the count of 5 shows Load replaces the old contents.
    loaded->Get(u"stale");
    MemoryRecordStream stream(bytes);
    ASSERT_TRUE(loaded->Load(&stream));
    // Load consumes exactly the block and no more.
    EXPECT_EQ(stream.GetReadPosition(), bytes.size());
    EXPECT_EQ(loaded->GetCount(), 5u);
    // Saving the loaded table gives the same bytes.
    EXPECT_EQ(Saved(*loaded), bytes);
    EXPECT_EQ(loaded->Get(u"ROOT")->GetInt(), 3);
    EXPECT_EQ(loaded->Get(u"BackSel")->GetBool(), -1);
    EXPECT_EQ(loaded->Get(u"Save000")->GetString().size(), 1023u);
}

TEST(VariableTableTest, EveryTruncationFailsAndKeepsWhatWasRead) {
    RefPtr<VariableTable> table(new VariableTable);
    table->Get(u"A")->SetInt(100000);
    table->Get(u"B")->SetFloat(2.0f);
    table->Get(u"C")->SetString(u"text");
    table->Get(u"D")->SetBool(1);
    Bytes bytes = Saved(*table);
    // Every proper prefix is tried, the empty one included.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        RefPtr<VariableTable> loaded(new VariableTable);
        MemoryRecordStream stream(Bytes(bytes.begin(), bytes.begin() + size));
        EXPECT_FALSE(loaded->Load(&stream)) << size;
        // The read never runs past the prefix, and fewer than all four entries survive.
        EXPECT_LE(stream.GetReadPosition(), size);
        EXPECT_LT(loaded->GetCount(), 4u);
    }
}

TEST(VariableTableTest, CorruptBlocks) {
    // The magic and count are written as records, and the raw body bytes are appended after them,
    // so corrupt entries can be built by hand.
    auto block = [](int count, std::initializer_list<std::uint8_t> body) {
        MemoryRecordStream stream;
        stream.Write("FlgH", 4);
        WritePackedInt(&stream, count);
        Bytes bytes = stream.GetBytes();
        bytes.insert(bytes.end(), body);
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool result;
        std::size_t entries;
    };
    // A negative count reads as empty and succeeds. A count larger than the data fails once the
    // data runs out, keeping the entry already read.
    const Case cases[] = {
        {"bad magic", Bytes{'F', 'l', 'g', 'h', 0x00}, false, 0},
        {"no entries", block(0, {}), true, 0},
        {"negative count", block(-5, {0x01, 0x41, 0x00}), true, 0},
        {"count larger than the data", block(2000000000, {0x01, 0x41, 0x00, 0x40, 0x03, 0x07}), false, 1},
        {"kind 5 after a good entry", block(2, {0x01, 0x41, 0x00, 0x40, 0x03, 0x07, 0x01, 0x42, 0x00, 0x40, 0x05, 0x00}),
         false, 1},
        {"name of 1024 units", block(1, {0x88, 0x00}), false, 0},
        {"negative name length", block(1, {0x40}), false, 0},
        {"string value too long", block(1, {0x01, 0x41, 0x00, 0x40, 0x08, 0x88, 0x00}), false, 0},
        {"duplicate name keeps the later value",
         block(2, {0x01, 0x41, 0x00, 0x40, 0x03, 0x01, 0x01, 0x41, 0x00, 0x40, 0x03, 0x02}), true, 1},
    };
    for (const Case& c : cases) {
        RefPtr<VariableTable> table(new VariableTable);
        MemoryRecordStream stream(c.bytes);
        EXPECT_EQ(table->Load(&stream), c.result) << c.what;
        EXPECT_EQ(table->GetCount(), c.entries) << c.what;
    }
    RefPtr<VariableTable> table(new VariableTable);
    // cases[8] is the duplicate-name block, so reordering the array changes what this reads.
    MemoryRecordStream stream(cases[8].bytes);
    table->Load(&stream);
    EXPECT_EQ(table->Get(u"A")->GetInt(), 2);
}

TEST(VariableTableTest, CloneAndCopyFromMakeIndependentCopies) {
    RefPtr<VariableTable> table(new VariableTable);
    table->Get(u"ROOT")->SetInt(1);
    // The clone keeps its own values and does not follow later changes to the source.
    RefPtr<VariableTable> clone = table->Clone();
    table->Get(u"ROOT")->SetInt(2);
    EXPECT_EQ(clone->Get(u"ROOT")->GetInt(), 1);

    RefPtr<VariableTable> target(new VariableTable);
    target->Get(u"only")->SetInt(5);
    // CopyFrom merges: "only" stays, and ROOT gets the value it has at copy time, 2.
    EXPECT_TRUE(target->CopyFrom(table.Get()));
    EXPECT_FALSE(target->CopyFrom(nullptr));
    table->Get(u"ROOT")->SetInt(3);
    EXPECT_EQ(target->Get(u"ROOT")->GetInt(), 2);
    EXPECT_EQ(target->Get(u"only")->GetInt(), 5);
    // Set refuses a null variable.
    EXPECT_FALSE(target->Set(u"x", nullptr));
}

TEST(VariableTableTest, ConcurrentGetAndSaveStayConsistent) {
    RefPtr<VariableTable> table(new VariableTable);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Creates 50 names, 'A' up to 'A' + 49, while the main thread saves and reloads.
        for (int i = 0; i < 2000; ++i) table->Get(std::u16string(1, static_cast<char16_t>(u'A' + i % 50)))->SetInt(i);
        stop = true;
    });
    while (!stop) {
        MemoryRecordStream stream;
        // Every snapshot saved in the middle of the writes must load.
        ASSERT_TRUE(table->Save(&stream));
        RefPtr<VariableTable> copy(new VariableTable);
        ASSERT_TRUE(copy->Load(&stream));
    }
    writer.join();
    EXPECT_EQ(table->GetCount(), 50u);
}

TEST(ArgumentListTest, AppendAndGetAt) {
    RefPtr<ArgumentList> list(new ArgumentList);
    EXPECT_FALSE(list->Append(nullptr));
    RefPtr<Variable> v(new Variable);
    v->SetString(u"00:01:00");
    EXPECT_TRUE(list->Append(v.Get()));
    EXPECT_EQ(list->GetCount(), 1u);
    RefPtr<Variable> out;
    EXPECT_FALSE(list->GetAt(1, &out));
    // A failed GetAt leaves out empty.
    EXPECT_FALSE(out);
    ASSERT_TRUE(list->GetAt(0, &out));
    EXPECT_EQ(out.Get(), v.Get());
    // Three references: v, out, and the one the list keeps.
    EXPECT_EQ(v->GetUseCount(), 3);
}

TEST(VariableScopeTest, MakeValueByTypeWord) {
    RefPtr<VariableScope> scope(new VariableScope);
    // Type words match in any letter case.
    EXPECT_EQ(scope->MakeValue("str", "abc")->GetString(), u"abc");
    EXPECT_EQ(scope->MakeValue("BOOL", "tRuE")->GetBool(), -1);
    // Only the word true makes a true boolean; "1" gives false.
    EXPECT_EQ(scope->MakeValue("bool", "1")->GetBool(), 0);
    // Spaces around an int are accepted.
    EXPECT_EQ(scope->MakeValue("Int", " -12 ")->GetInt(), -12);
    EXPECT_EQ(scope->MakeValue("INT", "x")->GetInt(), 0);
    EXPECT_EQ(scope->MakeValue("FLOAT", "2.5")->GetString(), u"2.5");
    EXPECT_EQ(scope->MakeValue("FLOAT", "nope")->GetString(), u"0");
    // An unknown type word or a null one gives a null value.
    EXPECT_FALSE(scope->MakeValue("TEXT", "abc"));
    EXPECT_FALSE(scope->MakeValue(nullptr, "abc"));

    RefPtr<VariableTable> a(new VariableTable), b(new VariableTable);
    EXPECT_EQ(scope->SetGlobalFlags(a.Get()), 1);
    EXPECT_EQ(scope->SetSystemFlags(b.Get()), 1);
    EXPECT_EQ(scope->GetGlobalFlags(), a.Get());
    // Two references to a: the test's and the scope's.
    EXPECT_EQ(a->GetUseCount(), 2);
}

}  // namespace

namespace {

TEST(FlagFileTest, BlockGoesThroughAWritableFile) {
    TestDirectory dir;
    ASSERT_FALSE(dir.Root().empty());
    // The engine directory is pointed at the test directory, so "Save/Flag.dat" is created there.
    SetDirectoriesForTest(dir.EnginePath(), dir.EnginePath());
    RefPtr<VariableTable> table(new VariableTable);
    table->Get(u"Save000")->SetString(u"\u7B2C\u4E00\u8A71");
    table->Get(u"LogoView")->SetBool(1);

    RefPtr<WritableFile> out(new WritableFile);
    ASSERT_EQ(out->Open(u"Save/Flag.dat", 1), 1);
    // RecordFileStream lets Save and Load work on the WritableFile.
    RecordFileStream<WritableFile> writer(out.Get());
    ASSERT_TRUE(table->Save(&writer));
    // The write is closed before the file is opened again for reading.
    ASSERT_TRUE(out->Close());

    RefPtr<WritableFile> in(new WritableFile);
    ASSERT_EQ(in->Open(u"Save/Flag.dat", 0), 1);
    RecordFileStream<WritableFile> reader(in.Get());
    RefPtr<VariableTable> loaded(new VariableTable);
    ASSERT_TRUE(loaded->Load(&reader));
    EXPECT_EQ(loaded->Get(u"Save000")->GetString(), u"\u7B2C\u4E00\u8A71");
    EXPECT_EQ(loaded->Get(u"LogoView")->GetBool(), -1);
    // The file ends after the block: one more record read fails.
    int extra;
    EXPECT_FALSE(ReadPackedInt(&reader, &extra));
    in->Close();
}

}  // namespace
