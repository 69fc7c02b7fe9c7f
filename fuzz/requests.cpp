// Every property and method request an application can send to a started
// board's filters and pins: the input opens a filter of one of the board's
// factories, connects its pins, moves them through their states and sends
// requests whose set, id, flags, node, request and data lengths and
// contents it chooses. The items come from the automation tables the
// stand-in resolves requests through (the filter's, its pins' and its
// nodes'), so every handler the driver registers is reached without this
// file knowing it.
//
// A finding: a get that succeeds and returns a byte nobody wrote, a returned
// byte count beyond the caller's buffer, a verifier report, an assertion, a
// deadlock, a request that takes more virtual time than any tune may, a
// crash (ASan, UBSan), and a driver allocation that outlives the input.
//
// Speed. The board is started once per process (starting it costs more than
// thousands of requests) and every input is run against it and then undone:
// see Rig::reset for what that takes (the chips are put back from snapshots,
// not powered up again). What costs hundreds of bus transfers and teaches
// nothing after the first few (the eight power-ups of a tuner-type change, a
// demodulator searching on with nothing to find) happens only when the
// input's second byte asks for it. Each input runs once with the stand-in's
// usual patterns (get buffers 0xD7, fresh pool 0xC5); when a successful get
// returns one of them, or for one input in 16 (by its hash, so a finding
// reproduces), it runs again with other patterns and both runs must tell
// the same story.
//
// The tuner type the board starts with is the build's (requests: 1, DVB-T,
// COFDM filters; requests_qam: 4, DVB-C, the QAM filters with their
// satellite sets); VQX_FUZZ_TUNER_TYPE chooses another.
// VQX_FUZZ_TRACE prints what each run did.
//
// Input: two header bytes (the factory; the debug level and the costly
// behaviours, see Run::play), then operations;
// each starts with a byte whose value modulo 8 names it:
//   0-3  property request   4  method request
//   5    pin: open, close or move one of the two instances' pins
//   6    open or close the second instance of the filter
//   7    let virtual time pass
// A request: handle byte, item (two bytes), flags byte, node byte, request
// length, request body, data length, data body (see decodeRequest).
// fuzz/make_requests_corpus.py writes the seeds in this form.
#include <kstub/automation.h>
#include <kstub/streaming.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>

#include "harness.h"
#include "silabs/silabs.h"
#include "tuner/bdatuner.h"
#include "tuner/tunerdemod.h"

using namespace vqxfuzz;
namespace ks = kstub::ks;

namespace {

// ---------------------------------------------------------------- what the tables offer

enum class Family : uint8_t { Property, Method };

struct Item {
    Family family;
    GUID set;
    ULONG id;
    ULONG minRequest;
    ULONG minData;
    bool get;  // property: a get handler; method: a READ method
    bool set_;
    ULONG methodFlags;
};

// The property and method sets an application of this board knows, in a
// fixed order so that a seed names its set by index whatever the tables
// hold; sets found in the tables beyond these follow, in GUID order.
const GUID kKnownSets[] = {
    KSMETHODSETID_BdaChangeSync,
    KSMETHODSETID_BdaDeviceConfiguration,
    KSPROPSETID_BdaFrequencyFilter,
    KSPROPSETID_BdaSignalStats,
    // The private sets of the tuner node and of the QAM demodulator node.
    {0xFAA8F3E5, 0x31D4, 0x4E41, {0x88, 0xEF, 0xD9, 0xEB, 0x71, 0x6F, 0x6E, 0xC9}},
    KSPROPSETID_BdaLNBInfo,
    KSPROPSETID_BdaDiseqCommand,
    KSPROPSETID_BdaDigitalDemodulator,
    {0x0FE4E87A, 0x8E44, 0x4E27, {0xBE, 0x4A, 0x4F, 0x03, 0xFC, 0x7D, 0x85, 0x2B}},
    KSPROPSETID_Pin,
};
constexpr size_t kKnownSetCount = sizeof kKnownSets / sizeof kKnownSets[0];
// The tuner set's item that sets the board's tuner type.
constexpr ULONG kTunerTypeId = 60;

bool sameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool guidLess(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) < 0;
}

// Every item of a filter descriptor's tables: the filter's, each pin's and
// each node's, one entry per (family, set, id) with the largest minimums.
struct Catalogue {
    std::vector<Item> items;
    std::vector<GUID> sets;  // kKnownSets, then the others found

