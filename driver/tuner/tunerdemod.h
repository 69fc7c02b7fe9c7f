// The tuner-demod object of a channel: between the channel's BDATuner and
// BDA filter on one side and its front end (Si2157 tuner and Si2183
// demodulator behind one CSiLabs) on the other.
//
// CTunerDemodType is the interface with its default bodies. CStandardDemod
// holds what every standard class has (the CSiLabs, the front end, the
// object mutex, lock state and the status thread) and the steps they share.
// Five families sit on it, each in eight copies, one per channel; a copy is a
// thin class that hands its family body a TunerDemodCopy record.
//
// Lock order: the object mutex, then Device::_i2c_mutex, never the reverse.
#pragma once

#include <kstub/wdm.h>

#include "silabs/silabs.h"

class Device;

class CTunerDemodType {
public:
    CTunerDemodType();
    CTunerDemodType(const CTunerDemodType&) = delete;
    CTunerDemodType& operator=(const CTunerDemodType&) = delete;

    // Virtual operations, in slot order.
    virtual ~CTunerDemodType();                           // 0
    virtual void apiGetStatus(PULONG status);             // 1
    virtual void apiInitEnvironment(PULONG ok);           // 2
    virtual void commitChanges(PULONG ok);                // 3
    virtual void apiSetModulationType(ULONG value);       // 4
    virtual void apiSetSymbolRate(ULONG value);           // 5
    virtual void apiSetSpectralInversion(ULONG value);    // 6
    virtual void apiSetInnerFECRate(ULONG value);         // 7
    virtual void apiSetRange(ULONG value);                // 8
    virtual ULONG apiGetSignalStrength();                 // 9
    virtual ULONG apiGetSignalQuality();                  // 10
    virtual void apiSetBandwidth(ULONG value);            // 11
    virtual ULONG apiGetBandwidth();                      // 12
    virtual LONG apiGetFrequencyOffset();                 // 13
    virtual void clearCommittedTuning();                  // 14
    virtual BOOL hasTuningChanged();                      // 15
    virtual LONG GetBlindScan(PVOID buffer);              // 16
    virtual LONG SetBlindScan(PVOID buffer);              // 17
    virtual LONG GetSNRBER(PVOID buffer);                 // 18
    virtual LONG GetMediaInfo(PVOID buffer);              // 19
    virtual LONG SetInputStreamID(PVOID buffer);          // 20
    virtual LONG SetVQXGoldCode(PVOID buffer);            // 21
    virtual LONG SetStreamType(PVOID buffer);             // 22
    virtual LONG GetStreamType(PVOID buffer);             // 23
    virtual LONG SetMODCODES(PVOID buffer);               // 24
    virtual LONG GetVQXPLPNumber(PVOID buffer);           // 25
    virtual LONG SetVQXPLPNumber(PVOID buffer);           // 26
    virtual void reservedHook1(PVOID pointer);            // 27
    virtual void reservedHook2(PVOID pointer);            // 28
    virtual LONGLONG roundedDivide(LONGLONG a, ULONG b);  // 29

    // The frequency the application set; 0 and 0xFFFFFFFF mean "not set".
    void setFrequency(ULONG value);
    void setFrequencyMultiplier(ULONG value);
    void setDevice(Device* device) { this->device = device; }
    Device* getDevice() { return device; }

    // What the front end was last committed to, and what is pending.
    ULONG getPendingFrequency() { return loadField(&pendingFrequency); }
    ULONG getPendingSymbolRate() { return loadField(&_symblerate); }
    ULONG getPendingBandwidth() { return loadField(&_bandwidth); }
    ULONG getCommittedFrequency() { return loadField(&committedFrequency); }
    ULONG getCommittedSymbolRate() { return loadField(&committedSymbolRate); }
    ULONG getCommittedBandwidth() { return loadField(&committedBandwidth); }
    ULONG getFrequencyMultiplier() { return loadField(&frequencyMultiplier); }

protected:
    // The pending values are set by the filter's put methods on any thread
    // while a commit reads them, so every access is one atomic step.
    static ULONG loadField(volatile ULONG* field) {
        return ULONG(InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(field), 0, 0));
    }
    static void storeField(volatile ULONG* field, ULONG value) {
        InterlockedExchange(reinterpret_cast<volatile LONG*>(field), LONG(value));
    }

    // Fields, in this order.
    volatile ULONG pendingFrequency;
    volatile ULONG _symblerate;
    volatile ULONG pendingExtra;
    volatile ULONG committedSymbolRate;
    volatile ULONG committedExtra;
    volatile ULONG committedFrequency;
    volatile ULONG frequencyMultiplier;
    volatile ULONG committedBandwidth;
    volatile ULONG _bandwidth;
    Device* device;
};

// One channel's row of the board's wiring, the same for every family.
struct TunerDemodWiring {
    ULONG i2cBase;
    BOOLEAN resetsPair;  // the first channel of a pair pulses the pair's reset line
    UCHAR resetRegister;
    LONG demodAdd;
    LONG tunerAdd_Ter;
    LONG tunerAdd_Sat;
    LONG fefPin;
    LONG agcPin;
};

// Channel n (1..8) is row n - 1; any other number takes channel 1's row.
const TunerDemodWiring& tunerDemodWiring(ULONG channel);

// How a copy traces its DVB-T2 PLP requests.
enum TunerDemodPLPTraces : UCHAR {
    PLP_TRACES_OWN_NAME,      // both set traces, naming the class itself
    PLP_TRACES_FAMILY_FIRST,  // the first set trace only, naming the family; the get trace
};

