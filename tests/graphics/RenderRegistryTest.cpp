/*
 * Tests the ordering, reference counting and ownership rules of RenderRegistry. It uses a Listener
 * that logs each Render, attach and detach call into the shared calls list. It also uses an Object
 * that sets a flag when it is destroyed. Each test gets a fresh registry that the fixture holds
 * with one reference. The tests add items with a draw order, render, remove and clear them, and
 * compare the log with the expected sequence.
 */
#include "graphics/RenderRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by every Listener, and emptied in SetUp and before each sequence that a test compares.
std::vector<std::string> calls;

class Listener : public RenderListener {
public:
    Listener(std::string name, bool result = true) : name_(std::move(name)), result_(result) {}
    bool Render() override {
        calls.push_back(name_);
        return result_;
    }
    void OnAttach() override { calls.push_back(name_ + ".attach"); }
    void OnDetach() override { calls.push_back(name_ + ".detach"); }

private:
    std::string name_;
    bool result_;
};

class Object : public RenderObject {
public:
    explicit Object(bool* deleted) : deleted_(deleted) {}
    // Lets a test see whether the registry deleted the object, through a flag the test owns.
    ~Object() override { *deleted_ = true; }
    bool OnLostDevice() override { return true; }
    bool OnResetDevice() override { return true; }
    bool PreRender() override { return true; }
    bool Render() override { return true; }
    bool PostRender() override { return true; }

private:
    bool* deleted_;
};

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        list = new RenderRegistry();
        // The fixture holds its own reference so that the Release in TearDown is what destroys the
        // registry.
        list->AddRef();
    }
    void TearDown() override { list->Release(); }
    RenderRegistry* list = nullptr;
};

}  // namespace

TEST_F(Registry, DrawOrderThenInsertionOrderAndEveryItemCalled) {
    Listener a("a"), b("b", false), c("c");
    EXPECT_TRUE(list->Render());  // empty: true, nothing called
    ASSERT_TRUE(list->Add(&a, 5));
    ASSERT_TRUE(list->Add(&b, 1));
    ASSERT_TRUE(list->Add(&c, 5));
    EXPECT_FALSE(list->Add(nullptr, 0));
    calls.clear();
    // The items run sorted by draw order, and items with equal order run in the order they were
    // added: b at 1, then a and c at 5. A failing item makes the result false but does not stop
    // the rest.
    EXPECT_FALSE(list->Render());  // b fails, c is still called
    EXPECT_EQ((std::vector<std::string>{"b", "a", "c"}), calls);
    EXPECT_TRUE(list->Remove(&b));
    calls.clear();
    EXPECT_TRUE(list->Render());
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), calls);
    list->Clear();
}

TEST_F(Registry, ListenersAttachOnFirstReferenceAndSurviveDetach) {
    Listener a("a");
    list->Add(&a, 0);
    list->Add(&a, 3);  // twice: called twice, attached once
    EXPECT_EQ(2, a.GetUseCount());
    calls.clear();
    list->Render();
    EXPECT_EQ((std::vector<std::string>{"a", "a"}), calls);
    calls.clear();
    EXPECT_TRUE(list->Remove(&a));  // only the first entry goes
    EXPECT_EQ(1, a.GetUseCount());
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(list->Remove(&a));
    EXPECT_EQ((std::vector<std::string>{"a.detach"}), calls);
    EXPECT_FALSE(list->Remove(&a));  // absent: false, nothing released
    EXPECT_EQ(0, a.GetUseCount());
    calls.clear();
    list->Add(&a, 0);  // usable again
    EXPECT_EQ((std::vector<std::string>{"a.attach"}), calls);
    list->Clear();
    EXPECT_EQ(0, a.GetUseCount());
}

TEST_F(Registry, ObjectsAreDeletedWithTheirLastEntry) {
    bool deleted1 = false, deleted2 = false;
    auto* one = new Object(&deleted1);
    auto* two = new Object(&deleted2);
    list->Add(one, 0);
    list->Add(two, 0);
    EXPECT_TRUE(list->Remove(one));
    EXPECT_TRUE(deleted1);
    EXPECT_FALSE(deleted2);
    list->Clear();
    EXPECT_TRUE(deleted2);
}

TEST_F(Registry, NestedListsPassOperationsDown) {
    Listener a("a"), b("b"), c("c");
    auto* inner = new RenderRegistry();
    inner->Add(&b, 2);
    inner->Add(&a, 1);
    // The inner registry is an item at order 0 with its own sorted contents. c at -1 runs first,
    // then the inner list runs a at 1 and b at 2. Its only owner is the outer list, which is why
    // Clear deletes it.
    list->Add(inner, 0);
    list->Add(&c, -1);
    calls.clear();
    EXPECT_TRUE(list->Render());
    EXPECT_EQ((std::vector<std::string>{"c", "a", "b"}), calls);
    list->Clear();  // deletes inner, which releases a and b
    EXPECT_EQ(0, a.GetUseCount());
    EXPECT_EQ(0, b.GetUseCount());
}
