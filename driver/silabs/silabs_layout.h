// The layout machinery both Silicon Labs chips share: command frames and
// responses as bit fields at byte positions, and property words as bit
// fields kept in a record. Each chip has its own tables; the packing,
// unpacking and the compile-time checks of the tables are these.
#pragma once

#include <kstub/wdm.h>

#include "silabs.h"

template <typename T, ULONG N>
constexpr UCHAR countOf(const T (&)[N]) {
    return UCHAR(N);
}

constexpr ULONG silabsFieldMask(ULONG width) {
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// ---------------------------------------------------------------- command frames

// An argument: `width` bits from bit `shift` of frame byte `byte` on,
// continuing little-endian into the bytes after it.
struct SiLabsArgField {
    UCHAR byte;
    UCHAR shift;
    UCHAR width;
};

// A response field, and where it goes in the command's response struct.
struct SiLabsRspField {
    UCHAR byte;
    UCHAR shift;
    UCHAR width;
    BOOLEAN isSigned;  // sign-extended into its member
    USHORT offset;     // in the command's response struct
    UCHAR size;        // 1 or 4
};

// Bytes the unpacking reads for a response field: it takes the field from
// an 8-, 16- or 32-bit little-endian word at its first byte.
constexpr ULONG silabsReadBytes(const SiLabsRspField& r) {
    return r.shift + r.width <= 8 ? 1 : r.shift + r.width <= 16 ? 2 : 4;
}

// Marks `width` bits from `first` in a bit set; false when one was marked already.
constexpr bool silabsMarkBits(ULONGLONG (&used)[2], ULONG first, ULONG width) {
    for (ULONG b = first; b < first + width; ++b) {
        ULONGLONG& word = used[b / 64];
        const ULONGLONG bit = 1ull << (b % 64);
        if (word & bit) return false;
        word |= bit;
    }
    return true;
}

// A command layout holds together: its frame at most `maxLength` bytes (the
// frame buffer) and its response at most `maxResponse` (the response
// buffer); every field ends by bit 32 of its first byte's word, arguments
// inside their frame, response fields read without passing the response
// length; none overlapping; each response field stored after the status
// pointer in a member of its width.
template <typename Layout>
constexpr bool silabsLayoutIsSound(const Layout& c, ULONG maxLength, ULONG maxResponse) {
    if (c.length < 1 || c.length > maxLength || c.rspLength > maxResponse) return false;
    ULONGLONG used[2] = {0xFF, 0};  // byte 0 is the command code
    for (ULONG i = 0; i < c.argCount; ++i) {
        const SiLabsArgField& a = c.args[i];
        if (a.width < 1 || a.shift > 7 || a.shift + a.width > 32 || a.byte < 1) return false;
        if (ULONG(a.byte) * 8 + a.shift + a.width > ULONG(c.length) * 8) return false;
        if (!silabsMarkBits(used, ULONG(a.byte) * 8 + a.shift, a.width)) return false;
    }
    ULONGLONG seen[2] = {0xFF, 0};  // byte 0 is the status byte
    for (ULONG i = 0; i < c.rspCount; ++i) {
        const SiLabsRspField& r = c.rsp[i];
        if (r.width < 1 || r.shift > 7 || r.shift + r.width > 32 || r.byte < 1) return false;
        // The unpacking reads 1, 2 or 4 bytes from the field's first byte.
        if (ULONG(r.byte) + silabsReadBytes(r) > c.rspLength) return false;
        if (r.size != (r.width <= 8 ? 1 : 4)) return false;
        if (r.offset < sizeof(void*)) return false;
        if (!silabsMarkBits(seen, ULONG(r.byte) * 8 + r.shift, r.width)) return false;
    }
    return true;
}

// Every response record starts with the status record it is decoded into.
template <typename Status>
inline void silabsAttachStatus(void* rspRecord, USHORT rspOffset, Status* status) {
    RtlCopyMemory(static_cast<PUCHAR>(rspRecord) + rspOffset, &status, sizeof(status));
}

// The frame of a command: its code, then its arguments packed into the
// `length` bytes; the rest of `frame` zero.
template <ULONG N, typename Layout>
inline void silabsPackFrame(UCHAR (&frame)[N], const Layout& layout, const ULONG* args) {
    RtlZeroMemory(frame, sizeof(frame));
    frame[0] = layout.code;
    for (ULONG i = 0; i < layout.argCount; ++i) {
        const SiLabsArgField& a = layout.args[i];
        ULONGLONG bits = ULONGLONG(args[i] & silabsFieldMask(a.width)) << a.shift;
        for (ULONG k = a.byte; bits != 0 && k < layout.length && k < N; ++k, bits >>= 8)
            frame[k] |= UCHAR(bits & 0xFF);
    }
}

// A command's argument list, checked against the layout's argument count
// when compiled.
#define SILABS_ARGS(layout, ...)        \
    const ULONG args[] = {__VA_ARGS__}; \
    static_assert(sizeof(args) / sizeof(args[0]) == (layout).argCount, #layout ": argument count")
#define SILABS_NO_ARGS(layout) static_assert((layout).argCount == 0, #layout ": argument count")

// Response fields into the command's response struct.
template <typename Layout>
inline void silabsUnpackResponse(CSiLabs& silabs, const Layout& layout, void* rspRecord,
                                 const UCHAR* response) {
    PUCHAR record = static_cast<PUCHAR>(rspRecord) + layout.rspOffset;
    for (ULONG i = 0; i < layout.rspCount; ++i) {
        const SiLabsRspField& r = layout.rsp[i];
        const ULONG mask = silabsFieldMask(r.width);
        const UCHAR* p = response + r.byte;
        ULONG value;
        if (r.shift + r.width <= 8)
            value = silabs.SiLabs_Bits8(p, r.shift, mask);
        else if (r.shift + r.width <= 16)
            value = silabs.SiLabs_Bits16(p, r.shift, mask);
        else
            value = silabs.SiLabs_Bits32(p, r.shift, mask);
        if (r.isSigned && r.width < 32 && (value >> (r.width - 1)) & 1) value |= ~mask;
        if (r.size == 1)
            record[r.offset] = UCHAR(value);
        else
            RtlCopyMemory(record + r.offset, &value, sizeof(value));
    }
}

// ---------------------------------------------------------------- property words

// A property layout is a record with `code`, `count` and `fields`; a field
// has `lo`, `width`, `offset` (in the property record), `size` (1 or 4) and
// `stored`, and the chip's values as ULONG members.

// Codes ascending, fields inside the word and apart, each in a member of its
// width, every value named fitting its field.
template <typename Layout, ULONG N, typename... Values>
constexpr bool silabsPropertiesAreSound(const Layout (&table)[N], Values... values) {
    for (ULONG i = 0; i < N; ++i) {
        const Layout& p = table[i];
        if (i > 0 && table[i - 1].code >= p.code) return false;
        ULONG used = 0;
        for (ULONG j = 0; j < p.count; ++j) {
            const auto& f = p.fields[j];
            if (f.width < 1 || f.lo + f.width > 16) return false;
            const ULONG bits = silabsFieldMask(f.width) << f.lo;
            if (used & bits) return false;
            used |= bits;
            if (f.size != (f.width <= 8 ? 1 : 4)) return false;
            if (((f.*values & ~silabsFieldMask(f.width)) || ...)) return false;
        }
    }
    return true;
}

template <typename Layout, ULONG N>
inline const Layout* silabsFindProperty(const Layout (&table)[N], USHORT code) {
    for (const Layout& p : table)
        if (p.code == code) return &p;
    return nullptr;
}

template <typename Field>
inline ULONG silabsReadField(const void* record, const Field& f) {
    const UCHAR* at = static_cast<const UCHAR*>(record) + f.offset;
    if (f.size == 1) return *at;
    ULONG value;
    RtlCopyMemory(&value, at, sizeof(value));
    return value;
}

template <typename Field>
inline void silabsWriteField(void* record, const Field& f, ULONG value) {
    UCHAR* at = static_cast<UCHAR*>(record) + f.offset;
    if (f.size == 1)
        *at = UCHAR(value);
    else
        RtlCopyMemory(at, &value, sizeof(value));
}

template <typename Layout>
inline USHORT silabsEncodeWord(const Layout& p, const void* record) {
    ULONG word = 0;
    for (ULONG j = 0; j < p.count; ++j) {
        const auto& f = p.fields[j];
        word |= (silabsReadField(record, f) & silabsFieldMask(f.width)) << f.lo;
    }
    return USHORT(word);
}

template <typename Layout>
inline void silabsDecodeWord(const Layout& p, void* record, USHORT data) {
    for (ULONG j = 0; j < p.count; ++j) {
        const auto& f = p.fields[j];
        silabsWriteField(record, f, (ULONG(data) >> f.lo) & silabsFieldMask(f.width));
    }
}

// Writes one of the chip's value sets into every stored field of a record.
template <typename Layout, ULONG N, typename Field>
inline void silabsStoreValues(const Layout (&table)[N], void* record, ULONG Field::*value) {
    for (const Layout& p : table)
        for (ULONG j = 0; j < p.count; ++j)
            if (p.fields[j].stored) silabsWriteField(record, p.fields[j], p.fields[j].*value);
}
