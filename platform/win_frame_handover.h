#pragma once
// Frames handed from a drawing thread to the window's owner thread. The caller
// holds the lock that guards the object. Two buffers take turns: the owner
// shows one while the next frame is copied into the other, so once both exist
// no frame allocates, however the two threads interleave.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace win {

class FrameHandover {
public:
    // Copies a frame in as the pending one; a pending frame not yet taken is
    // overwritten.
    void Put(const std::uint32_t* pixels, int width, int height, int pitchBytes) {
        const std::size_t size = std::size_t(width) * std::size_t(height);
        if (pending_.capacity() < size && spare_.capacity() >= size) pending_.swap(spare_);
        pending_.resize(size);
        for (int row = 0; row < height; ++row) {
            std::memcpy(pending_.data() + std::size_t(row) * std::size_t(width),
                        reinterpret_cast<const unsigned char*>(pixels) + std::size_t(row) * std::size_t(pitchBytes),
                        std::size_t(width) * 4);
        }
        width_ = width;
        height_ = height;
        hasPending_ = true;
    }

    // Moves the pending frame out for the owner to show; false when none waits.
    bool Take(std::vector<std::uint32_t>* frame, int* width, int* height) {
        if (!hasPending_) return false;
        frame->swap(pending_);
        *width = width_;
        *height = height_;
        hasPending_ = false;
        return true;
    }

    // The owner has shown a taken frame: its buffer serves the next one.
    void GiveBack(std::vector<std::uint32_t>* frame) {
        if (!hasPending_) {
            pending_.swap(*frame);
        } else if (spare_.capacity() < frame->capacity()) {
            spare_.swap(*frame);
        }
    }

    bool HasPending() const { return hasPending_; }

    // Drops any frame and the buffers.
    void Clear() {
        pending_ = {};
        spare_ = {};
        hasPending_ = false;
    }

private:
    std::vector<std::uint32_t> pending_;
    std::vector<std::uint32_t> spare_;
    int width_ = 0;
    int height_ = 0;
    bool hasPending_ = false;
};

}  // namespace win
