#include "script/SomDevice.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/win_serial.h"

namespace {

std::atomic<int> g_enabled{0};

constexpr win::DWORD kWaitMs = 1000;
constexpr int kBaudRate = 9600;
constexpr unsigned kReplyBufferSize = 256;

// The device's port; the device is the one object that uses it.
win::SerialPort& Port() {
    static win::SerialPort port;
    return port;
}

// Writes command, then reads the reply into a zeroed buffer of its own,
// leaving room for a terminator; copies min(replySize, 256) bytes of it.
bool SendCommand(SomDevice& device, const char* command, char* reply, unsigned replySize) {
    char answer[kReplyBufferSize] = {};
    if (!device.Write(command, static_cast<unsigned>(std::strlen(command))) ||
        !device.Read(answer, kReplyBufferSize - 1))
        return false;
    if (reply) {
        std::memset(reply, 0, replySize);
        std::memcpy(reply, answer, replySize < sizeof answer ? replySize : sizeof answer);
    }
    return true;
}

}  // namespace

SomDevice& SomDevice::Get() {
    Port();  // made first, so that it outlives the device, which stops at exit
    static SomDevice device;
    return device;
}

SomDevice::~SomDevice() { Shutdown(); }

bool SomDevice::Open(const char* path) { return path && Port().Open(path, kBaudRate); }

bool SomDevice::IsOpen() const { return Port().IsOpen(); }

bool SomDevice::SendLevel(int value, char* reply, unsigned replySize) {
    char command[4];
    std::snprintf(command, sizeof command, "s%02x", value & 0xFF);
    return SendCommand(*this, command, reply, replySize);
}

bool SomDevice::SendStop(char* reply, unsigned replySize) { return SendCommand(*this, "b", reply, replySize); }

bool SomDevice::Write(const void* data, unsigned length) {
    return IsOpen() && Port().Write(data, length, kWaitMs);
}

bool SomDevice::Read(void* buffer, unsigned expected) {
    if (!IsOpen() || !buffer) return false;
    if (Port().WaitForInput(kWaitMs) <= 0) return false;
    return Port().Read(buffer, expected) > 0;
}

void SomDevice::Close() { Port().Close(); }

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
