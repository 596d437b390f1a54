#include "script/SomDevice.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<int> g_enabled{0};
}

SomDevice& SomDevice::Get() {
    static SomDevice device;
    return device;
}

SomDevice::~SomDevice() { Shutdown(); }

bool SomDevice::IsOpen() const { return false; }

bool SomDevice::SendLevel(int value, char* reply, unsigned replySize) {
    char command[4];
    std::snprintf(command, sizeof command, "s%02x", value & 0xFF);
    char answer[256] = {};
    if (!Write(command, 3) || !Read(answer, 255)) return false;
    if (reply) {
        std::memset(reply, 0, replySize);
        std::memcpy(reply, answer, replySize < sizeof answer ? replySize : sizeof answer);
    }
    return true;
}

bool SomDevice::SendStop(char* reply, unsigned replySize) {
    char answer[256] = {};
    if (!Write("b", 1) || !Read(answer, 255)) return false;
    if (reply) {
        std::memset(reply, 0, replySize);
        std::memcpy(reply, answer, replySize < sizeof answer ? replySize : sizeof answer);
    }
    return true;
}

bool SomDevice::Write(const void*, unsigned) { return IsOpen(); }
bool SomDevice::Read(void*, unsigned) { return IsOpen(); }
void SomDevice::Close() {}

void SomDevice::Shutdown() {
    SendStop(nullptr, 0);
    Close();
}

int GetSomDeviceEnabled() { return g_enabled.load(); }
void SetSomDeviceEnabled(int enabled) { g_enabled.store(enabled); }

int MoveSomLevelToValue(int level) {
    static const int kValues[] = {0x5F, 0x7F, 0xBF, 0xDF, 0xFF};
    return level >= 1 && level <= 5 ? kValues[level - 1] : 0;
}
