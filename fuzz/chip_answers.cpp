// The front end against hostile chips: a pair of channels powered up,
// tuned and asked for their status and PLP list through their tuner-demod
// objects, while the input decides, transaction by transaction, how the
// pair's Si2183s and the Si2157s behind them answer: not at all (NACK at the
// address or on the data), without completion, late, with another status
// byte (no CTS, ERR, flags), a response cut short, or bytes of its own.
//
// Input: a 13-byte scenario, then the chips' choices. A choice with a low
// nibble of 0 to 7 lets the transaction pass and as many after it as its
// other bits say (0x00: that one only), so a fault deep in the start-up
// costs a byte, not one per transaction before it. Once the choices run
// out, the chips answer as themselves.
//
// Speed. A pair's power-up is some 800 transactions, and most inputs bring
// their faults later. The scenario says where the faults begin: at the
// pair's power-up, at its second channel's, or with the operations. For the
// two later points the pair is powered up cleanly once per process (per
// tuner type and pair), and each input starts from the objects and chips as
// that left them, put back byte for byte. Each input runs once with fresh
// pool 0xC5; it runs again with 0x3A, and both runs must tell the same
// story, when the first run's story holds a 0xC5 byte or for one input in
// 16 (by its hash, so a finding reproduces).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "tuner/bdatuner.h"
#include "tuner/tunerdemod.h"

using namespace vqxfuzz;

namespace {

constexpr ULONG kTunerTypes[] = {1, 4, 5, 6, 7};  // DVB-T, DVB-C, ISDB-T, MCNS, DVB-C2
constexpr ULONG kFrequencies[] = {474000, 506000, 610000, 858000, 0, 0xFFFFFFFF, 177500};
constexpr ULONG kBandwidths[] = {8, 7, 6, 8000, 6000, 1700, 0};
constexpr ULONG kSymbolRates[] = {6900, 6875, 5057, 5361, 0};

// What the input says about one transaction.
struct Answer {
    enum Kind : uint8_t {
        Pass,
        NackAddress,  // the address phase is not acknowledged
        NackData,     // a write's bytes are not taken; a read gets no answer
        TakenNack,    // a write taken by the chip but not acknowledged
        NoCompletion,
        Late,
        Status,  // the response's first byte replaced
        Cut,     // the response ends early: 0xFF after it, as past any response
        Bytes,   // bytes of the response replaced from the start
    };
    Kind kind = Pass;
    kstub::Ticks late = 0;
    uint8_t status = 0;
    size_t cut = 0;
    uint8_t count = 0;  // of `bytes` given
    uint8_t bytes[16] = {};
};

// `passes`: transactions still to pass from the last pass choice.
Answer decide(Input& in, unsigned& passes) {
    Answer a;
    if (passes > 0) {
        --passes;
        return a;
    }
    const uint8_t b = in.byte();
    const uint8_t hi = b >> 4;
    switch (b & 0x0F) {
        case 8:
            a.kind = Answer::NackAddress;
            break;
        case 9:
            a.kind = Answer::NackData;
            break;
        case 10:
            a.kind = Answer::TakenNack;
            break;
        case 11:
            a.kind = Answer::NoCompletion;
            break;
        case 12:
            a.kind = Answer::Late;
            a.late = kstub::Ticks(hi + 1) * 2 * kstub::kTicksPerMs;
            break;
        case 13:
            a.kind = Answer::Status;
            a.status = in.byte();
            break;
        case 14:
            a.kind = Answer::Cut;
            a.cut = hi;
            break;
        case 15: {
            a.kind = Answer::Bytes;
            a.count = uint8_t(hi + 1);
            for (size_t i = 0; i < a.count; ++i) a.bytes[i] = in.byte();
            break;
        }
        default:
            passes = unsigned(b & 0x07) << 4 | hi;
            break;
    }
    return a;
}

// What a run tells (its results and what the driver sent the pair), kept as
// a running hash: the two runs of an input are compared by it, and only
// when they differ are they run again with their lines written out, to show
// where. Every transaction of the pair adds to it, so it has to be cheap.
// The hash's own loops stay out of the coverage and comparison hooks.
#if defined(__clang__)
#define STORY_PLAIN __attribute__((no_sanitize("coverage")))
#else
#define STORY_PLAIN
#endif
class Story {
public:
    // `poison`: the fresh pool's byte, noted when the story holds it.
    explicit Story(uint8_t poison, Transcript* lines = nullptr) : poison_(poison), lines_(lines) {}

