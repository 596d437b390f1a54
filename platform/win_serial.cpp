/*
 * Drives a terminal device through termios in raw, non-blocking mode. Write, WaitForInput and Read
 * loop over non-blocking calls. Write and WaitForInput wait with poll for only the time left on
 * the steady clock, so retries after EINTR or partial writes never stretch the whole wait past
 * timeoutMs.
 */
#include "platform/win_serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace win {

namespace {

speed_t SpeedFor(int baudRate) {
    switch (baudRate) {
    case 4800:
        return B4800;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        // Unlisted rates fall back to 9600 baud, e.g. 2400.
        return B9600;
    }
}

// Milliseconds left of a wait that began at start; 0 once it is over.
int Remaining(std::chrono::steady_clock::time_point start, DWORD timeoutMs) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // With timeoutMs 100, 40 ms spent leaves 60; 130 ms spent leaves 0.
    return spent >= static_cast<long long>(timeoutMs) ? 0 : static_cast<int>(timeoutMs - spent);
}

}  // namespace

bool SerialPort::Open(const std::string& path, int baudRate) {
    Close();
    // O_NONBLOCK keeps every call from blocking outside poll; O_NOCTTY keeps the device from
    // becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios settings{};
    if (!::isatty(fd) || ::tcgetattr(fd, &settings) != 0) {
        ::close(fd);
        return false;
    }
    ::cfmakeraw(&settings);
    // CLOCAL ignores modem lines and CREAD enables the receiver; cfmakeraw has set 8 data bits.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CSTOPB | PARENB);
    ::cfsetispeed(&settings, SpeedFor(baudRate));
    ::cfsetospeed(&settings, SpeedFor(baudRate));
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        ::close(fd);
        return false;
    }
    ::tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    return true;
}

void SerialPort::Close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

bool SerialPort::Write(const void* data, unsigned length, DWORD timeoutMs) {
    if (fd_ < 0) return false;
    const auto start = std::chrono::steady_clock::now();
    const auto* bytes = static_cast<const unsigned char*>(data);
    unsigned written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd_, bytes + written, length - written);
        if (n > 0) {
            written += static_cast<unsigned>(n);
            continue;
        }
        // A zero write or EAGAIN waits for room; any other error fails at once.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        const int left = Remaining(start, timeoutMs);
        if (left == 0) return false;
        pollfd wait{fd_, POLLOUT, 0};
        // A poll timeout is not treated specially: the next pass finds Remaining at 0 and fails.
        if (::poll(&wait, 1, left) < 0 && errno != EINTR) return false;
    }
    return true;
}

int SerialPort::WaitForInput(DWORD timeoutMs) {
    if (fd_ < 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int queued = 0;
        if (::ioctl(fd_, FIONREAD, &queued) != 0) return -1;
        if (queued > 0) return queued;
        const int left = Remaining(start, timeoutMs);
        if (left == 0) return 0;
        pollfd wait{fd_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, left);
        if (ready < 0 && errno != EINTR) return -1;
        if (ready > 0 && (wait.revents & (POLLERR | POLLNVAL))) return -1;
        // A hang-up with nothing queued: nothing will come.
        if (ready > 0 && (wait.revents & POLLHUP) && !(wait.revents & POLLIN)) return 0;
    }
}

int SerialPort::Read(void* buffer, unsigned capacity) {
    if (fd_ < 0) return -1;
    if (capacity == 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) return static_cast<int>(n);
        // With no data in non-blocking mode the answer is 0 bytes, not an error; EINTR retries the
        // read.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace win
