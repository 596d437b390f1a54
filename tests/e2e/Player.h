#pragma once
// Plays the built program as a player would: it runs in a game folder of its
// own, its window is found on the X display, input goes through the X server
// (XTest) and what it shows is read back from the window (XGetImage). Its
// sound goes to a file through SDL's disk driver, written at real-time pace.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

namespace e2e {

// One picture of the window: 0xRRGGBB per pixel, row by row.
struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    bool Empty() const { return pixels.empty(); }
    std::uint32_t At(int x, int y) const;
    // Pixels in [x, x + w) x [y, y + h) within `tolerance` of `rgb` in each channel.
    int CountNear(int x, int y, int w, int h, std::uint32_t rgb, int tolerance) const;
    bool IsNear(int x, int y, std::uint32_t rgb, int tolerance) const { return CountNear(x, y, 1, 1, rgb, tolerance) == 1; }
    // Mean of each channel over the rectangle.
    std::uint32_t Mean(int x, int y, int w, int h) const;
    // Writes a binary PPM; false on failure.
    bool Save(const std::filesystem::path& path) const;
};

// The sound written by SDL's disk driver: 16-bit stereo at 44.1 kHz.
class SoundCapture {
public:
    static constexpr int kRate = 44100;
    explicit SoundCapture(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& Path() const { return path_; }
    // Seconds of sound written so far.
    double Seconds() const;
    // Root mean square of both channels from `from` to `to` seconds, in
    // full-scale units (0 to 1); -1 when that part is not written yet.
    double Rms(double from, double to) const;

private:
    std::filesystem::path path_;
};

class Player {
public:
    using Clock = std::chrono::steady_clock;
    // `name` names the files kept in `outputDir` (screenshots on failure, the
    // program's output, the sound capture).
    Player(std::filesystem::path gameDir, std::filesystem::path outputDir, std::string name);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Starts the program and waits for its window; false (with Error()) on failure.
    bool Start();
    const std::string& Error() const { return error_; }
    const SoundCapture& Sound() const { return sound_; }

    // Window coordinates; the pointer moves there first, with no pause
    // between the move and the press.
    void Click(int x, int y);
    void Move(int x, int y);
    // A key, with the key `modifier` held around it when it is not 0 (such
    // as XK_Control_L or XK_Alt_L); keysyms from X11/keysym.h.
    void Key(unsigned long keysym, unsigned long modifier = 0);
    // Wheel notches at (x, y): up when `notches` > 0.
    void Wheel(int x, int y, int notches);

    // The window's close button, as a window manager passes it on.
    void Close();

    // A picture of the window now (empty when it cannot be read).
    Shot Grab();
    // Polls pictures until `seen` holds, for at most `limit`. On failure the
    // last picture is saved in the output folder and Error() says what was
    // awaited and where the picture is.
    bool WaitFor(const std::string& what, const std::function<bool(const Shot&)>& seen,
                 std::chrono::seconds limit);
    const Shot& Last() const { return last_; }

    // Waits for the program to end; its exit code, or -1 (it is then killed).
    int WaitExit(std::chrono::seconds limit);
    bool Running();

private:
    bool FindWindow(std::chrono::seconds limit);
    void MovePointer(int x, int y);
    void Fail(const std::string& what);
    // How the program ended (once Running() is false) and the end of its log.
    std::string EndOfProgram();

    std::filesystem::path gameDir_, outputDir_;
    std::string name_;
    SoundCapture sound_;
    pid_t pid_ = -1;
    int exitCode_ = -1;
    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    int rootX_ = 0, rootY_ = 0;
    Shot last_;
    std::string error_;
    int failures_ = 0;
};

}  // namespace e2e
