#pragma once
// A draw list: render items by int draw order (lower draws first, equal
// orders in the order they were added). Each entry holds one reference. Every
// operation takes the list's own lock; items called by a broadcast must not
// add to or remove from the list that calls them.
#include <map>

#include "core/Sync.h"
#include "graphics/RenderItem.h"

class RenderRegistry : public RenderObject {
public:
    RenderRegistry() = default;
    ~RenderRegistry() override;

    // False for a null item.
    bool Add(RenderItem* item, int order);
    // Drops the first entry holding the item; false when none does.
    bool Remove(RenderItem* item);
    bool Clear();

    // Each passes the operation to every entry in order; false when any failed.
    bool OnLostDevice() override;
    bool OnResetDevice() override;
    bool PreRender() override;
    bool Render() override;
    bool PostRender() override;

private:
    template <class Call>
    bool Broadcast(Call call);

    CriticalSection lock_;
    std::multimap<int, RenderItem*> items_;
};
