// The static tables of every channel's BDA network tuner filter: filter and
// pin descriptors with their dispatch tables, the node descriptors with the
// automation tables that carry the node property sets, the topology and the
// BDA filter templates. Three descriptor groups (COFDM, QAM, QPSK) per
// channel; the tables of channel Ch name the handlers of its copies
// (CFilterT<Ch>, CAntennaPinT<Ch>, CTransportPinT<Ch>).
//
// Adding a handler to an item: the rows below name each handler as a
// static member of the copy's class (CAntennaPinT<Ch>::tunerGetFrequency);
// the member comes from the handler record of its concern (bda_tuning.h,
// bda_signal.h, bda_satellite.h, bda_private.h, bda_access.h), where it is
// NULL until that concern gives it a body. So a handler is added in its
// concern's header, and a row here changes only when its sizes do.
#pragma once

#include <kstub/bdamedia.h>
#include <kstub/bdasup.h>

#include "antennapin.h"
#include "bda_sets.h"
#include "core/tsinputpin.h"
#include "demodfilter.h"
#include "transportpin.h"

// Builds, at compile time, the constant data from which kernel streaming finds the pins, nodes and
// handlers of a tuner filter. Small constexpr functions turn handler rows into items, items into
// sets and sets into automation tables; TunerFilterTables<Ch> hangs those tables on nodes and
// joins nodes and pins into filter descriptors. A request is matched by node, property set and id,
// held against the row's minimum sizes and passed to the handler named there. The pieces refer to
// each other by array index and by hand-written counts, so order and length matter. Code outside
// the template reaches a channel's tables through tunerFilterTables.
constexpr ULONG TUNER_FILTER_PIN_COUNT = 2;
// Pin ids are positions in TunerPinDescriptors, and the connections and the pin pairing use the
// same numbers. Swapping the two descriptors without these constants would exchange the antenna
// and transport roles.
constexpr ULONG TUNER_ANTENNA_PIN = 0;
constexpr ULONG TUNER_TRANSPORT_PIN = 1;
constexpr ULONG TUNER_FILTER_NODE_COUNT = 2;
// Node ids are likewise positions in COFDMNodes, QAMNodes and QPSKNodes, so each of these lists
// holds the RF tuner first and the demodulator second.
constexpr ULONG TUNER_RF_TUNER_NODE = 0;
constexpr ULONG TUNER_DEMODULATOR_NODE = 1;
// The order of the connections counts as well as their number: the pin pairing names connection 1,
// tuner to demodulator, as its joint.
constexpr ULONG TUNER_FILTER_CONNECTION_COUNT = 3;
// KSPROPSETID_TunerExtension items of channel A and of the others.
constexpr ULONG TUNER_EXTENSION_ITEMS_WITH_FLASH = 25;
// This is 25 less the four flash rows. The smaller count cuts the shared list at its end, so a row
// meant for every channel has to stand before the flash rows and raises both counts.
constexpr ULONG TUNER_EXTENSION_ITEMS = 21;

// Shared by every channel and group.
extern const KSTOPOLOGY_CONNECTION TunerFilterConnections[TUNER_FILTER_CONNECTION_COUNT];
// Both filter templates point at this one pairing, which ties one antenna pin to one transport
// pin. Its joint is an index into TunerFilterConnections and has to follow any reordering there.
extern const BDA_PIN_PAIRING TunerPinPairing;
// The descriptors below use just the addresses of these objects, which are constant expressions
// even though the contents are defined in bda_tables.cpp.
extern const KS_DATARANGE_BDA_ANTENNA AntennaDataRange;
extern const KS_DATARANGE_BDA_TRANSPORT TransportDataRange;
// A pin descriptor takes an array of pointers to ranges, not the range itself. The length 1 is
// repeated as DataRangesCount in the pin descriptors, so a second range needs both changed.
extern const PKSDATARANGE AntennaDataRanges[1];
extern const PKSDATARANGE TransportDataRanges[1];
// Indexed by channel number less one: channel 1 takes entry 0 and channel 8 entry 7.
extern const GUID TunerFilterReferenceGuid[BDA_TUNER_COUNT];
// The category count in bdaTunerFilterDescriptor is a literal 1 and has to grow with this array.
extern const GUID TunerFilterCategories[1];

