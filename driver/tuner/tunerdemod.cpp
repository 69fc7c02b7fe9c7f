// The tuner-demod interface's default bodies, the board's channel wiring,
// and the steps every standard class shares.
#include "tunerdemod.h"

#include "core/debug.h"
#include "core/device.h"

// One flag per stop-flag number, shared by the objects whose copy carries that number.
// startStatusThread clears it and stopStatusThread sets it; the thread loop itself goes by the
// object's own flag.
volatile LONG statusThreadStopFlags[STATUS_THREAD_STOP_FLAG_COUNT];

// Traces a plain DebugLevel 2 shows.
#define TRACE_DETAIL(format, ...)                                              \
    do {                                                                       \
        if (traceBegin(2, TRACE_PREFIX)) DbgPrint(format "\n", ##__VA_ARGS__); \
    } while (0)

// ------------------------------------------------------------------ base

// Every field starts at zero, then the values that mean "not set".
CTunerDemodType::CTunerDemodType()
    : pendingFrequency(0),
      _symblerate(0),
      pendingExtra(0),
      committedSymbolRate(0),
      committedExtra(0),
      committedFrequency(0),
      frequencyMultiplier(1000),
      committedBandwidth(0),
      _bandwidth(0xFFFFFFFF),
      device(NULL) {}

CTunerDemodType::~CTunerDemodType() {}
// The empty defaults do not write through their pointers, so a caller has to preset the result.
// BDATuner starts its values at 0, which makes an unserved call read as not locked or failed.
void CTunerDemodType::apiGetStatus(PULONG) {}
void CTunerDemodType::apiInitEnvironment(PULONG) {}
void CTunerDemodType::commitChanges(PULONG) {}
void CTunerDemodType::apiSetModulationType(ULONG) {}
void CTunerDemodType::apiSetSymbolRate(ULONG) {}
void CTunerDemodType::apiSetSpectralInversion(ULONG) {}
void CTunerDemodType::apiSetInnerFECRate(ULONG) {}
void CTunerDemodType::apiSetRange(ULONG) {}

ULONG CTunerDemodType::apiGetSignalStrength() {
    return 0;
}

ULONG CTunerDemodType::apiGetSignalQuality() {
    return 0;
}

void CTunerDemodType::apiSetBandwidth(ULONG value) {
    // The base class keeps the value as given; CStandardDemod's version brings 6 to 8 MHz to Hz
    // first.
    storeField(&_bandwidth, value);
}

ULONG CTunerDemodType::apiGetBandwidth() {
    return loadField(&_bandwidth);
}

LONG CTunerDemodType::apiGetFrequencyOffset() {
    return 0;
}

// Zero works as "nothing committed" because setFrequency never lets 0 into pendingFrequency. Once
// a frequency has been set, hasTuningChanged therefore answers TRUE after this call.
void CTunerDemodType::clearCommittedTuning() {
    storeField(&committedFrequency, 0);
    storeField(&committedSymbolRate, 0);
    storeField(&committedExtra, 0);
}

BOOL CTunerDemodType::hasTuningChanged() {
    // One differing pair is enough. With 474000 both pending and committed, and the other two
    // pairs equal, the answer is FALSE; after clearCommittedTuning it compares 474000 with 0 and
    // is TRUE.
    return loadField(&pendingFrequency) != loadField(&committedFrequency) ||
           loadField(&_symblerate) != loadField(&committedSymbolRate) ||
           loadField(&pendingExtra) != loadField(&committedExtra);
}

// The private requests a class does not serve succeed and leave the
// caller's buffer as it was.
LONG CTunerDemodType::GetBlindScan(PVOID) {
    return 1;
}
LONG CTunerDemodType::SetBlindScan(PVOID) {
    return 1;
}
LONG CTunerDemodType::GetSNRBER(PVOID) {
    return 1;
}
LONG CTunerDemodType::GetMediaInfo(PVOID) {
    return 1;
}
LONG CTunerDemodType::SetInputStreamID(PVOID) {
    return 1;
}
LONG CTunerDemodType::SetVQXGoldCode(PVOID) {
    return 1;
}
LONG CTunerDemodType::SetStreamType(PVOID) {
    return 1;
}
LONG CTunerDemodType::GetStreamType(PVOID) {
    return 1;
}
LONG CTunerDemodType::SetMODCODES(PVOID) {
    return 1;
}
LONG CTunerDemodType::GetVQXPLPNumber(PVOID) {
    return 1;
}
LONG CTunerDemodType::SetVQXPLPNumber(PVOID) {
    return 1;
}

void CTunerDemodType::reservedHook1(PVOID) {}
void CTunerDemodType::reservedHook2(PVOID) {}

// a / b to the nearest integer, halves away from zero for positive a.
// A divisor of 0 gives 0 instead of a division fault.
LONGLONG CTunerDemodType::roundedDivide(LONGLONG a, ULONG b) {
    if (b == 0) return 0;
    // Works in tenths and adds five of them before cutting the last digit. For 7 / 2: 70 / 2 = 35,
    // plus 5 is 40, and 40 / 10 = 4. For 10 / 4: 100 / 4 = 25, plus 5 is 30, giving 3. The step
    // times ten needs a to stay below a tenth of the LONGLONG range.
    return (a * 10 / LONGLONG(b) + 5) / 10;
}

void CTunerDemodType::setFrequency(ULONG value) {
    // 0 and 0xFFFFFFFF, the BDA "not set" value, are ignored and the earlier pending frequency
    // stays.
    if (value == 0 || value == 0xFFFFFFFF) return;
    storeField(&pendingFrequency, value);
}

void CTunerDemodType::setFrequencyMultiplier(ULONG value) {
    TRACE_INFO("CTunerDemodType::setFrequencyMultiplier");
    // Refuses 0, 2 to 9 and 0xFFFFFFFF, leaving the earlier multiplier in force, at first the
    // constructor's 1000. 1 is accepted, and so is 10 or more.
    if (value == 0 || (value >= 2 && value <= 9) || value == 0xFFFFFFFF) {
        TRACE_DETAIL("got invalid multiplier valid, ignore");
        return;
    }
    TRACE_INFO("new frequency multiplier value = %ld", value);
    storeField(&frequencyMultiplier, value);
}

// ------------------------------------------------------------------ wiring

static const TunerDemodWiring kWiring[8] = {
    {SILABS_I2C_BASE_AB, TRUE, 0x00, 0xC8, 0xC6, 0xC4, 10, 12},
    {SILABS_I2C_BASE_AB, FALSE, 0, 0xCE, 0xC0, 0xC6, 11, 13},
    {SILABS_I2C_BASE_CD, TRUE, 0x04, 0xC8, 0xC6, 0xC4, 10, 12},
    {SILABS_I2C_BASE_CD, FALSE, 0, 0xCE, 0xC0, 0xC6, 11, 13},
    {SILABS_I2C_BASE_EF, TRUE, 0x08, 0xC8, 0xC6, 0xC4, 10, 12},
    {SILABS_I2C_BASE_EF, FALSE, 0, 0xCE, 0xC0, 0xC6, 11, 13},
    {SILABS_I2C_BASE_GH, TRUE, 0x0C, 0xC8, 0xC6, 0xC4, 10, 12},
    {SILABS_I2C_BASE_GH, FALSE, 0, 0xCE, 0xC0, 0xC6, 11, 13},
};

const TunerDemodWiring& tunerDemodWiring(ULONG channel) {
    // Channel n reads row n - 1; a number outside 1..8 falls back to channel 1's wiring.
    return kWiring[channel >= 1 && channel <= 8 ? channel - 1 : 0];
}

// ------------------------------------------------------------------ standard classes

CStandardDemod::CStandardDemod(const TunerDemodCopy& copy)
    : _p_silabs(NULL),
      lockResult(0),
      initialized(0),
      plpId(0),
      plpSelectPending(0),
      plpUseCount(0),
      _status_thread(NULL),
      _status_thread_stop(0),
      _copy(copy) {
    RtlZeroMemory(&_mutex, sizeof(_mutex));
    KeInitializeMutex(&_mutex, 0);
    // A constructor cannot return a failure, so a failed allocation stays visible as a NULL
    // _p_silabs. createTunerDemod checks constructed() and drops such an object before anyone uses
    // it.
    _p_silabs = new CSiLabs();
}

// A running status thread ends before the object goes; the front end gets
// no command.
CStandardDemod::~CStandardDemod() {
    // Has to come first: the thread uses _p_silabs and the mutex through apiGetStatus, and both go
    // with the object.
    stopStatusThread();
    if (_p_silabs != NULL) {
        delete _p_silabs;
        _p_silabs = NULL;
    }
    TRACE_INFO("%s", _copy.destructorText);
}

void CStandardDemod::lockObject() {
    // Waits without a timeout, so a caller may sit here for as long as a power-up takes. A kernel
    // mutex can be taken again by the thread that owns it, but each lockObject needs its own
    // unlockObject.
    KeWaitForSingleObject(&_mutex, Executive, KernelMode, FALSE, NULL);
}

void CStandardDemod::unlockObject() {
    KeReleaseMutex(&_mutex, FALSE);
}

LONG CStandardDemod::getLockResult() {
    lockObject();
    LONG value = lockResult;
    unlockObject();
    return value;
}

BOOLEAN CStandardDemod::isInitialized() {
    lockObject();
    BOOLEAN value = initialized == 1;
    unlockObject();
    return value;
}

void CStandardDemod::powerUp(SiLabsStandard standard, PULONG ok) {
    TRACE_INFO("%s::apiInitEnvironment ", _copy.name);
    Device* d = device;
    *ok = 1;
    const TunerDemodWiring& w = tunerDemodWiring(_copy.channel);
    CSiLabs* s = _p_silabs;
    SiLabsFrontEnd* fe = &front_end;

    // Held over the whole sequence, so that the status thread and the signal getters wait instead
    // of sending commands between the configuration steps.
    lockObject();
    initialized = 0;
    // Channels 1, 3, 5 and 7 issue the reset, with registers 0x00, 0x04, 0x08 and 0x0C. An even
    // channel sends none in its own power-up. The reset comes before the set-up calls, since it
    // would undo settings already made in the chip.
    if (w.resetsPair) Device::DVB_SET_DemodReset(d, w.resetRegister);
    // Selects the bus master for this object's CSiLabs; the addresses given to SiLabs_API_SW_Init
    // just below count on that bus, as boards reuse the same ones on each.
    s->setI2CBase(w.i2cBase);
    s->SiLabs_API_SW_Init(fe, w.demodAdd, w.tunerAdd_Ter, w.tunerAdd_Sat);
    s->SiLabs_API_TER_Tuner_ClockConfig(fe, 1, 1, _copy.clockTrace);
    s->SiLabs_API_TER_Clock(fe, 1, 44, 24, 1);
    s->SiLabs_API_TER_FEF_Config(fe, 1, w.fefPin, 1);
    s->SiLabs_API_TER_AGC(fe, 0, 0, w.agcPin, 0);
    s->SiLabs_API_TER_Tuner_AGC_Input(fe, _copy.agcInput);
    s->SiLabs_API_TER_Tuner_IF_Output(fe, _copy.ifOutput);
    s->SiLabs_API_switch_to_standard(d, fe, standard, 0);
    s->SiLabs_API_TS_Mode(d, fe, 1);
    // Opens the object to apiGetStatus and the signal getters, which answer 0 without touching the
    // chip until this is 1.
    initialized = 1;
    unlockObject();
}

// Before its front end is initialised a channel is not locked.
void CStandardDemod::apiGetStatus(PULONG status) {
    lockObject();
    LONG value = initialized == 1 ? _p_silabs->SiLabs_API_Demod_Status(device, &front_end) : 0;
    // Kept for getLockResult, and for apiGetSignalQuality in the copies that do not ask the chip
    // again.
    lockResult = value;
    unlockObject();
    *status = ULONG(value);
}

ULONG CStandardDemod::apiGetSignalStrength() {
    lockObject();
    // The cast keeps the low 16 bits, so a reading of -1 would come out as 0xFFFF and not as
    // 0xFFFFFFFF.
    ULONG value = initialized == 1 ? USHORT(_p_silabs->getSSI()) : 0;
    unlockObject();
    return value;
}

ULONG CStandardDemod::apiGetSignalQuality() {
    lockObject();
    BOOLEAN locked = FALSE;
    if (initialized == 1) {
        // Depending on the copy, the lock is read afresh from the chip or taken from the last
        // apiGetStatus. In the second case the quality stays 0 until a status read has found a
        // lock.
        locked = _copy.qualityReadsChip
                     ? _p_silabs->SiLabs_API_Demod_Status(device, &front_end) != 0
                     : lockResult != 0;
    }
    ULONG value = locked ? USHORT(_p_silabs->getSQI()) : 0;
    unlockObject();
    return value;
}

void CStandardDemod::apiSetModulationType(ULONG value) {
    TRACE_INFO("%s::modulation_type= %ld", _copy.name, value);
}

// Sym/s above 100000 are taken to kSym/s.
void CStandardDemod::apiSetSymbolRate(ULONG value) {
    TRACE_INFO("%s::apiSetSymbolRate = %ld", _copy.name, value);
    // 6900000 becomes 6900, while 6900 is taken as kSym/s already. Exactly 100000 is left alone,
    // and the division drops any remainder.
    if (value > 100000) value /= 1000;
    storeField(&_symblerate, value);
    TRACE_INFO("%s::_symblerate= %ld", _copy.name, value);
}

void CStandardDemod::apiSetBandwidth(ULONG value) {
    TRACE_INFO("%s::api Set bandwidth = %ld", _copy.name, value);
    // The two tests work as a chain: 8 becomes 8000 here, and the next line takes that on to
    // 8000000. 7000 enters at the second step. Values outside both ranges, such as 5 or 8000000,
    // are stored unchanged.
    if (value >= 6 && value <= 8) value *= 1000;
    if (value >= 6000 && value <= 8000) value *= 1000;
    storeField(&_bandwidth, value);
    TRACE_INFO("%s::_bandwidth= %ld", _copy.name, value);
}

ULONG CStandardDemod::bandwidthToHz(ULONG bandwidth) {
    // Guesses the unit from the size: up to 10 is MHz, below 10000 kHz, anything else Hz. So 8,
    // 8000 and 8000000 all give 8000000, and 1700 gives 1700000.
    if (bandwidth <= 10) return bandwidth * 1000000;
    if (bandwidth < 10000) return bandwidth * 1000;
    return bandwidth;
}

void CStandardDemod::terrestrialCommitStart(CommittedTrace committedTrace, ULONG* frequency,
                                            ULONG* bandwidth) {
    // Each pending value is read once, and the same reading is traced, recorded and returned, so a
    // put that arrives meanwhile cannot make them disagree.
    ULONG f = loadField(&pendingFrequency);
    ULONG bw = loadField(&_bandwidth);
    TRACE_INFO("%s::commitChanges", _copy.name);
    TRACE_INFO("new %d  %d", f, bw);
    // Only copies with recordsCommitted note the frequency. In the others committedFrequency is
    // not written here, so this step does not make hasTuningChanged settle to FALSE.
    if (_copy.recordsCommitted) {
        ULONG cf = loadField(&committedFrequency);
        ULONG cbw = loadField(&committedBandwidth);
        if (committedTrace == COMMITTED_TRACE_CURRENT) {
            TRACE_INFO("current %d  %d ", cf, cbw);
        } else {
            TRACE_INFO("now carrier %d  %d ", cf, cbw);
        }
        storeField(&committedFrequency, f);
    }
    storeField(&committedBandwidth, bw);
    *frequency = f;
    *bandwidth = bw;
}

LONG CStandardDemod::lockChannel(SiLabsStandard standard, ULONG frequencyHz, ULONG symbolRate,
                                 ULONG bandwidthHz, LONG plpId) {
    // Takes no lock itself, unlike the status and signal reads, so the caller has to hold the
    // object's mutex to keep the status thread's commands out. The casts to LONG need values up to
    // 2147483647.
    return _p_silabs->SiLabs_API_Lock_Channel(device, &front_end, standard, LONG(frequencyHz),
                                              LONG(symbolRate), LONG(bandwidthHz), plpId);
}

void CStandardDemod::selectPLP(const UCHAR* record, LONG uses) {
    if (_copy.plpTraces == PLP_TRACES_OWN_NAME) {
        TRACE_INFO("*******%s::SetVQXPLPNumber********", _copy.name);
    } else {
        TRACE_INFO("*******%s::SetVQXPLPNumber********", _copy.familyName);
    }
    // Only the first byte of the record is used, as the PLP id.
    storeField(&plpId, record[0]);
    InterlockedExchange(&plpUseCount, uses);
    // The pending mark is stored last, so that a reader that finds it set also finds the id and
    // use count that belong to it.
    storeField(&plpSelectPending, 1);
    if (_copy.plpTraces == PLP_TRACES_OWN_NAME) {
        TRACE_INFO("*******%s::SetVQXPLPNumber: %d ", _copy.name, record[0]);
    }
}

LONG CStandardDemod::reservedHandler1(PVOID) {
    return 1;
}

LONG CStandardDemod::reservedHandler2(PVOID) {
    return 1;
}

// The status thread: a paced loop of lock-state reads until its object
// asks it to stop. The handle is kept so that the stop can wait for the
// thread's end; the object is never deleted under a running thread.
NTSTATUS CStandardDemod::startStatusThread() {
    // A second start keeps the running thread. Neither start nor stop guards _status_thread with
    // the mutex, so their callers must not run them at the same time.
    if (_status_thread != NULL) return STATUS_SUCCESS;
    InterlockedExchange(&statusThreadStopFlags[_copy.stopFlag], 0);
    // Cleared before the thread exists: a 1 left by an earlier stop would end the new thread
    // before its first read.
    InterlockedExchange(&_status_thread_stop, 0);
    HANDLE thread = NULL;
    NTSTATUS status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, NULL, NULL, NULL,
                                           statusThreadRoutine, this);
    if (NT_SUCCESS(status)) _status_thread = thread;
    return status;
}