    STORY_PLAIN void bytes(const char* what, const void* p, size_t n) {
        mix(what);
        mixWord(n);
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) {
            sawPoison_ = sawPoison_ || b[i] == poison_;
            mixByte(b[i]);
        }
        if (lines_ != nullptr) lines_->addBytes(what, p, n);
    }
    STORY_PLAIN void numbers(const char* what, std::initializer_list<int64_t> values) {
        mix(what);
        for (int64_t v : values) {
            for (int i = 0; i < 8; ++i) sawPoison_ = sawPoison_ || uint8_t(v >> (8 * i)) == poison_;
            mixWord(uint64_t(v));
        }
        if (lines_ == nullptr) return;
        std::string line = what;
        for (int64_t v : values) line += " " + std::to_string(v);
        lines_->add(std::move(line));
    }
    uint64_t hash() const { return hash_; }
    bool sawPoison() const { return sawPoison_; }

private:
    STORY_PLAIN void mixByte(uint8_t b) { hash_ = (hash_ ^ b) * 0x100000001B3ull; }
    STORY_PLAIN void mixWord(uint64_t w) {
        for (int i = 0; i < 8; ++i) mixByte(uint8_t(w >> (8 * i)));
    }
    STORY_PLAIN void mix(const char* text) {
        for (; *text != '\0'; ++text) mixByte(uint8_t(*text));
        mixByte(0);
    }

    uint8_t poison_;
    bool sawPoison_ = false;
    Transcript* lines_;
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

// A hang is virtual time the front end takes beyond what its waits and the
// faults given can explain: the longest lock waits, and for every fault
// three attempts of the longest chunk time-out or lateness. Checked at every
// chunk to the pair and when the operation returns; an operation that stops
// using the bus and never returns meets the machine's event an hour on.
class Watchdog {
public:
    explicit Watchdog(StartedBoard& rig) : rig_(rig) {}
    void start(const char* what, const unsigned* faults) {
        what_ = what;
        faults_ = faults;
        from_ = rig_.now();
        active_ = true;
        event_ = rig_.sys.machine().schedule(from_ + 3600 * kstub::kTicksPerSecond, [this] {
            if (active_) finding(std::string("hang: ") + what_ + " never returns");
        });
    }
    void poll() {
        if (!active_) return;
        const kstub::Ticks took = rig_.now() - from_;
        const kstub::Ticks allowed =
            30 * kstub::kTicksPerSecond + kstub::Ticks(*faults_ + 1) * 200 * kstub::kTicksPerMs;
        if (took > allowed)
            finding(std::string("hang: ") + what_ + " took " +
                    std::to_string(took / kstub::kTicksPerMs) + " ms of virtual time after " +
                    std::to_string(*faults_) + " faults");
    }
    void stop() {
        poll();
        active_ = false;
        rig_.sys.machine().cancel(event_);
    }

private:
    StartedBoard& rig_;
    const char* what_ = "";
    const unsigned* faults_ = nullptr;
    kstub::Ticks from_ = 0;
    bool active_ = false;
    uint64_t event_ = 0;
};

// One chip of the pair as the bus sees it: the real one behind, its answers
// changed as the current transaction's Answer says.
class HostileChip : public vqx::I2cDevice {
public:
    HostileChip(vqx::I2cDevice* inner, uint8_t address, Story& out)
        : inner_(inner), address_(address), out_(out) {}
    Answer answer;