// A node property item: a KSP_NODE request and a 32-bit value unless said.
constexpr KSPROPERTY_ITEM bdaPropertyItem(ULONG id, PFNKSHANDLER get, PFNKSHANDLER set,
                                          ULONG minProperty = sizeof(KSP_NODE),
                                          ULONG minData = sizeof(ULONG)) {
    // The values are positional, in the field order of KSPROPERTY_ITEM. One pair of minimum sizes
    // covers both get and set, so a row whose two directions need different lengths must state the
    // smaller and leave the rest to the handler. The defaults come to 32 bytes of request (a
    // 24-byte KSPROPERTY, then node id and reserved word) and 4 bytes of data. A NULL handler
    // keeps the id in the list but gives that direction nothing to call.
    return {id, {get}, minProperty, minData, {set}, NULL, 0, NULL, NULL, 0};
}

// Unlike a property item, a method item has one handler, and its flags tell which way the data
// buffer is used.
constexpr KSMETHOD_ITEM bdaMethodItem(ULONG id, PFNKSHANDLER handler, ULONG minMethod,
                                      ULONG flags) {
    // The minimum data size is 0 for each method, so the table sets no lower bound on the data
    // buffer and its length is left to the handler.
    return {id, {handler}, minMethod, 0, NULL, flags};
}

// N is deduced from the array, so the count cannot drift from the list. A set that shows just part
// of its list cannot be built this way, which is why TunerExtensionSet is written out.
template <ULONG N>
constexpr KSPROPERTY_SET bdaPropertySet(const GUID* set, const KSPROPERTY_ITEM (&items)[N]) {
    // The closing 0 and NULL mean that the set has no fast I/O items.
    return {set, N, items, 0, NULL};
}

// As with the items, the number of sets is deduced; adding a set to a node's list is enough to
// publish it.
template <ULONG N>
constexpr KSAUTOMATION_TABLE bdaPropertyTable(const KSPROPERTY_SET (&sets)[N]) {
    // The item sizes are the strides with which kernel streaming walks the lists, so they are
    // given even for the method part, which is empty here. There are no events either.
    return {N, sizeof(KSPROPERTY_ITEM), sets, 0, sizeof(KSMETHOD_ITEM), NULL, 0, 0, NULL, NULL};
}

// One filter descriptor of channel `channel`: its dispatch, methods and pins
// with the nodes of a group.
constexpr KSFILTER_DESCRIPTOR bdaTunerFilterDescriptor(const KSFILTER_DISPATCH* dispatch,
                                                       const KSAUTOMATION_TABLE* automation,
                                                       ULONG channel,
                                                       const KSPIN_DESCRIPTOR_EX* pins,
                                                       const KSNODE_DESCRIPTOR* nodes) {
    // Only the nodes, the pins and the reference GUID depend on the group or channel here; counts,
    // category and connections are common to all. Since channel is unsigned, 0 would wrap round in
    // the index; within a constexpr descriptor that is a compile error rather than a bad address.
    return {
        dispatch,
        automation,
        KSFILTER_DESCRIPTOR_VERSION,
        0,  // Flags
        &TunerFilterReferenceGuid[channel - 1],
        TUNER_FILTER_PIN_COUNT,
        sizeof(KSPIN_DESCRIPTOR_EX),
        pins,
        1,
        TunerFilterCategories,
        TUNER_FILTER_NODE_COUNT,
        sizeof(KSNODE_DESCRIPTOR),
        nodes,
        TUNER_FILTER_CONNECTION_COUNT,
        TunerFilterConnections,
        NULL,  // ComponentId
    };
}

// One instantiation serves one channel, and its three groups share the dispatch tables, the filter
// methods and the pins; they differ in their nodes alone. Members stand from the leaves up,
// because an initialiser here can use only the names and constant values declared before it.
// Everything is static and constant, so no object of this type is needed.
template <ULONG Ch>
struct TunerFilterTables {
    // The rows below take their handlers as static members of these three classes, so each
    // channel's tables point at functions compiled for that channel. A handler learns its channel
    // that way and not from the request.
    typedef CFilterT<Ch> Filter;
    typedef CAntennaPinT<Ch> Antenna;
    typedef CTransportPinT<Ch> Transport;