    void addTable(const KSAUTOMATION_TABLE* t) {
        if (t == nullptr) return;
        const ULONG pstride = t->PropertyItemSize ? t->PropertyItemSize : sizeof(KSPROPERTY_ITEM);
        for (ULONG s = 0; s < t->PropertySetsCount && t->PropertySets; ++s) {
            const KSPROPERTY_SET& ps = t->PropertySets[s];
            for (ULONG i = 0; ps.Set && i < ps.PropertiesCount && ps.PropertyItem; ++i) {
                auto* p = reinterpret_cast<const KSPROPERTY_ITEM*>(
                    reinterpret_cast<const char*>(ps.PropertyItem) + size_t(i) * pstride);
                add({Family::Property, *ps.Set, p->PropertyId, p->MinProperty, p->MinData,
                     p->GetPropertyHandler != nullptr, p->SetPropertyHandler != nullptr, 0});
            }
        }
        const ULONG mstride = t->MethodItemSize ? t->MethodItemSize : sizeof(KSMETHOD_ITEM);
        for (ULONG s = 0; s < t->MethodSetsCount && t->MethodSets; ++s) {
            const KSMETHOD_SET& ms = t->MethodSets[s];
            for (ULONG i = 0; ms.Set && i < ms.MethodsCount && ms.MethodItem; ++i) {
                auto* m = reinterpret_cast<const KSMETHOD_ITEM*>(
                    reinterpret_cast<const char*>(ms.MethodItem) + size_t(i) * mstride);
                add({Family::Method, *ms.Set, m->MethodId, m->MinMethod, m->MinData,
                     (m->Flags & KSMETHOD_TYPE_READ) != 0, (m->Flags & KSMETHOD_TYPE_WRITE) != 0,
                     m->Flags});
            }
        }
    }
    void add(const Item& item) {
        for (Item& e : items) {
            if (e.family != item.family || e.id != item.id || !sameGuid(e.set, item.set)) continue;
            e.minRequest = std::max(e.minRequest, item.minRequest);
            e.minData = std::max(e.minData, item.minData);
            e.get = e.get || item.get;
            e.set_ = e.set_ || item.set_;
            return;
        }
        items.push_back(item);
    }
    static Catalogue of(const KSFILTER_DESCRIPTOR* d) {
        Catalogue c;
        if (d != nullptr) {
            c.addTable(d->AutomationTable);
            const ULONG pstride =
                d->PinDescriptorSize ? d->PinDescriptorSize : sizeof(KSPIN_DESCRIPTOR_EX);
            for (ULONG p = 0; d->PinDescriptors && p < d->PinDescriptorsCount; ++p)
                c.addTable(reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(
                               reinterpret_cast<const char*>(d->PinDescriptors) + p * pstride)
                               ->AutomationTable);
            const ULONG nstride =
                d->NodeDescriptorSize ? d->NodeDescriptorSize : sizeof(KSNODE_DESCRIPTOR);
            for (ULONG n = 0; d->NodeDescriptors && n < d->NodeDescriptorsCount; ++n)
                c.addTable(reinterpret_cast<const KSNODE_DESCRIPTOR*>(
                               reinterpret_cast<const char*>(d->NodeDescriptors) + n * nstride)
                               ->AutomationTable);
        }
        c.sets.assign(kKnownSets, kKnownSets + kKnownSetCount);
        std::vector<GUID> others;
        for (const Item& i : c.items) {
            bool known = false;
            for (const GUID& g : c.sets) known = known || sameGuid(g, i.set);
            for (const GUID& g : others) known = known || sameGuid(g, i.set);
            if (!known) others.push_back(i.set);
        }
        std::sort(others.begin(), others.end(), guidLess);
        c.sets.insert(c.sets.end(), others.begin(), others.end());
        return c;
    }
    const Item* find(Family family, const GUID& set, ULONG id) const {
        for (const Item& i : items)
            if (i.family == family && i.id == id && sameGuid(i.set, set)) return &i;
        return nullptr;
    }
};

// ---------------------------------------------------------------- reaching hidden state

// The tuner-demod object's kept values are protected members: named through
// a class of its family, their member pointers read and write them on any
// object of the family.
struct DemodFields : CStandardDemod {
    using U = volatile ULONG CTunerDemodType::*;
    static constexpr U kKept[] = {
        &DemodFields::pendingFrequency,    &DemodFields::_symblerate,
        &DemodFields::pendingExtra,        &DemodFields::committedSymbolRate,
        &DemodFields::committedExtra,      &DemodFields::committedFrequency,
        &DemodFields::frequencyMultiplier, &DemodFields::committedBandwidth,
        &DemodFields::_bandwidth,
    };
    static constexpr LONG CStandardDemod::*kLongs[] = {&DemodFields::lockResult,
                                                       &DemodFields::initialized};
    static constexpr volatile ULONG CStandardDemod::*kPlp[] = {&DemodFields::plpId,
                                                               &DemodFields::plpSelectPending};
    static constexpr volatile LONG CStandardDemod::*kPlpUses = &DemodFields::plpUseCount;
    static constexpr SiLabsFrontEnd CStandardDemod::*kFrontEnd = &DemodFields::front_end;
};

// BDATuner's hold on its channel is private. An explicit instantiation may
// name a private member; the friend it defines hands its pointer out.
template <typename Tag, typename Tag::type M>
struct Reach {
    friend typename Tag::type reach(Tag) { return M; }
};
struct TunerResourceId {
    using type = ULONG BDATuner::*;
    friend type reach(TunerResourceId);
};
struct TunerAcquireCount {
    using type = ULONG BDATuner::*;
    friend type reach(TunerAcquireCount);
};
struct TunerBlock {
    using type = TunerResource BDATuner::*;
    friend type reach(TunerBlock);
};
template struct Reach<TunerResourceId, &BDATuner::_resource_id>;
template struct Reach<TunerAcquireCount, &BDATuner::_acquire_count>;
template struct Reach<TunerBlock, &BDATuner::_tuner_resource>;

