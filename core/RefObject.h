#pragma once
// The reference-counted object model of the engine.
#include <atomic>
#include <cstdlib>
#include <utility>

// Base of every shared engine object. A new object starts with count 0; its
// first holder adds the first reference and the Release that brings the count
// back to 0 deletes it. AddRef and Release also count on the owner (null for
// every object the engine makes), so an object would keep its owner alive.
class RefObject {
public:
    RefObject() = default;
    RefObject(const RefObject&) = delete;
    RefObject& operator=(const RefObject&) = delete;

    virtual int AddRef();
    virtual int Release();
    virtual ~RefObject() = default;

    int GetUseCount() const { return useCount_.load(); }

protected:
    RefObject* owner_ = nullptr;

private:
    std::atomic<int> useCount_{0};
};

// Smart pointer to anything with AddRef and Release. Assigning adds a
// reference to the new object before releasing the old one; Attach takes over
// a reference the caller owns.
template <class T>
class RefPtr {
public:
    RefPtr() = default;
    explicit RefPtr(T* object) { Assign(object); }
    RefPtr(const RefPtr& other) { Assign(other.object_); }
    RefPtr(RefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~RefPtr() {
        if (object_) object_->Release();
    }
    RefPtr& operator=(const RefPtr& other) {
        Assign(other.object_);
        return *this;
    }
    RefPtr& operator=(RefPtr&& other) noexcept {
        if (this != &other) Attach(std::exchange(other.object_, nullptr));
        return *this;
    }

    void Assign(T* object) {
        T* old = object_;
        object_ = object;
        if (object_) object_->AddRef();
        if (old) old->Release();
    }
    void Attach(T* object) {
        T* old = object_;
        object_ = object;
        if (old) old->Release();
    }
    // Gives up the held reference to the caller.
    T* Detach() { return std::exchange(object_, nullptr); }
    void Reset() {
        T* old = std::exchange(object_, nullptr);
        if (old) old->Release();
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// Owns a plain heap block (malloc'd), freed without a destructor call.
class OwnedPtr {
public:
    OwnedPtr() = default;
    explicit OwnedPtr(void* block) : block_(block) {}
    OwnedPtr(const OwnedPtr&) = delete;
    OwnedPtr& operator=(const OwnedPtr&) = delete;
    ~OwnedPtr() { std::free(block_); }

    void Reset(void* block = nullptr) {
        if (block != block_) std::free(block_);
        block_ = block;
    }
    void* Get() const { return block_; }

private:
    void* block_ = nullptr;
};
