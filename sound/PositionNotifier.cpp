/*
 * Asks the buffer for its notification interface, makes one event per position and hands the whole
 * table to the buffer in a single SetNotificationPositions call. The handle list is what waiters
 * receive, and Close releases the interface before it frees the events.
 */
#include "sound/PositionNotifier.h"

bool PositionNotifier::Bind(dsound::Buffer* buffer, int count, unsigned stride, bool withStop) {
    if (active_ || !buffer || count < 0) return false;
    void* notify = nullptr;
    if (buffer->QueryInterface(dsound::IID_IDirectSoundNotify, &notify) != dsound::DS_OK) return false;
    notify_ = static_cast<dsound::Notify*>(notify);
    active_ = true;
    // The stop entry follows the positions, e.g. count 2 and stride 1000 give offsets 0, 1000 and
    // then the stop offset.
    count_ = count + (withStop ? 1 : 0);
    for (int i = 0; i < count_; ++i) {
        events_.push_back(std::make_unique<win::Event>(false, false));
        handles_.push_back(events_.back().get());
        dsound::DSBPOSITIONNOTIFY p;
        p.dwOffset = i < count ? static_cast<win::DWORD>(i) * stride : dsound::DSBPN_OFFSETSTOP;
        p.hEventNotify = handles_.back();
        positions_.push_back(p);
    }
    if (notify_->SetNotificationPositions(static_cast<win::DWORD>(count_), positions_.data()) !=
        dsound::DS_OK) {
        // Close releases the interface and the events just made, leaving the notifier unbound.
        Close();
        return false;
    }
    return true;
}

void PositionNotifier::ResetEvents() {
    if (!active_) return;
    for (win::Event* e : handles_) e->Reset();
}

void PositionNotifier::Close() {
    if (!active_) return;
    notify_->Release();
    notify_ = nullptr;
    positions_.clear();
    handles_.clear();
    events_.clear();
    count_ = 0;
    active_ = false;
}