// What the driver keeps of one channel between requests, outside any filter
// instance: the tuner-demod object's kept values, its front-end context and
// its CSiLabs's last readings, and the BDATuner's hold and last id.
struct ChannelState {
    BDATuner* tuner = nullptr;
    CStandardDemod* demod = nullptr;
    ULONG kept[std::size(DemodFields::kKept)] = {};
    LONG longs[2] = {};
    ULONG plp[2] = {};
    LONG plpUses = 0;
    std::vector<uint8_t> frontEnd;
    CSiLabs silabs;  // the public fields only are copied
    ULONG resourceId = 0;
    ULONG acquireCount = 0;
    TunerResource block{};

    static void copySilabs(CSiLabs& to, const CSiLabs& from) {
        to.i2cBase = from.i2cBase;
        to.standardSet = from.standardSet;
        to.patchPass = from.patchPass;
        to.lastLock = from.lastLock;
        to.lock = from.lock;
        to.tunerRssi = from.tunerRssi;
        to.statusByte = from.statusByte;
        to.ber = from.ber;
        to.sqi = from.sqi;
        to.ssi = from.ssi;
    }
    void take(BDATuner* t) {
        tuner = t;
        demod = t ? static_cast<CStandardDemod*>(t->getTunerDemod()) : nullptr;
        resourceId = t ? t->*reach(TunerResourceId()) : 0;
        acquireCount = t ? t->*reach(TunerAcquireCount()) : 0;
        if (t) block = t->*reach(TunerBlock());
        if (demod == nullptr) return;
        for (size_t i = 0; i < std::size(kept); ++i) kept[i] = demod->*DemodFields::kKept[i];
        for (size_t i = 0; i < 2; ++i) longs[i] = demod->*DemodFields::kLongs[i];
        for (size_t i = 0; i < 2; ++i) plp[i] = demod->*DemodFields::kPlp[i];
        plpUses = demod->*DemodFields::kPlpUses;
        const SiLabsFrontEndFields& fe = demod->*DemodFields::kFrontEnd;
        frontEnd.assign(reinterpret_cast<const uint8_t*>(&fe),
                        reinterpret_cast<const uint8_t*>(&fe) + sizeof fe);
        if (demod->silabs()) copySilabs(silabs, *demod->silabs());
    }
    // Puts the kept values back. The front-end context points into itself,
    // and it is put back into the same object, so its pointers hold.
    void restore() {
        if (tuner == nullptr) return;
        // The last id handed out too: the next acquire hands out what it
        // handed out after the start, and a filter's stale id matches the
        // same ids in every run.
        tuner->*reach(TunerResourceId()) = resourceId;
        tuner->*reach(TunerAcquireCount()) = acquireCount;
        tuner->*reach(TunerBlock()) = block;
        if (demod == nullptr) return;
        for (size_t i = 0; i < std::size(kept); ++i) demod->*DemodFields::kKept[i] = kept[i];
        for (size_t i = 0; i < 2; ++i) demod->*DemodFields::kLongs[i] = longs[i];
        for (size_t i = 0; i < 2; ++i) demod->*DemodFields::kPlp[i] = plp[i];
        demod->*DemodFields::kPlpUses = plpUses;
        SiLabsFrontEndFields& fe = demod->*DemodFields::kFrontEnd;
        std::memcpy(static_cast<void*>(&fe), frontEnd.data(), sizeof fe);
        if (demod->silabs()) copySilabs(*demod->silabs(), silabs);
    }
    bool frontEndDiffers() const {
        if (demod == nullptr) return false;
        const SiLabsFrontEndFields& fe = demod->*DemodFields::kFrontEnd;
        return std::memcmp(&fe, frontEnd.data(), sizeof fe) != 0;
    }
};

ULONG processTunerType() {
    const char* e = std::getenv("VQX_FUZZ_TUNER_TYPE");
    return e ? ULONG(std::strtoul(e, nullptr, 0)) : VQX_FUZZ_BOARD_TUNER_TYPE;
}

vqx::BoardConfig boardConfig() {
    vqx::BoardConfig c;
    c.eeprom[0x94] = uint8_t(processTunerType());
    return c;
}

kstub::Options machineOptions() {
    kstub::Options o;
    o.abortOnAssert = true;
    o.preemptionSeed = 0;
    return o;
}

// ---------------------------------------------------------------- the started board

class Rig {
public:
    Rig() : board(boardConfig()), sys(machineOptions()) {
        DebugLevel = 0;
        BreakOnError = 0;
        if (sys.loadDriver(&DriverEntry) != STATUS_SUCCESS) finding("the driver does not load");
        dev = &sys.addDevice(kstub::PciFunction::standard(), board);
        d = static_cast<Device*>(dev->ksDevice()->Context);
        if (d == nullptr) finding("no device context");
        start();
        board.enableBusLog(false);
        // Whatever the start left running (a power-up on a thread of its
        // own) ends well within this.
        sys.machine().sleep(5 * kstub::kTicksPerSecond);
        settle();
        check("at the start");
        eeprom = std::make_unique<vqx::Eeprom>(board.eeprom());
        flash = std::make_unique<vqx::SpiFlash>(board.flash());
        spiTransfers = board.spiTransfersTotal();
        takeChannels();
        takeChips();
        clearChipLogs();
        sys.log().clear();
        baselineBlocks = sys.verifier().pool().liveBlocks();
        baselineFilters = ks::liveFilters(sys);
        baselinePins = ks::livePins(sys);
    }

    static Rig& instance() {
        static Rig* rig = new Rig();
        return *rig;
    }

    void check(const char* when) {
        if (sys.machine().deadlocked()) finding(std::string("deadlock ") + when);
        if (sys.verifier().count() != 0)
            finding(std::string("verifier report ") + when, sys.verifier().summary());
    }

