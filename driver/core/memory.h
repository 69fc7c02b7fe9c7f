// The driver's allocation operators and its pool tags.
#pragma once

#include <kstub/wdm.h>

// Four characters, the first one in the lowest byte.
constexpr ULONG makePoolTag(const char (&text)[5]) {
    return ULONG(UCHAR(text[0])) | ULONG(UCHAR(text[1])) << 8 | ULONG(UCHAR(text[2])) << 16 |
           ULONG(UCHAR(text[3])) << 24;
}

// Objects and buffers of the driver, the BDA filter templates and descriptor copies.
constexpr ULONG POOL_TAG_DRIVER = makePoolTag("Kvtn");
// Descriptor edits made through the streaming class.
constexpr ULONG POOL_TAG_KS_EDIT = makePoolTag("KVTN");
// The transport-stream rings.
constexpr ULONG POOL_TAG_RING = makePoolTag("Zorb");

static_assert(POOL_TAG_DRIVER == 0x6E74764B, "Kvtn");
static_assert(POOL_TAG_KS_EDIT == 0x4E54564B, "KVTN");
static_assert(POOL_TAG_RING == 0x62726F5A, "Zorb");

// Allocation from a chosen pool with a chosen tag; the memory is not zeroed.
void* operator new(size_t size, POOL_TYPE poolType, ULONG tag);
