// The Si2157's properties: 16-bit words of named fields, kept in the
// context's records and packed when written. The tuner has one set of
// values, this board's, which the start-up stores into both records.
#include "silabs.h"
#include "silabs_layout.h"

namespace {

// One field of a property: its bits in the 16-bit word, its place in the record, and this board's
// value.
struct PropField {
    UCHAR lo;
    UCHAR width;
    USHORT offset;  // in Si2157_PropRecord
    UCHAR size;     // 1 or 4
    // 0 leaves the record's member untouched by Si2157_storeUserProperties.
    UCHAR stored;   // the store function writes it
    // The plain field value, before it is shifted to lo.
    ULONG board;
};

// Ties a property code to its fields. Two codes may point at the same field array and then share
// its record members.
struct PropLayout {
    USHORT code;
    UCHAR count;
    const PropField* fields;
};

// Sets stored to 1. F(p0505, b8, 8, 1, 1) is one bit at position 8 with value 1, adding 0x0100 to
// the word.
#define F(p, f, lo, width, board)                            \
    {                                                        \
        lo, width, USHORT(offsetof(Si2157_PropRecord, p.f)), \
            UCHAR(sizeof(Si2157_PropRecord::p.f)), 1, board  \
    }
// A word the chip knows but nothing sets.
#define WORD(p) \
    { 0, 16, USHORT(offsetof(Si2157_PropRecord, p.b0_15)), 4, 0, 0 }

constexpr PropField P0401[] = {F(p0401, b0, 0, 1, 0), F(p0401, b1, 1, 1, 0), F(p0401, b2, 2, 1, 0),
                               F(p0401, b6, 6, 1, 0), F(p0401, b7, 7, 1, 0)};
// Sent as 0x0008.
constexpr PropField P0402[] = {F(p0402, b0_3, 0, 4, 8)};
constexpr PropField P0404[] = {F(p0404, b0, 0, 1, 0)};
constexpr PropField P0501[] = {F(p0501, b0, 0, 1, 1), F(p0501, b1, 1, 1, 0), F(p0501, b2, 2, 1, 0)};
// One field fills the word: 32768 is 0x8000.
constexpr PropField P0504[] = {F(p0504, b0_15, 0, 16, 32768)};
// Bits 8, 9 and 10 are set, so the board's word is 0x0700.
constexpr PropField P0505[] = {F(p0505, b0, 0, 1, 0), F(p0505, b1, 1, 1, 0),
                               F(p0505, b2, 2, 1, 0), F(p0505, b8, 8, 1, 1),
                               F(p0505, b9, 9, 1, 1), F(p0505, b10, 10, 1, 1)};
constexpr PropField P0506[] = {F(p0506, b0, 0, 1, 1), F(p0506, b1, 1, 1, 0), F(p0506, b2, 2, 1, 0)};
// 127 in the low byte and 0 in the high byte make 0x007F.
constexpr PropField P0507[] = {F(p0507, b0_7, 0, 8, 127), F(p0507, b8_15, 8, 8, 0)};
// From here to 0x0611 the words can be encoded by code, but neither the store nor a download order
// touches them.
constexpr PropField P0601[] = {WORD(p0601)};
constexpr PropField P0603[] = {WORD(p0603)};
constexpr PropField P0604[] = {WORD(p0604)};
constexpr PropField P0605[] = {WORD(p0605)};
constexpr PropField P0606[] = {WORD(p0606)};
constexpr PropField P0607[] = {WORD(p0607)};
constexpr PropField P0608[] = {WORD(p0608)};
constexpr PropField P0609[] = {WORD(p0609)};
constexpr PropField P060A[] = {WORD(p060A)};
constexpr PropField P060B[] = {WORD(p060B)};
constexpr PropField P060C[] = {WORD(p060C)};
constexpr PropField P060D[] = {WORD(p060D)};
constexpr PropField P060E[] = {WORD(p060E)};
constexpr PropField P060F[] = {WORD(p060F)};
constexpr PropField P0610[] = {WORD(p0610)};
constexpr PropField P0611[] = {WORD(p0611)};
constexpr PropField P0701[] = {F(p0701, b0, 0, 1, 1)};
constexpr PropField P0702[] = {F(p0702, b0_3, 0, 4, 1), F(p0702, b8_10, 8, 3, 0)};
// The one property that changes with the channel: Si2157_TuneDTV rewrites these members. The
// board's values give 8 + 2 * 16 = 0x0028.
constexpr PropField P0703[] = {F(dtv_mode, bw, 0, 4, 8), F(dtv_mode, modulation, 4, 4, 2),
                               F(dtv_mode, b8, 8, 1, 0)};
constexpr PropField P0704[] = {F(p0704, b0_7, 0, 8, 176), F(p0704, b8_15, 8, 8, 0)};
// 50 is 0x32 and 200 is 0xC8, so the word is 0xC832.
constexpr PropField P0705[] = {F(p0705, b0_7, 0, 8, 50), F(p0705, b8_15, 8, 8, 200)};
constexpr PropField P0706[] = {F(p0706, b0_15, 0, 16, 5000)};
// 193 is 0xC1 and 27 is 0x1B, giving 0x1BC1.
constexpr PropField P0707[] = {F(p0707, b0_7, 0, 8, 193), F(p0707, b8_15, 8, 8, 27)};
constexpr PropField P0708[] = {F(p0708, b0_7, 0, 8, 0), F(p0708, b8_9, 8, 2, 0)};
constexpr PropField P0709[] = {F(p0709, b0_7, 0, 8, 0)};
constexpr PropField P070A[] = {F(p070A, b0, 0, 1, 0), F(p070A, b8, 8, 1, 1)};
constexpr PropField P070D[] = {F(p070D, b0_7, 0, 8, 0), F(p070D, b8_9, 8, 2, 0)};
constexpr PropField P070E[] = {F(p070E, b0_15, 0, 16, 0)};
constexpr PropField P070F[] = {F(p070F, b0_7, 0, 8, 0), F(p070F, b8, 8, 1, 0)};
// Seven single bits, all 1: 0x007F.
constexpr PropField P0710[] = {F(p0710, b0, 0, 1, 1), F(p0710, b1, 1, 1, 1), F(p0710, b2, 2, 1, 1),
                               F(p0710, b3, 3, 1, 1), F(p0710, b4, 4, 1, 1), F(p0710, b5, 5, 1, 1),
                               F(p0710, b6, 6, 1, 1)};
constexpr PropField P0711[] = {F(p0711, b0, 0, 1, 0), F(p0711, b1_3, 1, 3, 0)};
constexpr PropField P0712[] = {F(p0712, b0_7, 0, 8, 16)};
// Both bytes are 255, so the word is 0xFFFF.
constexpr PropField P0713[] = {F(p0713, b0_7, 0, 8, 255), F(p0713, b8_15, 8, 8, 255)};
#undef F
#undef WORD

// Builds the numeric code and the array name from the same digits, so that a row cannot pair a
// code with another property's fields.
#define P(code) \
    { 0x##code, countOf(P##code), P##code }
// 0x061D to 0x0625 pack the same fields as 0x0702 to 0x070A.
#define ALIAS(code, of) \
    { 0x##code, countOf(P##of), P##of }
// An alias row reads the same record members as its twin: a change to dtv_mode shows in 0x061E as
// well as 0x0703. The store meets these members twice and writes the same value both times.
constexpr PropLayout PROPERTIES[] = {
    P(0401),           P(0402),           P(0404),           P(0501),           P(0504),
    P(0505),           P(0506),           P(0507),           P(0601),           P(0603),
    P(0604),           P(0605),           P(0606),           P(0607),           P(0608),
    P(0609),           P(060A),           P(060B),           P(060C),           P(060D),
    P(060E),           P(060F),           P(0610),           P(0611),           ALIAS(061D, 0702),
    ALIAS(061E, 0703), ALIAS(061F, 0704), ALIAS(0620, 0705), ALIAS(0621, 0706), ALIAS(0622, 0707),
    ALIAS(0623, 0708), ALIAS(0624, 0709), ALIAS(0625, 070A), P(0701),           P(0702),
    P(0703),           P(0704),           P(0705),           P(0706),           P(0707),
    P(0708),           P(0709),           P(070A),           P(070D),           P(070E),
    P(070F),           P(0710),           P(0711),           P(0712),           P(0713),
};
#undef P
#undef ALIAS
constexpr ULONG PROPERTY_COUNT = sizeof(PROPERTIES) / sizeof(PROPERTIES[0]);
// The 25 sent are the 3, 17 and 5 codes of the download orders; the others are 16 plain words and
// 9 aliases.
static_assert(PROPERTY_COUNT == 50, "25 properties sent, 25 more known");

// Checked at compile time against the board column, so an unsound row stops the build.
static_assert(silabsPropertiesAreSound(PROPERTIES, &PropField::board), "Si2157 property layouts");

// Download orders.
constexpr USHORT COMMON_ORDER[] = {0x0402, 0x0401, 0x0404};
// The codes go out in exactly this order, which is not numeric. A failure drops all that follow it
// in the list.
constexpr USHORT DTV_ORDER[] = {0x0711, 0x0708, 0x0702, 0x0705, 0x0701, 0x070D,
                                0x070E, 0x0710, 0x070A, 0x0706, 0x0707, 0x0703,
                                0x0713, 0x070F, 0x0709, 0x0704, 0x0712};
constexpr USHORT TUNER_ORDER[] = {0x0504, 0x0501, 0x0505, 0x0506, 0x0507};

}  // namespace

// Packs a property's fields from the given record into one word. For a code not in the table it
// returns an error and leaves *data as it was.
SiLabsError CSiLabs::Si2157_EncodeProperty(const Si2157_PropRecord* prop, USHORT code,
                                           USHORT* data) {
    const PropLayout* p = silabsFindProperty(PROPERTIES, code);
    if (!p) return SILABS_ERR_UNKNOWN_PROPERTY;
    *data = silabsEncodeWord(*p, prop);
    return SILABS_OK;
}

// Changes the record only; nothing reaches the tuner until a download or a single property write.
void CSiLabs::Si2157_storeUserProperties(Si2157_PropRecord* prop) {
    DbgPrint("Si2157_storeUserProperties\n");
    // The member pointer selects the column to store from.
    silabsStoreValues(PROPERTIES, prop, &PropField::board);
}

SiLabsError CSiLabs::Si2157_L1_SetProperty(Device* p_device, Si2157Context* api, USHORT code,
                                           USHORT data) {
    // The reserved argument is always 0 on this path.
    return Si2157_L1_SET_PROPERTY(p_device, api, 0, code, data);
}

// Sends what api->prop holds at this moment, so callers change the field first and then call this.
SiLabsError CSiLabs::Si2157_L1_SetProperty2(Device* p_device, Si2157Context* api, USHORT code) {
    USHORT data = 0;
    const SiLabsError encoded = Si2157_EncodeProperty(api->prop, code, &data);
    // An unknown code is reported before any bus traffic.
    if (encoded != SILABS_OK) {
        DbgPrint("\nSi2157_L1_SetProperty2: %s 0x%04x!\n\n", Si2157_ErrorText(encoded),
                 ULONG(code));
        return encoded;
    }
    return Si2157_L1_SetProperty(p_device, api, code, data);
}

// A group ends at its first property the chip does not take.
SiLabsError CSiLabs::si2157SetProperties(Device* p_device, Si2157Context* api, const USHORT* codes,
                                         ULONG count) {
    // Properties sent before the failure stay in effect. If 0x0401 fails in the common group,
    // 0x0402 has been written and 0x0404 is never tried.
    for (ULONG i = 0; i < count; ++i)
        if (Si2157_L1_SetProperty2(p_device, api, codes[i]) != SILABS_OK)
            return SILABS_ERR_SENDING_COMMAND;
    return SILABS_OK;
}

SiLabsError CSiLabs::Si2157_downloadCOMMONProperties(Device* p_device, Si2157Context* api) {
    return si2157SetProperties(p_device, api, COMMON_ORDER, countOf(COMMON_ORDER));
}

// Includes 0x0703, so start-up sends the default bandwidth and modulation until a tune replaces
// them.
SiLabsError CSiLabs::Si2157_downloadDTVProperties(Device* p_device, Si2157Context* api) {
    return si2157SetProperties(p_device, api, DTV_ORDER, countOf(DTV_ORDER));
}

SiLabsError CSiLabs::Si2157_downloadTUNERProperties(Device* p_device, Si2157Context* api) {
    DbgPrint("Si2157_downloadTUNERProperties\n");
    return si2157SetProperties(p_device, api, TUNER_ORDER, countOf(TUNER_ORDER));
}

// Each group is sent whatever became of the one before.
SiLabsError CSiLabs::Si2157_downloadAllProperties(Device* p_device, Si2157Context* api) {
    // The three results are dropped and the return value is constant, so a caller cannot learn
    // from it that a group was cut short.
    Si2157_downloadCOMMONProperties(p_device, api);
    Si2157_downloadDTVProperties(p_device, api);
    Si2157_downloadTUNERProperties(p_device, api);
    return SILABS_OK;
}
