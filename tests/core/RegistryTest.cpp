/*
 * Checks the message registry through its free functions: an id takes at most one handler sink,
 * which answers dispatches, and any number of listener sinks, which broadcasts call in the order
 * they were added. Recorder sinks log their names to one shared log and answer with the name's
 * length, so the log shows call order and the result shows who answered. The private id pool is
 * tested to hand out its lowest free id within a fixed range.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/MessageRegistry.h"

namespace {

constexpr win::UINT kMessage = 0x7F01;
constexpr win::UINT kOther = 0x7F02;
constexpr win::UINT kThird = 0x7F03;

// Records its calls into a shared log and answers with its own value.
struct Recorder : MessageSink {
    Recorder(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
    win::LRESULT HandleMessage(win::HWND, win::UINT, win::WPARAM, win::LPARAM) override {
        log->push_back(name);
        // So "a" answers 1 and "bb" answers 2.
        return static_cast<win::LRESULT>(name.size());
    }
    std::string name;
    std::vector<std::string>* log;
};

class RegistryTest : public ::testing::Test {
protected:
    // Registrations are held outside the fixture, so every id a or b may hold is removed before
    // the recorders die; removals that find nothing just return false.
    void TearDown() override {
        for (Recorder* r : {&a, &b}) {
            RemoveMessageHandlers(r, {kMessage, kOther, kThird});
            RemoveMessageListener(r, kMessage);
            RemoveMessageListener(r, kOther);
        }
    }
    std::vector<std::string> log;
    Recorder a{"a", &log};
    Recorder b{"bb", &log};
};

TEST_F(RegistryTest, RegistrationRules) {
    struct Step {
        const char* what;
        bool (*action)(Recorder& a, Recorder& b);
        bool expected;
    } steps[] = {
        {"first handler", [](Recorder& a, Recorder&) { return AddMessageHandler(&a, kMessage); }, true},
        {"second handler, same sink", [](Recorder& a, Recorder&) { return AddMessageHandler(&a, kMessage); }, false},
        {"second handler, other sink", [](Recorder&, Recorder& b) { return AddMessageHandler(&b, kMessage); }, false},
        {"remove by a sink that is not the handler",
         [](Recorder&, Recorder& b) { return RemoveMessageHandler(&b, kMessage); }, false},
        {"list with one taken id", [](Recorder&, Recorder& b) { return AddMessageHandlers(&b, {kOther, kMessage, kThird}); },
         false},
        {"empty list", [](Recorder& a, Recorder&) { return AddMessageHandlers(&a, {}); }, true},
        {"listener", [](Recorder& a, Recorder&) { return AddMessageListener(&a, kMessage); }, true},
        {"same listener again", [](Recorder& a, Recorder&) { return AddMessageListener(&a, kMessage); }, false},
        {"second listener", [](Recorder&, Recorder& b) { return AddMessageListener(&b, kMessage); }, true},
        {"remove missing listener", [](Recorder& a, Recorder&) { return RemoveMessageListener(&a, kOther); }, false},
    };
    for (const Step& step : steps) EXPECT_EQ(step.action(a, b), step.expected) << step.what;

    // The list registration kept the two free ids.
    win::LRESULT result = 0;
    // kOther and kThird went to b although the list call returned false on kMessage, so each
    // dispatch reaches b and leaves 2 in result.
    EXPECT_TRUE(DispatchToHandler(&result, nullptr, kOther, 0, 0));
    EXPECT_TRUE(DispatchToHandler(&result, nullptr, kThird, 0, 0));
    EXPECT_EQ(result, 2);

    // Listeners in the order they were added, then the first handler answers.
    log.clear();
    // The log gets a and bb from the broadcast, then a again because a holds the kMessage handler,
    // which sets result to 1.
    EXPECT_TRUE(BroadcastToListeners(nullptr, kMessage, 0, 0));
    EXPECT_TRUE(DispatchToHandler(&result, nullptr, kMessage, 0, 0));
    EXPECT_EQ(log, (std::vector<std::string>{"a", "bb", "a"}));
    EXPECT_EQ(result, 1);

    EXPECT_FALSE(BroadcastToListeners(nullptr, 0x7F7F, 0, 0));
    EXPECT_FALSE(DispatchToHandler(&result, nullptr, 0x7F7F, 0, 0));
    EXPECT_TRUE(RemoveMessageHandlers(&b, {kOther, kThird}));
    EXPECT_FALSE(RemoveMessageHandlers(&b, {kOther}));
}

// A listener that removes itself and another while the broadcast runs.
struct SelfRemover : MessageSink {
    win::LRESULT HandleMessage(win::HWND, win::UINT message, win::WPARAM, win::LPARAM) override {
        ++calls;
        RemoveMessageListener(this, message);
        if (other) RemoveMessageListener(other, message);
        return 0;
    }
    int calls = 0;
    MessageSink* other = nullptr;
};

TEST(RegistryListeners, ListenerMayRemoveEntriesWhileCalled) {
    SelfRemover first, second;
    first.other = &second;
    ASSERT_TRUE(AddMessageListener(&first, kMessage));
    ASSERT_TRUE(AddMessageListener(&second, kMessage));
    // The next broadcast for kMessage returns false, showing both listeners were removed while the
    // first broadcast ran.
    EXPECT_TRUE(BroadcastToListeners(nullptr, kMessage, 0, 0));
    EXPECT_EQ(first.calls, 1);
    EXPECT_FALSE(BroadcastToListeners(nullptr, kMessage, 0, 0));
}

TEST(PrivateIds, AllocatesLowestFreeUpTo1024) {
    InitWindowMessageIds();
    win::UINT id = 0;
    for (int i = 0; i < kPrivateMessageIdCount; ++i) {
        ASSERT_TRUE(AllocWindowMessageId(&id));
        ASSERT_EQ(id, kFirstPrivateMessageId + static_cast<win::UINT>(i));
    }
    id = 0x1234;
    EXPECT_FALSE(AllocWindowMessageId(&id));
    EXPECT_EQ(id, 0x1234u);

    EXPECT_TRUE(FreeWindowMessageId(0x8105));
    EXPECT_FALSE(FreeWindowMessageId(0x8105));
    // 0x80FF sits just below the first id 0x8100 and 0x8500 is 0x8100 + 1024, one past the pool,
    // so both are refused.
    EXPECT_FALSE(FreeWindowMessageId(0x80FF));
    EXPECT_FALSE(FreeWindowMessageId(0x8500));
    // Every other id is still taken, so the lowest free id is the one just freed.
    ASSERT_TRUE(AllocWindowMessageId(&id));
    EXPECT_EQ(id, 0x8105u);

    // Resetting frees every id, so allocation starts again at 0x8100.
    InitWindowMessageIds();
    ASSERT_TRUE(AllocWindowMessageId(&id));
    EXPECT_EQ(id, 0x8100u);
}

}  // namespace
