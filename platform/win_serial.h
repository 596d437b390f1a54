#pragma once
// A serial port: a character device (a tty, or the far end of a
// pseudo-terminal) opened raw, 8 data bits, no parity, one stop bit, with
// every transfer bounded in time. It stands in for the overlapped COM-port
// I/O of Windows. Not locked: one thread at a time.
#include <string>

#include "platform/win_types.h"

namespace win {

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort() { Close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // A system path ("/dev/ttyS0"); false when it cannot be opened or is not
    // a terminal. A port open before is closed first.
    bool Open(const std::string& path, int baudRate);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Writes every byte, waiting up to timeoutMs in all for the port to take
    // them; false when not all went out in time.
    bool Write(const void* data, unsigned length, DWORD timeoutMs);
    // Waits up to timeoutMs for input; the number of bytes queued (0 when
    // none came), or -1 when the port fails.
    int WaitForInput(DWORD timeoutMs);
    // Reads what is queued, at most capacity bytes (the rest stays queued);
    // the count read, or -1 when the port fails.
    int Read(void* buffer, unsigned capacity);

private:
    int fd_ = -1;
};

}  // namespace win
