// The Si2183 demodulator of one channel, on its pair's I2C bus.
//
// Command based: the host writes one command frame (code byte, packed
// arguments) and then reads the response, whose first byte is the status
// (bit 7 CTS, bit 6 ERR, bits 0-5 flags). The chip decodes a frame by its
// code, the sub-code in byte 1 for code 0xC0, and its length; a frame it
// does not know, or of the wrong length, is refused with ERR. Properties are
// 16-bit words under 16-bit codes. A read longer than the response gets
// 0xFF past its end. Behind the chip sits its tuner, reached through the I2C
// passthrough while that is open.
//
// Not yet modelled (the places are marked in the sources): the check of the
// firmware patch records against an expected image, and standard, tune and
// lock against a radio environment. Until then every status command answers
// "not locked" (all fields 0) unless a test scripts its fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <board/i2c_device.h>
#include <kstub/hardware.h>

namespace vqx {

class Board;

class Si2183 : public I2cDevice {
public:
    // Every command the chip knows, and two kinds of frame that are none.
    enum class Command : uint8_t {
        CONFIG_CLKIO,
        CONFIG_I2C,
        CONFIG_PINS,
        DD_BER,
        DD_CBER,
        DD_DISEQC_SEND,
        DD_DISEQC_STATUS,
        DD_EXT_AGC_SAT,
        DD_EXT_AGC_TER,
        DD_FER,
        DD_GET_REG,
        DD_MP_DEFAULTS,
        DD_PER,
        DD_RESTART,
        DD_RESTART_EXT,
        DD_SET_REG,
        DD_SSI_SQI,
        DD_STATUS,
        DD_TS_PINS,
        DD_UNCOR,
        DEMOD_INFO,
        DOWNLOAD_DATASET_CONTINUE,
        DOWNLOAD_DATASET_START,
        DVBC2_CTRL,
        DVBC2_DS_INFO,
        DVBC2_DS_PLP_SELECT,
        DVBC2_PLP_INFO,
        DVBC2_STATUS,
        DVBC2_SYS_INFO,
        DVBC_STATUS,
        DVBS2_PLS_INIT,
        DVBS2_STATUS,
        DVBS2_STREAM_INFO,
        DVBS2_STREAM_SELECT,
        DVBS_STATUS,
        DVBT2_FEF,
        DVBT2_PLP_INFO,
        DVBT2_PLP_SELECT,
        DVBT2_STATUS,
        DVBT2_TX_ID,
        DVBT_STATUS,
        DVBT_TPS_EXTRA,
        EXIT_BOOTLOADER,
        GET_PROPERTY,
        GET_REV,
        I2C_PASSTHROUGH,
        ISDBT_LAYER_INFO,
        ISDBT_STATUS,
        MCNS_STATUS,
        PART_INFO,
        POWER_DOWN,
        POWER_UP,
        RSSI_ADC,
        SCAN_CTRL,
        SCAN_STATUS,
        SET_PROPERTY,
        START_CLK,
        PatchRecord,  // a frame the boot loader takes as a firmware patch record
        Unknown,      // a code the chip does not know
    };
    static constexpr unsigned kCommands = unsigned(Command::START_CLK) + 1;
    static const char* commandName(Command command);

    enum class State : uint8_t {
        Reset,       // held by the pair's reset line: acknowledges nothing
        Off,         // power-on: clock not started, firmware not running
        BootLoader,  // after POWER_UP: boot commands and patch records
        Running,     // after EXIT_BOOTLOADER
    };

    // What PART_INFO and GET_REV report. The default is an Si2183-B60 whose
    // memory holds firmware 6_0b1, single die.
    struct Part {
        uint8_t chiprev = 2;  // 1 = A ... 5 = E
        uint8_t part = 83;    // the digits after "Si21"
        uint8_t pmajor = '6';
        uint8_t pminor = '0';
        uint8_t pbuild = 1;
        uint8_t romid = 2;
        uint32_t serial = 0;  // PART_INFO bytes 8-11
        // The running firmware (GET_REV bytes 6, 7, 8) and the die (9.4-7).
        uint8_t fwMajor = '6';
        uint8_t fwMinor = '0';
        uint8_t fwBuild = 1;
        uint8_t mcmDie = 0;
    };