    // The factories in a fixed order: the tuner filters, then the others
    // (capture), each in the order they were created.
    const std::vector<ks::FactoryInfo>& factories() {
        if (factories_.empty()) {
            for (auto& f : ks::factories(sys, KSCATEGORY_BDA_NETWORK_TUNER))
                if (f.device == dev) factories_.push_back(f);
            for (auto& f : ks::factories(sys)) {
                bool tuner = false;
                for (auto& t : factories_) tuner = tuner || t.factory == f.factory;
                if (!tuner && f.device == dev) factories_.push_back(f);
            }
        }
        return factories_;
    }
    const Catalogue& catalogue(PKSFILTERFACTORY f) {
        auto it = catalogues_.find(f);
        if (it == catalogues_.end())
            it = catalogues_.emplace(f, Catalogue::of(f->FilterDescriptor)).first;
        return it->second;
    }

    // Puts the board and the driver back as they were after the start, as
    // far as an input can have changed them (its filters are closed by now):
    // - time: what is still due lands (late completions, the EEPROM's
    //   write cycle, a flash erase), and the next input starts on a whole
    //   second;
    // - a tuner-type change: the channels are made again with the board's
    //   type, from chips held in reset as at power-on;
    // - every channel: the driver's kept values, the front-end context and
    //   the last readings as the start left them; a hold on the channel that
    //   no filter has any more (a filter closed while it held it) released;
    // - the chips: each demodulator and tuner put back whole as the start
    //   left it (firmware, properties, tune, the response a read gets), as
    //   if powered up again by the driver, without the thousand transfers;
    // - the EEPROM's contents and address pointer, the flash when the SPI
    //   master was used;
    // - the debug switches, the log and the chips' command logs.
    void reset() {
        DebugLevel = 0;
        BreakOnError = 0;
        settle();
        if (tunersChanged()) remakeChannels();
        for (unsigned c = 0; c < vqx::Board::kChannels; ++c) {
            ChannelState& s = channels[c];
            // A hold no filter has any more (its filter closed while it held
            // the channel) is released the way its filter would have.
            if (s.tuner != nullptr && s.tuner->*reach(TunerAcquireCount()) != s.acquireCount &&
                ks::liveFilters(sys) == baselineFilters)
                s.tuner->releaseResources(s.tuner->*reach(TunerResourceId()));
            s.restore();
            board.demod(c).restore(*demodAtStart[c]);
            board.tuner(c).restore(tunerAtStart[c]);
        }
        board.eeprom() = *eeprom;
        if (board.spiTransfersTotal() != spiTransfers) {
            board.flash() = *flash;
            spiTransfers = board.spiTransfersTotal();
        }
        clearChipLogs();
        sys.log().clear();
        settle();
        check("after the input was undone");
        if (ks::liveFilters(sys) != baselineFilters || ks::livePins(sys) != baselinePins)
            finding("a filter or pin stays open after its close");
        if (sys.verifier().pool().liveBlocks() != baselineBlocks)
            finding("driver memory outlives the input",
                    std::to_string(sys.verifier().pool().liveBlocks()) + " pool blocks live, " +
                        std::to_string(baselineBlocks) + " after the start");
    }