    // ---------------------------------------------------------------- the filter

    static constexpr KSFILTER_DISPATCH TunerFilterDispatch = {
        Filter::create,       // Create
        Filter::filterClose,  // Close
        NULL,                 // Process
        NULL,                 // Reset
    };

    // These methods are addressed to the filter and not to a node, so the minimum request is a
    // bare KSMETHOD with no node id. The first three carry no data; the change state is the one
    // that returns some, hence its READ flag.
    static constexpr KSMETHOD_ITEM ChangeSyncItems[] = {
        bdaMethodItem(KSMETHOD_BDA_START_CHANGES, Filter::startChanges, sizeof(KSMETHOD),
                      KSMETHOD_TYPE_NONE),
        bdaMethodItem(KSMETHOD_BDA_CHECK_CHANGES, Filter::checkChanges, sizeof(KSMETHOD),
                      KSMETHOD_TYPE_NONE),
        bdaMethodItem(KSMETHOD_BDA_COMMIT_CHANGES, Filter::commitChanges, sizeof(KSMETHOD),
                      KSMETHOD_TYPE_NONE),
        bdaMethodItem(KSMETHOD_BDA_GET_CHANGE_STATE, Filter::getChangeState, sizeof(KSMETHOD),
                      KSMETHOD_TYPE_READ),
    };
    // The other configuration methods are not offered.
    static constexpr KSMETHOD_ITEM DeviceConfigurationItems[] = {
        bdaMethodItem(KSMETHOD_BDA_CREATE_TOPOLOGY, Filter::createTopology,
                      sizeof(KSMETHOD) + 2 * sizeof(ULONG), KSMETHOD_TYPE_WRITE),
    };
    // The counts 4 and 1 are written by hand and have to match the two lists above; a method added
    // there without its count would stay out of reach.
    static constexpr KSMETHOD_SET TunerFilterMethodSets[] = {
        {&KSMETHODSETID_BdaChangeSync, 4, ChangeSyncItems, 0, NULL},
        {&KSMETHODSETID_BdaDeviceConfiguration, 1, DeviceConfigurationItems, 0, NULL},
    };
    // The filter itself answers methods only, with no property sets: the properties hang on the
    // nodes' automation tables. The 2 is the number of method sets above.
    static constexpr KSAUTOMATION_TABLE TunerFilterAutomation = {
        0,
        sizeof(KSPROPERTY_ITEM),
        NULL,
        2,
        sizeof(KSMETHOD_ITEM),
        TunerFilterMethodSets,
        0,
        0,
        NULL,
        NULL,
    };

    // ---------------------------------------------------------------- the pins

    static constexpr KSPIN_DISPATCH AntennaPinDispatch = {
        Antenna::pinCreate,
        Antenna::pinClose,
        NULL,  // Process
        NULL,  // Reset
        NULL,  // SetDataFormat
        Antenna::pinSetDeviceState,
        NULL,  // Connect
        NULL,  // Disconnect
        NULL,  // Clock
        NULL,  // Allocator
    };
    // Neither pin, nor the filter, has a process routine, so kernel streaming never calls this
    // driver to move frames between the pins. What the pins do get is creation, closing and
    // changes of device state.
    static constexpr KSPIN_DISPATCH TransportPinDispatch = {
        Transport::pinCreate,
        Transport::pinClose,
        NULL,  // Process
        NULL,  // Reset
        NULL,  // SetDataFormat
        Transport::pinSetDeviceState,
        NULL,  // Connect
        NULL,  // Disconnect
        NULL,  // Clock
        NULL,  // Allocator
    };
    // The pins' own automation tables hold no sets.
    static constexpr KSAUTOMATION_TABLE PinAutomation = {
        0, sizeof(KSPROPERTY_ITEM), NULL, 0, sizeof(KSMETHOD_ITEM), NULL, 0, 0, NULL, NULL,
    };