    bool acknowledge(uint8_t address8) override {
        if (answer.kind == Answer::NackAddress) return false;
        return inner_->acknowledge(address8);
    }
    bool write(const uint8_t* data, size_t length) override {
        char what[8];
        std::snprintf(what, sizeof what, "w %02x", address_);
        out_.bytes(what, data, length);
        if (answer.kind == Answer::NackData) return false;
        const bool taken = inner_->write(data, length);
        return answer.kind == Answer::TakenNack ? false : taken;
    }
    bool read(uint8_t* data, size_t length, size_t offset) override {
        out_.numbers("r", {address_, int64_t(offset), int64_t(length)});
        if (answer.kind == Answer::NackData) return false;
        if (!inner_->read(data, length, offset)) return false;
        for (size_t i = 0; i < length; ++i) {
            const size_t at = offset + i;
            if (answer.kind == Answer::Status && at == 0) data[i] = answer.status;
            if (answer.kind == Answer::Cut && at >= answer.cut) data[i] = 0xFF;
            if (answer.kind == Answer::Bytes && at < answer.count) data[i] = answer.bytes[at];
        }
        return true;
    }

private:
    vqx::I2cDevice* inner_;
    uint8_t address_;
    Story& out_;
};

// The pair's two demodulators and two tuner gates, hostile; every
// transaction to one of them takes its Answer from the input as it starts.
class HostilePair {
public:
    HostilePair(vqx::Board& board, unsigned pair, Input& in, Story& out)
        : board_(board), in_(in), out_(out) {
        master_ = pair;
        for (unsigned c = 0; c < 2; ++c) {
            const unsigned channel = pair * 2 + c;
            place(vqx::Board::demodAddress(channel));
            place(vqx::Board::tunerAddress(channel));
        }
        board_.setI2cChunkHook([this](unsigned master, uint8_t address8, bool start) {
            return onChunk(master, address8, start);
        });
    }
    ~HostilePair() {
        board_.setI2cChunkHook(nullptr);
        for (Slot& s : slots_) board_.attachI2c(master_, s.address, s.inner);
    }
    HostilePair(const HostilePair&) = delete;
    HostilePair& operator=(const HostilePair&) = delete;

    const unsigned* faults() const { return &faults_; }
    void watch(Watchdog* w) { watchdog_ = w; }

private:
    struct Slot {
        uint8_t address;
        vqx::I2cDevice* inner;
        std::unique_ptr<HostileChip> chip;
    };

    void place(uint8_t address) {
        vqx::I2cDevice* inner = board_.i2cDevice(master_, address);
        if (inner == nullptr) finding("no chip at its address on a fresh board");
        slots_.push_back({address, inner, std::make_unique<HostileChip>(inner, address, out_)});
        board_.attachI2c(master_, address, slots_.back().chip.get());
    }

    vqx::Board::I2cChunkFault onChunk(unsigned master, uint8_t address8, bool start) {
        vqx::Board::I2cChunkFault f;
        if (watchdog_ != nullptr) watchdog_->poll();
        if (master != master_) return f;
        for (Slot& s : slots_) {
            if (s.address != (address8 & 0xFE)) continue;
            if (start) {
                s.chip->answer = decide(in_, passes_);
                if (s.chip->answer.kind != Answer::Pass) ++faults_;
            }
            const Answer& a = s.chip->answer;
            if (a.kind == Answer::NoCompletion) f.fault = vqx::Board::I2cFault::NoCompletion;
            if (a.kind == Answer::Late) {
                f.fault = vqx::Board::I2cFault::Late;
                f.late = a.late;
            }
        }
        return f;
    }

