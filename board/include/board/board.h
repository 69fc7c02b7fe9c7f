// The simulated board: BAR 0, PCI configuration space, the interrupt line,
// four I2C masters with the chips behind them, the EEPROM, the eight front
// ends (an Si2183 demodulator with its Si2157 tuner behind the passthrough),
// the SPI master with its flash, the demodulator reset lines and the eight
// transport-stream DMA engines.
//
// Calls come one at a time (the machine runs one simulated CPU); the board
// does no locking of its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <board/bus_log.h>
#include <board/config.h>
#include <board/eeprom.h>
#include <board/i2c_device.h>
#include <board/registers.h>
#include <board/si2157.h>
#include <board/si2183.h>
#include <board/spi_flash.h>
#include <board/ts_dma.h>
#include <board/ts_source.h>
#include <kstub/hardware.h>

namespace vqx {

class Board : public kstub::BoardModel {
public:
    static constexpr uint8_t kEepromAddress = 0xA0;
    // The demodulators of a pair, on the pair's master; held by the reset line.
    static constexpr std::array<uint8_t, 2> kDemodAddresses = {0xC8, 0xCE};

    explicit Board(BoardConfig config = BoardConfig());
    ~Board() override;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // kstub::BoardModel
    void attach(kstub::HardwarePort* port) override;
    uint32_t mmioRead(int bar, uint32_t offset) override;
    void mmioWrite(int bar, uint32_t offset, uint32_t value) override;
    void configRead(uint32_t offset, void* buffer, uint32_t length) override;
    void configWrite(uint32_t offset, const void* buffer, uint32_t length) override;

    const BoardConfig& config() const { return config_; }
    kstub::Ticks now() const { return port_ ? port_->now() : 0; }
    // A device event at `at` (the chips' timers); 0 without a port.
    uint64_t schedule(kstub::Ticks at, std::function<void()> fn);
    void cancel(uint64_t event);

    // Interrupt status. raiseStatus latches one source bit (the DMA engine
    // and the I2C masters use it); forceStatus replaces the whole word,
    // bits 12-31 included (a test hook).
    void raiseStatus(unsigned bit);
    void forceStatus(uint32_t word);
    uint32_t status() const { return status_; }
    bool interruptLine() const { return line_; }

    // A board that is gone reads all ones everywhere and ignores writes.
    void setGone(bool gone);
    bool gone() const { return gone_; }

    // The register file as stored, without side effects or a log line.
    uint32_t peek(uint32_t offset) const;
    const TsDmaChannel& tsDma(unsigned channel) const { return tsDma_.at(channel); }

    // Transport-stream DMA (ts_dma.h). A channel's front end feeds it a
    // source and a bit rate; both start as the configuration says. A new
    // source supplies the next block completed; null returns the channel to
    // its own generated stream, which goes on where it stopped. The bit rate
    // applies at once, to what is left of the block in progress. In the
    // machine's stress mode these and the faults below are called with its
    // hardware lock held, like every other call into the board.
    //
    // The front end delivers only while its demodulator is locked: then the
    // source is the locked multiplex's stream (one per channel and
    // multiplex, going on where it stopped) at the multiplex's bit rate.
    // Without a lock the engine runs but no byte arrives. lockForTest makes
    // the channel deliver as if locked, from the source and at the bit rate
    // set here (the configured stream at first), until its demodulator
    // locks, or loses a lock, of its own.
    void lockForTest(unsigned channel);
    bool delivering(unsigned channel) const { return tsDma_.at(channel).carrier; }
    void setChannelSource(unsigned channel, std::shared_ptr<TsSource> source);
    TsSource& channelSource(unsigned channel) { return *tsDma_.at(channel).source; }
    GeneratedTs& generatedSource(unsigned channel) { return *tsDma_.at(channel).ownSource; }
    void setBitRate(unsigned channel, uint64_t bitsPerSecond);
    // Faults. The block in progress and the `blocks` - 1 after it complete at
    // once, back to back in one device event (the channel's bit is raised
    // after each, so software sees one interrupt); pacing starts again after
    // them. Given while stopped, the burst waits for the next start.
    void burstTsBlocks(unsigned channel, unsigned blocks);
    // The engine's input overruns: the next `packets` packets the front end
    // delivers are lost before the next block fills.
    void overrunTs(unsigned channel, unsigned packets);

    // I2C buses. A device attached or detached at an address drops a
    // transaction left open there, unfinished.
    void attachI2c(unsigned master, uint8_t address8, I2cDevice* device);
    void detachI2c(unsigned master, uint8_t address8) { attachI2c(master, address8, nullptr); }
    I2cDevice* i2cDevice(unsigned master, uint8_t address8) const;
    uint64_t i2cTransactions() const { return transactions_; }  // started so far

