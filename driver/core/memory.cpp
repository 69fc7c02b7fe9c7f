// Global allocation operators of the image. Nothing here zeroes memory; a
// NULL result reaches the caller (the image is built with -fcheck-new).
#include "memory.h"

#include "debug.h"

void* operator new(size_t size) {
    void* p = ExAllocatePoolWithTag(NonPagedPool, size, POOL_TAG_DRIVER);
    TRACE_VERBOSE("new(%x) returned %p", (ULONG)size, p);
    return p;
}

void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) {
    void* p = ExAllocatePoolWithTag(poolType, size, tag);
    TRACE_VERBOSE("new(%x) returned %p POOL_TYPE = %d", (ULONG)size, p, (int)poolType);
    return p;
}

void* operator new[](size_t size) {
    void* p = ExAllocatePoolWithTag(NonPagedPool, size, POOL_TAG_DRIVER);
    TRACE_VERBOSE("generic replacement new [] size %d got = %p", (int)size, p);
    return p;
}

void operator delete(void* p) noexcept {
    TRACE_VERBOSE("delete(%p)", p);
    if (p != NULL) ExFreePool(p);
}

// The forms the compiler may call instead; all end in the one above.
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    operator delete(p);
}