    vqx::Board& board_;
    Input& in_;
    Story& out_;
    unsigned master_ = 0;
    std::vector<Slot> slots_;
    unsigned faults_ = 0;
    unsigned passes_ = 0;
    Watchdog* watchdog_ = nullptr;
};

struct TunerDeleter {
    void operator()(BDATuner* t) const { delete t; }
};

// Where an input's faults begin.
enum class From : uint8_t {
    PowerOn,        // the pair from power-on: both power-ups see the faults
    SecondChannel,  // the first channel powered up cleanly
    Operations,     // both powered up cleanly
};

// The lock each object of the front end holds its state under.
struct DemodMutex : CStandardDemod {
    static constexpr KMUTEX CStandardDemod::*kMutex = &DemodMutex::_mutex;
};
template <typename Tag, typename Tag::type M>
struct Reach {
    friend typename Tag::type reach(Tag) { return M; }
};
struct TunerMutex {
    using type = KMUTEX BDATuner::*;
    friend type reach(TunerMutex);
};
template struct Reach<TunerMutex, &BDATuner::_resource_mutex>;

// A pair powered up cleanly, kept for the process: its two channels'
// objects and, for each later starting point, their bytes and the pair's
// chips as they were there. The objects hold no pointer to memory of their
// own making other than each other, so their bytes put back are the state.
class CleanPair {
public:
    CleanPair(StartedBoard& rig, ULONG tunerType, unsigned pair) : rig_(rig), pair_(pair) {
        rig.setPoison(0xC5);
        toPowerOn(rig, pair, true);
        for (unsigned c = 0; c < 2; ++c) {
            tuners_[c].reset(new BDATuner(rig.d, nullptr, pair * 2 + c + 1, tunerType));
            if (!tuners_[c]->createTunerDemodObj(0x00010002)) finding("no tuner-demod object");
        }
        for (unsigned c = 0; c < 2; ++c) {
            tuners_[c]->powerUpThread();
            rig.check("at a clean power-up");
            const unsigned channel = pair * 2 + c;
            if (rig.board.demod(channel).state() != vqx::Si2183::State::Running ||
                rig.board.tuner(channel).state() != vqx::Si2157::State::Running)
                finding("a channel does not start on a well-behaved board");
            take(points_[c]);
        }
        rig.sys.machine().sleep(100 * kstub::kTicksPerMs);
    }

    BDATuner& tuner(unsigned c) { return *tuners_[c]; }

    // Everything as it was at `from` (SecondChannel or Operations).
    void putBack(From from) {
        const Point& p = points_[from == From::SecondChannel ? 0 : 1];
        rig_.board.mmioWrite(0, vqx::reg::DEMOD_RESET(pair_), p.reset);
        for (unsigned c = 0; c < 2; ++c) {
            const unsigned channel = pair_ * 2 + c;
            rig_.board.demod(channel).restore(*p.demod[c]);
            rig_.board.tuner(channel).restore(p.tuner[c]);
            Objects o = objects(c);
            // A run that left a lock held is a finding, not something to
            // paper over.
            if (KeReadStateMutex(&(o.tuner->*reach(TunerMutex()))) != 1 ||
                KeReadStateMutex(&(o.demod->*DemodMutex::kMutex)) != 1)
                finding("a front-end lock is held after its operation returned");
            std::memcpy(static_cast<void*>(o.tuner), p.bytes[c][0].data(), p.bytes[c][0].size());
            std::memcpy(static_cast<void*>(o.demod), p.bytes[c][1].data(), p.bytes[c][1].size());
            std::memcpy(static_cast<void*>(o.silabs), p.bytes[c][2].data(), p.bytes[c][2].size());
        }
    }

