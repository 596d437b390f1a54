#pragma once
// The motion device on a serial port, commanded by [MoveSom]. Nothing in the
// program opens its port or sets the enable flag, so every command returns
// false at once and scripts play the same with or without motion lines.
// Commands are short ASCII texts written as one block ("s%02x" a level, "b"
// stop); each write and each wait for the reply is bounded by 1000 ms, and a
// reply is never read past the buffer it fills.
//
// Threads: the engine thread, and the thread of the option screen at its close.

class SomDevice {
public:
    static SomDevice& Get();

    // Sends "s%02x" with the low 8 bits of value, then reads the reply
    // (min(replySize, 256) bytes of it copied into reply when one is given).
    bool SendLevel(int value, char* reply, unsigned replySize);
    // Sends "b".
    bool SendStop(char* reply, unsigned replySize);
    bool Write(const void* data, unsigned length);
    // Reads what the device has sent, at most `expected` bytes; true when
    // any arrived within the wait.
    bool Read(void* buffer, unsigned expected);
    // Opens the port (a system path such as "/dev/ttyS0"). The program never
    // calls it: only tests open the device, on a pseudo-terminal.
    bool Open(const char* path);
    void Close();
    // SendStop, then Close.
    void Shutdown();
    bool IsOpen() const;

private:
    SomDevice() = default;
    ~SomDevice();
};

// The process-wide enable flag: 0 from start-up, and nothing sets it.
int GetSomDeviceEnabled();
void SetSomDeviceEnabled(int enabled);

// Level 1-5 to the device's value (0x5F, 0x7F, 0xBF, 0xDF, 0xFF); else 0.
int MoveSomLevelToValue(int level);