    vqx::Board board;
    kstub::System sys;
    kstub::BusDevice* dev = nullptr;
    Device* d = nullptr;
    ULONG tunerType = processTunerType();

private:
    void start() {
        NTSTATUS s = sys.start(*dev);
        if (!NT_SUCCESS(s)) finding("the device does not start on a well-behaved board");
        if (DeviceDispatch.Start != nullptr) return;
        // No start dispatch yet: what it does, by hand.
        if (InitializeHW(d, dev->translatedResources()) != STATUS_SUCCESS)
            finding("the hardware start fails on a well-behaved board");
        for (ULONG n = 0; n < TS_CHANNEL_COUNT; ++n)
            if (!NT_SUCCESS(d->createCaptureFilterFactory(n))) finding("no capture factory");
        for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) {
            BDATuner* t = new BDATuner(d, dev->pdo(), k + 1, tunerType);
            d->_p_bda_tuner[k] = t;
            t->createTunerDemodObj(d->_board_id);
        }
        for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) {
            if (!NT_SUCCESS(d->_p_bda_tuner[k]->createFilterFactories(dev->ksDevice())))
                finding("no tuner filter factory");
        }
        for (ULONG k = 0; k < BDA_TUNER_COUNT; ++k) d->_p_bda_tuner[k]->powerUpThread();
    }

    // Lets what is due land, then waits for the next whole second.
    void settle() {
        sys.machine().sleep(100 * kstub::kTicksPerMs);
        const kstub::Ticks second = kstub::kTicksPerSecond;
        sys.machine().sleep(second - sys.machine().now() % second);
    }

    // The chips as the start (or the channels' making since) left them.
    void takeChips() {
        for (unsigned c = 0; c < vqx::Board::kChannels; ++c) {
            demodAtStart[c] = board.demod(c).snapshot();
            tunerAtStart[c] = board.tuner(c).snapshot();
        }
    }

    void takeChannels() {
        for (unsigned c = 0; c < vqx::Board::kChannels; ++c) channels[c].take(d->_p_bda_tuner[c]);
        factories_.clear();
        catalogues_.clear();
    }

    bool tunersChanged() {
        for (unsigned c = 0; c < vqx::Board::kChannels; ++c) {
            BDATuner* t = d->_p_bda_tuner[c];
            if (t != channels[c].tuner || (t && t->getTunerType() != tunerType)) return true;
        }
        return false;
    }

    void chipsToPowerOn(unsigned pair) {
        board.mmioWrite(0, vqx::reg::DEMOD_RESET(pair), board.config().demodResetInitial);
        for (unsigned c = pair * 2; c < pair * 2 + 2; ++c) board.tuner(c).powerOn();
    }

    // The tuner type back to the board's own, set through a tuner filter as
    // an application sets it, from chips as at power-on; the new channels
    // are what the next inputs start from.
    void remakeChannels() {
        board.eeprom() = *eeprom;
        for (unsigned pair = 0; pair < vqx::Board::kChannels / 2; ++pair) chipsToPowerOn(pair);
        sys.machine().sleep(10 * kstub::kTicksPerMs);
        const NTSTATUS s = setTunerType();
        sys.machine().sleep(5 * kstub::kTicksPerSecond);
        settle();
        check("when the channels were made again");
        bool back = NT_SUCCESS(s);
        for (unsigned c = 0; c < vqx::Board::kChannels; ++c)
            back = back && d->_p_bda_tuner[c] && d->_p_bda_tuner[c]->getTunerType() == tunerType;
        if (!back) finding("the board's tuner type cannot be set back", std::to_string(s));
        takeChannels();
        takeChips();
        // What the new channels' power-up told the chips is where the inputs start.
        clearChipLogs();
    }
    NTSTATUS setTunerType() {
        std::vector<ks::FactoryInfo> tuners;
        for (auto& f : ks::factories(sys, KSCATEGORY_BDA_NETWORK_TUNER))
            if (f.device == dev) tuners.push_back(f);
        if (tuners.empty() || tuners[0].pins.empty() || tuners[0].pins[0].dataRanges.empty())
            return STATUS_NOT_FOUND;
        PKSFILTER filter = nullptr;
        NTSTATUS s = ks::openFilter(tuners[0].factory, &filter);
        if (!NT_SUCCESS(s)) return s;
        PKSPIN pin = nullptr;
        const auto& cached = tuners[0].pins[0];
        s = ks::createPin(filter, 0,
                          reinterpret_cast<const KSDATAFORMAT*>(cached.dataRanges[0].data()),
                          cached.mediums.empty() ? nullptr : &cached.mediums[0], &pin);
        if (NT_SUCCESS(s)) {
            KSP_NODE request{};
            request.Property.Set = kKnownSets[4];
            request.Property.Id = kTunerTypeId;
            request.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
            request.NodeId = 0;
            uint8_t mode[8] = {uint8_t(tunerType)};
            s = ks::property(pin, &request, sizeof request, mode, sizeof mode).status;
        }
        ks::closeFilter(filter);
        return s;
    }

    void clearChipLogs() {
        for (unsigned c = 0; c < vqx::Board::kChannels; ++c) {
            board.demod(c).clearCommands();
            board.demod(c).clearPropertyLog();
            board.demod(c).clearRestarts();
            board.tuner(c).clearCommands();
            board.tuner(c).clearPropertyLog();
        }
    }

    std::vector<ks::FactoryInfo> factories_;
    std::map<PKSFILTERFACTORY, Catalogue> catalogues_;
    ChannelState channels[vqx::Board::kChannels];
    std::shared_ptr<const vqx::Si2183::Snapshot> demodAtStart[vqx::Board::kChannels];
    vqx::Si2157::Snapshot tunerAtStart[vqx::Board::kChannels];
    std::unique_ptr<vqx::Eeprom> eeprom;
    std::unique_ptr<vqx::SpiFlash> flash;
    uint64_t spiTransfers = 0;
    uint64_t baselineBlocks = 0;
    int baselineFilters = 0;
    int baselinePins = 0;
};

// ---------------------------------------------------------------- one input

// Lengths an application may give: the records of the board's requests and
// the header forms.
constexpr ULONG kSizes[] = {0,   1,   2,   3,   4,   7,   8,   12,   16,  20,  23,
                            24,  28,  31,  32,  39,  40,  48,  72,   187, 188, 211,
                            212, 258, 259, 260, 261, 282, 283, 4007, 4008};
constexpr size_t kSizeCount = sizeof kSizes / sizeof kSizes[0];
constexpr ULONG kMaxLength = 8192;

// A length: 0 the item's minimum, 1 one less, 2 one more, 3 a record size
// (next byte), 4 a 16-bit value (next two), else the value itself - 5.
ULONG decodeLength(Input& in, ULONG minimum) {
    const uint8_t b = in.byte();
    switch (b) {
        case 0:
            return minimum;
        case 1:
            return minimum > 0 ? minimum - 1 : 0;
        case 2:
            return minimum + 1;
        case 3:
            return kSizes[in.byte() % kSizeCount];
        case 4:
            return ULONG(in.word()) % (kMaxLength + 1);
        default:
            return ULONG(b) - 5;
    }
}

