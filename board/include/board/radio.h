// The radio environment of one board: the multiplexes on air, which every
// tuner of the board receives. A multiplex sits at its centre frequency with
// its bandwidth and standard, the cable parameters or the PLPs it carries,
// its level, carrier-to-noise ratio and bit-error rate, the time a
// demodulator needs to lock to it (or to give up when it asks for something
// else), and its transport stream.
//
// What the chips make of it:
// - The tuner reads a multiplex whose band overlaps the band it is tuned to
//   (the tuned frequency plus or minus half its bandwidth); a DVB-C2
//   multiplex also occupies the same band around its retune frequency. The
//   one it overlaps most (of two alike, the stronger) gives the RSSI; none:
//   the noise level.
// - The demodulator finds a multiplex as its carrier when the tuner is
//   tuned within kCaptureRange of its centre (or of its retune frequency) with
//   a bandwidth at least the multiplex's. See si2183.h for what it checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kstub/hardware.h>

namespace vqx {

// The standards the board's front ends serve.
enum class Standard : uint8_t { DvbT, DvbT2, DvbC, DvbC2, IsdbT, Mcns };
// Names as the environment file writes them: "dvb-t", "dvb-t2", "dvb-c",
// "dvb-c2", "isdb-t", "mcns".
const char* standardName(Standard standard);
std::optional<Standard> standardNamed(const std::string& name);

struct Plp {
    uint8_t id = 0;
    uint8_t type = 1;  // 0 common, 1 and 2 data PLPs
};

struct Multiplex {
    static constexpr kstub::Ticks kNever = ~kstub::Ticks(0);

    std::string name;
    Standard standard = Standard::DvbT;
    uint32_t frequency = 0;        // centre, Hz
    uint32_t bandwidth = 8000000;  // Hz
    // Cable (DVB-C, MCNS): symbol rate in Sym/s, constellation as QAM order
    // (16, 32, 64, 128, 256).
    uint32_t symbolRate = 0;
    unsigned constellation = 0;
    // DVB-T2: the PLPs, at most 255.
    std::vector<Plp> plps;
    // DVB-C2: the data slice and PLP, and the frequency the demodulator asks
    // to be retuned to (0: none).
    uint8_t dataSlice = 0;
    uint8_t c2Plp = 0;
    uint32_t retuneFrequency = 0;
    // Signal.
    double level = -50;  // dBm at the tuner input
    double cn = 30;      // dB
    double ber = 1e-7;   // before the outer code
    // From the restart of a demodulator: lock when it asks for this
    // multiplex; the failure bit when it asks for something else. kNever:
    // it never locks, or never gives up.
    kstub::Ticks lockTime = 200 * kstub::kTicksPerMs;
    kstub::Ticks failureTime = kNever;
    // Transport stream: the generated sequence-numbered stream of this PID
    // at this bit rate, or a file played at it.
    uint64_t bitRate = 24128342;
    uint16_t pid = 0x100;
    std::string tsFile;

    // Its band, or for DVB-C2 the one around its retune frequency, overlaps
    // the band of that centre and width.
    bool overlaps(uint32_t frequency, uint32_t bandwidth) const;
};

// What a tuner is tuned to: frequency, and the bandwidth and modulation
// codes of its DTV mode (bandwidth code 6, 7 or 8 MHz, 9 for 1.7 MHz;
// modulation 2 terrestrial, 3 cable).
struct Tuning {
    bool tuned = false;
    uint32_t frequency = 0;  // Hz
    uint32_t bandwidth = 0;  // Hz
    uint8_t bandwidthCode = 0;
    uint8_t modulation = 0;
};

class RadioEnvironment {
public:
    static constexpr uint32_t kCaptureRange = 250000;  // Hz, either side

    RadioEnvironment() = default;
    explicit RadioEnvironment(std::vector<Multiplex> multiplexes)
        : multiplexes_(std::move(multiplexes)) {}

    // One multiplex per standard the board serves (see radio.cpp).
    static RadioEnvironment builtIn();
    // From a TOML file (format in the README); std::runtime_error naming the
    // file and the line of the entry at fault. parse() reads the text itself;
    // `origin` names it in errors, and relative TS file names are taken
    // relative to `directory`.
    static RadioEnvironment load(const std::string& path);
    static RadioEnvironment parse(const std::string& text, const std::string& origin,
                                  const std::string& directory = "");

    const std::vector<Multiplex>& multiplexes() const { return multiplexes_; }
    const Multiplex* multiplex(int index) const;

    // The index of the multiplex a demodulator finds behind a tuner tuned to
    // (frequency, bandwidth); -1: no carrier.
    int carrierAt(uint32_t frequency, uint32_t bandwidth) const;
    // The level a tuner so tuned reads: the multiplex it overlaps most.
    std::optional<double> levelAt(uint32_t frequency, uint32_t bandwidth) const;

private:
    std::vector<Multiplex> multiplexes_;
};

}  // namespace vqx
