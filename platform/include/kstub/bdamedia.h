// Identifiers and records of the broadcast driver architecture that the
// receiver's filters use: categories, transport formats, pin names, and
// the antenna and transport data ranges.
#pragma once

#include "ksmedia.h"

// Filter categories.
KSTUB_GUID(KSCATEGORY_BDA_NETWORK_TUNER, 0x71985F48, 0x1CA1, 0x11D3, 0x9C, 0xC8, 0x00, 0xC0, 0x4F,
           0x79, 0x71, 0xE0)
KSTUB_GUID(KSCATEGORY_BDA_RECEIVER_COMPONENT, 0x85687A7B, 0xBE54, 0x4AB0, 0x89, 0x62, 0x53, 0xE2,
           0x95, 0x0C, 0xB2, 0x80)

// Formats.
KSTUB_GUID(KSDATAFORMAT_TYPE_BDA_ANTENNA, 0x71985F41, 0x1CA1, 0x11D3, 0x9C, 0xC8, 0x00, 0xC0, 0x4F,
           0x79, 0x71, 0xE0)
// The MPEG-2 transport sub-format of the tuner's transport pin and of the
// capture filter's input pin.
KSTUB_GUID(KSDATAFORMAT_TYPE_MPEG2_TRANSPORT, 0xE06D8023, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80,
           0x5F, 0x6C, 0xBB, 0xEA)
// The sub-format of the capture filter's output pin.
KSTUB_GUID(KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, 0x35DBEA5E, 0xFF5E, 0x40EA, 0x9C, 0x03, 0x3B,
           0x82, 0x5E, 0x9F, 0x84, 0xD4)
KSTUB_GUID(KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT, 0x8DEDA6FD, 0xAC5F, 0x4334, 0x8E, 0xCF, 0xA4, 0xBA,
           0x8F, 0xA7, 0xD0, 0xF0)

// Pin category and name.
KSTUB_GUID(PINNAME_BDA_TRANSPORT, 0x78216A81, 0xCFA8, 0x493E, 0x97, 0x11, 0x36, 0xA6, 0x1C, 0x08,
           0xBD, 0x9D)

extern "C" {

typedef struct _BDA_TRANSPORT_INFO {
    ULONG ulcbPhysicalPacket;
    ULONG ulcbPhysicalFrame;
    ULONG ulcbPhysicalFrameAlignment;
    REFERENCE_TIME AvgTimePerFrame;
} BDA_TRANSPORT_INFO, *PBDA_TRANSPORT_INFO;

typedef struct _KS_DATARANGE_BDA_ANTENNA {
    KSDATARANGE DataRange;
} KS_DATARANGE_BDA_ANTENNA, *PKS_DATARANGE_BDA_ANTENNA;

typedef struct _KS_DATARANGE_BDA_TRANSPORT {
    KSDATARANGE DataRange;
    BDA_TRANSPORT_INFO BdaTransportInfo;
} KS_DATARANGE_BDA_TRANSPORT, *PKS_DATARANGE_BDA_TRANSPORT;

}  // extern "C"

static_assert(sizeof(KS_DATARANGE_BDA_ANTENNA) == 64, "the antenna range is 64 bytes");
static_assert(sizeof(KS_DATARANGE_BDA_TRANSPORT) == 88, "the transport range is 88 bytes");
static_assert(offsetof(KS_DATARANGE_BDA_TRANSPORT, BdaTransportInfo) == 64 &&
                  offsetof(KS_DATARANGE_BDA_TRANSPORT, BdaTransportInfo.AvgTimePerFrame) == 80,
              "the transport information follows the range, its time 64-bit aligned");
