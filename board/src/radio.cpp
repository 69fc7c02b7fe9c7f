// The radio environment: what is on air, and what a tuner so tuned receives.
#include <board/radio.h>

#include <algorithm>

namespace vqx {

namespace {

struct Name {
    Standard standard;
    const char* name;
};
constexpr Name kNames[] = {
    {Standard::DvbT, "dvb-t"},   {Standard::DvbT2, "dvb-t2"}, {Standard::DvbC, "dvb-c"},
    {Standard::DvbC2, "dvb-c2"}, {Standard::IsdbT, "isdb-t"}, {Standard::Mcns, "mcns"},
};

// How much of two bands (centre, width) overlaps, in Hz; 0: none.
int64_t overlap(uint32_t a, uint32_t aWidth, uint32_t b, uint32_t bWidth) {
    // Computed in signed 64 bits, since a wide band at a low centre would wrap below zero in
    // uint32_t. For example, 470 to 478 MHz against 477 to 483 MHz gives 1 MHz; bands that only
    // touch at an edge give 0.
    const int64_t lowA = int64_t(a) - aWidth / 2, highA = int64_t(a) + aWidth / 2;
    const int64_t lowB = int64_t(b) - bWidth / 2, highB = int64_t(b) + bWidth / 2;
    return std::max<int64_t>(0, std::min(highA, highB) - std::max(lowA, lowB));
}

// A DVB-C2 multiplex with a retune frequency can be met at either of two centres; the larger
// overlap counts, not the sum. A retune frequency of 0 means there is no second centre.
int64_t overlapOf(const Multiplex& m, uint32_t f, uint32_t bw) {
    int64_t o = overlap(f, bw, m.frequency, m.bandwidth);
    if (m.standard == Standard::DvbC2 && m.retuneFrequency != 0)
        o = std::max(o, overlap(f, bw, m.retuneFrequency, m.bandwidth));
    return o;
}

// Compares before subtracting, because the difference of unsigned values would wrap when b is the
// larger.
uint32_t distance(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

}  // namespace

const char* standardName(Standard standard) {
    for (const Name& n : kNames)
        if (n.standard == standard) return n.name;
    return "?";
}

// The match is exact and case-sensitive; an unknown name gives nullopt, so the caller decides how
// to report it.
std::optional<Standard> standardNamed(const std::string& name) {
    for (const Name& n : kNames)
        if (name == n.name) return n.standard;
    return std::nullopt;
}

bool Multiplex::overlaps(uint32_t f, uint32_t bw) const {
    return overlapOf(*this, f, bw) > 0;
}

// Accepts the -1 that carrierAt() returns for no carrier and answers it with null. The pointer
// refers into multiplexes_, so it is valid only as long as that vector is unchanged.
const Multiplex* RadioEnvironment::multiplex(int index) const {
    if (index < 0 || size_t(index) >= multiplexes_.size()) return nullptr;
    return &multiplexes_[size_t(index)];
}

// Returns the index of the multiplex whose centre lies nearest to f, or -1. Unlike levelAt(),
// which takes any overlap, this needs the centre within kCaptureRange and a band wide enough for
// the whole multiplex.
int RadioEnvironment::carrierAt(uint32_t f, uint32_t bw) const {
    int best = -1;
    uint32_t bestOffset = 0;
    for (size_t i = 0; i < multiplexes_.size(); ++i) {
        const Multiplex& m = multiplexes_[i];
        // An 8 MHz multiplex is passed over when the tuner is set to 6 MHz, but a 6 MHz one can be
        // found with an 8 MHz setting.
        if (bw < m.bandwidth) continue;
        uint32_t offset = distance(f, m.frequency);
        if (m.standard == Standard::DvbC2 && m.retuneFrequency != 0)
            offset = std::min(offset, distance(f, m.retuneFrequency));
        if (offset > kCaptureRange) continue;
        // The strict comparison lets the earlier entry win when two are equally far away.
        if (best < 0 || offset < bestOffset) {
            best = int(i);
            bestOffset = offset;
        }
    }
    return best;
}

// The multiplex the band overlaps most; of two alike, the stronger.
std::optional<double> RadioEnvironment::levelAt(uint32_t f, uint32_t bw) const {
    std::optional<double> level;
    int64_t most = 0;
    for (const Multiplex& m : multiplexes_) {
        const int64_t o = overlapOf(m, f, bw);
        if (o == 0) continue;
        // Reading *level is valid here: most starts at 0 and zero overlaps were skipped, so an
        // equal overlap means a level was already stored.
        if (o > most || (o == most && m.level > *level)) {
            most = o;
            level = m.level;
        }
    }
    return level;
}

// One multiplex per standard, on channels of their own.
RadioEnvironment RadioEnvironment::builtIn() {
    // The occupied bands do not overlap: the closest pair, DVB-T2 at 494 to 502 MHz and DVB-T at
    // 470 to 478 MHz, has 16 MHz between. Each entry also has its own PID. Fields not set here
    // keep the defaults of Multiplex, such as the failure time of the cable entries.
    std::vector<Multiplex> all;
    Multiplex t;
    t.name = "DVB-T 474 MHz";
    t.standard = Standard::DvbT;
    t.frequency = 474000000;
    t.bandwidth = 8000000;
    t.level = -45;
    t.cn = 28;
    t.ber = 2e-7;
    t.lockTime = 300 * kstub::kTicksPerMs;
    t.failureTime = 800 * kstub::kTicksPerMs;
    t.bitRate = 24128342;  // 64-QAM, rate 3/4, guard 1/8
    t.pid = 0x100;
    all.push_back(t);

    Multiplex t2;
    t2.name = "DVB-T2 498 MHz";
    t2.standard = Standard::DvbT2;
    t2.frequency = 498000000;
    t2.bandwidth = 8000000;
    t2.plps = {{0, 1}, {1, 1}, {2, 2}};
    t2.level = -52;
    t2.cn = 24;
    t2.ber = 1e-6;
    t2.lockTime = 600 * kstub::kTicksPerMs;
    t2.failureTime = 1500 * kstub::kTicksPerMs;
    t2.bitRate = 40200000;
    t2.pid = 0x200;
    all.push_back(t2);

    Multiplex c;
    c.name = "DVB-C 346 MHz";
    c.standard = Standard::DvbC;
    c.frequency = 346000000;
    c.bandwidth = 8000000;
    c.symbolRate = 6900000;
    c.constellation = 256;
    c.level = -40;
    c.cn = 35;
    c.ber = 1e-8;
    c.lockTime = 150 * kstub::kTicksPerMs;
    c.bitRate = 50870588;  // 6.9 MBd, 256-QAM, 188/204
    c.pid = 0x300;
    all.push_back(c);

    Multiplex c2;
    c2.name = "DVB-C2 650 MHz";
    c2.standard = Standard::DvbC2;
    c2.frequency = 650000000;
    c2.bandwidth = 8000000;
    c2.dataSlice = 0;
    c2.c2Plp = 1;
    c2.level = -42;
    c2.cn = 33;
    c2.ber = 1e-8;
    c2.lockTime = 400 * kstub::kTicksPerMs;
    c2.bitRate = 60000000;
    c2.pid = 0x400;
    all.push_back(c2);

    Multiplex i;
    i.name = "ISDB-T 557 MHz";
    i.standard = Standard::IsdbT;
    // The centre is 557 1/7 MHz, cut to whole hertz.
    i.frequency = 557142857;
    i.bandwidth = 6000000;
    i.level = -55;
    i.cn = 22;
    i.ber = 3e-6;
    i.lockTime = 500 * kstub::kTicksPerMs;
    i.failureTime = 1200 * kstub::kTicksPerMs;
    i.bitRate = 23234000;
    i.pid = 0x500;
    all.push_back(i);

    Multiplex m;
    m.name = "MCNS 699 MHz";
    m.standard = Standard::Mcns;
    m.frequency = 699000000;
    m.bandwidth = 6000000;
    m.symbolRate = 5360537;
    m.constellation = 256;
    m.level = -38;
    m.cn = 36;
    m.ber = 1e-8;
    m.lockTime = 150 * kstub::kTicksPerMs;
    m.bitRate = 38810700;
    m.pid = 0x600;
    all.push_back(m);
    return RadioEnvironment(std::move(all));
}

}  // namespace vqx