    // The pair as at power-on: demodulators held in reset, tuners booting.
    static void toPowerOn(StartedBoard& rig, unsigned pair, bool clean) {
        rig.board.mmioWrite(0, vqx::reg::DEMOD_RESET(pair), rig.board.config().demodResetInitial);
        for (unsigned c = pair * 2; c < pair * 2 + 2; ++c) {
            rig.board.tuner(c).powerOn();
            if (clean) rig.board.demod(c).clearResponses();
        }
        rig.sys.machine().sleep(10 * kstub::kTicksPerMs);
    }

private:
    struct Objects {
        BDATuner* tuner;
        CStandardDemod* demod;
        CSiLabs* silabs;
    };
    struct Point {
        uint32_t reset = 0;
        std::shared_ptr<const vqx::Si2183::Snapshot> demod[2];
        vqx::Si2157::Snapshot tuner[2];
        std::vector<uint8_t> bytes[2][3];  // each channel's BDATuner, demod, CSiLabs
    };

    Objects objects(unsigned c) {
        auto* demod = static_cast<CStandardDemod*>(tuners_[c]->getTunerDemod());
        if (demod == nullptr || demod->silabs() == nullptr)
            finding("a clean pair lost its objects");
        return {tuners_[c].get(), demod, demod->silabs()};
    }
    static void copy(std::vector<uint8_t>& to, const void* from, size_t size) {
        to.assign(static_cast<const uint8_t*>(from), static_cast<const uint8_t*>(from) + size);
    }
    void take(Point& p) {
        p.reset = rig_.board.mmioRead(0, vqx::reg::DEMOD_RESET(pair_));
        for (unsigned c = 0; c < 2; ++c) {
            const unsigned channel = pair_ * 2 + c;
            p.demod[c] = rig_.board.demod(channel).snapshot();
            p.tuner[c] = rig_.board.tuner(channel).snapshot();
            Objects o = objects(c);
            const kstub::Pool& pool = rig_.sys.verifier().pool();
            if (pool.blockSize(o.demod) == 0 || pool.blockSize(o.silabs) == 0)
                finding("the front end's objects are not pool blocks");
            copy(p.bytes[c][0], o.tuner, sizeof(BDATuner));
            copy(p.bytes[c][1], o.demod, pool.blockSize(o.demod));
            copy(p.bytes[c][2], o.silabs, pool.blockSize(o.silabs));
        }
    }

