// The Si2157 terrestrial tuner of one channel, behind its demodulator's I2C
// passthrough (0xC6 behind the first demodulator of a pair, 0xC0 behind the
// second).
//
// Command based like the demodulator: the host writes one frame (code byte,
// packed arguments, multi-byte values little-endian) and reads the response,
// whose first byte is the status: bit 7 CTS, bit 6 ERR, bit 2 DTVINT, bit 1
// ATVINT, bit 0 TUNINT. Frames are told apart by code and length; 0xC0 is
// POWER_UP with 15 bytes and CONFIG_CLOCKS with 3. A frame the chip does not
// know, or that its state does not take, is answered with ERR.
//
// Time: after power-on the chip shows CTS only once its boot time has passed
// on the clock it is given. The tune is counted in reads instead: after
// TUNER_TUNE_FREQ the (k + 1)-th read transaction is the first to show
// TUNINT, and DTVINT (ATVINT for an analog tune) follows k2 reads later; CTS
// stays set meanwhile. The response read of the tune frame is the first of
// those reads.
//
// Boot states: Off (power-on, takes POWER_UP only), BootLoader (after
// POWER_UP: PART_INFO, EXIT_BOOTLOADER, and any other frame as a firmware
// patch record) and Running (after EXIT_BOOTLOADER: properties, clocks,
// tune, status; a new POWER_UP starts the chip afresh).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <board/i2c_device.h>
#include <board/radio.h>
#include <kstub/hardware.h>

namespace vqx {

class Si2157 : public I2cDevice {
public:
    enum class Command : uint8_t {
        POWER_UP,
        PART_INFO,
        EXIT_BOOTLOADER,
        SET_PROPERTY,
        CONFIG_CLOCKS,
        TUNER_STATUS,
        TUNER_TUNE_FREQ,
        PatchRecord,  // a frame the boot loader takes as a firmware patch record
        Unknown,      // nothing the chip knows
    };
    static const char* commandName(Command command);

    enum class State : uint8_t { Off, BootLoader, Running };

    static constexpr uint8_t kCts = 0x80;
    static constexpr uint8_t kErr = 0x40;
    static constexpr uint8_t kDtvint = 0x04;
    static constexpr uint8_t kAtvint = 0x02;
    static constexpr uint8_t kTunint = 0x01;
    static constexpr unsigned kNever = ~0u;
    static constexpr unsigned kAlways = ~0u;

    // What PART_INFO reports; the default is a ROM part the driver takes.
    struct Part {
        uint8_t chiprev = 1;
        uint8_t part = 57;  // the digits after "Si21"
        uint8_t pmajor = '4';
        uint8_t pminor = '0';
        uint8_t pbuild = 5;
        uint16_t word6 = 0;    // bytes 6-7
        uint32_t serial = 0;   // bytes 8-11
        uint8_t romid = 0x50;  // 'P'
    };

    struct Config {
        kstub::Ticks bootTime = 5 * kstub::kTicksPerMs;  // from power-on to CTS
        unsigned tunintAfter = 3;  // reads after the tune frame that show no TUNINT
        unsigned xtvintAfter = 2;  // further reads before DTVINT or ATVINT
        // Level (dBm) where no multiplex of the radio environment overlaps.
        int noiseLevel = -100;
        Part part;
    };

    enum class Fault : uint8_t {
        Nack,   // the frame's bytes are not acknowledged; the chip ignores it
        NoCts,  // carried out, but its response never shows CTS
        Err,    // refused with ERR, without effect
    };

    struct Frame {
        Command command;
        std::vector<uint8_t> bytes;
        bool refused;  // answered with ERR or not acknowledged
        kstub::Ticks time;
    };
    struct PropertyWrite {
        uint16_t code;
        uint16_t value;
        kstub::Ticks time;
    };
    struct Clocks {
        uint8_t clockMode = 0;  // 2 bits
        uint8_t xout = 0;       // 3 bits; 0: crystal output off
    };

    using Clock = std::function<kstub::Ticks()>;
    // `clock` gives virtual time (the board's now()); without one time stands
    // at 0. Power-on happens here.
    explicit Si2157(Config config, Clock clock = nullptr);
    Si2157();

    // I2cDevice
    bool acknowledge(uint8_t address8) override;
    bool write(const uint8_t* data, size_t length) override;
    bool read(uint8_t* data, size_t length, size_t offset) override;

    // Power-on reset at the current time: boot time from now, state Off,
    // properties unset, not tuned, clocks at 0. Logs and faults stay.
    void powerOn();
    State state() const { return state_; }
    bool ready() const;  // boot time passed and not dead

    // ---- behaviour under test control
    void setBootTime(kstub::Ticks t) { config_.bootTime = t; }
    void setTunintAfter(unsigned reads) { config_.tunintAfter = reads; }  // kNever: no TUNINT
    void setXtvintAfter(unsigned reads) { config_.xtvintAfter = reads; }  // kNever: none
    // Each response shows CTS from its (reads + 1)-th read on.
    void setCtsAfter(unsigned reads) { ctsAfter_ = reads; }
    void setPart(const Part& part) { config_.part = part; }
    void setNoiseLevel(int dBm) { config_.noiseLevel = dBm; }
    // What the antenna brings (not owned); none: noise only.
    void setEnvironment(const RadioEnvironment* environment) { environment_ = environment; }