void CStandardDemod::stopStatusThread() {
    InterlockedExchange(&statusThreadStopFlags[_copy.stopFlag], 1);
    // Set even when no thread runs, which does no harm because startStatusThread clears it again.
    InterlockedExchange(&_status_thread_stop, 1);
    if (_status_thread == NULL) return;
    PVOID thread = NULL;
    if (NT_SUCCESS(ObReferenceObjectByHandle(_status_thread, SYNCHRONIZE, NULL, KernelMode, &thread,
                                             NULL))) {
        // Waits for the loop to finish its current read and delay. The caller must not hold the
        // object's mutex, which the thread needs in apiGetStatus, and must not be the status
        // thread itself; either would wait forever.
        KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, NULL);
        ObDereferenceObject(thread);
    }
    ZwClose(_status_thread);
    _status_thread = NULL;
}

// Each object ends on its own flag, so two boards' objects of one class do
// not stop each other's threads.
void CStandardDemod::statusThreadRoutine(PVOID context) {
    CStandardDemod* self = static_cast<CStandardDemod*>(context);
    LARGE_INTEGER period;
    // A negative time is relative, in units of 100 ns, so one millisecond is 10000. The delay
    // starts after each read, which makes a full round the period plus the time of the read.
    period.QuadPart = -LONGLONG(STATUS_THREAD_PERIOD_MS) * 10000;
    // Comparing 0 with 0 and storing 0 changes nothing; it is an atomic read of the flag.
    while (InterlockedCompareExchange(&self->_status_thread_stop, 0, 0) == 0) {
        ULONG status = 0;
        // The value returned is dropped. What counts is that apiGetStatus refreshes lockResult for
        // the object's other readers.
        self->apiGetStatus(&status);
        KeDelayExecutionThread(KernelMode, FALSE, &period);
    }
    // Ends the thread, which signals the thread object that stopStatusThread waits on.
    PsTerminateSystemThread(STATUS_SUCCESS);
}
