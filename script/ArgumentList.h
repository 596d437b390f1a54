#pragma once
// The string arguments of one script command, in the command's order.
#include <vector>

#include "core/RefObject.h"
#include "script/Variable.h"

class ArgumentList : public RefObject {
public:
    // False for a null variable; else keeps a reference at the end.
    bool Append(Variable* v);
    // False (and *out untouched) when index is not below the count.
    bool GetAt(unsigned index, RefPtr<Variable>* out) const;
    unsigned GetCount() const { return static_cast<unsigned>(arguments_.size()); }

private:
    std::vector<RefPtr<Variable>> arguments_;
};
