// What every channel's tuner filter tables share, and the tables of each
// channel as the factories read them.
#include "bda_tables.h"

// Antenna to the RF tuner, the RF tuner to the demodulator, the demodulator
// to the transport pin.
const KSTOPOLOGY_CONNECTION TunerFilterConnections[TUNER_FILTER_CONNECTION_COUNT] = {
    {KSFILTER_NODE, TUNER_ANTENNA_PIN, TUNER_RF_TUNER_NODE, 0},
    {TUNER_RF_TUNER_NODE, 1, TUNER_DEMODULATOR_NODE, 0},
    {TUNER_DEMODULATOR_NODE, 1, KSFILTER_NODE, TUNER_TRANSPORT_PIN},
};

// Control passes from the antenna pin to the transport pin between the RF
// tuner and the demodulator (connection 1).
static const ULONG TunerTopologyJoints[] = {1};

const BDA_PIN_PAIRING TunerPinPairing = {
    TUNER_ANTENNA_PIN,
    TUNER_TRANSPORT_PIN,
    1,  // at most one input per output
    1,  // at least one
    1,  // at most one output per input
    1,  // at least one
    1,
    TunerTopologyJoints,
};

const KS_DATARANGE_BDA_ANTENNA AntennaDataRange = {
    {{{sizeof(KS_DATARANGE_BDA_ANTENNA), 0, 0, 0, KSDATAFORMAT_TYPE_BDA_ANTENNA,
       KSDATAFORMAT_SUBTYPE_NONE, KSDATAFORMAT_SPECIFIER_NONE}}}};

// The same bytes as the capture filter's input range.
const KS_DATARANGE_BDA_TRANSPORT TransportDataRange = {
    {{{sizeof(KS_DATARANGE_BDA_TRANSPORT), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM,
       KSDATAFORMAT_TYPE_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT}}},
    {188, TS_FRAME_SIZE, 0, 0},
};

const PKSDATARANGE AntennaDataRanges[1] = {const_cast<PKSDATARANGE>(&AntennaDataRange.DataRange)};
const PKSDATARANGE TransportDataRanges[1] = {
    const_cast<PKSDATARANGE>(&TransportDataRange.DataRange)};

const GUID TunerFilterReferenceGuid[BDA_TUNER_COUNT] = {
    {0x1F7C3BFB, 0xF6DD, 0x483E, {0xBA, 0x22, 0x5E, 0x42, 0xD7, 0xF2, 0x8F, 0xEA}},
    {0x8AAA8912, 0xFA33, 0x448C, {0xB7, 0x8D, 0x1A, 0x84, 0x37, 0x9C, 0x0C, 0xA3}},
    {0x6E8A6FEF, 0x20A9, 0x424A, {0x9B, 0x4B, 0x7F, 0xF5, 0xCB, 0x24, 0xF0, 0xAA}},
    {0x252B11D2, 0xC4F8, 0x473A, {0xA4, 0xC8, 0xDD, 0x17, 0xF2, 0x98, 0x5F, 0x3E}},
    {0xBE3E257F, 0x193F, 0x4597, {0x82, 0xDB, 0xC8, 0xC5, 0xF4, 0x16, 0xB3, 0xE9}},
    {0x6A27CCCA, 0xD36D, 0x4664, {0x81, 0xAB, 0x4F, 0xF3, 0x52, 0xB3, 0x32, 0x71}},
    {0x99DFCCD6, 0xC2CB, 0x4ABE, {0xB7, 0xB9, 0x37, 0x4E, 0xFC, 0x8B, 0x4C, 0xD1}},
    {0x85562E2A, 0xFF3B, 0x45C2, {0xB2, 0xF0, 0x8D, 0xF5, 0xCE, 0x27, 0xD5, 0x8B}},
};

const GUID TunerFilterCategories[1] = {KSCATEGORY_BDA_NETWORK_TUNER};

template <ULONG Ch>
constexpr TunerFilterChannelTables channelTables() {
    return {
        &TunerFilterTables<Ch>::COFDMTunerFilterDescriptor,
        &TunerFilterTables<Ch>::QAMTunerFilterDescriptor,
        &TunerFilterTables<Ch>::QPSKTunerFilterDescriptor,
        &TunerFilterTables<Ch>::COFDMTunerFilterTemplate,
        &TunerFilterTables<Ch>::QAMTunerFilterTemplate,
    };
}

static const TunerFilterChannelTables kChannelTables[BDA_TUNER_COUNT] = {
    channelTables<1>(), channelTables<2>(), channelTables<3>(), channelTables<4>(),
    channelTables<5>(), channelTables<6>(), channelTables<7>(), channelTables<8>(),
};

const TunerFilterChannelTables* tunerFilterTables(ULONG channel) {
    if (channel < 1 || channel > BDA_TUNER_COUNT) return NULL;
    return &kChannelTables[channel - 1];
}
