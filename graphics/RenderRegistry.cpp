/*
 * Keeps the draw list as a multimap from order to item, so walking it runs lower orders first. Add
 * and Remove pair each entry with one AddRef and one Release, and every broadcast walks the list
 * under the lock.
 */
#include "graphics/RenderRegistry.h"

RenderRegistry::~RenderRegistry() { Clear(); }

bool RenderRegistry::Add(RenderItem* item, int order) {
    if (!item) return false;
    CriticalSectionLock guard(lock_);
    item->AddRef();
    items_.emplace(order, item);  // goes after the entries of equal order
    return true;
}

bool RenderRegistry::Remove(RenderItem* item) {
    CriticalSectionLock guard(lock_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->second != item) continue;
        // The entry is erased before the Release, since that release may delete the item.
        items_.erase(it);
        item->Release();
        return true;
    }
    return false;
}

bool RenderRegistry::Clear() {
    CriticalSectionLock guard(lock_);
    // Taken out first, so that a release which reaches this list finds it consistent.
    std::multimap<int, RenderItem*> old;
    old.swap(items_);
    for (auto& entry : old) entry.second->Release();
    return true;
}

template <class Call>
bool RenderRegistry::Broadcast(Call call) {
    CriticalSectionLock guard(lock_);
    bool result = true;
    // The call comes first so every entry runs even after a failure; the && with result keeps a
    // false once one has been seen.
    for (auto& entry : items_) result = call(entry.second) && result;
    return result;
}

bool RenderRegistry::OnLostDevice() {
    return Broadcast([](RenderItem* item) { return item->OnLostDevice(); });
}
bool RenderRegistry::OnResetDevice() {
    return Broadcast([](RenderItem* item) { return item->OnResetDevice(); });
}
bool RenderRegistry::PreRender() {
    return Broadcast([](RenderItem* item) { return item->PreRender(); });
}
bool RenderRegistry::Render() {
    return Broadcast([](RenderItem* item) { return item->Render(); });
}
bool RenderRegistry::PostRender() {
    return Broadcast([](RenderItem* item) { return item->PostRender(); });
}
