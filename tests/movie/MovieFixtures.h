#pragma once
// Test movies, made at test time by the ffmpeg program, and what their frames show.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace moviefixtures {

// A fresh folder for this test process's movies under `base` (the temporary
// folder unless given), removed when the process ends.
inline std::string FixtureDir(const std::string& base = ::testing::TempDir()) {
    static std::string dir;
    if (!dir.empty()) return dir;
    std::string pattern = base + (base.empty() || base.back() == '/' ? "" : "/") + "qm_movies_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return base;
    dir = std::string(buffer.data()) + "/";
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
    return dir;
}

// Runs ffmpeg with `inputs` and `output` options into dir/name; true when made.
inline bool RunFfmpeg(const std::string& inputs, const std::string& output, const std::string& path) {
    std::string command = "timeout 120 ffmpeg -nostdin -hide_banner -loglevel error -y " + inputs + " " +
                          output + " '" + path + "'";
    return std::system(command.c_str()) == 0;
}

// The frame counter: luma of the left half is 16 + (n mod 24) x 8, of the
// right half 16 + (n / 24) x 16, flat grey otherwise.
inline std::string CounterSource(int width, int height, int seconds) {
    return "-f lavfi -i \"color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) +
           ":r=24:d=" + std::to_string(seconds) +
           ",format=yuv420p,geq=lum='if(lt(X,W/2),16+mod(N,24)*8,16+floor(N/24)*16)':cb=128:cr=128\"";
}

// Four flat quadrants: red, green (top), blue, white (bottom).
inline std::string QuadrantSource(int width, int height, int seconds) {
    const std::string size = std::to_string(width / 2) + "x" + std::to_string(height / 2);
    const std::string tail = ":r=24:d=" + std::to_string(seconds);
    return "-filter_complex \"color=c=red:s=" + size + tail + "[a];color=c=lime:s=" + size + tail +
           "[b];color=c=blue:s=" + size + tail + "[c];color=c=white:s=" + size + tail +
           "[d];[a][b]hstack[top];[c][d]hstack[bottom];[top][bottom]vstack,format=yuv420p\"";
}

inline const char* kWmvOutput = "-c:v wmv2 -q:v 2 -g 24 -f asf";

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The ASF file properties object of a movie's header, or null.
inline std::uint8_t* FindFileProperties(std::vector<std::uint8_t>& bytes) {
    const std::uint8_t id[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(id), std::end(id));
    return at == bytes.end() || bytes.end() - at < 88 ? nullptr : &*at;
}

// The play duration without the preroll, from the header, in 100-ns units.
inline std::uint64_t HeaderDuration(std::vector<std::uint8_t> bytes) {
    const std::uint8_t* object = FindFileProperties(bytes);
    if (!object) return 0;
    std::uint64_t play = 0, prerollMs = 0;
    std::memcpy(&play, object + 64, 8);
    std::memcpy(&prerollMs, object + 80, 8);
    return play - prerollMs * 10000;
}

// The counter frame shown by a top-down YUY2 picture.
inline int CounterFrameYuy2(const std::uint8_t* bits, int width, int height) {
    const std::size_t row = static_cast<std::size_t>(height / 2) * width * 2;
    const int left = bits[row + static_cast<std::size_t>(width / 4) * 2];
    const int right = bits[row + static_cast<std::size_t>(width * 3 / 4) * 2];
    const int units = (left - 16 + 4) / 8;
    const int tens = (right - 16 + 8) / 16;
    return units + 24 * tens;
}

// The time of frame n of a 24 fps movie as the container stores it (whole
// milliseconds), in 100-ns units.
inline std::uint64_t FrameTime(int n) {
    return static_cast<std::uint64_t>((n * 1000 + 12) / 24) * 10000;
}

}  // namespace moviefixtures
