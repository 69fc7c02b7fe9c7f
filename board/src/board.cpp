/*
 * Models the board's register window, interrupt line, configuration space and SPI master in
 * software. An MMIO access is aligned to a word, looked up in a slot table built from the
 * configured register map, and passed by role to an I2C master, a DMA channel, the SPI flash or
 * plain storage in regs_. Changes to the pending bits, the enable register or the gone state end
 * in updateLine, which tells the attached port only when the level changes. The port also provides
 * scheduling and reporting, and both are dropped while none is attached. While the board is gone,
 * reads give all ones and writes have no effect, but MMIO accesses are still logged.
 */
#include <board/board.h>

#include <cstdio>
#include <cstring>

namespace vqx {
namespace {

// Marks a word without a register. Slots hold 8-bit positions, so a real position has to stay
// below this value.
constexpr uint8_t kNoSlot = 0xFF;

// A register without a number has a negative index, and -1 would come out as 255 here. The result
// is therefore only meaningful for roles whose units are numbered.
unsigned indexOf(const reg::Register& r) {
    return uint8_t(r.index);
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

}  // namespace

// Per word of BAR 0, the register of the map that sits there.
std::vector<Board::Slot> Board::makeSlots(const std::vector<reg::Register>& registers) {
    std::vector<Slot> t(reg::kWords, Slot{kNoSlot, reg::Access::ReadWrite, reg::Role::Unknown, 0});
    // Entries from position 255 on are left out because their position would collide with kNoSlot
    // or not fit. If two entries share a word, the later one wins.
    for (size_t i = 0; i < registers.size() && i < kNoSlot; ++i) {
        const reg::Register& r = registers[i];
        if (r.offset < reg::kBar0Size)
            t[r.offset / 4] = Slot{uint8_t(i), r.access, r.role, uint8_t(indexOf(r))};
    }
    return t;
}

// The later initialisers read config_, not the moved-from parameter, so config_ must stay declared
// before regs_, slots_ and flash_ in the class.
Board::Board(BoardConfig config)
    : config_(std::move(config)),
      alive_(std::make_shared<bool>(true)),
      regs_(reg::kWords, 0),
      slots_(makeSlots(config_.registers)),
      flash_(config_.flashId, config_.flashSize, config_.flashStartsPoweredDown,
             {config_.flashEraseTime, config_.flashProgramTime, config_.flashProgramBusyReads}) {
    // Stored directly, not through writeDemodReset, because this is the power-on state and not a
    // change to announce.
    for (unsigned p = 0; p < reg::kResetPairs; ++p)
        regs_[reg::DEMOD_RESET(p) / 4] = config_.demodResetInitial;
    spi_.busyReads = config_.spiBusyReads;
    eeprom_ =
        std::make_unique<Eeprom>(config_.eeprom, config_.eepromWriteTime, [this] { return now(); });
    // The EEPROM object exists either way. When it is not attached, its address on master 0 has no
    // device and so gets no acknowledge.
    if (config_.eepromPresent) attachI2c(0, kEepromAddress, eeprom_.get());
    tsDmaInit();
    buildConfigSpace();
    // An environment given in the configuration wins over a file, and a file wins over the
    // built-in one.
    if (config_.environment)
        environment_ = *config_.environment;
    else if (!config_.environmentFile.empty())
        environment_ = RadioEnvironment::load(config_.environmentFile);
    else
        environment_ = RadioEnvironment::builtIn();
    for (unsigned c = 0; c < kChannels; ++c) {
        tuners_[c] = std::make_unique<Si2157>(Si2157::Config(), [this] { return now(); });
        Si2157* tuner = tuners_[c].get();
        // Tuners and demodulators keep the address of environment_, which is why setEnvironment
        // assigns into the same object instead of replacing it.
        tuner->setEnvironment(&environment_);
        demods_[c] = std::make_unique<Si2183>(demodAddress(c));
        Si2183& demod = *demods_[c];
        demod.attach(*this, master(c));
        demod.attachTuner(tuner);
        // The demodulator asks its channel's tuner for clock and tuning through a raw pointer, so
        // the tuner must not be replaced while these callbacks can still run.
        demod.setClockInput([tuner] { return tuner->xoutOn(); });
        demod.setTuning([tuner] { return tuner->tuning(); });
        demod.setEnvironment(&environment_);
        demod.setLockListener([this, c](int multiplex) { frontEndLock(c, multiplex); });
    }
}

// The streams held for the previous environment are dropped, so none of them is handed out for the
// new one.
void Board::setEnvironment(RadioEnvironment environment) {
    environment_ = std::move(environment);
    muxStreams_.clear();
}

// Scheduled callbacks hold a copy of this flag and test it before they touch the board, so an
// event that fires after destruction does nothing.
Board::~Board() {
    *alive_ = false;
}

// A new port is told the current level at once, because updateLine would stay silent until the
// next change. Null detaches the board.
void Board::attach(kstub::HardwarePort* port) {
    port_ = port;
    if (port_) port_->setInterruptLine(line_);
}

// Returns 0 when no port is attached, and cancel takes 0 as no event.
uint64_t Board::schedule(kstub::Ticks at, std::function<void()> fn) {
    return port_ ? port_->schedule(at, std::move(fn)) : 0;
}

void Board::cancel(uint64_t event) {
    if (port_ && event) port_->cancel(event);
}

void Board::report(const std::string& message) {
    if (port_) port_->report(message);
}

// ---------------------------------------------------------------- registers
//
// The register path runs inside every ISR and DPC: its functions are kept
// together in the program's code (hot), so a run from cold caches meets
// few code pages.

const reg::Register* Board::registerAt(uint32_t off) const {
    // There is no range check here: callers must pass an offset below the size of BAR 0.
    const uint8_t slot = slots_[off / 4].reg;
    return slot == kNoSlot ? nullptr : &config_.registers[slot];
}

// The register is dereferenced without a test, so this may only be called for a word that the map
// covers.
[[gnu::cold]] void Board::accessFault(uint32_t off, bool write) {
    const reg::Register& r = *registerAt(off);
    std::string name = r.name;
    if (r.index >= 0) name += " " + std::to_string(r.index);
    report(std::string("board: driver fault: ") + (write ? "write to " : "read of ") +
           reg::accessName(r.access) + " register " + name + " (" + hex(r.offset) + ")");
}

[[gnu::cold]] void Board::outsideBar(int bar, uint32_t off, bool write) {
    report(std::string("board: ") + (write ? "write" : "read") + " outside BAR 0 (bar " +
           std::to_string(bar) + ", " + hex(off) + ")");
}

void Board::recordMmio(bool write, uint32_t off, uint32_t value, BusLog::Mark mark) {
    log_.mmio(now(), write, off, value, mark);
}

[[gnu::hot]] uint32_t Board::mmioRead(int bar, uint32_t offset) {
    const uint32_t off = offset & ~3u;
    // All ones is what the host sees when nobody answers. It stays the result for accesses outside
    // the BAR and for a board that is gone.
    uint32_t v = 0xFFFFFFFF;
    BusLog::Mark mark = BusLog::Mark::Unknown;
    if (bar != 0 || off >= reg::kBar0Size) {
        outsideBar(bar, off, false);
    } else if (const Slot& r = slots_[off / 4]; r.reg != kNoSlot) {
        mark = BusLog::Mark::None;
        if (!reg::readable(r.access)) {
            // Nothing drives the data lines: the read has no effect and gives 0.
            mark = BusLog::Mark::WriteOnly;
            accessFault(off, false);
            if (!gone_) v = 0;
        } else if (!gone_) {
            v = readRegister(off, r);
        }
    } else if (!gone_) {
        v = regs_[off / 4];  // outside the map: kept as written
    }
    // Logged after the access because the value is known only now. No branch returns early, so
    // every read is logged.
    logMmio(false, off, v, mark);
    return v;
}

[[gnu::hot]] void Board::mmioWrite(int bar, uint32_t offset, uint32_t value) {
    const uint32_t off = offset & ~3u;
    if (bar != 0 || off >= reg::kBar0Size) {
        outsideBar(bar, off, true);
        logMmio(true, off, value, BusLog::Mark::Unknown);
        return;
    }
    const Slot& r = slots_[off / 4];
    const bool known = r.reg != kNoSlot;
    const bool refused = known && !reg::writable(r.access);
    // Logged before its effects, so a chunk's I2C line follows its command write.
    logMmio(
        true, off, value,
        !known ? BusLog::Mark::Unknown : (refused ? BusLog::Mark::ReadOnly : BusLog::Mark::None));
    // A write to a read-only register is reported even when the board is gone, since this test
    // comes before the gone test.
    if (refused) {
        accessFault(off, true);
        return;
    }
    if (gone_) return;
    if (!known) {
        regs_[off / 4] = value;
        return;
    }
    writeRegister(off, r, value);
}

[[gnu::hot]] uint32_t Board::readRegister(uint32_t off, const Slot& r) {
    switch (r.role) {
        case reg::Role::SpiControl:
            // This read has a side effect: it uses up one of the busy polls left after a transfer.
            return spiStatus();
        case reg::Role::I2cCommand:
            // Gives only the completion flag; the command word that was written is not read back.
            return masters_[r.index].done ? reg::i2c_cmd::kDone : 0;
        case reg::Role::I2cData:
            return masters_[r.index].data;
        case reg::Role::TsDma: {
            const unsigned n = r.index;
            return tsDma_[n].read(off - reg::TS_DMA_BASE(n));
        }
        case reg::Role::IntStatus:
            return status_;
        default:
            return regs_[off / 4];
    }
}

[[gnu::hot]] void Board::writeRegister(uint32_t off, const Slot& r, uint32_t value) {
    switch (r.role) {
        case reg::Role::DemodReset:
            writeDemodReset(r.index, value);
            return;
        case reg::Role::SpiControl:
            // The written word is kept for peek and the default path. Driver reads of this
            // register get spiStatus instead.
            regs_[off / 4] = value;
            spiControl(value);
            return;
        case reg::Role::I2cCommand:
            regs_[off / 4] = value;
            i2cCommand(r.index, value);
            return;
        case reg::Role::I2cData:
            // Only stored here. The next write command on this master takes its third to sixth
            // bytes from this word.
            masters_[r.index].data = value;
            return;
        case reg::Role::TsDma: {
            const unsigned n = r.index;
            tsDmaWrite(n, off - reg::TS_DMA_BASE(n), value);
            return;
        }
        case reg::Role::IntStatus:
            // With status 0x30, writing 0x10 leaves 0x20, so an enabled line stays asserted until
            // the last bit is cleared.
            status_ &= ~value;  // write one to clear
            updateLine();
            return;
        case reg::Role::IntEnable:
            regs_[off / 4] = value;
            updateLine();
            return;
        default:
            regs_[off / 4] = value;
            return;
    }
}

// Looks at a register without logging, access checks or side effects, and ignores the gone state.
// For the SPI control and I2C command registers it gives the word last written, not the status a
// driver would read.
uint32_t Board::peek(uint32_t offset) const {
    const uint32_t off = offset & ~3u;
    if (off >= reg::kBar0Size) return 0xFFFFFFFF;
    const reg::Register* r = registerAt(off);
    switch (r ? r->role : reg::Role::Unknown) {
        case reg::Role::I2cData:
            return masters_[indexOf(*r)].data;
        case reg::Role::TsDma: {
            const unsigned n = indexOf(*r);
            return tsDma_[n].read(off - reg::TS_DMA_BASE(n));
        }
        case reg::Role::IntStatus:
            return status_;
        default:
            return regs_[off / 4];
    }
}

// ---------------------------------------------------------------- interrupt

[[gnu::hot]] void Board::updateLine() {
    const bool level =
        !gone_ && reg::int_enable::Enable::test(regs_[reg::INT_ENABLE / 4]) && status_ != 0;
    // The port hears about edges only. A second bit raised while the line is already high causes
    // no further call.
    if (level == line_) return;
    line_ = level;
    if (port_) port_->setInterruptLine(level);
}

void Board::raiseStatus(unsigned bit) {
    // A shift by 32 or more would be undefined, so such bits are ignored.
    if (bit >= 32) return;
    status_ |= 1u << bit;
    updateLine();
}

void Board::forceStatus(uint32_t word) {
    status_ = word;
    updateLine();
}

// Pending bits and registers are kept while the board is gone, so bringing it back can assert the
// line again at once.
void Board::setGone(bool gone) {
    gone_ = gone;
    updateLine();
}

// ---------------------------------------------------------------- reset lines

void Board::writeDemodReset(unsigned pair, uint32_t value) {
    uint32_t& r = regs_[reg::DEMOD_RESET(pair) / 4];
    const bool wasReleased = reg::demod_reset::Release::test(r);
    // Stored before the listeners run, so a listener that calls demodInReset sees the new state.
    r = value;
    const bool released = reg::demod_reset::Release::test(value);
    // Listeners are called only when the release bit changes, and receive true when the pair
    // enters reset. They must not add listeners from inside the call, since that could reallocate
    // the vector being walked.
    if (released != wasReleased)
        for (const ResetListener& l : resetListeners_) l(pair, !released);
}

void Board::addResetListener(ResetListener listener) {
    resetListeners_.push_back(std::move(listener));
}

// A pair number out of range counts as not in reset.
bool Board::demodInReset(unsigned pair) const {
    return pair < reg::kResetPairs &&
           !reg::demod_reset::Release::test(regs_[reg::DEMOD_RESET(pair) / 4]);
}

// ---------------------------------------------------------------- configuration space

void Board::buildConfigSpace() {
    auto put16 = [this](unsigned at, uint16_t v) {
        cfg_[at] = uint8_t(v);
        cfg_[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [this](unsigned at, uint32_t v) {
        for (unsigned i = 0; i < 4; ++i) cfg_[at + i] = uint8_t(v >> (8 * i));
    };
    put16(0x00, config_.vendorId);
    put16(0x02, config_.deviceId);
    put16(0x04, 0x0006);  // memory space and bus master enabled by the firmware
    put16(0x06, 0x0200);  // medium DEVSEL timing
    cfg_[0x08] = config_.revision;
    cfg_[0x09] = 0x00;                                         // programming interface
    cfg_[0x0A] = 0x80;                                         // other multimedia device
    cfg_[0x0B] = 0x04;                                         // multimedia
    cfg_[0x0C] = 0x10;                                         // cache line size
    cfg_[0x0D] = 0x40;                                         // latency timer
    cfg_[0x0E] = 0x00;                                         // single-function type 0 header
    // The mask drops address bits below the BAR size: with 64 KiB, 0xFEB12345 becomes 0xFEB10000.
    put32(0x10, config_.bar0Address & ~(reg::kBar0Size - 1));  // 32-bit memory, not prefetchable
    put16(0x2C, config_.subsystemVendorId);
    put16(0x2E, config_.subsystemId);
    cfg_[0x3C] = config_.interruptLine;
    cfg_[0x3D] = config_.interruptPin;

    // In these masks a 1 bit may be changed by configWrite, and a 0 bit keeps its value.
    cfgWritable_[0x04] = 0x47;  // I/O, memory, bus master, parity
    cfgWritable_[0x05] = 0x05;  // SERR, interrupt disable
    cfgWritable_[0x0C] = 0xFF;
    cfgWritable_[0x0D] = 0xFF;
    // This makes BAR sizing work: after a write of all ones the BAR reads 0xFFFF0000, which tells
    // the host that it spans 64 KiB.
    cfgWritable_[0x12] = 0xFF;  // BAR 0 decodes 64 KiB: bits 16-31
    cfgWritable_[0x13] = 0xFF;
    cfgWritable_[0x3C] = 0xFF;
}

void Board::configRead(uint32_t offset, void* buffer, uint32_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    if (length == 0) return;
    if (!out) {
        report("board: configuration read into a null buffer");
        return;
    }
    // Added in 64 bits, so an offset close to 2^32 cannot wrap round and look valid.
    const uint64_t end = uint64_t(offset) + length;
    if (end > cfg_.size())
        report("board: configuration read beyond 256 bytes (" + hex(offset) + ", length " +
               std::to_string(length) + ")");
    for (uint64_t i = 0; i < length; ++i) {
        const uint64_t at = offset + i;
        // A read that runs past the end is reported but still served: bytes inside the space are
        // real and the rest are 0xFF.
        out[i] = (gone_ || at >= cfg_.size()) ? 0xFF : cfg_[size_t(at)];
    }
}

void Board::configWrite(uint32_t offset, const void* buffer, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (length == 0) return;
    if (!in) {
        report("board: configuration write from a null buffer");
        return;
    }
    const uint64_t end = uint64_t(offset) + length;
    if (end > cfg_.size())
        report("board: configuration write beyond 256 bytes (" + hex(offset) + ", length " +
               std::to_string(length) + ")");
    if (gone_) return;
    for (uint64_t i = 0; i < length && offset + i < cfg_.size(); ++i) {
        const size_t at = size_t(offset + i);
        // Merges bit by bit: writing 0xFF over command byte 0x06 with mask 0x47 gives 0x47.
        cfg_[at] = uint8_t((cfg_[at] & ~cfgWritable_[at]) | (in[i] & cfgWritable_[at]));
    }
}

// ---------------------------------------------------------------- SPI master

void Board::spiControl(uint32_t ctrl) {
    using namespace reg::spi_ctrl;
    SpiMaster& s = spi_;
    ++s.transfers;
    ++s.total;
    // With stallFirst 3 and stallCount 2, transfers 3 and 4 stall. The comparison with stallFirst
    // comes first so that the unsigned subtraction cannot wrap.
    s.stalled = s.stallCount > 0 && s.transfers >= s.stallFirst &&
                s.transfers - s.stallFirst < s.stallCount;
    // A stalled transfer never reaches the flash, not even to select or deselect it.
    if (s.stalled) return;
    const kstub::Ticks t = now();
    if (Begin::test(ctrl)) {
        // A selection left open is closed first, because some flash commands take effect only at
        // deselect.
        if (flash_.selected()) flash_.deselect(t);
        flash_.select(t);
    }
    if (Go::test(ctrl)) {
        // TX1 holds the first four bytes and TX2 the next four, low byte first, so byte 5 comes
        // from bits 8-15 of TX2.
        const uint64_t tx = uint64_t(regs_[reg::SPI_TX1 / 4]) | uint64_t(regs_[reg::SPI_TX2 / 4])
                                                                    << 32;
        const unsigned sent = TxCount::get(ctrl);
        // Bytes after the eighth go out as 0, which also keeps the shift below 64.
        for (unsigned i = 0; i < sent; ++i) flash_.clockIn(i < 8 ? uint8_t(tx >> (8 * i)) : 0, t);
        if (Receive::test(ctrl)) {
            const unsigned received = RxCount::get(ctrl);
            uint32_t rx = 0;
            for (unsigned i = 0; i < received; ++i) {
                // Bytes beyond the fourth are still clocked, so the flash's read position advances
                // even though they are not kept.
                const uint8_t b = flash_.clockOut(t);
                if (i < 4) rx |= uint32_t(b) << (8 * i);  // the receive word holds four
            }
            if (received > 0) regs_[reg::SPI_RX / 4] = rx;
        }
    }
    if (End::test(ctrl)) flash_.deselect(t);
    // The flash work is already finished here; this only sets how many status polls will still
    // read as not done.
    s.busyLeft = s.busyReads;
}

uint32_t Board::spiStatus() {
    // Stays not done until another transfer is started or the faults are cleared.
    if (spi_.stalled) return 0;
    if (spi_.busyLeft > 0) {
        --spi_.busyLeft;
        return 0;
    }
    return reg::spi_ctrl::kDone;
}

void Board::stallSpiTransfers(uint32_t first, uint32_t count) {
    // Restarts the count, so `first` is relative to this call and 1 means the next transfer.
    spi_.transfers = 0;
    spi_.stallFirst = first;
    spi_.stallCount = count;
}

// A transfer that was stalled now polls as done, although its bytes never reached the flash.
void Board::clearSpiFaults() {
    spi_.stallCount = 0;
    spi_.stalled = false;
    spi_.busyReads = config_.spiBusyReads;
    spi_.busyLeft = 0;
}

}  // namespace vqx