// What one copy of a family is: its channel and every channel-dependent
// choice of the family body, with its trace texts.
struct TunerDemodCopy {
    ULONG channel;
    const char* name;            // the class, prefix of its traces
    const char* familyName;      // channel 1's class
    const char* destructorText;  // its own spacing
    LONG agcInput;               // the Si2157's AGC input
    LONG ifOutput;               // and IF output
    SiLabsTraceSpacing clockTrace;
    ULONG stopFlag;            // entry of statusThreadStopFlags
    BOOLEAN recordsCommitted;  // a commit records the frequency it tunes
    BOOLEAN qualityReadsChip;  // quality from a status read, not the last reading
    BOOLEAN tuneTrace;         // DVB-T: the tune traces frequency and bandwidth
    TunerDemodPLPTraces plpTraces;
};

// One per class, CDVBTDemod A..H, CDVBCDemod A..H, CDVBC2Demod A..H,
// ISDBTDemod A..H, CMCNSDemod A..H.
constexpr ULONG STATUS_THREAD_STOP_FLAG_COUNT = 40;
extern volatile LONG statusThreadStopFlags[STATUS_THREAD_STOP_FLAG_COUNT];

// Milliseconds between two lock-state reads of a status thread.
constexpr ULONG STATUS_THREAD_PERIOD_MS = 100;

// A channel's front end is tuned with a signed 32-bit frequency in Hz.
constexpr ULONGLONG TUNER_MAX_FREQUENCY_HZ = 0x7FFFFFFF;

class CStandardDemod : public CTunerDemodType {
public:
    explicit CStandardDemod(const TunerDemodCopy& copy);
    ~CStandardDemod() override;

    // False when the CSiLabs could not be allocated: the object is unusable.
    BOOLEAN constructed() const { return _p_silabs != NULL; }
    const TunerDemodCopy& copy() const { return _copy; }

    void apiGetStatus(PULONG status) override;
    void apiSetModulationType(ULONG value) override;
    void apiSetSymbolRate(ULONG value) override;
    ULONG apiGetSignalStrength() override;
    ULONG apiGetSignalQuality() override;
    // Terrestrial: 6 to 8 (MHz) and 6000 to 8000 (kHz) are stored in Hz.
    void apiSetBandwidth(ULONG value) override;

    // Slots 30 to 33.
    virtual NTSTATUS startStatusThread();
    virtual void stopStatusThread();
    virtual LONG reservedHandler1(PVOID pointer);
    virtual LONG reservedHandler2(PVOID pointer);

    // A bandwidth as a terrestrial tune takes it: below 10 MHz (10 too),
    // up to 9999 kHz, from 10000 Hz.
    static ULONG bandwidthToHz(ULONG bandwidth);

    // Read-only views for the channel's tools and tests.
    CSiLabs* silabs() { return _p_silabs; }
    SiLabsFrontEnd* frontEnd() { return &front_end; }
    LONG getLockResult();
    BOOLEAN isInitialized();

protected:
    void lockObject();
    void unlockObject();

    // The power-up every standard class shares, in the family's standard.
    void powerUp(SiLabsStandard standard, PULONG ok);
    // The traces and committed values a terrestrial commit starts with;
    // hands out the pending frequency and bandwidth it used.
    enum CommittedTrace { COMMITTED_TRACE_NOW_CARRIER, COMMITTED_TRACE_CURRENT };
    void terrestrialCommitStart(CommittedTrace committedTrace, ULONG* frequency, ULONG* bandwidth);
    // One lock attempt; the frequency in Hz must fit the chip's argument.
    LONG lockChannel(SiLabsStandard standard, ULONG frequencyHz, ULONG symbolRate,
                     ULONG bandwidthHz, LONG plpId);
    // Not tuned: the channel reads as not locked. Object mutex held.
    void noTune() { lockResult = 0; }
    // DVB-T and DVB-C2: the PLP the application chose, taken under its traces.
    void selectPLP(const UCHAR* record, LONG uses);
    static void statusThreadRoutine(PVOID context);

    // Fields, in this order.
    CSiLabs* _p_silabs;
    SiLabsFrontEnd front_end;
    KMUTEX _mutex;
    LONG lockResult;
    LONG initialized;
    // The PLP selection of the DVB-T and DVB-C2 families.
    volatile ULONG plpId;
    volatile ULONG plpSelectPending;
    volatile LONG plpUseCount;
    // The status thread's handle, NULL when none runs, and its own stop flag.
    HANDLE _status_thread;
    volatile LONG _status_thread_stop;
    const TunerDemodCopy& _copy;
};

// The record of the private PLP-number request: the PLP a DVB-T2 tune is to
// select, and the data PLPs of the signal the channel is locked to.
struct TunerExtPLPInfo {
    UCHAR plpSelect;
    UCHAR plpCount;  // 0xFF when a PLP query failed part-way
    UCHAR reserved;
    UCHAR plpType[256];  // by PLP index; common PLPs' entries are not written
    UCHAR plpIds;        // the id of the data PLP at index 0
};
static_assert(sizeof(TunerExtPLPInfo) == 260, "TunerExtPLPInfo is 260 bytes");
static_assert(offsetof(TunerExtPLPInfo, plpType) == 3, "types at 3");
static_assert(offsetof(TunerExtPLPInfo, plpIds) == 259, "ids at 259");

// A copy: a class of its own name over its family's body.
#define TUNER_DEMOD_COPY(Class, Family, copies, index) \
    class Class final : public Family {                \
    public:                                            \
        Class() : Family(copies[index]) {}             \
    }

// A tuner-demod object of (tuner type, channel), or NULL for another tuner
// type or when the memory is short; touches no hardware.
CTunerDemodType* createTunerDemod(ULONG tunerType, ULONG channel);
