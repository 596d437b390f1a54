#pragma once
// The render interfaces: every entry of a draw list is a RenderItem; a
// RenderListener lives inside a longer-lived object and is attached while
// referenced, a RenderObject is a shared heap object deleted by its last Release.
#include <atomic>

class RefObject;

class RenderItem {
public:
    virtual int AddRef() = 0;
    virtual int Release() = 0;
    // Release device textures before a reset / make and refill them after it.
    virtual bool OnLostDevice() = 0;
    virtual bool OnResetDevice() = 0;
    // Before BeginScene (uploads, animation), between Begin and EndScene, after EndScene.
    virtual bool PreRender() = 0;
    virtual bool Render() = 0;
    virtual bool PostRender() = 0;

protected:
    virtual ~RenderItem() = default;
};

// The count decides attachment, not lifetime: the first reference runs
// OnAttach, losing the last runs OnDetach, and Release never deletes.
class RenderListener : public RenderItem {
public:
    RenderListener() = default;
    explicit RenderListener(RefObject* owner) : owner_(owner) {}
    RenderListener(const RenderListener&) = delete;
    RenderListener& operator=(const RenderListener&) = delete;
    ~RenderListener() override = default;

    int AddRef() override;
    int Release() override;
    bool OnLostDevice() override { return true; }
    bool OnResetDevice() override { return true; }
    bool PreRender() override { return true; }
    bool Render() override { return true; }
    bool PostRender() override { return true; }
    virtual void OnAttach() {}
    virtual void OnDetach() {}

    int GetUseCount() const { return useCount_.load(); }

private:
    RefObject* owner_ = nullptr;
    std::atomic<int> useCount_{0};
};

// Starts with count 0; the Release that brings it back to 0 deletes it.
class RenderObject : public RenderItem {
public:
    RenderObject() = default;
    RenderObject(const RenderObject&) = delete;
    RenderObject& operator=(const RenderObject&) = delete;
    ~RenderObject() override = default;

    int AddRef() override;
    int Release() override;

    int GetUseCount() const { return useCount_.load(); }

protected:
    RefObject* owner_ = nullptr;

private:
    std::atomic<int> useCount_{0};
};
