/*
 * Reference counts for both render item kinds; each AddRef and Release is passed on to the owner,
 * when one is set, so the owner's count rises and falls with its part's.
 */
#include "graphics/RenderItem.h"

#include "core/RefObject.h"

int RenderListener::AddRef() {
    int count = ++useCount_;
    if (count == 1) OnAttach();
    if (owner_) owner_->AddRef();
    return count;
}

int RenderListener::Release() {
    if (owner_) owner_->Release();
    int count = --useCount_;
    if (count == 0) OnDetach();
    return count;
}

int RenderObject::AddRef() {
    int count = ++useCount_;
    if (owner_) owner_->AddRef();
    return count;
}

int RenderObject::Release() {
    if (owner_) owner_->Release();
    int count = --useCount_;
    if (count == 0) delete this;
    return count;
}
