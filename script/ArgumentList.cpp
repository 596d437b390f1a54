/*
 * Keeps a command's argument variables as references, in order; Append rejects null and GetAt
 * checks bounds.
 */
#include "script/ArgumentList.h"

bool ArgumentList::Append(Variable* v) {
    if (!v) return false;
    arguments_.emplace_back(v);
    return true;
}

bool ArgumentList::GetAt(unsigned index, RefPtr<Variable>* out) const {
    if (index >= arguments_.size()) return false;
    *out = arguments_[index];
    return true;
}
