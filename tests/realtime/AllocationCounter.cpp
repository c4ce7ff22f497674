#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// Every heap entry point is replaced so that a guarded scope can count what it
// asks for: operator new in all its forms and, on glibc, malloc itself, which
// JUCE's HeapBlock uses directly. Under a sanitizer malloc belongs to the
// sanitizer's allocator, so only operator new is counted there.
#if defined(__GLIBC__) && !defined(QUORVEL_COUNT_NEW_ONLY)
#define QUORVEL_COUNT_MALLOC 1
#else
#define QUORVEL_COUNT_MALLOC 0
#endif

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

inline void note() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace

namespace quorvel::test
{
AllocationGuard::AllocationGuard()
{
    allocations = 0;
    counting = true;
}
AllocationGuard::~AllocationGuard() { counting = false; }
std::size_t AllocationGuard::count() { return allocations; }
} // namespace quorvel::test

#if QUORVEL_COUNT_MALLOC
extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);
    void __libc_free(void*);

    void* malloc(std::size_t n)
    {
        note();
        return __libc_malloc(n);
    }
    void* calloc(std::size_t n, std::size_t size)
    {
        note();
        return __libc_calloc(n, size);
    }
    void* realloc(void* p, std::size_t n)
    {
        note();
        return __libc_realloc(p, n);
    }
    void* memalign(std::size_t alignment, std::size_t n)
    {
        note();
        return __libc_memalign(alignment, n);
    }
    int posix_memalign(void** out, std::size_t alignment, std::size_t n)
    {
        note();
        *out = __libc_memalign(alignment, n);
        return *out != nullptr ? 0 : 12;
    }
    void* aligned_alloc(std::size_t alignment, std::size_t n)
    {
        note();
        return __libc_memalign(alignment, n);
    }
    void free(void* p) { __libc_free(p); }
}
#endif

namespace
{
// Where malloc itself is counted, operator new must not count a second time.
void* allocate(std::size_t n) noexcept
{
#if QUORVEL_COUNT_MALLOC
    note();
    return __libc_malloc(n == 0 ? 1 : n);
#else
    note();
    return std::malloc(n == 0 ? 1 : n);
#endif
}
} // namespace

void* operator new(std::size_t n)
{
    if (auto* p = allocate(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