// Bytes: a count n, n bytes, then a fill byte for the rest (0x00, 0xFF,
// 0xD7 - the stand-in's get pattern, the same in both runs - or 0x01).
void decodeBytes(Input& in, uint8_t* p, size_t size) {
    const size_t n = in.byte();
    size_t i = 0;
    for (; i < n && i < size; ++i) p[i] = in.byte();
    for (size_t k = i; k < n; ++k) in.byte();
    static const uint8_t kFill[] = {0x00, 0xFF, 0xD7, 0x01};
    const uint8_t fill = kFill[in.byte() & 3];
    for (; i < size; ++i) p[i] = fill;
}

struct Instance {
    PKSFILTER filter = nullptr;
    PKSPIN pins[2] = {};
};

// A virtual-time bound on one operation: the longest a tune may take (two
// standards' lock waits) and a tuner-type change (eight power-ups), with
// room; an operation that never returns meets the event an hour on.
class Watchdog {
public:
    Watchdog(Rig& rig, const std::string& what)
        : rig_(rig), what_(what), from_(rig.sys.machine().now()) {
        event_ = rig_.sys.machine().schedule(from_ + 3600 * kstub::kTicksPerSecond, [this] {
            finding("hang: " + what_ + " never returns");
        });
    }
    ~Watchdog() {
        rig_.sys.machine().cancel(event_);
        const kstub::Ticks took = rig_.sys.machine().now() - from_;
        if (took > 60 * kstub::kTicksPerSecond)
            finding("hang: " + what_ + " took " + std::to_string(took / kstub::kTicksPerMs) +
                    " ms of virtual time");
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    Rig& rig_;
    std::string what_;
    kstub::Ticks from_;
    uint64_t event_ = 0;
};

// The answers that refuse a request for what it is (its lengths, its
// values, its set or id, its handle): nothing may have gone to the board.
bool refusal(NTSTATUS status) {
    switch (uint32_t(status)) {
        case 0x80000005u:  // STATUS_BUFFER_OVERFLOW, a size query
        case 0xC0000023u:  // STATUS_BUFFER_TOO_SMALL
        case 0xC0000206u:  // STATUS_INVALID_BUFFER_SIZE
        case 0xC000000Du:  // STATUS_INVALID_PARAMETER
        case 0xC0000225u:  // STATUS_NOT_FOUND
        case 0xC0000010u:  // STATUS_INVALID_DEVICE_REQUEST
        case 0xC00000BBu:  // STATUS_NOT_SUPPORTED
            return true;
        default:
            return false;
    }
}

class Run {
public:
    Run(Rig& rig, Transcript& out, uint8_t getPoison, uint8_t poolPoison)
        : rig_(rig), out_(out), getPoison_(getPoison), poolPoison_(poolPoison) {}

    bool suspicious = false;

    void play(const uint8_t* data, size_t size) {
        Input in(data, size);
        const auto& factories = rig_.factories();
        if (factories.empty()) finding("the started board has no filter factories");
        entry_ = &factories[in.byte() % factories.size()];
        catalogue_ = &rig_.catalogue(entry_->factory);
        // The second byte: bits 0-3 the debug level, bits 4-7 what the
        // input may do that costs a hundred times a request's work:
        // 7, change the tuner type (once: the change powers the eight
        // channels up, and so does putting the type back after the input,
        // and a second change teaches nothing the first did not); 8, a
        // demodulator with nothing to lock to searches on (a tune waits out
        // the driver's whole lock loop), where else it gives up after 30 ms
        // as a real one does.
        const uint8_t mode = in.byte();
        DebugLevel = (mode & 0x0F) % 3;
        typeChangesLeft_ = mode >> 4 == 7 ? 1 : 0;
        const kstub::Ticks giveUp =
            mode >> 4 == 8 ? vqx::Multiplex::kNever : 30 * kstub::kTicksPerMs;
        for (unsigned c = 0; c < vqx::Board::kChannels; ++c)
            rig_.board.demod(c).setNoCarrierFailure(giveUp);
        open(0);
        for (unsigned ops = 0; !in.empty() && ops < 64; ++ops) {
            const uint8_t op = in.byte();
            switch (op % 8) {
                case 4:
                    request(in, Family::Method);
                    break;
                case 5:
                    pin(in);
                    break;
                case 6:
                    if (instances_[1].filter) {
                        close(1);
                    } else {
                        open(1);
                    }
                    break;
                case 7: {
                    const kstub::Ticks t = kstub::Ticks(in.byte()) * kstub::kTicksPerMs;
                    rig_.sys.machine().sleep(t);
                    out_.add("time");
                    break;
                }
                default:
                    request(in, Family::Property);
                    break;
            }
            rig_.check("after an operation");
        }
        for (unsigned k = 0; k < 2; ++k) close(k);
        rig_.check("when the filters closed");
    }

private:
    void open(unsigned k) {
        Watchdog w(rig_, "a filter open");
        const NTSTATUS s = ks::openFilter(entry_->factory, &instances_[k].filter);
        if (!NT_SUCCESS(s)) instances_[k].filter = nullptr;
        out_.add("open " + std::to_string(s));
    }
    void close(unsigned k) {
        Instance& i = instances_[k];
        if (i.filter == nullptr) return;
        Watchdog w(rig_, "a filter close");
        if (ks::filterIsOpen(i.filter))
            out_.add("close " + std::to_string(ks::closeFilter(i.filter)));
        i = Instance();
    }