    // The fixed format rules out a format change on an open pin, which agrees with the NULL
    // SetDataFormat above. Without the standard transport, kernel streaming does not set up its
    // own passing of stream IRPs over the connection.
    static constexpr ULONG PIN_FLAGS = KSPIN_FLAG_FIXED_FORMAT |
                                       KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT |
                                       KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING;
    // 0x00100000 for the fixed format, 0x00080000 for no standard transport and 0x00000040 for
    // frames not required. The build stops if a flag is added or a header defines one differently.
    static_assert(PIN_FLAGS == 0x00180040, "tuner pin flags");

    // In pin id order. Each pin allows a single instance, but only the antenna pin is necessary.
    // The medium is what makes this array differ in data between channels: channel 3 offers
    // TransportPinMedium[2] on its transport pin, while the antenna pin names no medium.
    static constexpr KSPIN_DESCRIPTOR_EX TunerPinDescriptors[TUNER_FILTER_PIN_COUNT] = {
        {
            &AntennaPinDispatch,
            &PinAutomation,
            {
                0,                         // InterfacesCount
                NULL,                      // Interfaces
                0,                         // MediumsCount
                NULL,                      // Mediums
                1,                         // DataRangesCount
                AntennaDataRanges,         // DataRanges
                KSPIN_DATAFLOW_IN,         // DataFlow
                KSPIN_COMMUNICATION_BOTH,  // Communication
                NULL,                      // Category
                NULL,                      // Name
                {0},                       // Reserved
            },
            PIN_FLAGS,
            1,     // InstancesPossible
            1,     // InstancesNecessary
            NULL,  // AllocatorFraming
            Antenna::intersectDataFormat,
        },
        {
            &TransportPinDispatch,
            &PinAutomation,
            {
                0,                            // InterfacesCount
                NULL,                         // Interfaces
                1,                            // MediumsCount
                &TransportPinMedium[Ch - 1],  // Mediums
                1,                            // DataRangesCount
                TransportDataRanges,          // DataRanges
                KSPIN_DATAFLOW_OUT,           // DataFlow
                KSPIN_COMMUNICATION_BOTH,     // Communication
                &PINNAME_BDA_TRANSPORT,       // Category
                &PINNAME_BDA_TRANSPORT,       // Name
                {0},                          // Reserved
            },
            PIN_FLAGS,
            1,     // InstancesPossible
            0,     // InstancesNecessary
            NULL,  // AllocatorFraming
            Transport::intersectDataFormat,
        },
    };

    // ---------------------------------------------------------------- node item lists

    static constexpr KSPROPERTY_ITEM TerrestrialFrequencyFilterItems[] = {
        bdaPropertyItem(KSPROPERTY_BDA_RF_TUNER_FREQUENCY, Antenna::tunerGetFrequency,
                        Antenna::tunerSetFrequency),
        bdaPropertyItem(KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER,
                        Antenna::tunerGetFrequencyMultiplier, Antenna::tunerSetFrequencyMultiplier),
        bdaPropertyItem(KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, Antenna::tunerGetChannelBandwidth,
                        Antenna::tunerSetChannelBandwidth),
    };
    // Used by the QAM and the QPSK group alike. Compared with the terrestrial list it has polarity
    // and range in place of the bandwidth, so a bandwidth request to either group finds no item.
    static constexpr KSPROPERTY_ITEM SatelliteFrequencyFilterItems[] = {
        bdaPropertyItem(KSPROPERTY_BDA_RF_TUNER_FREQUENCY, Antenna::tunerGetFrequency,
                        Antenna::tunerSetFrequency),
        bdaPropertyItem(KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER,
                        Antenna::tunerGetFrequencyMultiplier, Antenna::tunerSetFrequencyMultiplier),
        bdaPropertyItem(KSPROPERTY_BDA_RF_TUNER_POLARITY, Antenna::tunerGetPolarity,
                        Antenna::tunerSetPolarity),
        bdaPropertyItem(KSPROPERTY_BDA_RF_TUNER_RANGE, Antenna::tunerGetRange,
                        Antenna::tunerSetRange),
    };
    // The COFDM demodulator lists its ids without handlers.
    static constexpr KSPROPERTY_ITEM COFDMDemodulatorItems[] = {
        bdaPropertyItem(KSPROPERTY_BDA_MODULATION_TYPE, NULL, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_INNER_FEC_TYPE, NULL, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_INNER_FEC_RATE, NULL, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_OUTER_FEC_TYPE, NULL, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_OUTER_FEC_RATE, NULL, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_SYMBOL_RATE, NULL, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_GUARD_INTERVAL, NULL, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_TRANSMISSION_MODE, NULL, NULL),
    };
    // Also shared by QAM and QPSK. The two outer FEC ids are listed without handlers, and unlike
    // the COFDM list this one has spectral inversion but no guard interval or transmission mode.
    static constexpr KSPROPERTY_ITEM DemodulatorItems[] = {
        bdaPropertyItem(KSPROPERTY_BDA_MODULATION_TYPE, Transport::demodGetModulationType,
                        Transport::demodSetModulationType),
        bdaPropertyItem(KSPROPERTY_BDA_INNER_FEC_TYPE, Transport::demodGetInnerFECMethod,
                        Transport::demodSetInnerFECMethod),
        bdaPropertyItem(KSPROPERTY_BDA_INNER_FEC_RATE, Transport::demodGetInnerFECRate,
                        Transport::demodSetInnerFECRate),
        bdaPropertyItem(KSPROPERTY_BDA_OUTER_FEC_TYPE, NULL, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_OUTER_FEC_RATE, NULL, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_SYMBOL_RATE, Transport::demodGetSymbolRate,
                        Transport::demodSetSymbolRate),
        bdaPropertyItem(KSPROPERTY_BDA_SPECTRAL_INVERSION, Transport::demodGetSpectralInversion,
                        Transport::demodSetSpectralInversion),
    };

