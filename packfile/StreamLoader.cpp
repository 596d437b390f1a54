#include "packfile/StreamLoader.h"

#include <algorithm>
#include <thread>

StreamLoader::~StreamLoader() { Stop(); }

bool StreamLoader::Start() {
    CriticalSectionLock guard(registerLock_);
    quitRequested_.store(false);
    if (!Thread::Start()) return false;
    accepting_ = true;
    return true;
}

bool StreamLoader::Register(StreamSource* source) {
    CriticalSectionLock guard(registerLock_);
    if (!accepting_) return false;
    if (source->SetRegisteredFlag(1) != 0) return true;
    source->AddRef();
    source->SetLoader(this);
    source->SetService(StreamSource::kServicePending);
    if (Post(kRegister, 0, reinterpret_cast<win::LPARAM>(source))) return true;
    source->SetLoader(nullptr);
    source->SetService(StreamSource::kServiceNone);
    source->Release();
    return false;
}

void StreamLoader::Unregister(StreamSource* source) {
    source->SetLoader(nullptr);
    Post(kUnregister, 0, reinterpret_cast<win::LPARAM>(source));
}

void StreamLoader::Wake() {
    // Only a loader about to sleep needs the message; one is enough.
    if (idle_.exchange(false)) Post(kWake, 0, 0);
}

bool StreamLoader::Stop() {
    {
        // Registrations end before the quit command, so every register
        // command queued is handled before it and none is lost.
        CriticalSectionLock guard(registerLock_);
        accepting_ = false;
    }
    if (!IsRunning()) {
        Join(0);
        DropAll();
        return false;
    }
    quitRequested_.store(true);
    while (!Post(kQuit, 0, 0)) {
        if (!IsRunning()) break;
        win::Sleep(0);
    }
    Join(-1);
    DropAll();
    return true;
}

void StreamLoader::SetFillObserver(FillObserver observer, void* context) {
    observerContext_.store(context);
    observer_.store(observer);
}

void StreamLoader::DropAll() {
    for (Entry& entry : list_) {
        entry.source->SetLoader(nullptr);
        entry.source->SetService(StreamSource::kServiceNone);
    }
    list_.clear();
}

bool StreamLoader::HandleMessage(const win::MSG& msg) {
    auto* source = reinterpret_cast<StreamSource*>(msg.lParam);
    switch (msg.message) {
        case kQuit:
            return false;
        case kRegister: {
            Entry entry{16, {}};
            entry.source.Attach(source);  // the reference Register added
            source->SetService(StreamSource::kServiceServed);
            list_.push_back(std::move(entry));
            break;
        }
        case kUnregister: {
            auto it = std::find_if(list_.begin(), list_.end(),
                                   [source](const Entry& e) { return e.source.Get() == source; });
            if (it != list_.end()) {
                RefPtr<StreamSource> hold = std::move(it->source);
                list_.erase(it);
                hold->SetService(StreamSource::kServiceNone);
            }
            break;
        }
        case kDropAll:
            DropAll();
            break;
        default:
            break;
    }
    return true;
}

bool StreamLoader::RunPass() {
    bool work = false;
    for (std::size_t i = 0; i < list_.size() && !quitRequested_.load(); ++i) {
        Entry& entry = list_[i];
        StreamSource* source = entry.source.Get();
        if (source->IsAtEnd()) continue;
        const int priority = source->GetPriority();
        if (entry.credit <= 15) {
            entry.credit += priority;
            work = true;
        } else if (source->Fill(kFillStep)) {
            entry.credit += priority - 16;
            work = true;
            if (FillObserver observer = observer_.load()) observer(source, observerContext_.load());
        }
    }
    return work;
}

unsigned StreamLoader::Run() {
    win::MSG msg;
    for (;;) {
        if (!RunPass()) {
            // Readers post a wake only while idle_ is set; the passes below
            // catch what they freed before it was. A reader that just filled
            // its ring usually frees room again within microseconds, so look
            // a few times before sleeping: waking from the sleep takes longer
            // than a fast reader needs to drain its ring.
            idle_.store(true);
            bool work = false;
            for (int spin = 0; spin < kIdleSpins && !work && !win::PeekMessage(&msg, false); ++spin) {
                std::this_thread::yield();
                work = RunPass();
            }
            if (!work && !win::PeekMessage(&msg, false)) {
                GetNextMessage(&msg);
                idle_.store(false);
                if (!HandleMessage(msg)) return 0;
            } else {
                idle_.store(false);
            }
        }
        while (PollMessage(&msg)) {
            if (!HandleMessage(msg)) return 0;
        }
    }
}
