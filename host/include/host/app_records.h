// What a TV application knows of the VQX7305's tuner filters beyond the
// standard BDA sets: the channels' filter reference GUIDs, the two private
// property sets with their ids, the records they exchange, and the board's
// tuner type codes. Written from the application's side; the driver keeps
// its own definitions.
#pragma once

#include <kstub/ksmedia.h>

#include <cstddef>
#include <cstdint>

namespace vqxhost::app {

constexpr unsigned kChannels = 8;

// The tuner filter of channel 1..8, as its factory registers it.
inline constexpr GUID kTunerFilterReference[kChannels] = {
    {0x1F7C3BFB, 0xF6DD, 0x483E, {0xBA, 0x22, 0x5E, 0x42, 0xD7, 0xF2, 0x8F, 0xEA}},
    {0x8AAA8912, 0xFA33, 0x448C, {0xB7, 0x8D, 0x1A, 0x84, 0x37, 0x9C, 0x0C, 0xA3}},
    {0x6E8A6FEF, 0x20A9, 0x424A, {0x9B, 0x4B, 0x7F, 0xF5, 0xCB, 0x24, 0xF0, 0xAA}},
    {0x252B11D2, 0xC4F8, 0x473A, {0xA4, 0xC8, 0xDD, 0x17, 0xF2, 0x98, 0x5F, 0x3E}},
    {0xBE3E257F, 0x193F, 0x4597, {0x82, 0xDB, 0xC8, 0xC5, 0xF4, 0x16, 0xB3, 0xE9}},
    {0x6A27CCCA, 0xD36D, 0x4664, {0x81, 0xAB, 0x4F, 0xF3, 0x52, 0xB3, 0x32, 0x71}},
    {0x99DFCCD6, 0xC2CB, 0x4ABE, {0xB7, 0xB9, 0x37, 0x4E, 0xFC, 0x8B, 0x4C, 0xD1}},
    {0x85562E2A, 0xFF3B, 0x45C2, {0xB2, 0xF0, 0x8D, 0xF5, 0xCE, 0x27, 0xD5, 0x8B}},
};

// On the RF tuner node (node 0, reached through the antenna pin).
inline constexpr GUID kTunerExtension = {
    0xFAA8F3E5, 0x31D4, 0x4E41, {0x88, 0xEF, 0xD9, 0xEB, 0x71, 0x6F, 0x6E, 0xC9}};
// On the demodulator node of the cable filters (node 1, the transport pin).
inline constexpr GUID kDemodExtension = {
    0x0FE4E87A, 0x8E44, 0x4E27, {0xBE, 0x4A, 0x4F, 0x03, 0xFC, 0x7D, 0x85, 0x2B}};

enum TunerExtensionId : ULONG {
    kTunerExtMac = 15,
    kTunerExtPlpNumber = 22,
    kTunerExtRegData = 25,
    kTunerExtDemodMode = 60,
    kTunerExtFlashId = 100,  // channel 1's filter only, like the other flash ids
    kTunerExtFlashErase = 101,
    kTunerExtFlashPage = 102,
    kTunerExtFlashWord = 103,
};
enum DemodExtensionId : ULONG {
    kDemodExtFrequencyOffset = 0,
};

// Tuner type codes as the EEPROM keeps them.
enum TunerTypeCode : uint8_t {
    kTunerDvbT = 1,
    kTunerDvbS = 2,
    kTunerDvbC = 4,
    kTunerIsdbT = 5,
    kTunerMcns = 6,
    kTunerDvbC2 = 7,
};

#pragma pack(push, 1)
struct MacRecord {
    ULONG index;  // channel 1..8
    uint8_t write[6];
    uint8_t read[6];
};
struct I2cTransfer {
    uint8_t chip;  // 8-bit address, write form
    uint8_t data[128];
    uint8_t dataCount;
    uint8_t readBuffer[128];
    uint8_t readCount;
};
struct DemodMode {
    uint8_t tunerType;
    uint8_t unused[7];
};
struct PlpInfo {
    uint8_t select;
    uint8_t count;
    uint8_t unused;
    uint8_t types[256];  // by PLP index
    uint8_t firstId;     // the id of the PLP at index 0
};
struct FlashId {
    uint8_t jedec[3];
    uint8_t unused[33];
    uint8_t ok;
    uint8_t tail[3];
};
struct FlashStatus {
    uint8_t unused[8];
    uint8_t result;  // 1: ready
    uint8_t tail[3];
};
struct FlashWord {
    uint8_t unused[4];
    uint32_t value;
    uint8_t ok;
    uint8_t tail[3];
};
struct FlashPage {
    uint8_t ok;
    uint8_t address[3];  // most significant byte first
    uint8_t unused;
    uint8_t page[256];
};
#pragma pack(pop)

static_assert(sizeof(MacRecord) == 16 && offsetof(MacRecord, read) == 10);
static_assert(sizeof(I2cTransfer) == 259 && offsetof(I2cTransfer, dataCount) == 129 &&
              offsetof(I2cTransfer, readBuffer) == 130 && offsetof(I2cTransfer, readCount) == 258);
static_assert(sizeof(DemodMode) == 8);
static_assert(sizeof(PlpInfo) == 260 && offsetof(PlpInfo, types) == 3 &&
              offsetof(PlpInfo, firstId) == 259);
static_assert(sizeof(FlashId) == 40 && offsetof(FlashId, ok) == 36);
static_assert(sizeof(FlashStatus) == 12 && offsetof(FlashStatus, result) == 8);
static_assert(sizeof(FlashWord) == 12 && offsetof(FlashWord, value) == 4 &&
              offsetof(FlashWord, ok) == 8);
static_assert(sizeof(FlashPage) == 261 && offsetof(FlashPage, page) == 5);

}  // namespace vqxhost::app
