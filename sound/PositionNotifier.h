#pragma once
// Events bound to positions of a sound buffer: event i fires as the play
// cursor passes i x stride. Bound, reset and closed on the player's thread.
#include <memory>
#include <vector>

#include "platform/dsound.h"
#include "platform/win_threads.h"

class PositionNotifier {
public:
    PositionNotifier() = default;
    PositionNotifier(const PositionNotifier&) = delete;
    PositionNotifier& operator=(const PositionNotifier&) = delete;
    ~PositionNotifier() { Close(); }

    // False when already bound or the buffer refuses. With `withStop`, one
    // more event fires when the buffer stops.
    bool Bind(dsound::Buffer* buffer, int count, unsigned stride, bool withStop);
    void ResetEvents();
    // Detaches the events from the buffer, then frees them.
    void Close();

    int count() const { return count_; }
    win::Event* const* events() const { return handles_.data(); }

private:
    dsound::Notify* notify_ = nullptr;
    bool active_ = false;
    int count_ = 0;
    std::vector<std::unique_ptr<win::Event>> events_;
    std::vector<win::Event*> handles_;
    std::vector<dsound::DSBPOSITIONNOTIFY> positions_;
};
