#pragma once
// What the dispatch pass hands every command it does not handle itself to.
class ArgumentList;

class ScriptCommandHandler {
public:
    // reserved is always 0 and not read. 1 done or ignored, 0 when a file
    // failed to open.
    virtual int HandleCommand(int reserved, const char* command, ArgumentList* arguments) = 0;
    virtual int AddRef() = 0;
    virtual int Release() = 0;

protected:
    ~ScriptCommandHandler() = default;
};
