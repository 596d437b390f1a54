/*
 * Counts references atomically and repeats each count change on the owner, when one is set.
 */
#include "core/RefObject.h"

int RefObject::AddRef() {
    int count = ++useCount_;
    if (owner_) owner_->AddRef();
    return count;
}

int RefObject::Release() {
    if (owner_) owner_->Release();
    int count = --useCount_;
    if (count == 0) delete this;
    return count;
}