    // A pin: bit 0 the instance, bit 1 the pin, bits 2-3 the action (open,
    // close, state), the next byte the state.
    void pin(Input& in) {
        const uint8_t b = in.byte();
        Instance& inst = instances_[b & 1];
        const ULONG id = (b >> 1) & 1;
        const uint8_t action = (b >> 2) & 3;
        const uint8_t state = in.byte();
        if (inst.filter == nullptr || !ks::filterIsOpen(inst.filter)) return;
        PKSPIN& p = inst.pins[id];
        if (p != nullptr && !ks::pinIsOpen(p)) p = nullptr;
        Watchdog w(rig_, "a pin operation");
        if (action == 0 || (action != 1 && p == nullptr)) {
            if (p != nullptr || id >= entry_->pins.size() || entry_->pins[id].dataRanges.empty())
                return;
            const auto& cached = entry_->pins[id];
            const KSPIN_MEDIUM* medium = cached.mediums.empty() ? nullptr : &cached.mediums[0];
            const NTSTATUS s = ks::createPin(
                inst.filter, id, reinterpret_cast<const KSDATAFORMAT*>(cached.dataRanges[0].data()),
                medium, &p);
            if (!NT_SUCCESS(s)) p = nullptr;
            out_.add("pin " + std::to_string(id) + " open " + std::to_string(s));
        } else if (action == 1) {
            if (p == nullptr) return;
            out_.add("pin close " + std::to_string(ks::closePin(p)));
            p = nullptr;
        } else {
            const KSSTATE to = KSSTATE(state % 4);
            out_.add("pin " + std::to_string(id) + " state " + std::to_string(to) + " " +
                     std::to_string(ks::setPinState(p, to)) + " " +
                     std::to_string(ks::pinState(p)));
        }
    }

    // The handle byte: bits 0-1 the object (0 the filter, 1 pin 0, 2 pin 1,
    // 3 a handle that is no longer open), bit 2 the instance.
    void* handle(uint8_t b) {
        Instance& inst = instances_[(b >> 2) & 1];
        if (inst.filter == nullptr || !ks::filterIsOpen(inst.filter)) return nullptr;
        switch (b & 3) {
            case 0:
                return inst.filter;
            case 1:
            case 2: {
                PKSPIN p = inst.pins[(b & 3) - 1];
                return p != nullptr && ks::pinIsOpen(p) ? p : nullptr;
            }
            default:
                return nullptr;
        }
    }

    size_t setIndex(const GUID& set) const {
        for (size_t i = 0; i < catalogue_->sets.size(); ++i)
            if (sameGuid(catalogue_->sets[i], set)) return i;
        return catalogue_->sets.size();
    }

