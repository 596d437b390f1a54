#pragma once
// The program's top level as the main loop sees it: the engine start makes
// it, the main loop steps it on the main thread until Step returns 0.
class MainModule {
public:
    virtual bool Init() = 0;
    // 0 when the program ends.
    virtual int Step() = 0;
    // Also undoes what a failed Init left, so the process can end cleanly.
    virtual void Shutdown() = 0;
    // The process's exit code once Step has returned 0: 0 for a quit, 1 when
    // the program ended because it could not go on.
    virtual int GetExitCode() const { return 0; }

protected:
    ~MainModule() = default;
};

// The module StepMainLoop drives; null: the loop ends at its first step.
void SetMainModule(MainModule* module);
MainModule* GetMainModule();