    // Why a command was refused: byte 1 of the reads that follow the ERR.
    enum RefusalCause : uint8_t {
        kUnknownCommand = 0x01,
        kBadLength = 0x02,
        kUnknownProperty = 0x03,
        kInjected = 0x04,  // a fault hook
    };

    enum class Fault : uint8_t {
        Nack,   // the frame's bytes are not acknowledged; the chip ignores it
        NoCts,  // carried out, but the response never shows CTS
        Err,    // refused with ERR, without effect
    };
    static constexpr unsigned kAlways = ~0u;
    static constexpr unsigned kNever = ~0u;

    struct PropertyWrite {
        uint16_t code;
        uint16_t value;
        kstub::Ticks time;
    };
    struct Frame {
        Command command;
        std::vector<uint8_t> bytes;
        bool refused;  // answered with ERR (or not acknowledged)
        kstub::Ticks time;
    };
    // What the demodulator was told about the signal to acquire; read by the
    // lock behaviour that comes with the radio environment.
    struct Acquisition {
        unsigned restarts = 0;  // DD_RESTART and DD_RESTART_EXT
        uint8_t t2PlpId = 0;
        bool t2PlpSelected = false;  // false: the chip picks the PLP
        uint8_t c2PlpId = 0;
        bool c2PlpSelected = false;
        uint8_t c2DataSlice = 0;
        uint8_t c2Action = 0;
        uint32_t c2TunedFrequency = 0;
    };

    explicit Si2183(uint8_t address8 = 0xC8);
    ~Si2183() override;
    Si2183(const Si2183&) = delete;
    Si2183& operator=(const Si2183&) = delete;

    // Puts the chip on `master` at its address, its tuner gate at the tuner
    // address, and follows the pair's reset line (the pair of a master has
    // the master's number). The board must outlive the chip; the chip takes
    // itself and its gate off the bus when destroyed.
    void attach(Board& board, unsigned master);

    uint8_t address() const { return address_; }
    State state() const { return state_; }

    // I2cDevice
    bool acknowledge(uint8_t address8) override;
    bool write(const uint8_t* data, size_t length) override;
    bool read(uint8_t* data, size_t length, size_t offset) override;

    // The reset line. Asserting it returns the chip to its power-on state:
    // no pending response, properties at their reset values, passthrough
    // closed, boot state Off once released. Logs, part and faults stay.
    void setReset(bool inReset);

    // ---- the part
    void setPart(const Part& part) { part_ = part; }
    const Part& part() const { return part_; }

    // ---- status and timing under test control
    // Each response shows CTS from its (reads + 1)-th read on (0: at once,
    // kNever: never). A new command starts the count again.
    void setCtsAfter(unsigned reads) { ctsAfter_ = reads; }
    // Bits 0-5 of every status byte.
    void setStatusFlags(uint8_t flags) { flags_ = flags & 0x3F; }
    // Response fields (bytes 1 and on) for `command` in place of the chip's
    // own, until cleared; cut or padded with zeros to the response length.
    void setResponse(Command command, std::vector<uint8_t> fields);
    void clearResponses();

    // ---- faults; rules apply in the order given, each `times` times
    void fault(Command command, Fault fault, unsigned times = kAlways);
    void fault(Fault fault, unsigned times = kAlways);  // any frame
    // SET_PROPERTY of `code`.
    void faultProperty(uint16_t code, Fault fault, unsigned times = kAlways);
    // The chip acknowledges no address phase, the next `times` of them.
    void nack(unsigned times = kAlways) { nackLeft_ = times; }
    void clearFaults();

    // ---- what the chip saw
    uint64_t reads() const { return reads_; }  // read transactions since power-on
    unsigned readsSinceCommand() const { return pending_.reads; }
    const std::vector<Frame>& commands() const { return commands_; }
    void clearCommands() { commands_.clear(); }
    // Frames taken as firmware patch records since the last POWER_UP.
    const std::vector<std::vector<uint8_t>>& patchRecords() const { return patch_; }
    const Acquisition& acquisition() const { return acq_; }

    // ---- properties
    static constexpr unsigned kProperties = 60;
    // The word under `code`; nothing for a code the chip does not know.
    std::optional<uint16_t> property(uint16_t code) const;
    static std::optional<uint16_t> resetValue(uint16_t code);
    // Every accepted SET_PROPERTY, in order.
    const std::vector<PropertyWrite>& propertyLog() const { return propertyLog_; }
    void clearPropertyLog() { propertyLog_.clear(); }

