/*
 * Replaces every global operator new and delete with malloc and free wrappers. Each new, throwing
 * or not, first calls the hook last stored by allochook::Set, if one is set, on the allocating
 * thread; delete never calls it.
 */
#include "allocation_hook.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<allochook::Hook> g_hook{nullptr};

void Notify() {
    // The acquire load pairs with the release store in Set, so a hook stored on another thread is
    // seen before it is called.
    if (allochook::Hook hook = g_hook.load(std::memory_order_acquire)) hook();
}

void* Allocate(std::size_t size) {
    Notify();
    // A zero-byte request asks malloc for one byte, because malloc(0) may return null, and that
    // would throw bad_alloc.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* AllocateNoThrow(std::size_t size) noexcept {
    Notify();
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void allochook::Set(Hook hook) { g_hook.store(hook, std::memory_order_release); }

// In the same unit as Set, so that a program that sets a hook links these too.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