    enum class I2cFault : uint8_t { None, NoCompletion, Late };
    static constexpr unsigned kAnyMaster = ~0u;
    static constexpr unsigned kAlways = ~0u;
    // The next `times` transactions to `address8` (either direction) on
    // `master` get the fault on every one of their chunks.
    void faultI2cAddress(unsigned master, uint8_t address8, I2cFault fault,
                         unsigned times = kAlways);
    // Transaction number `ordinal` (1 = the first since power-on, all masters
    // counted; see i2cTransactions) gets the fault on every chunk.
    void faultI2cTransaction(uint64_t ordinal, I2cFault fault);
    // Chunk number `ordinal` (1 = the first command word since power-on,
    // all masters counted; see i2cChunks) gets the fault, that chunk only.
    // A late one completes `late` after its command word (0: the
    // configuration's i2cLateTime).
    void faultI2cChunk(uint64_t ordinal, I2cFault fault, kstub::Ticks late = 0);
    uint64_t i2cChunks() const { return chunks_; }  // command words so far
    // A say on every chunk, for a test that picks each chunk's fate as it
    // comes: called with the master, the transaction's 8-bit address
    // (direction in bit 0) and whether the chunk starts the transaction.
    // A fault it returns applies to that chunk as faultI2cChunk's would;
    // the faults given above come first.
    struct I2cChunkFault {
        I2cFault fault = I2cFault::None;
        kstub::Ticks late = 0;  // 0: the configuration's i2cLateTime
    };
    using I2cChunkHook =
        std::function<I2cChunkFault(unsigned master, uint8_t address8, bool start)>;
    void setI2cChunkHook(I2cChunkHook hook) { chunkHook_ = std::move(hook); }
    void clearI2cFaults();

    // Demodulator reset lines. Listeners hear every change of a pair's
    // bit 0 (inReset true when it went to 0).
    using ResetListener = std::function<void(unsigned pair, bool inReset)>;
    void addResetListener(ResetListener listener);
    bool demodInReset(unsigned pair) const;

    // The front ends. Channel c (0 to 7 for A to H) has its demodulator on
    // master c / 2, the first of a pair at 0xC8 with its tuner at 0xC6, the
    // second at 0xCE with its tuner at 0xC0. The demodulator's CLKIO clock
    // is its tuner's crystal output.
    static constexpr unsigned kChannels = 8;
    static unsigned master(unsigned channel) { return channel / 2; }
    static uint8_t demodAddress(unsigned channel) { return channel % 2 ? 0xCE : 0xC8; }
    static uint8_t tunerAddress(unsigned channel) { return channel % 2 ? 0xC0 : 0xC6; }
    Si2183& demod(unsigned channel) { return *demods_.at(channel); }
    Si2157& tuner(unsigned channel) { return *tuners_.at(channel); }

    // The radio environment every tuner of the board receives. A new one
    // applies from each chip's next tune and restart.
    const RadioEnvironment& environment() const { return environment_; }
    void setEnvironment(RadioEnvironment environment);

    Eeprom& eeprom() { return *eeprom_; }
    SpiFlash& flash() { return flash_; }

    // SPI master faults. Transfers (control words written) are counted from
    // the call; numbers first .. first+count-1 never complete and do not
    // reach the flash.
    void stallSpiTransfers(uint32_t first, uint32_t count);
    void spiNeverCompletes() { stallSpiTransfers(1, ~0u); }
    void spiCompletesFromTransfer(uint32_t k) { stallSpiTransfers(1, k > 0 ? k - 1 : 0); }
    // Every transfer reads busy for n reads of SPI_CTRL before it reads done.
    void setSpiBusyReads(unsigned n) { spi_.busyReads = n; }
    void clearSpiFaults();
    // Control words written to the SPI master since power-on, stalled ones too.
    uint64_t spiTransfersTotal() const { return spi_.total; }

    // Bus log.
    const std::vector<std::string>& busLog() const { return log_.lines(); }
    void clearBusLog() { log_.clear(); }
    void enableBusLog(bool on) { log_.enable(on); }
    void setBusLogCallback(BusLog::Callback cb) { log_.setCallback(std::move(cb)); }

private:
    struct Transaction {
        bool open = false;
        bool read = false;
        uint8_t address = 0;  // 8-bit, direction bit clear
        I2cDevice* device = nullptr;
        I2cFault fault = I2cFault::None;
        std::vector<uint8_t> bytes;
    };
    struct I2cMaster {
        uint32_t data = 0;
        bool done = true;
        uint64_t chunk = 0;  // number of the chunk in flight, to match its completion
        kstub::Ticks busyUntil = 0;
        std::array<I2cDevice*, 128> devices{};
        Transaction txn;
    };
    struct AddressFault {
        unsigned master;
        uint8_t address;
        I2cFault fault;
        unsigned remaining;
    };
    struct SpiMaster {
        bool selected = false;
        bool stalled = false;
        unsigned busyLeft = 0;
        unsigned busyReads = 0;
        uint32_t transfers = 0;
        uint64_t total = 0;
        uint32_t stallFirst = 0;
        uint32_t stallCount = 0;
    };