    // ---- the I2C passthrough to the tuner
    bool passthroughOpen() const { return passthrough_; }
    // The tuner behind the chip and its address; by default 0xC6 behind
    // 0xC8 and 0xC0 behind 0xCE. nullptr: nothing answers behind the gate.
    void attachTuner(I2cDevice* tuner) { attachTuner(tunerAddress_, tuner); }
    void attachTuner(uint8_t address8, I2cDevice* tuner);
    uint8_t tunerAddress() const { return tunerAddress_; }
    I2cDevice* tuner() const { return tuner_; }
    // The device that stands for the tuner on the host's bus: it forwards
    // while the passthrough is open and the chip out of reset, and NACKs
    // otherwise. attach() puts it on the board.
    I2cDevice& tunerGate() { return gate_; }

private:
    // One command's frame: code byte, sub-code in byte 1 (the 0xC0 family
    // only), frame length, response length (0: written only).
    struct Info {
        Command command;
        const char* name;
        uint8_t code;
        int16_t sub;
        uint8_t length;
        uint8_t response;
    };
    struct Pending {
        Command command = Command::Unknown;
        std::vector<uint8_t> bytes{0};  // status byte and fields, as when ready
        bool err = false;
        uint8_t cause = 0;
        uint8_t code = 0;
        unsigned ctsAfter = 0;
        unsigned reads = 0;
        bool errShown = false;
    };
    struct Rule {
        std::optional<Command> command;
        std::optional<uint16_t> property;
        Fault fault;
        unsigned left;
    };
    class Gate : public I2cDevice {
    public:
        explicit Gate(Si2183& chip) : chip_(chip) {}
        bool acknowledge(uint8_t address8) override;
        bool write(const uint8_t* data, size_t length) override;
        bool read(uint8_t* data, size_t length, size_t offset) override;

    private:
        bool open() const;
        Si2183& chip_;
    };

    static const Info* decode(const uint8_t* frame, size_t length, bool& lengthOk);
    static const Info& info(Command command);
    static bool bootCommand(Command command);

    kstub::Ticks now() const;
    void powerOnReset();
    std::optional<Fault> faultFor(Command command, const uint8_t* frame, size_t length);
    void refuse(Command command, uint8_t code, uint8_t cause, size_t responseLength);
    bool execute(const Info& cmd, const uint8_t* f, size_t n, std::vector<uint8_t>& rsp);
    void answer(std::vector<uint8_t>& out);
    void logFrame(Command command, const uint8_t* f, size_t n, bool refused);
    void placeGate();

    uint8_t address_;
    uint8_t tunerAddress_;
    I2cDevice* tuner_ = nullptr;
    Gate gate_;
    Board* board_ = nullptr;
    unsigned master_ = 0;
    std::shared_ptr<bool> alive_;

    State state_ = State::Off;
    bool passthrough_ = false;
    Part part_;
    Acquisition acq_;
    std::array<uint16_t, kProperties> props_{};

    Pending pending_;
    std::vector<uint8_t> readout_;  // the read transaction in progress
    unsigned ctsAfter_ = 0;
    uint8_t flags_ = 0;
    std::array<std::optional<std::vector<uint8_t>>, kCommands> scripted_;

    std::vector<Rule> rules_;
    unsigned nackLeft_ = 0;

    uint64_t reads_ = 0;
    std::vector<Frame> commands_;
    std::vector<std::vector<uint8_t>> patch_;
    std::vector<PropertyWrite> propertyLog_;
};

// The board's eight demodulators: channels A to H (0 to 7), two per master,
// the first of a pair at 0xC8 with its tuner at 0xC6, the second at 0xCE
// with its tuner at 0xC0.
class FrontEnds {
public:
    static constexpr unsigned kChannels = 8;
    explicit FrontEnds(Board& board);

    Si2183& demod(unsigned channel) { return *demods_.at(channel); }
    void attachTuner(unsigned channel, I2cDevice* tuner) { demod(channel).attachTuner(tuner); }

    static unsigned master(unsigned channel) { return channel / 2; }
    static uint8_t demodAddress(unsigned channel) { return channel % 2 ? 0xCE : 0xC8; }
    static uint8_t tunerAddress(unsigned channel) { return channel % 2 ? 0xC0 : 0xC6; }

private:
    std::array<std::unique_ptr<Si2183>, kChannels> demods_;
};

}  // namespace vqx