    // The same four handlers on both nodes, in another order.
    static constexpr KSPROPERTY_ITEM TunerSignalStatsItems[] = {
        bdaPropertyItem(KSPROPERTY_BDA_SIGNAL_STRENGTH, Antenna::tunerGetSignalStrength, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_SIGNAL_PRESENT, Antenna::tunerGetSignalPresent, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_SIGNAL_QUALITY, Transport::demodGetSignalQuality, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_SIGNAL_LOCKED, Transport::demodGetSignalLocked, NULL),
    };
    // A handler's statistic is fixed by its template argument and not read from the request's id
    // or node, so the antenna handlers run the same code here as on the tuner node. All four are
    // gets of one 32-bit value, which the default data size covers.
    static constexpr KSPROPERTY_ITEM DemodSignalStatsItems[] = {
        bdaPropertyItem(KSPROPERTY_BDA_SIGNAL_QUALITY, Transport::demodGetSignalQuality, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_SIGNAL_LOCKED, Transport::demodGetSignalLocked, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_SIGNAL_STRENGTH, Antenna::tunerGetSignalStrength, NULL),
        bdaPropertyItem(KSPROPERTY_BDA_SIGNAL_PRESENT, Antenna::tunerGetSignalPresent, NULL),
    };

    // Each row's handler is bound to its own LNB word at compile time and does not look at the id,
    // so pairing an id with the wrong handler would compile and quietly answer with another word.
    // The default sizes equal those that antennaTunerGetLNB and antennaTunerSetLNB check again.
    static constexpr KSPROPERTY_ITEM LNBInfoItems[] = {
        bdaPropertyItem(KSPROPERTY_BDA_LNB_LOF_LOW_BAND, Antenna::tunerGetLNBLowOscillator,
                        Antenna::tunerSetLNBLowOscillator),
        bdaPropertyItem(KSPROPERTY_BDA_LNB_LOF_HIGH_BAND, Antenna::tunerGetLNBHighOscillator,
                        Antenna::tunerSetLNBHighOscillator),
        bdaPropertyItem(KSPROPERTY_BDA_LNB_SWITCH_FREQUENCY, Antenna::tunerGetLNBSwitchFrequency,
                        Antenna::tunerSetLNBSwitchFrequency),
    };
    // One get and one set handler serve every id.
    static constexpr KSPROPERTY_ITEM DiseqCommandItems[] = {
        bdaPropertyItem(KSPROPERTY_BDA_DISEQC_ENABLE, Antenna::GetDiseqCProperty,
                        Antenna::PutDiseqCProperty),
        bdaPropertyItem(KSPROPERTY_BDA_DISEQC_LNB_SOURCE, Antenna::GetDiseqCProperty,
                        Antenna::PutDiseqCProperty),
        bdaPropertyItem(KSPROPERTY_BDA_DISEQC_USETONEBURST, Antenna::GetDiseqCProperty,
                        Antenna::PutDiseqCProperty),
        bdaPropertyItem(KSPROPERTY_BDA_DISEQC_REPEATS, Antenna::GetDiseqCProperty,
                        Antenna::PutDiseqCProperty),
        bdaPropertyItem(KSPROPERTY_BDA_DISEQC_SEND, NULL, Antenna::PutDiseqCProperty,
                        sizeof(KSP_NODE), sizeof(BDA_DISEQC_SEND)),
        bdaPropertyItem(KSPROPERTY_BDA_DISEQC_RESPONSE, Antenna::GetDiseqCProperty, NULL,
                        sizeof(KSP_NODE), sizeof(BDA_DISEQC_RESPONSE)),
    };