    // What the register path needs of the register at a word, beside the
    // word: an access reads this and not the map (which the reports name).
    struct Slot {
        uint8_t reg;  // index into config_.registers, or none
        reg::Access access;
        reg::Role role;
        uint8_t index;  // pair, master or channel
    };
    static std::vector<Slot> makeSlots(const std::vector<reg::Register>& registers);
    const reg::Register* registerAt(uint32_t off) const;
    // A register access into the bus log; the clock is read, and the line
    // kept (out of the register path's code), only when the log is on.
    void logMmio(bool write, uint32_t off, uint32_t value, BusLog::Mark mark) {
        if (log_.enabled()) recordMmio(write, off, value, mark);
    }
    [[gnu::noinline]] void recordMmio(bool write, uint32_t off, uint32_t value, BusLog::Mark mark);
    void outsideBar(int bar, uint32_t off, bool write);
    uint32_t readRegister(uint32_t off, const Slot& r);
    void writeRegister(uint32_t off, const Slot& r, uint32_t value);
    void accessFault(uint32_t off, bool write);
    void updateLine();
    void report(const std::string& message);

    // I2C
    void i2cCommand(unsigned k, uint32_t cmd);
    bool i2cStart(unsigned k, uint32_t cmd, uint32_t& rx);
    bool i2cContinue(unsigned k, uint32_t cmd, uint32_t& rx);
    bool i2cReadBytes(unsigned k, unsigned count, uint32_t& rx);
    bool i2cEnd(unsigned k);
    bool i2cAcknowledge(unsigned k, uint8_t address8, I2cDevice* dev) const;
    I2cFault i2cFaultFor(unsigned k, uint8_t address);
    void i2cLog(unsigned k, uint8_t address, bool write, const uint8_t* b, size_t n, bool nack);
    void i2cComplete(unsigned k, uint64_t chunk, bool latch, uint32_t rx);

    // SPI
    void spiControl(uint32_t ctrl);
    uint32_t spiStatus();

    // TS DMA
    void tsDmaInit();
    void tsDmaWrite(unsigned n, uint32_t reg, uint32_t value);
    void tsDmaStart(unsigned n);
    void tsDmaStop(unsigned n);
    void tsDmaSchedule(unsigned n, kstub::Ticks at);
    void tsDmaCancel(unsigned n);
    void tsDmaRetime(unsigned n);
    void tsDmaComplete(unsigned n, uint64_t generation);
    bool tsDmaWriteBlock(unsigned n);
    void tsDeliver(unsigned n, bool carrier, uint64_t bitsPerSecond);
    void frontEndLock(unsigned channel, int multiplex);

    void writeDemodReset(unsigned pair, uint32_t value);
    void buildConfigSpace();

    BoardConfig config_;
    kstub::HardwarePort* port_ = nullptr;
    std::shared_ptr<bool> alive_;

    std::vector<uint32_t> regs_;
    std::vector<Slot> slots_;  // per word of BAR 0
    uint32_t status_ = 0;
    bool line_ = false;
    bool gone_ = false;

    std::array<uint8_t, 256> cfg_{};
    std::array<uint8_t, 256> cfgWritable_{};

    std::array<I2cMaster, reg::kI2cMasters> masters_;
    uint64_t transactions_ = 0;
    std::vector<AddressFault> addressFaults_;
    std::vector<std::pair<uint64_t, I2cFault>> ordinalFaults_;
    struct ChunkFault {
        uint64_t ordinal;
        I2cFault fault;
        kstub::Ticks late;
    };
    std::vector<ChunkFault> chunkFaults_;
    I2cChunkHook chunkHook_;
    uint64_t chunks_ = 0;

    std::vector<ResetListener> resetListeners_;
    std::unique_ptr<Eeprom> eeprom_;
    SpiFlash flash_;
    SpiMaster spi_;
    std::array<TsDmaChannel, reg::kTsChannels> tsDma_;

    BusLog log_;

    RadioEnvironment environment_;
    // The stream of each multiplex as each channel receives it.
    std::map<std::pair<unsigned, int>, std::shared_ptr<TsSource>> muxStreams_;

    // Last, so the chips leave the bus before it goes; the tuners outlive
    // the demodulators that lead to them.
    std::array<std::unique_ptr<Si2157>, kChannels> tuners_;
    std::array<std::unique_ptr<Si2183>, kChannels> demods_;
};

}  // namespace vqx