    void request(Input& in, Family family) {
        const uint8_t h = in.byte();
        // The item: a set (an index into the catalogue's sets) and an id,
        // or, with the top bit of the first byte, an item of the tables by
        // its index.
        const uint8_t s0 = in.byte();
        const uint8_t s1 = in.byte();
        GUID set;
        ULONG id;
        const Item* item = nullptr;
        if (s0 & 0x80) {
            std::vector<const Item*> ofFamily;
            for (const Item& i : catalogue_->items)
                if (i.family == family) ofFamily.push_back(&i);
            if (ofFamily.empty()) return;
            item = ofFamily[(size_t(s0 & 0x7F) << 8 | s1) % ofFamily.size()];
            set = item->set;
            id = item->id;
        } else {
            set = catalogue_->sets[s0 % catalogue_->sets.size()];
            id = s1;
            item = catalogue_->find(family, set, id);
        }
        // Flags: bits 0-2 the direction (0 the item's own, 1 get, 2 set, 3
        // basic support, 4 get and set, 5 none, 6 any 32 bits), bit 3 the
        // topology flag.
        const uint8_t f = in.byte();
        ULONG flags;
        switch (f & 7) {
            case 0:
                flags = family == Family::Method             ? (item ? item->methodFlags : 0)
                        : (item && !item->get && item->set_) ? KSPROPERTY_TYPE_SET
                                                             : KSPROPERTY_TYPE_GET;
                break;
            case 1:
                flags = KSPROPERTY_TYPE_GET;
                break;
            case 2:
                flags = KSPROPERTY_TYPE_SET;
                break;
            case 3:
                flags = KSPROPERTY_TYPE_BASICSUPPORT;
                break;
            case 4:
                flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
                break;
            case 5:
                flags = 0;
                break;
            default:
                flags = in.dword();
                break;
        }
        if (f & 8) flags |= KSPROPERTY_TYPE_TOPOLOGY;
        // Node: below 0x80 the node (b % 4), else 32 bits of the input.
        const uint8_t nb = in.byte();
        const ULONG node = nb < 0x80 ? nb % 4 : in.dword();

        const ULONG minRequest = item ? std::max<ULONG>(item->minRequest, sizeof(KSIDENTIFIER))
                                      : ULONG(sizeof(KSP_NODE));
        const ULONG requestSize = decodeLength(in, minRequest);
        // The request: header, node id and reserved word, then the body at
        // byte 24 (bit 7 of its count's byte... kept simple: the body
        // starts where a record would, at 24, when the request is no node
        // request by its size, else at 32) with the fill after it.
        std::vector<uint8_t> req(std::max<ULONG>(requestSize, sizeof(KSP_NODE)), 0);
        KSP_NODE node_{};
        node_.Property.Set = set;
        node_.Property.Id = id;
        node_.Property.Flags = flags;
        node_.NodeId = node;
        std::memcpy(req.data(), &node_, sizeof node_);
        const uint8_t bodyAt = in.byte();
        const size_t at = bodyAt & 1 ? sizeof(KSIDENTIFIER) : sizeof(KSP_NODE);
        decodeBytes(in, req.data() + at, req.size() - at);

        const ULONG dataSize = decodeLength(in, item ? item->minData : 0);
        std::vector<uint8_t> data(dataSize);
        decodeBytes(in, data.data(), data.size());

        void* target = handle(h);
        if (target == nullptr) return;
        if (family == Family::Property && sameGuid(set, kKnownSets[4]) && id == kTunerTypeId &&
            (flags & KSPROPERTY_TYPE_SET) != 0) {
            if (typeChangesLeft_ == 0) {
                out_.add("tuner-type set not sent");
                return;
            }
            --typeChangesLeft_;
        }
        const bool dataOut =
            family == Family::Property
                ? ((flags & ~ULONG(KSPROPERTY_TYPE_TOPOLOGY)) == KSPROPERTY_TYPE_GET ||
                   (flags & ~ULONG(KSPROPERTY_TYPE_TOPOLOGY)) == KSPROPERTY_TYPE_BASICSUPPORT)
                : (item && item->get);
        // A get's buffer comes back only as far as the handler wrote it;
        // the caller's own bytes stay where it did not (here: the pattern
        // the caller's buffer holds, the same in both runs).
        if (dataOut) std::fill(data.begin(), data.end(), uint8_t(0xA5));

        char what[96];
        std::snprintf(what, sizeof what, "%s h%u s%u.%u f%08x n%08x r%u d%u",
                      family == Family::Method ? "M" : "P", unsigned(h & 7),
                      unsigned(setIndex(set)), unsigned(id), unsigned(flags), unsigned(node),
                      unsigned(requestSize), unsigned(dataSize));
        const uint64_t i2c0 = rig_.board.i2cTransactions();
        const uint64_t spi0 = rig_.board.spiTransfersTotal();
        ks::Reply r;
        {
            Watchdog w(rig_, what);
            r = family == Family::Method ? ks::method(target, req.data(), requestSize,
                                                      dataSize ? data.data() : nullptr, dataSize)
                                         : ks::property(target, req.data(), requestSize,
                                                        dataSize ? data.data() : nullptr, dataSize);
        }
        char result[96];
        std::snprintf(result, sizeof result, " -> %08x i%u bus %llu spi %llu", unsigned(r.status),
                      unsigned(r.information),
                      (unsigned long long)(rig_.board.i2cTransactions() - i2c0),
                      (unsigned long long)(rig_.board.spiTransfersTotal() - spi0));
        out_.add(std::string(what) + result);
        if (refusal(r.status) &&
            (rig_.board.i2cTransactions() != i2c0 || rig_.board.spiTransfersTotal() != spi0))
            finding("a refused request reached the bus", std::string(what) + result);
        const bool succeeded = uint32_t(r.status) < 0x80000000u;
        if (!dataOut || !succeeded || dataSize == 0) return;
        if (r.information > dataSize)
            finding("a get reports more bytes than the caller's buffer holds",
                    std::string(what) + result);
        const size_t n = r.information;
        out_.addBytes("  data", data.data(), n);
        for (size_t i = 0; i < n; ++i)
            if (data[i] == getPoison_ || data[i] == poolPoison_) suspicious = true;
    }

    Rig& rig_;
    Transcript& out_;
    uint8_t getPoison_;
    uint8_t poolPoison_;
    const ks::FactoryInfo* entry_ = nullptr;
    const Catalogue* catalogue_ = nullptr;
    Instance instances_[2];
    unsigned typeChangesLeft_ = 0;
};

bool playOnce(const uint8_t* data, size_t size, uint8_t getPoison, uint8_t poolPoison,
              Transcript& out) {
    Rig& rig = Rig::instance();
    ks::setGetPoison(getPoison);
    rig.sys.verifier().pool().setFreshPoison(poolPoison);
    Run run(rig, out, getPoison, poolPoison);
    run.play(data, size);
    static const bool trace = std::getenv("VQX_FUZZ_TRACE") != nullptr;
    if (trace)
        for (const std::string& line : out.lines) std::fprintf(stderr, "%s\n", line.c_str());
    rig.reset();
    return run.suspicious;
}

uint32_t hashOf(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Transcript first;
    const bool suspicious =
        playOnce(data, size, ks::kDefaultGetPoison, kstub::Pool::kPoolPoison, first);
    if (!suspicious && hashOf(data, size) % 16 != 0) return 0;
    Transcript second;
    playOnce(data, size, 0x3C, 0x5A, second);
    const size_t n = std::min(first.lines.size(), second.lines.size());
    for (size_t i = 0; i < n; ++i) {
        if (first.lines[i] != second.lines[i])
            finding(
                "two runs of one input differ: a returned byte or a decision follows memory "
                "nobody wrote (or state the previous input left)",
                "line " + std::to_string(i) + "\n  gets 0xD7, pool 0xC5: " + first.lines[i] +
                    "\n  gets 0x3C, pool 0x5A: " + second.lines[i]);
    }
    if (first.lines.size() != second.lines.size())
        finding("two runs of one input differ in length",
                std::to_string(first.lines.size()) + " and " + std::to_string(second.lines.size()) +
                    " lines");
    return 0;
}
