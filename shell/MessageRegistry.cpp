/*
 * Keeps, under one mutex, a map from message to its single handler, a multimap from message to
 * listeners in the order they were added, and a table of private ids marked free or in use.
 * Dispatch copies what it needs under the lock and calls the sinks after releasing it, so a sink
 * may register or remove entries while it runs.
 */
#include "shell/MessageRegistry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/Sync.h"

namespace {

Mutex registryLock;
std::map<win::UINT, MessageSink*> handlers;             // guarded by registryLock
std::multimap<win::UINT, MessageSink*> listeners;       // guarded by registryLock
std::unique_ptr<std::array<std::uint8_t, kPrivateMessageIdCount>> messageIds;  // guarded by registryLock

constexpr std::uint8_t kIdFree = 0;
constexpr std::uint8_t kIdInUse = 0xFF;

}  // namespace

bool AddMessageHandler(MessageSink* sink, win::UINT message) {
    MutexLock lock(registryLock);
    if (!sink) return false;
    return handlers.emplace(message, sink).second;
}

bool AddMessageHandlers(MessageSink* sink, std::initializer_list<win::UINT> messages) {
    MutexLock lock(registryLock);
    bool all = true;
    // The call comes before && so every message is tried even after one fails.
    for (win::UINT message : messages) all = AddMessageHandler(sink, message) && all;
    return all;
}

bool RemoveMessageHandler(MessageSink* sink, win::UINT message) {
    MutexLock lock(registryLock);
    auto it = handlers.find(message);
    if (it == handlers.end() || it->second != sink) return false;
    handlers.erase(it);
    return true;
}

bool RemoveMessageHandlers(MessageSink* sink, std::initializer_list<win::UINT> messages) {
    MutexLock lock(registryLock);
    bool all = true;
    for (win::UINT message : messages) all = RemoveMessageHandler(sink, message) && all;
    return all;
}

bool AddMessageListener(MessageSink* sink, win::UINT message) {
    MutexLock lock(registryLock);
    if (!sink) return false;
    auto range = listeners.equal_range(message);
    for (auto it = range.first; it != range.second; ++it) {
        // A sink listens at most once per message.
        if (it->second == sink) return false;
    }
    // Hinting at the end of the equal range puts the new listener after the message's earlier
    // ones, keeping call order.
    listeners.emplace_hint(range.second, message, sink);
    return true;
}

bool RemoveMessageListener(MessageSink* sink, win::UINT message) {
    MutexLock lock(registryLock);
    auto range = listeners.equal_range(message);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == sink) {
            listeners.erase(it);
            return true;
        }
    }
    return false;
}

bool BroadcastToListeners(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    std::vector<MessageSink*> called;
    {
        MutexLock lock(registryLock);
        auto range = listeners.equal_range(message);
        // Copied so listeners run without the lock; one removed during the broadcast is still
        // called this time.
        for (auto it = range.first; it != range.second; ++it) called.push_back(it->second);
    }
    for (MessageSink* sink : called) sink->HandleMessage(window, message, wParam, lParam);
    return !called.empty();
}

bool DispatchToHandler(win::LRESULT* result, win::HWND window, win::UINT message, win::WPARAM wParam,
                       win::LPARAM lParam) {
    MessageSink* sink = nullptr;
    {
        MutexLock lock(registryLock);
        auto it = handlers.find(message);
        if (it == handlers.end()) return false;
        sink = it->second;
    }
    win::LRESULT value = sink->HandleMessage(window, message, wParam, lParam);
    // A null result still calls the handler; only the value is dropped.
    if (result) *result = value;
    return true;
}

void InitWindowMessageIds() {
    MutexLock lock(registryLock);
    // Replacing the table frees every id, including ones still held.
    messageIds = std::make_unique<std::array<std::uint8_t, kPrivateMessageIdCount>>();
    messageIds->fill(kIdFree);
}

bool AllocWindowMessageId(win::UINT* id) {
    MutexLock lock(registryLock);
    if (!messageIds || !id) return false;
    // The lowest free slot wins: with slots 0 and 1 in use this gives 0x8102.
    auto it = std::find(messageIds->begin(), messageIds->end(), kIdFree);
    if (it == messageIds->end()) return false;
    *it = kIdInUse;
    *id = kFirstPrivateMessageId + win::UINT(it - messageIds->begin());
    return true;
}

bool FreeWindowMessageId(win::UINT id) {
    MutexLock lock(registryLock);
    // Valid ids run from 0x8100 to 0x84FF; 0x8100 + 1024 is the first id outside.
    if (!messageIds || id < kFirstPrivateMessageId || id >= kFirstPrivateMessageId + kPrivateMessageIdCount) {
        return false;
    }
    std::uint8_t& entry = (*messageIds)[id - kFirstPrivateMessageId];
    // Freeing an id that is already free fails and changes nothing.
    if (entry != kIdInUse) return false;
    entry = kIdFree;
    return true;
}
