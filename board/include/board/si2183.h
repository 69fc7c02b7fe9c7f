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
// Power-up. Out of reset the chip acknowledges every write, so the I2C
// passthrough (written only) works at once, but nothing runs and no read
// shows CTS until START_CLK has started a clock that is there and POWER_UP
// has started the boot loader. On this board the clock comes in on the CLKIO
// pin from the tuner's crystal output (clock mode 3328); the crystal modes
// (575, 1536) need a crystal the board does not fit. POWER_UP without a clock
// is lost like any other frame before it.
//
// Boot loader. After POWER_UP the chip answers its boot commands (START_CLK,
// POWER_UP, I2C_PASSTHROUGH, CONFIG_I2C, PART_INFO, GET_REV, EXIT_BOOTLOADER,
// POWER_DOWN) and takes every other frame as a firmware patch record,
// answered with one status byte. It counts the records it took and sums
// their bytes (patchChecksum below). EXIT_BOOTLOADER then starts the patched
// firmware when the records are the image the chip expects, the firmware of
// its ROM when no record came, and answers ERR (staying in the boot loader)
// for anything else: a partial or a wrong image, or records when it expects
// none. EXIT_BOOTLOADER is ERR outside the boot loader. GET_REV reports the
// firmware that runs (the ROM's while none does).
//
// Running, the chip acquires what its tuner passes at every restart and
// answers the status, quality and PLP commands from it: si2183_acquisition.cpp
// says how.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <board/i2c_device.h>
#include <board/radio.h>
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
        Off,         // power-on: acknowledges writes, runs nothing, never CTS
        BootLoader,  // after POWER_UP: boot commands and patch records
        Running,     // after EXIT_BOOTLOADER
    };
    // The firmware that runs.
    enum class Firmware : uint8_t { None, Rom, Patched };

    // What PART_INFO and GET_REV report. The default is an Si2183-B60 whose
    // memory holds firmware 6_0b1, single die; fwMajor, fwMinor and fwBuild
    // are that ROM firmware.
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

    // The patch image the chip takes: the number of records that carry bytes
    // and patchChecksum over them, and the firmware it makes (GET_REV).
    struct PatchImage {
        unsigned records = 0;
        uint32_t checksum = 0;
        uint8_t fwMajor = '6';
        uint8_t fwMinor = '0';
        uint8_t fwBuild = 11;
        // From an image file in the driver's table format: records of 17
        // bytes, a count n (0 to 16) and 16 bytes of which the first n are
        // sent. Nothing when the size is not a whole number of records or a
        // count is above 16.
        static std::optional<PatchImage> fromTable(const std::vector<uint8_t>& table);
    };
    // CRC-32 (IEEE 802.3, reflected, initial and final XOR 0xFFFFFFFF) over
    // every record taken, in order, each as its length byte then its bytes.
    static uint32_t patchChecksum(const std::vector<std::vector<uint8_t>>& records);

    // Why a command was refused: byte 1 of the reads that follow the ERR.
    enum RefusalCause : uint8_t {
        kUnknownCommand = 0x01,
        kBadLength = 0x02,
        kUnknownProperty = 0x03,
        kInjected = 0x04,         // a fault hook
        kNotInBootLoader = 0x05,  // EXIT_BOOTLOADER with the firmware running
        kWrongImage = 0x06,       // EXIT_BOOTLOADER after records that are not the image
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
        bool refused;  // answered with ERR, not acknowledged, or lost before the boot loader
        kstub::Ticks time;
    };
    // What the demodulator was told about the signal to acquire.
    struct Acquisition {
        unsigned restarts = 0;  // DD_RESTART and DD_RESTART_EXT (restarts() has DVBC2_CTRL too)
        uint8_t t2PlpId = 0;
        bool t2PlpSelected = false;  // false: the chip picks the PLP
        uint8_t c2PlpId = 0;
        bool c2PlpSelected = false;
        uint8_t c2DataSlice = 0;
        uint8_t c2Action = 0;
        uint32_t c2TunedFrequency = 0;
    };

    // dd_mode (0x100A): bw bits 0-3 (MHz; 2 stands for 1.7 MHz), modulation
    // 4-7 (1 MCNS, 2 DVB-T, 3 DVB-C, 4 ISDB-T, 7 DVB-T2, 11 DVB-C2, 15 T/T2
    // auto-detection), invert 8, auto_detect 9-11.
    struct DdMode {
        uint8_t bw = 0;
        uint8_t modulation = 0;
        bool invert = false;
        uint8_t autoDetect = 0;
    };
    // What a restart found.
    enum class Outcome : uint8_t {
        NoCarrier,  // nothing at the tuned frequency: never locks, never fails
        Lock,       // the carrier is what was asked for: locks after its lock time
        Failure,    // it is not: the failure bit after its failure time
        Never,      // neither ever comes
        Retune,     // DVB-C2: asks to be retuned to the multiplex's retune frequency
    };
    struct Restart {
        kstub::Ticks time;
        Command command;  // DD_RESTART, DD_RESTART_EXT or DVBC2_CTRL
        DdMode mode;
        Tuning tuning;
        int multiplex;  // index in the environment, -1: none found
        Outcome outcome;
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
    // The image EXIT_BOOTLOADER accepts; nothing: the chip takes no patch.
    void setPatchImage(std::optional<PatchImage> image) { image_ = image; }
    const std::optional<PatchImage>& patchImage() const { return image_; }
    Firmware firmware() const { return firmware_; }

    // ---- the clock
    // The CLKIO input: true while a clock is there (the board wires the
    // tuner's crystal output). None: no clock.
    void setClockInput(std::function<bool()> clkio) { clkio_ = std::move(clkio); }
    // A crystal on the chip's own pins (clock modes 575 and 1536).
    void setCrystal(bool fitted) { crystal_ = fitted; }
    bool clockRunning() const { return clockRunning_; }
    // Test shortcut: out of reset into the ROM firmware at once, as after
    // START_CLK, POWER_UP and EXIT_BOOTLOADER with no record.
    void startForTest();

    // ---- status and timing under test control
    // Each response shows CTS from its (reads + 1)-th read on (0: at once,
    // kNever: never). A new command starts the count again.
    void setCtsAfter(unsigned reads) { ctsAfter_ = reads; }
    // Bits 0-5 of every status byte.
    void setStatusFlags(uint8_t flags) { flags_ = flags & 0x3F; }
    // A restart of a standard that gives up (DVB-T, DVB-T2, auto, ISDB-T)
    // with no carrier at the tuned frequency, or no tune at all, shows the
    // failure bit this long after it (kNever, the default: it searches on).
    void setNoCarrierFailure(kstub::Ticks after) { noCarrierFailure_ = after; }
    // Response fields (bytes 1 and on) for `command` in place of the chip's
    // own, until cleared; cut or padded with zeros to the response length.
    void setResponse(Command command, std::vector<uint8_t> fields);
    void clearResponses();

    // ---- faults; rules apply in the order given, each `times` times
    void fault(Command command, Fault fault, unsigned times = kAlways);
    void fault(Fault fault, unsigned times = kAlways);  // any frame
    // SET_PROPERTY of `code`.
    void faultProperty(uint16_t code, Fault fault, unsigned times = kAlways);
    // Patch record number `k` (0 = the first taken since POWER_UP), once.
    // A refused (Err) or not acknowledged (Nack) record is not taken.
    void faultRecord(unsigned k, Fault fault);
    // The chip acknowledges no address phase, the next `times` of them.
    void nack(unsigned times = kAlways) { nackLeft_ = times; }
    void clearFaults();

    // What a read answers: the last command's response and how far it has
    // been read. A test that runs many cases on one chip puts it back.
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
    const Pending& pendingResponse() const { return pending_; }
    void restorePendingResponse(const Pending& pending) { pending_ = pending; }
    // All that commands, the clock and the reset line change (not the
    // faults, the logs or the wiring), to be put back whole in place of a
    // new power-up. Taken with no lock on its way; a lock since is lost.
    struct Snapshot;
    std::shared_ptr<const Snapshot> snapshot() const;
    void restore(const Snapshot& s);

    // ---- what the chip saw
    uint64_t reads() const { return reads_; }  // read transactions since power-on
    unsigned readsSinceCommand() const { return pending_.reads; }
    const std::vector<Frame>& commands() const { return commands_; }
    void clearCommands() { commands_.clear(); }
    // Frames taken as firmware patch records since the last POWER_UP.
    const std::vector<std::vector<uint8_t>>& patchRecords() const { return patch_; }
    // Records the boot loader was offered since the last POWER_UP, taken or not.
    unsigned recordsOffered() const { return offered_; }
    const Acquisition& acquisition() const { return acq_; }
    // Every restart since power-on, stamped with its virtual time.
    const std::vector<Restart>& restarts() const { return restartLog_; }
    void clearRestarts() { restartLog_.clear(); }

    // ---- acquisition
    // The radio environment (not owned) and the band the tuner passes; the
    // board wires both. Without them there is no carrier.
    void setEnvironment(const RadioEnvironment* environment) { environment_ = environment; }
    void setTuning(std::function<Tuning()> tuning) { tuning_ = std::move(tuning); }
    // Hears the lock (the multiplex's index) when its time comes and the loss
    // of it (-1) at the next restart or reset. The board feeds the channel's
    // DMA engine from it.
    void setLockListener(std::function<void(int)> listener) { lockListener_ = std::move(listener); }
    DdMode ddMode() const;
    bool locked() const;
    bool failed() const;
    // The multiplex locked to; -1 while not locked.
    int lockedMultiplex() const { return locked() ? lock_.multiplex : -1; }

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
    struct Rule {
        std::optional<Command> command;
        std::optional<uint16_t> property;
        std::optional<unsigned> record;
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
    std::optional<Fault> faultFor(Command command, const uint8_t* frame, size_t length,
                                  std::optional<unsigned> record);
    void refuse(Command command, uint8_t code, uint8_t cause, size_t responseLength);
    uint8_t execute(const Info& cmd, const uint8_t* f, size_t n, std::vector<uint8_t>& rsp);
    void silent(Command command);
    bool clockPresent() const;
    void answer(std::vector<uint8_t>& out);
    void logFrame(Command command, const uint8_t* f, size_t n, bool refused);
    void placeGate();
    void restart(Command how);
    bool matches(const Multiplex& m, const DdMode& mode, const Tuning& t) const;
    void loseLock();
    void statusFields(std::vector<uint8_t>& rsp, uint8_t standard) const;
    bool lockedTo(uint8_t standard) const;
    const Multiplex* lockedMux() const;
    bool answerSignal(Command c, const uint8_t* f, std::vector<uint8_t>& rsp) const;
    uint8_t address_;
    uint8_t tunerAddress_;
    I2cDevice* tuner_ = nullptr;
    Gate gate_;
    Board* board_ = nullptr;
    unsigned master_ = 0;
    std::shared_ptr<bool> alive_;

    State state_ = State::Off;
    Firmware firmware_ = Firmware::None;
    bool passthrough_ = false;
    bool clockRunning_ = false;
    unsigned clockMode_ = 0;
    bool crystal_ = false;
    std::function<bool()> clkio_;
    Part part_;
    std::optional<PatchImage> image_;
    unsigned offered_ = 0;
    Acquisition acq_;
    std::array<uint16_t, kProperties> props_{};

    Pending pending_;
    std::vector<uint8_t> readout_;  // the read transaction in progress

    // The acquisition since the last restart.
    struct Lock {
        int multiplex = -1;
        bool carrier = false;
        kstub::Ticks lockAt = Multiplex::kNever;
        kstub::Ticks failAt = Multiplex::kNever;
        uint8_t requested = 0;  // dd_mode modulation at the restart
        uint8_t found = 0;      // the standard's code once locked
        uint8_t plp = 0;        // DVB-T2: the PLP received
        bool retune = false;
        uint32_t retuneFrequency = 0;
        bool heard = false;  // the listener heard this lock
        uint64_t event = 0;
    };
    Lock lock_;
    uint64_t lockGeneration_ = 0;
    const RadioEnvironment* environment_ = nullptr;
    std::function<Tuning()> tuning_;
    std::function<void(int)> lockListener_;
    std::vector<Restart> restartLog_;
    unsigned ctsAfter_ = 0;
    kstub::Ticks noCarrierFailure_ = Multiplex::kNever;
    uint8_t flags_ = 0;
    std::array<std::optional<std::vector<uint8_t>>, kCommands> scripted_;

    std::vector<Rule> rules_;
    unsigned nackLeft_ = 0;

    uint64_t reads_ = 0;
    std::vector<Frame> commands_;
    std::vector<std::vector<uint8_t>> patch_;
    std::vector<PropertyWrite> propertyLog_;
};

}  // namespace vqx
