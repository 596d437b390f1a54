#pragma once
// A message sink that lives as one process-wide object per kind and is
// switched on by its first Use and off by its last Unuse (main thread).
#include <atomic>

#include "core/RefObject.h"
#include "shell/MessageSink.h"

class MessageHandler : public MessageSink {
public:
    MessageHandler() = default;
    MessageHandler(const MessageHandler&) = delete;
    MessageHandler& operator=(const MessageHandler&) = delete;
    virtual ~MessageHandler() = default;

    void Use();
    void Unuse();
    bool IsInUse() const { return useCount_.load() > 0; }

protected:
    // First Use and last Unuse; they usually register and remove the messages.
    virtual void Init() {}
    virtual void Term() {}

private:
    RefObject* owner_ = nullptr;
    std::atomic<int> useCount_{0};
};
