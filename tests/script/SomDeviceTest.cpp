#include "script/SomDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

TEST(SomDevice, LevelsMapToTheirValuesAndCommandTexts) {
    const struct {
        int level, value;
    } cases[] = {{1, 0x5F}, {2, 0x7F}, {3, 0xBF}, {4, 0xDF}, {5, 0xFF}, {0, 0}, {6, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(MoveSomLevelToValue(c.level), c.value) << "level " << c.level;
    EXPECT_EQ(GetSomDeviceEnabled(), 0);
}

// The far end of a pseudo-terminal plays the device.
class SomDevicePort : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        // A container without /dev/pts (or /dev/ptmx) has no pseudo-terminals.
        const int error = errno;
        if (master_ < 0 && (error == ENODEV || error == ENOENT))
            GTEST_SKIP() << "no pseudo-terminal can be opened here: " << std::strerror(error);
        ASSERT_GE(master_, 0) << std::strerror(error);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = ptsname(master_);
    }
    void TearDown() override {
        SomDevice::Get().Close();
        if (master_ >= 0) close(master_);
    }
    // What the device wrote, waiting up to waitMs for the first byte.
    std::string Written(int waitMs) {
        std::string out;
        pollfd wait{master_, POLLIN, 0};
        while (poll(&wait, 1, out.empty() ? waitMs : 20) > 0 && (wait.revents & POLLIN)) {
            char buffer[64];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    void Answer(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

    int master_ = -1;
    std::string slave_;
};

TEST_F(SomDevicePort, ACommandGoesOutAsOneBlockAndTheReplyComesBack) {
    ASSERT_TRUE(SomDevice::Get().Open(slave_.c_str()));
    Answer("ok");
    char reply[8];
    ASSERT_TRUE(SomDevice::Get().SendLevel(MoveSomLevelToValue(2), reply, sizeof reply));
    EXPECT_EQ(Written(500), "s7f");
    EXPECT_STREQ(reply, "ok");
    Answer("done");
    EXPECT_TRUE(SomDevice::Get().SendStop(nullptr, 0));
    EXPECT_EQ(Written(500), "b");
    // No reply within the wait: the command fails.
    EXPECT_FALSE(SomDevice::Get().SendStop(nullptr, 0));
}

TEST_F(SomDevicePort, AReplyLongerThanTheBufferIsReadOnlyUpToIt) {
    ASSERT_TRUE(SomDevice::Get().Open(slave_.c_str()));
    Answer(std::string(600, 'x'));
    char reply[300];
    std::memset(reply, '#', sizeof reply);
    ASSERT_TRUE(SomDevice::Get().SendLevel(0xFF, reply, sizeof reply));
    EXPECT_EQ(Written(500), "sff");
    // 255 bytes of the answer and its terminator, then zeros.
    EXPECT_EQ(std::string(reply, 255), std::string(255, 'x'));
    for (std::size_t i = 255; i < sizeof reply; ++i) ASSERT_EQ(reply[i], 0) << i;
    // The rest stays queued for the next read, again capped to the buffer.
    char small[4] = {};
    EXPECT_TRUE(SomDevice::Get().Read(small, 3));
    EXPECT_STREQ(small, "xxx");
    // A reply buffer smaller than the answer takes what fits.
    Answer("abcdef");
    char tiny[3];
    ASSERT_TRUE(SomDevice::Get().SendStop(tiny, sizeof tiny));
    EXPECT_EQ(std::string(tiny, 3), "xxx");
}

TEST_F(SomDevicePort, AClosedPortFailsAtOnceAndWritesNothing) {
    EXPECT_FALSE(SomDevice::Get().IsOpen());
    EXPECT_FALSE(SomDevice::Get().SendLevel(0xFF, nullptr, 0));
    ASSERT_TRUE(SomDevice::Get().Open(slave_.c_str()));
    SomDevice::Get().Close();
    EXPECT_FALSE(SomDevice::Get().IsOpen());
    Answer("ok");
    EXPECT_FALSE(SomDevice::Get().SendLevel(0xFF, nullptr, 0));
    EXPECT_FALSE(SomDevice::Get().SendStop(nullptr, 0));
    char buffer[4];
    EXPECT_FALSE(SomDevice::Get().Read(buffer, sizeof buffer));
    EXPECT_EQ(Written(100), "");
    // A path that is no terminal is refused.
    EXPECT_FALSE(SomDevice::Get().Open("/dev/null"));
    EXPECT_FALSE(SomDevice::Get().Open(nullptr));
}

}  // namespace