    StartedBoard& rig_;
    unsigned pair_;
    std::unique_ptr<BDATuner, TunerDeleter> tuners_[2];
    Point points_[2];
};

CleanPair& cleanPair(StartedBoard& rig, ULONG tunerType, unsigned pair) {
    static std::map<std::pair<ULONG, unsigned>, std::unique_ptr<CleanPair>> pairs;
    std::unique_ptr<CleanPair>& p = pairs[{tunerType, pair}];
    if (!p) p = std::make_unique<CleanPair>(rig, tunerType, pair);
    return *p;
}

void scenario(const uint8_t* data, size_t size, uint8_t poison, Story& out) {
    Input whole(data, size);
    Input head = whole.take(13);
    Input& chips = whole;

    const ULONG tunerType = kTunerTypes[head.byte() % 5];
    // Bits 0-1 the pair, 2 the channel operated on, 6-7 where the faults
    // begin (0 at power-on, 1 at the second channel's power-up, 2 and 3
    // with the operations).
    const uint8_t where = head.byte();
    const unsigned pair = where & 3;
    const unsigned target = (where >> 2) & 1;
    const From from = where >> 6 == 0   ? From::PowerOn
                      : where >> 6 == 1 ? From::SecondChannel
                                        : From::Operations;
    const uint8_t f = head.byte();
    const ULONG frequency = f < 0xF0 ? kFrequencies[f % 7] : head.dword();
    const uint8_t bwChoice = head.byte();
    const ULONG bandwidth = bwChoice < 0xF0 ? kBandwidths[bwChoice % 7] : bwChoice & 0x0F;
    const uint8_t srChoice = head.byte();
    const ULONG symbolRate = srChoice < 0xF0 ? kSymbolRates[srChoice % 5] : ULONG(srChoice) * 40;
    const ULONG modulation = head.byte();
    const uint8_t plp = head.byte();
    uint8_t ops[5];
    for (uint8_t& op : ops) op = head.byte();
    // Bit 0 clear: a signal on the air, which the demodulators report
    // locked in the standard of bits 1-4 (DVB-T2 when 0); set: nothing.
    // With nothing to lock to, a demodulator gives up after 30 ms as a real
    // one does, unless bit 5 asks it to search on (then the driver waits out
    // its whole lock loop, a few hundred status reads).
    const uint8_t air = head.byte();
    const uint8_t airStandard = (air >> 1) & 0x0F ? (air >> 1) & 0x0F : 7;
    const kstub::Ticks giveUp = air & 0x20 ? vqx::Multiplex::kNever : 30 * kstub::kTicksPerMs;

    StartedBoard& rig = StartedBoard::instance();
    CleanPair* clean = from == From::PowerOn ? nullptr : &cleanPair(rig, tunerType, pair);
    rig.setPoison(poison);
    if (clean != nullptr)
        clean->putBack(from);
    else
        CleanPair::toPowerOn(rig, pair, false);
    for (unsigned c = pair * 2; c < pair * 2 + 2; ++c) {
        rig.board.demod(c).clearResponses();
        rig.board.demod(c).setNoCarrierFailure(giveUp);
        if ((air & 1) == 0) {
            // Locked, carrier there, C/N 30 dB, in every status the lock
            // waits read.
            vqx::Si2183& chip = rig.board.demod(c);
            chip.setResponse(vqx::Si2183::Command::DD_STATUS, {0x00, 0x04, airStandard});
            chip.setResponse(vqx::Si2183::Command::DVBC_STATUS, {0x00, 0x06, 120});
            chip.setResponse(vqx::Si2183::Command::DVBC2_STATUS, {0x00, 0x06, 120});
        }
    }
    rig.sys.log().clear();
    Watchdog watchdog(rig);
    HostilePair hostile(rig.board, pair, chips, out);
    hostile.watch(&watchdog);
    {
        std::unique_ptr<BDATuner, TunerDeleter> made[2];
        BDATuner* tuners[2] = {};
        for (unsigned c = 0; c < 2; ++c) {
            if (clean != nullptr) {
                tuners[c] = &clean->tuner(c);
                continue;
            }
            made[c].reset(new BDATuner(rig.d, nullptr, pair * 2 + c + 1, tunerType));
            if (!made[c]->createTunerDemodObj(0x00010002)) finding("no tuner-demod object");
            tuners[c] = made[c].get();
        }
        const unsigned firstPowerUp = from == From::PowerOn         ? 0
                                      : from == From::SecondChannel ? 1
                                                                    : 2;
        for (unsigned c = firstPowerUp; c < 2; ++c) {
            watchdog.start("power-up", hostile.faults());
            tuners[c]->powerUpThread();
            watchdog.stop();
            rig.check("at power-up");
        }
        BDATuner& t = *tuners[target];
        CTunerDemodType& demod = *t.getTunerDemod();
        const unsigned channel = pair * 2 + target;
        bool first = true;
        for (uint8_t op : ops) {
            // A front end that did not start answers every command of every
            // operation with the same time-out; one operation shows how the
            // channel takes that, the rest would only repeat it.
            if (!first && (rig.board.demod(channel).state() != vqx::Si2183::State::Running ||
                           rig.board.tuner(channel).state() != vqx::Si2157::State::Running))
                break;
            first = false;
            switch (op % 8) {
                case 0:
                case 1: {  // a tune as the filter commits it
                    demod.setFrequency(frequency);
                    demod.apiSetBandwidth(bandwidth);
                    demod.apiSetSymbolRate(symbolRate);
                    demod.apiSetModulationType(modulation);
                    if (plp != 0xFF) {
                        UCHAR record[260];
                        std::memset(record, 0xA5, sizeof record);
                        record[0] = plp;
                        out.numbers("set plp", {demod.SetVQXPLPNumber(record)});
                    }
                    TunerResource block = {};
                    block.frequency = frequency;
                    block.frequencyMultiplier = 1000;
                    ULONG id = 0;
                    watchdog.start("commit", hostile.faults());
                    NTSTATUS s = t.acquireResources(&block, &id);
                    if (NT_SUCCESS(s)) s = t.updateResources(&block, id);
                    if (NT_SUCCESS(s)) s = t.releaseResources(id);
                    watchdog.stop();
                    out.numbers("commit", {s});
                    break;
                }
                case 2: {
                    watchdog.start("status", hostile.faults());
                    BDATunerStatus status;
                    std::memset(&status, 0xA5, sizeof status);
                    const NTSTATUS s = t.getStatus(&status);
                    const ULONG strength = demod.apiGetSignalStrength();
                    const ULONG quality = demod.apiGetSignalQuality();
                    const LONG offset = demod.apiGetFrequencyOffset();
                    watchdog.stop();
                    out.numbers("status", {s, strength, quality, offset});
                    out.bytes("status record", &status, sizeof status);
                    break;
                }
                case 3: {
                    watchdog.start("PLP list", hostile.faults());
                    TunerExtPLPInfo info;
                    std::memset(&info, 0xA5, sizeof info);
                    const LONG r = demod.GetVQXPLPNumber(&info);
                    watchdog.stop();
                    out.numbers("plp list", {r});
                    out.bytes("plp record", &info, sizeof info);
                    break;
                }
                case 4: {
                    ULONG lock = 0xA5A5A5A5;
                    watchdog.start("lock state", hostile.faults());
                    demod.apiGetStatus(&lock);
                    watchdog.stop();
                    out.numbers("lock and bandwidth", {lock, demod.apiGetBandwidth()});
                    break;
                }
                case 5: {  // the channel powered up again
                    watchdog.start("power-up again", hostile.faults());
                    t.powerUpThread();
                    watchdog.stop();
                    break;
                }
                default:
                    break;
            }
            rig.check("after an operation");
        }
    }
    rig.check("at the end");
    // Late completions and events still due land before the next run.
    rig.sys.machine().sleep(100 * kstub::kTicksPerMs);
    for (unsigned c = 0; c < vqx::Board::kChannels; ++c) {
        rig.board.demod(c).clearCommands();
        rig.board.demod(c).clearPropertyLog();
        rig.board.tuner(c).clearCommands();
        rig.board.tuner(c).clearPropertyLog();
    }
    rig.check("after the run");
}

// Two runs of one input, with fresh pool of 0xC5 and of 0x3A, written out
// line by line: the first line where they part is the finding.
void showWhereTheyPart(const uint8_t* data, size_t size) {
    Transcript first, second;
    Story a(0xC5, &first), b(0x3A, &second);
    scenario(data, size, 0xC5, a);
    scenario(data, size, 0x3A, b);
    const size_t n = std::min(first.lines.size(), second.lines.size());
    for (size_t i = 0; i < n; ++i) {
        if (first.lines[i] != second.lines[i])
            finding("the result follows unwritten memory", "line " + std::to_string(i) +
                                                               "\n  pool 0xC5: " + first.lines[i] +
                                                               "\n  pool 0x3A: " + second.lines[i]);
    }
    finding("the result follows unwritten memory",
            first.lines.size() == second.lines.size()
                ? std::string("the two runs differed, and told the same when run again")
                : "transcripts of " + std::to_string(first.lines.size()) + " and " +
                      std::to_string(second.lines.size()) + " lines");
}

uint32_t inputHash(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Story first(0xC5);
    scenario(data, size, 0xC5, first);
    if (!first.sawPoison() && inputHash(data, size) % 16 != 0) return 0;
    Story second(0x3A);
    scenario(data, size, 0x3A, second);
    if (first.hash() != second.hash()) showWhereTheyPart(data, size);
    return 0;
}