    // ---- faults; rules apply in the order given, each `times` times
    // A dead tuner: acknowledges, reads 0x00 for ever, ignores every frame.
    void setDead(bool dead) { dead_ = dead; }
    void fault(Command command, Fault fault, unsigned times = kAlways);
    void fault(Fault fault, unsigned times = kAlways);  // any frame
    void faultProperty(uint16_t code, Fault fault, unsigned times = kAlways);
    // The next `times` address phases are not acknowledged.
    void nack(unsigned times = kAlways) { nackLeft_ = times; }
    void clearFaults();

    // What a read answers and what reads still change: the response in
    // wait, and a tune's progress (it advances with every read). A test
    // that runs many cases on one chip puts it back.
    struct ReadState {
        Command pending = Command::Unknown;
        std::vector<uint8_t> fields;
        bool err = false;
        bool noCts = false;
        unsigned pendingReads = 0;
        std::vector<uint8_t> readout;
        bool tuning = false;
        unsigned tuneReads = 0;
        uint8_t irq = 0;
    };
    ReadState readState() const {
        return {pending_, fields_, err_,       noCts_, pendingReads_,
                readout_, tuning_, tuneReads_, irq_};
    }
    void restoreReadState(const ReadState& s) {
        pending_ = s.pending;
        fields_ = s.fields;
        err_ = s.err;
        noCts_ = s.noCts;
        pendingReads_ = s.pendingReads;
        readout_ = s.readout;
        tuning_ = s.tuning;
        tuneReads_ = s.tuneReads;
        irq_ = s.irq;
    }
    // All that commands and the power-on change (not the faults, the logs
    // or the wiring), to be put back whole in place of a new power-up.
    struct Snapshot {
        kstub::Ticks poweredAt = 0;
        State state = State::Off;
        Clocks clocks;
        std::vector<uint8_t> powerUp;
        std::map<uint16_t, uint16_t> props;
        ReadState read;
        std::optional<uint32_t> frequency;
        Tuning tuned;
        uint8_t tuneMode = 0;
        uint64_t reads = 0;
        std::vector<std::vector<uint8_t>> patch;
    };
    Snapshot snapshot() const;
    void restore(const Snapshot& s);

    // ---- what the chip saw
    const std::vector<Frame>& commands() const { return commands_; }
    void clearCommands() { commands_.clear(); }
    uint64_t reads() const { return reads_; }  // read transactions since construction
    // Frames taken as firmware patch records since the last POWER_UP.
    const std::vector<std::vector<uint8_t>>& patchRecords() const { return patch_; }
    Clocks clocks() const { return clocks_; }
    bool xoutOn() const { return clocks_.xout != 0; }
    // The POWER_UP frame last accepted (empty before one).
    const std::vector<uint8_t>& powerUpFrame() const { return powerUp_; }

    // ---- properties
    static bool knownProperty(uint16_t code);
    // The word under `code`; nothing for a code unknown or unset since power-on.
    std::optional<uint16_t> property(uint16_t code) const;
    const std::vector<PropertyWrite>& propertyLog() const { return propertyLog_; }
    void clearPropertyLog() { propertyLog_.clear(); }

    // ---- the tune
    // Frequency (Hz) and mode (0 digital, 1 analog) of the last TUNER_TUNE_FREQ
    // since power-on; nothing before one.
    std::optional<uint32_t> frequency() const { return frequency_; }
    uint8_t tuneMode() const { return tuneMode_; }
    // The interrupt bits the next read would show (ignoring the count advance).
    uint8_t interrupts() const { return irq_; }
    // The band the tuner passes (radio.h): the last tune's frequency, and
    // the bandwidth and modulation codes of the DTV mode property 0x0703 as
    // they were at that tune (its board word 0x0028 while never written).
    Tuning tuning() const { return tuned_; }
    // Level of the strongest multiplex overlapping that band, as the status
    // reports it (dBm, clamped to a signed byte); the noise level if none.
    int rssi() const;
    // A multiplex overlaps the band tuned to.
    bool carrier() const;

private:
    struct Rule {
        std::optional<Command> command;
        std::optional<uint16_t> property;
        Fault fault;
        unsigned left;
    };

    kstub::Ticks now() const { return clock_ ? clock_() : 0; }
    Command decode(const uint8_t* f, size_t n) const;
    std::optional<Fault> faultFor(Command command, const uint8_t* f, size_t n);
    bool execute(Command command, const uint8_t* f, size_t n);
    void restart();  // what POWER_UP clears
    void statusResponse(std::vector<uint8_t>& r) const;
    void advanceTune();

    Config config_;
    Clock clock_;
    kstub::Ticks poweredAt_ = 0;
    bool dead_ = false;

    State state_ = State::Off;
    Clocks clocks_;
    std::vector<uint8_t> powerUp_;
    std::map<uint16_t, uint16_t> props_;

    // The response in wait: command, fields (bytes 1 and on), ERR, reads.
    Command pending_ = Command::Unknown;
    std::vector<uint8_t> fields_;
    bool err_ = false;
    bool noCts_ = false;
    unsigned pendingReads_ = 0;
    unsigned ctsAfter_ = 0;
    std::vector<uint8_t> readout_;  // the read transaction in progress

    std::optional<uint32_t> frequency_;
    Tuning tuned_;
    const RadioEnvironment* environment_ = nullptr;
    uint8_t tuneMode_ = 0;
    bool tuning_ = false;
    unsigned tuneReads_ = 0;
    uint8_t irq_ = 0;

    std::vector<Rule> rules_;
    unsigned nackLeft_ = 0;

    uint64_t reads_ = 0;
    std::vector<Frame> commands_;
    std::vector<std::vector<uint8_t>> patch_;
    std::vector<PropertyWrite> propertyLog_;
};

}  // namespace vqx
