// The front end against hostile chips: a pair of channels powered up,
// tuned and asked for their status and PLP list through their tuner-demod
// objects, while the input decides, transaction by transaction, how the
// pair's Si2183s and the Si2157s behind them answer: not at all (NACK at the
// address or on the data), without completion, late, with another status
// byte (no CTS, ERR, flags), a response cut short, or bytes of its own.
//
// Input: a 13-byte scenario, then the chips' choices. Once the choices run
// out, the chips answer as themselves.
#include <cstdio>
#include <cstring>
#include <memory>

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
    std::vector<uint8_t> bytes;
};

Answer decide(Input& in) {
    Answer a;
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
            const size_t n = size_t(hi) + 1;
            for (size_t i = 0; i < n; ++i) a.bytes.push_back(in.byte());
            break;
        }
        default:
            break;
    }
    return a;
}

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
    HostileChip(vqx::I2cDevice* inner, uint8_t address, Transcript& out)
        : inner_(inner), address_(address), out_(out) {}
    Answer answer;

    bool acknowledge(uint8_t address8) override {
        if (answer.kind == Answer::NackAddress) return false;
        return inner_->acknowledge(address8);
    }
    bool write(const uint8_t* data, size_t length) override {
        char what[16];
        std::snprintf(what, sizeof what, "w %02x", address_);
        out_.addBytes(what, data, length);
        if (answer.kind == Answer::NackData) return false;
        const bool taken = inner_->write(data, length);
        return answer.kind == Answer::TakenNack ? false : taken;
    }
    bool read(uint8_t* data, size_t length, size_t offset) override {
        out_.add("r " + std::to_string(address_) + " " + std::to_string(offset) + " " +
                 std::to_string(length));
        if (answer.kind == Answer::NackData) return false;
        if (!inner_->read(data, length, offset)) return false;
        for (size_t i = 0; i < length; ++i) {
            const size_t at = offset + i;
            if (answer.kind == Answer::Status && at == 0) data[i] = answer.status;
            if (answer.kind == Answer::Cut && at >= answer.cut) data[i] = 0xFF;
            if (answer.kind == Answer::Bytes && at < answer.bytes.size())
                data[i] = answer.bytes[at];
        }
        return true;
    }

private:
    vqx::I2cDevice* inner_;
    uint8_t address_;
    Transcript& out_;
};

// The pair's two demodulators and two tuner gates, hostile; every
// transaction to one of them takes its Answer from the input as it starts.
class HostilePair {
public:
    HostilePair(vqx::Board& board, unsigned pair, Input& in, Transcript& out)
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
                s.chip->answer = decide(in_);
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
    Transcript& out_;
    unsigned master_ = 0;
    std::vector<Slot> slots_;
    unsigned faults_ = 0;
    Watchdog* watchdog_ = nullptr;
};

struct TunerDeleter {
    void operator()(BDATuner* t) const { delete t; }
};

void scenario(const uint8_t* data, size_t size, uint8_t poison, Transcript& out) {
    Input whole(data, size);
    Input head = whole.take(13);
    Input& chips = whole;

    const ULONG tunerType = kTunerTypes[head.byte() % 5];
    const uint8_t where = head.byte();
    const unsigned pair = where & 3;
    const unsigned target = (where >> 2) & 1;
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
    const uint8_t air = head.byte();
    const uint8_t airStandard = (air >> 1) & 0x0F ? (air >> 1) & 0x0F : 7;

    StartedBoard& rig = StartedBoard::instance();
    rig.setPoison(poison);
    // The pair as at power-on: demodulators held in reset, tuners booting;
    // then past the tuners' boot time.
    rig.board.mmioWrite(0, vqx::reg::DEMOD_RESET(pair), rig.board.config().demodResetInitial);
    for (unsigned c = pair * 2; c < pair * 2 + 2; ++c) {
        rig.board.tuner(c).powerOn();
        rig.board.demod(c).clearResponses();
        if ((air & 1) == 0)
            rig.board.demod(c).setResponse(vqx::Si2183::Command::DD_STATUS,
                                           {0x00, 0x04, airStandard});
    }
    rig.sys.machine().sleep(10 * kstub::kTicksPerMs);
    rig.sys.log().clear();
    Watchdog watchdog(rig);
    HostilePair hostile(rig.board, pair, chips, out);
    hostile.watch(&watchdog);
    {
        std::unique_ptr<BDATuner, TunerDeleter> tuners[2];
        for (unsigned c = 0; c < 2; ++c) {
            tuners[c].reset(new BDATuner(rig.d, nullptr, pair * 2 + c + 1, tunerType));
            if (!tuners[c]->createTunerDemodObj(0x00010002)) finding("no tuner-demod object");
        }
        for (unsigned c = 0; c < 2; ++c) {
            watchdog.start("power-up", hostile.faults());
            tuners[c]->powerUpThread();
            watchdog.stop();
            rig.check("at power-up");
        }
        BDATuner& t = *tuners[target];
        CTunerDemodType& demod = *t.getTunerDemod();
        for (uint8_t op : ops) {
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
                        out.add("set plp " + std::to_string(demod.SetVQXPLPNumber(record)));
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
                    out.add("commit " + std::to_string(s));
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
                    out.add("status " + std::to_string(s) + " " + std::to_string(strength) + " " +
                            std::to_string(quality) + " " + std::to_string(offset));
                    out.addBytes("status record", &status, sizeof status);
                    break;
                }
                case 3: {
                    watchdog.start("PLP list", hostile.faults());
                    TunerExtPLPInfo info;
                    std::memset(&info, 0xA5, sizeof info);
                    const LONG r = demod.GetVQXPLPNumber(&info);
                    watchdog.stop();
                    out.add("plp list " + std::to_string(r));
                    out.addBytes("plp record", &info, sizeof info);
                    break;
                }
                case 4: {
                    ULONG lock = 0xA5A5A5A5;
                    watchdog.start("lock state", hostile.faults());
                    demod.apiGetStatus(&lock);
                    watchdog.stop();
                    out.add("lock " + std::to_string(lock) + " bandwidth " +
                            std::to_string(demod.apiGetBandwidth()));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runDifferential([&](uint8_t poison, Transcript& out) { scenario(data, size, poison, out); });
    return 0;
}
