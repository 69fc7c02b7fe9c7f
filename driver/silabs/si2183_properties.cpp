// The Si2183's properties: each a 16-bit word of named fields, kept in the
// context's records and packed when written. The table gives every field its
// bits, its value after the chip's reset and its value on this board.
#include "silabs.h"
#include "silabs_layout.h"

namespace {

// The tag sorts a property by standard. What a download function sends comes from the order arrays
// further down, so changing a tag does not move a property to another download.
enum PropGroup : UCHAR {
    GROUP_NONE,
    GROUP_COMMON,
    GROUP_DD,
    GROUP_DVBC,
    GROUP_DVBC2,
    GROUP_DVBS,
    GROUP_DVBS2,
    GROUP_DVBT,
    GROUP_DVBT2,
    GROUP_ISDBT,
    GROUP_MCNS,
};

// One field of a property word, tied to its member in the record. Position and width place it in
// the word, offset and size find the member. For 0x100A the reset values 8 at bit 0 and 2 at bit 4
// make the word 0x28. Both value columns sit side by side, so one store routine can serve either
// through a member pointer.
struct PropField {
    UCHAR lo;
    UCHAR width;
    USHORT offset;  // in Si2183_PropRecord
    UCHAR size;     // 1 or 4
    UCHAR stored;   // the store functions write it
    ULONG reset;
    ULONG board;
};

// Joins a property's code to its field array. Bits that no field claims have no member in the
// record.
struct PropLayout {
    USHORT code;
    UCHAR group;
    UCHAR count;
    const PropField* fields;
};

// Offset and size come from the same member, so the table follows the record when its layout
// changes. The member has to be 1 or 4 bytes wide.
#define F(p, f, lo, width, reset, board)                           \
    {                                                              \
        lo, width, USHORT(offsetof(Si2183_PropRecord, p.f)),       \
            UCHAR(sizeof(Si2183_PropRecord::p.f)), 1, reset, board \
    }
// A field the store functions leave alone.
#define F_UNSTORED(p, f, lo, width)                          \
    {                                                        \
        lo, width, USHORT(offsetof(Si2183_PropRecord, p.f)), \
            UCHAR(sizeof(Si2183_PropRecord::p.f)), 0, 0, 0   \
    }

// b13_15 is the one field outside both stores, so its member keeps whatever it held before a
// store.
constexpr PropField P0302[] = {F(p0302, b0, 0, 1, 0, 0), F(p0302, b1_5, 1, 5, 0, 0),
                               F(p0302, b6_12, 6, 7, 12, 12), F_UNSTORED(p0302, b13_15, 13, 3)};
constexpr PropField P0303[] = {F(p0303, b0_15, 0, 16, 0, 0)};
constexpr PropField P0304[] = {F(p0304, b0_15, 0, 16, 0, 0)};
constexpr PropField P0305[] = {F(p0305, b0_15, 0, 16, 0, 0)};
constexpr PropField P0306[] = {F(p0306, b0_15, 0, 16, 0, 0)};
// The fields need not be adjacent: bits 2 to 7 belong to none. Both columns give 0x0201.
constexpr PropField P0307[] = {F(p0307, b0, 0, 1, 1, 1), F(p0307, b1, 1, 1, 0, 0),
                               F(p0307, b8, 8, 1, 0, 0), F(p0307, b9, 9, 1, 1, 1)};
constexpr PropField P0308[] = {F(p0308, b0, 0, 1, 0, 0), F(p0308, b1, 1, 1, 0, 0)};
constexpr PropField P0309[] = {F(p0309, b0_9, 0, 10, 0, 0)};
constexpr PropField P030A[] = {F(p030A, b0_7, 0, 8, 50, 50)};
constexpr PropField P0401[] = {F(p0401, b0, 0, 1, 0, 0), F(p0401, b1, 1, 1, 0, 0),
                               F(p0401, b6, 6, 1, 0, 0), F(p0401, b7, 7, 1, 0, 0)};
// The board differs from the reset state in b4_5 alone, which turns the word 0x0006 into 0x0016.
constexpr PropField P1001[] = {F(dd_ts_mode, mode, 0, 4, 6, 6),   F(dd_ts_mode, b4_5, 4, 2, 0, 1),
                               F(dd_ts_mode, b6, 6, 1, 0, 0),     F(dd_ts_mode, b7, 7, 1, 0, 0),
                               F(dd_ts_mode, b8_9, 8, 2, 0, 0),   F(dd_ts_mode, b10, 10, 1, 0, 0),
                               F(dd_ts_mode, b11_13, 11, 3, 0, 0)};
constexpr PropField P1002[] = {F(p1002, b0_3, 0, 4, 5, 5), F(p1002, b4_7, 4, 4, 1, 1)};
// The low field drops from 7 to 6 on this board, so the word goes from 0x0017 to 0x0016.
constexpr PropField P1003[] = {F(p1003, b0_3, 0, 4, 7, 6), F(p1003, b4_7, 4, 4, 1, 1)};
constexpr PropField P1004[] = {F(p1004, b0_3, 0, 4, 5, 5), F(p1004, b4_7, 4, 4, 1, 1)};
constexpr PropField P1005[] = {F(p1005, b0_3, 0, 4, 1, 1), F(p1005, b4_7, 4, 4, 10, 10)};
constexpr PropField P1006[] = {F(p1006, b0, 0, 1, 0, 0), F(p1006, b1, 1, 1, 0, 0),
                               F(p1006, b2, 2, 1, 0, 0), F(p1006, b3, 3, 1, 0, 0),
                               F(p1006, b4, 4, 1, 0, 0), F(p1006, b5, 5, 1, 0, 0),
                               F(p1006, b6, 6, 1, 0, 0), F(p1006, b7, 7, 1, 0, 0)};
// After reset the upper eight bits are all set, 0xFF00. The board keeps just b13 of them, 0x2000.
constexpr PropField P1007[] = {
    F(p1007, b0, 0, 1, 0, 0),   F(p1007, b1, 1, 1, 0, 0),   F(p1007, b2, 2, 1, 0, 0),
    F(p1007, b3, 3, 1, 0, 0),   F(p1007, b4, 4, 1, 0, 0),   F(p1007, b5, 5, 1, 0, 0),
    F(p1007, b6, 6, 1, 0, 0),   F(p1007, b7, 7, 1, 0, 0),   F(p1007, b8, 8, 1, 1, 0),
    F(p1007, b9, 9, 1, 1, 0),   F(p1007, b10, 10, 1, 1, 0), F(p1007, b11, 11, 1, 1, 0),
    F(p1007, b12, 12, 1, 1, 0), F(p1007, b13, 13, 1, 1, 1), F(p1007, b14, 14, 1, 1, 0),
    F(p1007, b15, 15, 1, 1, 0)};
// Two groups of a 4-bit and a 2-bit field, followed by single bits. The reset values pack to
// 0x1FFF and the board values to 0x330C.
constexpr PropField P1008[] = {F(p1008, b0_3, 0, 4, 15, 12), F(p1008, b4_5, 4, 2, 3, 0),
                               F(p1008, b6_9, 6, 4, 15, 12), F(p1008, b10_11, 10, 2, 3, 0),
                               F(p1008, b12, 12, 1, 1, 1),   F(p1008, b13, 13, 1, 0, 1),
                               F(p1008, b14, 14, 1, 0, 0)};
// Same arrangement as 0x1008 in the low twelve bits. Reset gives 0x14D3, the board 0x1104.
constexpr PropField P1009[] = {F(p1009, b0_3, 0, 4, 3, 4), F(p1009, b4_5, 4, 2, 1, 0),
                               F(p1009, b6_9, 6, 4, 3, 4), F(p1009, b10_11, 10, 2, 1, 0),
                               F(p1009, b12, 12, 1, 1, 1), F(p1009, b13_15, 13, 3, 0, 0)};
// The values here are starting points, since the presets and the lock code rewrite these fields
// for each channel. The modulation has four bits, so a standard's number must stay below 16. With
// 8 MHz, modulation 2 and auto_detect 1 the word is 0x0228.
constexpr PropField P100A[] = {F(dd_mode, bw, 0, 4, 8, 8), F(dd_mode, modulation, 4, 4, 2, 2),
                               F(dd_mode, invert, 8, 1, 0, 0), F(dd_mode, auto_detect, 9, 3, 0, 0)};
constexpr PropField P100B[] = {F(p100B, b0_15, 0, 16, 5000, 5000)};
constexpr PropField P100C[] = {F(p100C, b0_3, 0, 4, 3, 3), F(p100C, b4_7, 4, 4, 1, 1)};
// Fourteen bits hold at most 16383, which leaves room above the board's 10000.
constexpr PropField P100D[] = {F(p100D, b0_13, 0, 14, 720, 10000)};
constexpr PropField P100E[] = {F(p100E, b0_15, 0, 16, 22000, 22000)};
// Five bits end at 31, so the board's 30 is close to the limit.
constexpr PropField P100F[] = {F(p100F, b0_4, 0, 5, 1, 30)};
constexpr PropField P1010[] = {F(p1010, b0, 0, 1, 0, 0), F(p1010, b1, 1, 1, 0, 0)};
constexpr PropField P1012[] = {F(p1012, b0_3, 0, 4, 15, 15), F(p1012, b4_5, 4, 2, 3, 3),
                               F(p1012, b6_9, 6, 4, 15, 15), F(p1012, b10_11, 10, 2, 3, 3),
                               F(p1012, b12, 12, 1, 0, 0),   F(p1012, b13, 13, 1, 0, 0)};
constexpr PropField P1014[] = {F(p1014, b0_2, 0, 3, 0, 0),    F(p1014, b3, 3, 1, 0, 0),
                               F(p1014, b4_6, 4, 3, 0, 0),    F(p1014, b7, 7, 1, 0, 0),
                               F(p1014, b8_10, 8, 3, 0, 0),   F(p1014, b11, 11, 1, 0, 0),
                               F(p1014, b12_14, 12, 3, 0, 0), F(p1014, b15, 15, 1, 0, 0)};
// Reset packs to 0x04D3 and the board to 0x08E3; just the two 2-bit fields differ.
constexpr PropField P1015[] = {F(p1015, b0_3, 0, 4, 3, 3), F(p1015, b4_5, 4, 2, 1, 2),
                               F(p1015, b6_9, 6, 4, 3, 3), F(p1015, b10_11, 10, 2, 1, 2)};
// Reset packs to 0x0FF3, the board to 0x00C3.
constexpr PropField P1016[] = {F(p1016, b0_3, 0, 4, 3, 3), F(p1016, b4_5, 4, 2, 3, 0),
                               F(p1016, b6_9, 6, 4, 15, 3), F(p1016, b10_11, 10, 2, 3, 0)};
constexpr PropField P1017[] = {F(p1017, b0_2, 0, 3, 0, 0),    F(p1017, b3, 3, 1, 0, 0),
                               F(p1017, b4_6, 4, 3, 0, 0),    F(p1017, b7, 7, 1, 0, 0),
                               F(p1017, b8_10, 8, 3, 0, 0),   F(p1017, b11, 11, 1, 0, 0),
                               F(p1017, b12_14, 12, 3, 0, 0), F(p1017, b15, 15, 1, 0, 0)};
constexpr PropField P1018[] = {F(p1018, b0_3, 0, 4, 15, 15), F(p1018, b4_5, 4, 2, 3, 3),
                               F(p1018, b6_9, 6, 4, 15, 15), F(p1018, b10_11, 10, 2, 3, 3),
                               F(p1018, b12, 12, 1, 0, 0),   F(p1018, b13, 13, 1, 0, 0)};
constexpr PropField P1019[] = {F(p1019, b0_13, 0, 14, 14550, 14550)};
constexpr PropField P1101[] = {F(dvbc_constellation, constellation, 0, 6, 0, 0)};
// Symbol rates are kept in thousands, so 6900 is 6.9 million symbols per second and the 16 bits
// reach 65535. The lock code replaces this value with the requested rate.
constexpr PropField P1102[] = {F(dvbc_symbol_rate, rate, 0, 16, 6900, 6900)};
constexpr PropField P1103[] = {F(p1103, b0_15, 0, 16, 100, 100)};
constexpr PropField P1104[] = {F(p1104, b0_7, 0, 8, 112, 112)};
constexpr PropField P1201[] = {F(dvbt_hierarchy, stream, 0, 1, 0, 0)};
constexpr PropField P1202[] = {F(p1202, b0_15, 0, 16, 550, 550)};
constexpr PropField P1203[] = {F(p1203, b0_7, 0, 8, 130, 130)};
constexpr PropField P1301[] = {F(p1301, b0_15, 0, 16, 550, 550)};
constexpr PropField P1302[] = {F(p1302, b0_7, 0, 8, 1, 1), F(p1302, b8_11, 8, 4, 1, 1),
                               F(p1302, b12_15, 12, 4, 1, 1)};
constexpr PropField P1303[] = {F(p1303, b0_7, 0, 8, 130, 130)};
// Two bits wide, so the mode the lock code passes in has to lie between 0 and 3.
constexpr PropField P1304[] = {F(dvbt2_lock_mode, T2_lock_mode, 0, 2, 0, 0)};
constexpr PropField P1401[] = {F(dvbs2_symbol_rate, rate, 0, 16, 27500, 27500)};
// The lock code adds this range to the satellite low-pass width, so the board's 5000 in place of
// 4000 also widens that filter by 1000 kHz. The DVB-S range below works the same way.
constexpr PropField P1402[] = {F(dvbs2_afc_range, range_khz, 0, 16, 4000, 5000)};
constexpr PropField P1403[] = {F(p1403, b0_7, 0, 8, 104, 104)};
constexpr PropField P1501[] = {F(dvbs_symbol_rate, rate, 0, 16, 27500, 27500)};
constexpr PropField P1502[] = {F(dvbs_afc_range, range_khz, 0, 16, 4000, 5000)};
constexpr PropField P1503[] = {F(p1503, b0_7, 0, 8, 104, 104)};
constexpr PropField P1601[] = {F(mcns_constellation, constellation, 0, 6, 0, 0)};
constexpr PropField P1602[] = {F(mcns_symbol_rate, rate, 0, 16, 5361, 5361)};
constexpr PropField P1603[] = {F(p1603, b0_15, 0, 16, 100, 100)};
constexpr PropField P1604[] = {F(p1604, b0_7, 0, 8, 112, 112)};
constexpr PropField P1701[] = {F(p1701, b0_15, 0, 16, 550, 550)};
constexpr PropField P1702[] = {F(p1702, b0_7, 0, 8, 130, 130)};
constexpr PropField P1801[] = {F(p1801, b0_15, 0, 16, 550, 550)};
constexpr PropField P1802[] = {F(p1802, b0_7, 0, 8, 130, 130)};
constexpr PropField P1803[] = {F(p1803, b0_1, 0, 2, 0, 0), F(p1803, b2_5, 2, 4, 0, 0)};
constexpr PropField P1804[] = {F(p1804, b0_4, 0, 5, 0, 0), F(p1804, b5_7, 5, 3, 0, 0)};

#undef F
#undef F_UNSTORED

// The code is pasted into both the number and the array name, so P(100A, ...) pairs 0x100A with
// P100A and the two cannot drift apart. The array's name must therefore be P followed by the four
// digits as written here.
#define P(code, group) \
    { 0x##code, group, countOf(P##code), P##code }
// Every lookup by code searches this table. A new property needs its field array, an entry here
// and a new count below, and a place in an order array if a download is to send it. The GROUP_NONE
// entries are in no order array, so the downloads skip them.
constexpr PropLayout PROPERTIES[] = {
    P(0302, GROUP_NONE),  P(0303, GROUP_NONE),   P(0304, GROUP_NONE),  P(0305, GROUP_NONE),
    P(0306, GROUP_NONE),  P(0307, GROUP_NONE),   P(0308, GROUP_NONE),  P(0309, GROUP_NONE),
    P(030A, GROUP_NONE),  P(0401, GROUP_COMMON), P(1001, GROUP_DD),    P(1002, GROUP_DD),
    P(1003, GROUP_DD),    P(1004, GROUP_DD),     P(1005, GROUP_DD),    P(1006, GROUP_DD),
    P(1007, GROUP_DD),    P(1008, GROUP_DD),     P(1009, GROUP_DD),    P(100A, GROUP_DD),
    P(100B, GROUP_DD),    P(100C, GROUP_DD),     P(100D, GROUP_DD),    P(100E, GROUP_DD),
    P(100F, GROUP_DD),    P(1010, GROUP_DD),     P(1012, GROUP_DD),    P(1014, GROUP_DD),
    P(1015, GROUP_DD),    P(1016, GROUP_DD),     P(1017, GROUP_DD),    P(1018, GROUP_DD),
    P(1019, GROUP_DD),    P(1101, GROUP_DVBC),   P(1102, GROUP_DVBC),  P(1103, GROUP_DVBC),
    P(1104, GROUP_DVBC),  P(1201, GROUP_DVBT),   P(1202, GROUP_DVBT),  P(1203, GROUP_DVBT),
    P(1301, GROUP_DVBT2), P(1302, GROUP_DVBT2),  P(1303, GROUP_DVBT2), P(1304, GROUP_DVBT2),
    P(1401, GROUP_DVBS2), P(1402, GROUP_DVBS2),  P(1403, GROUP_DVBS2), P(1501, GROUP_DVBS),
    P(1502, GROUP_DVBS),  P(1503, GROUP_DVBS),   P(1601, GROUP_MCNS),  P(1602, GROUP_MCNS),
    P(1603, GROUP_MCNS),  P(1604, GROUP_MCNS),   P(1701, GROUP_DVBC2), P(1702, GROUP_DVBC2),
    P(1801, GROUP_ISDBT), P(1802, GROUP_ISDBT),  P(1803, GROUP_ISDBT), P(1804, GROUP_ISDBT),
};
#undef P
constexpr ULONG PROPERTY_COUNT = sizeof(PROPERTIES) / sizeof(PROPERTIES[0]);
// Makes an entry that is added or dropped by accident stop the build.
static_assert(PROPERTY_COUNT == 60, "60 properties");

// Checked at build time with both value columns, so a layout that the check rejects does not
// compile.
static_assert(silabsPropertiesAreSound(PROPERTIES, &PropField::reset, &PropField::board),
              "property layouts");

// Download orders.
constexpr USHORT COMMON_ORDER[] = {0x0401};
// The DD group is split in three so that the block for a second die can go between 0x1005 and
// 0x100F while the rest keeps its order.
constexpr USHORT DD_ORDER_HEAD[] = {0x1003, 0x1002, 0x100E, 0x1010, 0x100C, 0x1006,
                                    0x100B, 0x1007, 0x100A, 0x1004, 0x1005};
// Only a part with a second die has these.
constexpr USHORT DD_ORDER_MCM[] = {0x1018, 0x1015, 0x1016, 0x1017};
// Sent on every part, after the optional block.
constexpr USHORT DD_ORDER_TAIL[] = {0x100F, 0x100D, 0x1019, 0x1001, 0x1012, 0x1009, 0x1008, 0x1014};
// The sequence is that of the array and not numeric. Each code must be in PROPERTIES: an unknown
// one would be refused before the bus and si2183SetProperties would carry on without reporting it.
constexpr USHORT DVBC_ORDER[] = {0x1104, 0x1103, 0x1101, 0x1102};
constexpr USHORT DVBC2_ORDER[] = {0x1702, 0x1701};
constexpr USHORT DVBS_ORDER[] = {0x1503, 0x1502, 0x1501};
constexpr USHORT DVBS2_ORDER[] = {0x1403, 0x1402, 0x1401};
constexpr USHORT DVBT_ORDER[] = {0x1203, 0x1202, 0x1201};
constexpr USHORT DVBT2_ORDER[] = {0x1303, 0x1301, 0x1302, 0x1304};
constexpr USHORT ISDBT_ORDER[] = {0x1804, 0x1802, 0x1801, 0x1803};
constexpr USHORT MCNS_ORDER[] = {0x1604, 0x1603, 0x1601, 0x1602};

}  // namespace

// ---------------------------------------------------------------- encode, decode, store

SiLabsError CSiLabs::Si2183_EncodeProperty(const Si2183_PropRecord* prop, USHORT code,
                                           USHORT* data) {
    // The record passed in decides the meaning of the word: api->prop gives the wanted state,
    // api->prop_shadow the last state the chip accepted. For an unknown code the output is left as
    // it was.
    const PropLayout* p = silabsFindProperty(PROPERTIES, code);
    if (!p) return SILABS_ERR_UNKNOWN_PROPERTY;
    *data = silabsEncodeWord(*p, prop);
    return SILABS_OK;
}

// Splits a word back into the record's members. An unknown code changes nothing and is not
// reported.
void CSiLabs::Si2183_DecodeProperty(Si2183_PropRecord* prop, USHORT code, USHORT data) {
    const PropLayout* p = silabsFindProperty(PROPERTIES, code);
    if (p) silabsDecodeWord(*p, prop, data);
}

// Changes the record alone. The chip sees these values when a property is written from it.
void CSiLabs::Si2183_storePropertiesDefaults(Si2183_PropRecord* prop) {
    silabsStoreValues(PROPERTIES, prop, &PropField::reset);
}

// Covers every stored field, including those whose board value equals the reset value. It
// therefore also undoes what earlier tunes put there: a DVB-C rate goes back to 6900.
void CSiLabs::Si2183_storeUserProperties(Si2183_PropRecord* prop) {
    silabsStoreValues(PROPERTIES, prop, &PropField::board);
}

// ---------------------------------------------------------------- writes

SiLabsError CSiLabs::Si2183_L1_SetProperty(Device* p_device, Si2183Context* api, USHORT code,
                                           USHORT data) {
    api->prop_write_mode = 0;
    USHORT shadow = 0;
    // Packing the shadow doubles as the check of the code, so an unknown property returns here
    // with nothing sent.
    const SiLabsError encoded = Si2183_EncodeProperty(api->prop_shadow, code, &shadow);
    if (encoded == SILABS_ERR_UNKNOWN_PROPERTY) return encoded;
    // A write equal to the shadow would only be skipped in write mode 1, which
    // the first write has ended: every property is sent.
    if (api->prop_write_mode && data == shadow) return SILABS_OK;
    DbgPrint("Si2183_L1_SetProperty: Setting Property 0x%04x to 0x%04x(%d)\n", ULONG(code),
             ULONG(data), ULONG(data));
    const SiLabsError error = Si2183_L1_SET_PROPERTY(p_device, api, 0, code, data);
    // The shadow follows only a write that succeeded. After a failure it still holds the previous
    // value.
    if (error == SILABS_OK) Si2183_DecodeProperty(api->prop_shadow, code, data);
    return error;
}

// The usual way to change a property: set the member in api->prop, then call this with the code.
// The word is packed whole, so neighbouring fields are sent along. Setting dd_mode.bw to 7 while
// the modulation is 2 sends 0x0027, provided that the other two fields are 0.
SiLabsError CSiLabs::Si2183_L1_SetProperty2(Device* p_device, Si2183Context* api, USHORT code) {
    USHORT data = 0;
    const SiLabsError encoded = Si2183_EncodeProperty(api->prop, code, &data);
    if (encoded != SILABS_OK) return encoded;
    return Si2183_L1_SetProperty(p_device, api, code, data);
}

SiLabsError CSiLabs::si2183SetProperties(Device* p_device, Si2183Context* api, const USHORT* codes,
                                         ULONG count) {
    // One property that fails does not stop the others.
    for (ULONG i = 0; i < count; ++i) Si2183_L1_SetProperty2(p_device, api, codes[i]);
    // The result is SILABS_OK whatever the single writes returned, and the download functions pass
    // it on. It means that the list was worked through.
    return SILABS_OK;
}

// ---------------------------------------------------------------- download groups

SiLabsError CSiLabs::Si2183_downloadCOMMONProperties(Device* p_device, Si2183Context* api) {
    DbgPrint("Si2183_downloadCOMMONProperties\n");
    return si2183SetProperties(p_device, api, COMMON_ORDER, countOf(COMMON_ORDER));
}

SiLabsError CSiLabs::Si2183_downloadDDProperties(Device* p_device, Si2183Context* api) {
    DbgPrint("Si2183_downloadDDProperties\n");
    si2183SetProperties(p_device, api, DD_ORDER_HEAD, countOf(DD_ORDER_HEAD));
    // Reads the stored answer of the revision command, so that answer must be in the record before
    // this download.
    if (api->rsp->get_rev.mcm_die != 0)
        si2183SetProperties(p_device, api, DD_ORDER_MCM, countOf(DD_ORDER_MCM));
    return si2183SetProperties(p_device, api, DD_ORDER_TAIL, countOf(DD_ORDER_TAIL));
}

// Also run by Si2183_Preset_DVBC, so these properties go out again before each DVB-C lock. Rate
// and constellation are sent as the record holds them, and the lock code then writes the requested
// ones.
SiLabsError CSiLabs::Si2183_downloadDVBCProperties(Device* p_device, Si2183Context* api) {
    DbgPrint("Si2183_downloadDVBCProperties\n");
    return si2183SetProperties(p_device, api, DVBC_ORDER, countOf(DVBC_ORDER));
}

SiLabsError CSiLabs::Si2183_downloadDVBC2Properties(Device* p_device, Si2183Context* api) {
    DbgPrint("Si2183_downloadDVBC2Properties\n");
    return si2183SetProperties(p_device, api, DVBC2_ORDER, countOf(DVBC2_ORDER));
}

SiLabsError CSiLabs::Si2183_downloadDVBSProperties(Device* p_device, Si2183Context* api) {
    DbgPrint("Si2183_downloadDVBSProperties\n");
    return si2183SetProperties(p_device, api, DVBS_ORDER, countOf(DVBS_ORDER));
}

SiLabsError CSiLabs::Si2183_downloadDVBS2Properties(Device* p_device, Si2183Context* api) {
    DbgPrint("Si2183_downloadDVBS2Properties\n");
    return si2183SetProperties(p_device, api, DVBS2_ORDER, countOf(DVBS2_ORDER));
}

SiLabsError CSiLabs::Si2183_downloadDVBTProperties(Device* p_device, Si2183Context* api) {
    DbgPrint("Si2183_downloadDVBTProperties\n");
    return si2183SetProperties(p_device, api, DVBT_ORDER, countOf(DVBT_ORDER));
}

SiLabsError CSiLabs::Si2183_downloadDVBT2Properties(Device* p_device, Si2183Context* api) {
    DbgPrint("Si2183_downloadDVBT2Properties\n");
    return si2183SetProperties(p_device, api, DVBT2_ORDER, countOf(DVBT2_ORDER));
}

SiLabsError CSiLabs::Si2183_downloadISDBTProperties(Device* p_device, Si2183Context* api) {
    DbgPrint("Si2183_downloadISDBTProperties\n");
    return si2183SetProperties(p_device, api, ISDBT_ORDER, countOf(ISDBT_ORDER));
}

SiLabsError CSiLabs::Si2183_downloadMCNSProperties(Device* p_device, Si2183Context* api) {
    DbgPrint("Si2183_downloadMCNSProperties\n");
    return si2183SetProperties(p_device, api, MCNS_ORDER, countOf(MCNS_ORDER));
}

// Sends the shared properties first and then those of each standard, whichever media is in use.
// That is 47 writes, or 51 on a part with a second die. A failure in one group does not hold back
// the next.
SiLabsError CSiLabs::Si2183_downloadAllProperties(Device* p_device, Si2183Context* api) {
    Si2183_downloadCOMMONProperties(p_device, api);
    Si2183_downloadDDProperties(p_device, api);
    Si2183_downloadDVBCProperties(p_device, api);
    Si2183_downloadDVBC2Properties(p_device, api);
    Si2183_downloadDVBSProperties(p_device, api);
    Si2183_downloadDVBS2Properties(p_device, api);
    Si2183_downloadDVBTProperties(p_device, api);
    Si2183_downloadDVBT2Properties(p_device, api);
    Si2183_downloadISDBTProperties(p_device, api);
    Si2183_downloadMCNSProperties(p_device, api);
    return SILABS_OK;
}

// ---------------------------------------------------------------- presets

SiLabsError CSiLabs::si2183Preset(Si2183Context* api, Si2183Standard standard) {
    // Prepares the record without touching the bus. The value reaches the chip when DD_MODE is
    // next written, and Si2183_L2_Tune reads it straight from the record. bw and auto_detect keep
    // their earlier values until the lock code sets them.
    api->prop->dd_mode.modulation = UCHAR(standard);
    api->prop->dd_mode.invert = 0;
    return SILABS_OK;
}

// Like most presets it has no use for p_device. The MCNS rate and constellation are written later,
// in Si2183_lock_to_carrier.
SiLabsError CSiLabs::Si2183_Preset_MCNS(Device* p_device, Si2183Context* api) {
    return si2183Preset(api, Si2183_MCNS);
}

SiLabsError CSiLabs::Si2183_Preset_DVBT(Device* p_device, Si2183Context* api) {
    return si2183Preset(api, Si2183_DVBT);
}

SiLabsError CSiLabs::Si2183_Preset_DVBC(Device* p_device, Si2183Context* api) {
    // The one preset that writes to the chip. The download does not include DD_MODE, so the
    // modulation set afterwards is still unsent when it returns.
    Si2183_downloadDVBCProperties(p_device, api);
    return si2183Preset(api, Si2183_DVBC);
}

SiLabsError CSiLabs::Si2183_Preset_ISDBT(Device* p_device, Si2183Context* api) {
    return si2183Preset(api, Si2183_ISDBT);
}

SiLabsError CSiLabs::Si2183_Preset_DVBT2(Device* p_device, Si2183Context* api) {
    return si2183Preset(api, Si2183_DVBT2);
}

SiLabsError CSiLabs::Si2183_Preset_DVBS(Device* p_device, Si2183Context* api) {
    return si2183Preset(api, Si2183_DVBS);
}

SiLabsError CSiLabs::Si2183_Preset_DVBS2(Device* p_device, Si2183Context* api) {
    return si2183Preset(api, Si2183_DVBS2);
}

SiLabsError CSiLabs::Si2183_Preset_DVBC2(Device* p_device, Si2183Context* api) {
    return si2183Preset(api, Si2183_DVBC2);
}

// ---------------------------------------------------------------- passthrough

// While open, the demodulator forwards the bus to the tuner behind it.
SiLabsError CSiLabs::Si2183_PassthroughOn(Device* p_device, Si2183FrontEnd* front_end) {
    // Each call has to be matched by Si2183_PassthroughOff once the tuner access is finished. The
    // lock code opens it separately for a tune and for the FEF change after a T2 lock.
    return Si2183_L1_I2C_PASSTHROUGH(p_device, front_end->demod, 13, 1, 0);
}

SiLabsError CSiLabs::Si2183_PassthroughOff(Device* p_device, Si2183FrontEnd* front_end) {
    // Same command as for opening, with 0 in place of 1 as the switch.
    return Si2183_L1_I2C_PASSTHROUGH(p_device, front_end->demod, 13, 0, 0);
}