    // In id order; the last four (the SPI flash) count on channel A only.
    static constexpr KSPROPERTY_ITEM TunerExtensionItems[TUNER_EXTENSION_ITEMS_WITH_FLASH] = {
        // The DiSEqC message get takes its 188-byte record after the header.
        bdaPropertyItem(KSPROPERTY_TUNEREXT_DISEQC_MESSAGE, Antenna::tunerSetDiSEqCMessage, NULL,
                        212, 188),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_DISEQC_INIT, NULL, Antenna::tunerInitDiSEqC, 32, 16),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_RESERVED_2, Antenna::ignoreProperty,
                        Antenna::ignoreProperty, 32, 16),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_CHANNEL_CHANGE, Antenna::tunerGetSatChannelChange,
                        Antenna::tunerSetSatChannelChange, 32, 48),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_DEMOD_INFO, Antenna::tunerGetSatDemodInfo, NULL, 32,
                        24),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_EFFECTIVE_FREQUENCY,
                        Antenna::tunerGetSatEffectiveFrequency, NULL, 32, 4),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_SNRBER, Filter::Static_GetSNRBER, NULL, 32, 0),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_LOCK_STATUS, Antenna::tunerGetSatLockStatus, NULL, 32,
                        28),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_ERROR_CONTROL, NULL, Antenna::tunerSetSatErrorControl,
                        32, 12),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_CHANNEL_INFO, Antenna::tunerGetSatChannelInfo, NULL, 32,
                        28),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_NBC_PARAMS, NULL, Antenna::tunerSetNBCParams, 32, 20),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_BLINDSCAN, Filter::Static_GetBlindScan,
                        Filter::Static_SetBlindScan, 24, 0),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_MEDIA_INFO, Filter::Static_GetMediaInfo, NULL, 24, 0),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_STREAM_TYPE, Filter::Static_GetStreamType,
                        Filter::Static_SetStreamType, 24, 0),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_INPUT_STREAM_ID, NULL, Filter::Static_SetInputStreamID,
                        24, 0),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_MAC, Antenna::Static_ReadMAC, Antenna::Static_WriteMAC,
                        24, 0),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_PLP_NUMBER, Filter::Static_GetVQXPLPNumber,
                        Filter::Static_SetVQXPLPNumber, 24, 0),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_GOLD_CODE, NULL, Filter::Static_SetVQXGoldCode, 24, 0),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_MODCODES, NULL, Filter::Static_SetMODCODES, 24, 0),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_REG_DATA, Antenna::Static_ReadRegData,
                        Antenna::Static_SetRegData, 24, 0),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_DEMOD_MODE, Antenna::GetDemodMode,
                        Antenna::SetDemodMode, 24, 0),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_FLASH_ID, Antenna::tunerGetRDID, NULL, 32, 40),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_FLASH_ERASE, Antenna::tunerGetEraseStatus,
                        Antenna::tunerSetFlashErase, 32, 12),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_FLASH_PAGE, Antenna::tunerGetFlashWriteOnePage,
                        Antenna::tunerSetFlashWriteOnePage, 32, 261),
        bdaPropertyItem(KSPROPERTY_TUNEREXT_FLASH_WORD, Antenna::tunerGetFlashReadWord,
                        Antenna::tunerSetFlashWriteEnable, 32, 12),
    };
    // Every channel's list has all 25 rows, so the flash handlers must be nameable for each
    // channel; the count alone hides them. A channel without flash publishes 21 rows, and a
    // request for a later id finds nothing.
    static constexpr ULONG TunerExtensionItemCount =
        bdaChannelTraits(Ch).hasFlash ? TUNER_EXTENSION_ITEMS_WITH_FLASH : TUNER_EXTENSION_ITEMS;

    // Both are read-only and belong to the demodulator node of QAM and QPSK; the COFDM group does
    // not offer them. The Viterbi rate goes through bdaSatelliteRecord, which clears the value
    // after a successful call, so it reads as zero.
    static constexpr KSPROPERTY_ITEM DemodExtensionItems[] = {
        bdaPropertyItem(KSPROPERTY_DEMODEXT_FREQUENCY_OFFSET, Transport::demodGetFrequencyOffset,
                        NULL),
        bdaPropertyItem(KSPROPERTY_DEMODEXT_VITERBI_CODE_RATE, Transport::demodGetViterbiCodeRate,
                        NULL),
    };

    // ---------------------------------------------------------------- node automation

    static constexpr KSPROPERTY_SET TunerExtensionSet = {
        &KSPROPSETID_TunerExtension, TunerExtensionItemCount, TunerExtensionItems, 0, NULL};

    // TunerExtensionSet is copied in by value, together with the count already chosen for the
    // channel, and so has to be defined above.
    static constexpr KSPROPERTY_SET TerrestrialTunerNodeSets[] = {
        bdaPropertySet(&KSPROPSETID_BdaFrequencyFilter, TerrestrialFrequencyFilterItems),
        bdaPropertySet(&KSPROPSETID_BdaSignalStats, TunerSignalStatsItems),
        TunerExtensionSet,
    };
    // Adds the LNB and DiSEqC sets to those of the terrestrial node. The QAM group uses this list
    // too, so it answers the satellite properties just as QPSK does.
    static constexpr KSPROPERTY_SET SatelliteTunerNodeSets[] = {
        bdaPropertySet(&KSPROPSETID_BdaLNBInfo, LNBInfoItems),
        bdaPropertySet(&KSPROPSETID_BdaFrequencyFilter, SatelliteFrequencyFilterItems),
        bdaPropertySet(&KSPROPSETID_BdaSignalStats, TunerSignalStatsItems),
        TunerExtensionSet,
        bdaPropertySet(&KSPROPSETID_BdaDiseqCommand, DiseqCommandItems),
    };
    // No demodulator extension here: the frequency offset and Viterbi code rate cannot be asked of
    // a COFDM filter.
    static constexpr KSPROPERTY_SET COFDMDemodNodeSets[] = {
        bdaPropertySet(&KSPROPSETID_BdaDigitalDemodulator, COFDMDemodulatorItems),
        bdaPropertySet(&KSPROPSETID_BdaSignalStats, DemodSignalStatsItems),
    };
    // Here the demodulator ids have real handlers, in contrast to the COFDM list, and the
    // extension set comes as a third.
    static constexpr KSPROPERTY_SET DemodNodeSets[] = {
        bdaPropertySet(&KSPROPSETID_BdaDigitalDemodulator, DemodulatorItems),
        bdaPropertySet(&KSPROPSETID_BdaSignalStats, DemodSignalStatsItems),
        bdaPropertySet(&KSPROPSETID_DemodExtension, DemodExtensionItems),
    };

    // The table keeps the address of the set list, not a copy, which works because the list is
    // static. Its set count comes out as 3.
    static constexpr KSAUTOMATION_TABLE TerrestrialTunerNodeAutomation =
        bdaPropertyTable(TerrestrialTunerNodeSets);
    // Five sets, and one table for two groups: a change to it reaches both QAM and QPSK filters.
    static constexpr KSAUTOMATION_TABLE SatelliteTunerNodeAutomation =
        bdaPropertyTable(SatelliteTunerNodeSets);
    // Two sets, of which just the signal statistics have handlers behind them.
    static constexpr KSAUTOMATION_TABLE COFDMDemodNodeAutomation =
        bdaPropertyTable(COFDMDemodNodeSets);
    static constexpr KSAUTOMATION_TABLE DemodNodeAutomation = bdaPropertyTable(DemodNodeSets);

    // ---------------------------------------------------------------- nodes and descriptors

    static constexpr KSNODE_DESCRIPTOR COFDMNodes[TUNER_FILTER_NODE_COUNT] = {
        {&TerrestrialTunerNodeAutomation, &KSNODE_BDA_RF_TUNER, NULL, NULL},
        {&COFDMDemodNodeAutomation, &KSNODE_BDA_COFDM_DEMODULATOR, NULL, NULL},
    };
    // Takes the satellite tuner node although its demodulator is QAM; that choice, and not the
    // group's name, decides which tuner properties the filter offers.
    static constexpr KSNODE_DESCRIPTOR QAMNodes[TUNER_FILTER_NODE_COUNT] = {
        {&SatelliteTunerNodeAutomation, &KSNODE_BDA_RF_TUNER, NULL, NULL},
        {&DemodNodeAutomation, &KSNODE_BDA_QAM_DEMODULATOR, NULL, NULL},
    };
    // Differs from QAMNodes in the demodulator's type GUID alone. That GUID is how a client tells
    // the two groups apart, since their properties are the same.
    static constexpr KSNODE_DESCRIPTOR QPSKNodes[TUNER_FILTER_NODE_COUNT] = {
        {&SatelliteTunerNodeAutomation, &KSNODE_BDA_RF_TUNER, NULL, NULL},
        {&DemodNodeAutomation, &KSNODE_BDA_QPSK_DEMODULATOR, NULL, NULL},
    };

    // The three descriptors of a channel carry the same reference GUID, because it is picked by
    // channel and not by group.
    static constexpr KSFILTER_DESCRIPTOR COFDMTunerFilterDescriptor = bdaTunerFilterDescriptor(
        &TunerFilterDispatch, &TunerFilterAutomation, Ch, TunerPinDescriptors, COFDMNodes);
    static constexpr KSFILTER_DESCRIPTOR QAMTunerFilterDescriptor = bdaTunerFilterDescriptor(
        &TunerFilterDispatch, &TunerFilterAutomation, Ch, TunerPinDescriptors, QAMNodes);
    // Published through TunerFilterChannelTables::qpsk as a bare descriptor.
    static constexpr KSFILTER_DESCRIPTOR QPSKTunerFilterDescriptor = bdaTunerFilterDescriptor(
        &TunerFilterDispatch, &TunerFilterAutomation, Ch, TunerPinDescriptors, QPSKNodes);

    // The QPSK group has no template of its own.
    static constexpr BDA_FILTER_TEMPLATE COFDMTunerFilterTemplate = {&COFDMTunerFilterDescriptor, 1,
                                                                     &TunerPinPairing};
    // The 1 is the number of pin pairings. The template points at the same descriptor object that
    // the factories get as qam, so the two cannot disagree.
    static constexpr BDA_FILTER_TEMPLATE QAMTunerFilterTemplate = {&QAMTunerFilterDescriptor, 1,
                                                                   &TunerPinPairing};
};

// What the factories read of one channel's tables.
struct TunerFilterChannelTables {
    // channelTables in bda_tables.cpp fills these fields by position. The three descriptors have
    // one type, so reordering them here without changing it there would compile and give a channel
    // the wrong group. The pointers refer to static tables: they stay valid while the driver is
    // loaded and are not to be freed.
    const KSFILTER_DESCRIPTOR* cofdm;
    const KSFILTER_DESCRIPTOR* qam;
    const KSFILTER_DESCRIPTOR* qpsk;
    // Its descriptor is the one in cofdm; what it adds is the pin pairing.
    const BDA_FILTER_TEMPLATE* cofdmTemplate;
    const BDA_FILTER_TEMPLATE* qamTemplate;
};

// Channel 1..8, or NULL for any other number.
const TunerFilterChannelTables* tunerFilterTables(ULONG channel);
