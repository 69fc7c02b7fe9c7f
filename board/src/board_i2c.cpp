// The four I2C masters. The driver hands a master one chunk at a time: a
// command word (and for a write the data word before it). The master turns
// the chunks into bus transactions for the chip at the chunk's address and
// signals each finished chunk through its INT_STATUS bit. A chip that does
// not acknowledge leaves the chunk without completion.
#include <board/board.h>

#include <cstdio>

namespace vqx {

using namespace reg::i2c_cmd;

// The board keeps only the pointer, so the device must outlive its attachment; null detaches it.
// The read/write bit is dropped, so 0xA0 and 0xA1 both mean entry 0x50.
void Board::attachI2c(unsigned master, uint8_t address8, I2cDevice* device) {
    if (master >= reg::kI2cMasters) return;
    I2cMaster& m = masters_[master];
    // A transaction left open to the chip that leaves goes with it, unfinished:
    // the next start must not end it on a device that may be gone.
    if (m.txn.open && m.txn.address >> 1 == address8 >> 1 && m.txn.device != device) {
        m.txn.open = false;
        m.txn.device = nullptr;
    }
    m.devices[address8 >> 1] = device;
}

I2cDevice* Board::i2cDevice(unsigned master, uint8_t address8) const {
    return master < reg::kI2cMasters ? masters_[master].devices[address8 >> 1] : nullptr;
}

void Board::faultI2cAddress(unsigned master, uint8_t address8, I2cFault fault, unsigned times) {
    // The read bit is masked off, so the fault applies to both directions.
    addressFaults_.push_back({master, uint8_t(address8 & 0xFE), fault, times});
}

void Board::faultI2cTransaction(uint64_t ordinal, I2cFault fault) {
    // Matched against the board-wide count of transactions and used once.
    ordinalFaults_.emplace_back(ordinal, fault);
}

void Board::faultI2cChunk(uint64_t ordinal, I2cFault fault, kstub::Ticks late) {
    // A `late` of 0 stands for the configured late time.
    chunkFaults_.push_back({ordinal, fault, late});
}

void Board::clearI2cFaults() {
    addressFaults_.clear();
    ordinalFaults_.clear();
    chunkFaults_.clear();
}

// Picks the fault for a transaction that is starting and uses it up. A fault planned for this
// ordinal goes before one set for the address, whose remaining count is then left alone.
Board::I2cFault Board::i2cFaultFor(unsigned k, uint8_t address) {
    I2cFault fault = I2cFault::None;
    for (auto it = ordinalFaults_.begin(); it != ordinalFaults_.end(); ++it) {
        if (it->first == transactions_) {
            fault = it->second;
            ordinalFaults_.erase(it);
            return fault;
        }
    }
    for (auto it = addressFaults_.begin(); it != addressFaults_.end(); ++it) {
        if ((it->master == kAnyMaster || it->master == k) && it->address == address) {
            fault = it->fault;
            // With 2 remaining, this match and the next one fault, then the entry is erased.
            // Returning right after keeps the invalid iterator from being used.
            if (it->remaining != kAlways && --it->remaining == 0) addressFaults_.erase(it);
            return fault;
        }
    }
    return fault;
}

bool Board::i2cAcknowledge(unsigned k, uint8_t address8, I2cDevice* dev) const {
    if (!dev) return false;
    const uint8_t a = address8 & 0xFE;
    // Master k serves the demodulators of reset pair k. While that pair is held in reset they stay
    // silent, but other chips on the bus still answer.
    if (demodInReset(k) && (a == kDemodAddresses[0] || a == kDemodAddresses[1])) return false;
    return dev->acknowledge(address8);
}

void Board::i2cLog(unsigned k, uint8_t address, bool write, const uint8_t* b, size_t n, bool nack) {
    log_.i2c(now(), reg::I2C_MASTER_BASE(k), address, write, b, n, nack);
}

// Runs one chunk: chooses its fault, performs the bus work at once, then schedules the completion
// for later. When the bus work fails, no completion is scheduled and the done flag stays clear.
void Board::i2cCommand(unsigned k, uint32_t cmd) {
    I2cMaster& m = masters_[k];
    const kstub::Ticks t = now();
    m.done = false;
    // The chunk's number travels with its completion, so i2cComplete can tell whether a newer
    // command has been given since.
    const uint64_t chunk = ++m.chunk;
    ++chunks_;
    bool chunkFaulted = false;
    I2cFault chunkFault = I2cFault::None;
    kstub::Ticks late = config_.i2cLateTime;
    // A fault planned for this chunk is used once and keeps the hook from being asked.
    for (auto it = chunkFaults_.begin(); it != chunkFaults_.end(); ++it) {
        if (it->ordinal != chunks_) continue;
        chunkFaulted = true;
        chunkFault = it->fault;
        if (it->late != 0) late = it->late;
        chunkFaults_.erase(it);
        break;
    }
    if (!chunkFaulted && chunkHook_) {
        const bool start = Start::test(cmd);
        // A continuing chunk carries no address, so the hook gets the one from the open
        // transaction with its read bit put back.
        const uint8_t address8 =
            start ? uint8_t(Address::get(cmd)) : uint8_t(m.txn.address | (m.txn.read ? 1 : 0));
        const I2cChunkFault f = chunkHook_(k, address8, start);
        if (f.fault != I2cFault::None) {
            chunkFaulted = true;
            chunkFault = f.fault;
            if (f.late != 0) late = f.late;
        }
    }

    // One transfer at a time on the whole board.
    for (unsigned j = 0; j < reg::kI2cMasters; ++j) {
        // An overlap is only reported; the chunk still goes ahead.
        if (j != k && masters_[j].busyUntil > t) {
            char msg[96];
            std::snprintf(msg, sizeof msg, "board: I2C masters 0x%x and 0x%x busy at the same time",
                          reg::I2C_MASTER_BASE(j), reg::I2C_MASTER_BASE(k));
            report(msg);
        }
    }

    uint32_t rx = 0;
    bool ok;
    if (Start::test(cmd)) {
        // For an open write this delivers the bytes gathered so far, before the new transaction
        // replaces them.
        if (m.txn.open) i2cEnd(k);  // a repeated start ends what was open
        ok = i2cStart(k, cmd, rx);
    } else if (!m.txn.open) {
        char msg[96];
        std::snprintf(msg, sizeof msg,
                      "board: I2C master 0x%x: chunk 0x%08x continues no transaction",
                      reg::I2C_MASTER_BASE(k), cmd);
        report(msg);
        return;
    } else {
        ok = i2cContinue(k, cmd, rx);
    }
    if (!ok) return;
    // A fault set for the chunk overrides the one chosen when the transaction started.
    const I2cFault fault = chunkFaulted ? chunkFault : m.txn.fault;
    const bool read = m.txn.read;
    // A write reaches its device only here, so a refusal by the chip shows up at the stop chunk,
    // which then gets no completion.
    if (Stop::test(cmd) && !i2cEnd(k)) return;

    m.busyUntil = t + config_.i2cChunkTime;
    // The device has already seen the transfer; only its completion is withheld.
    if (fault == I2cFault::NoCompletion || !port_) return;
    const kstub::Ticks at = t + (fault == I2cFault::Late ? late : config_.i2cChunkTime);
    // The received word is captured now but latched when the event fires, so the data register
    // does not change early.
    port_->schedule(at, [this, alive = alive_, k, chunk, read, rx] {
        if (*alive) i2cComplete(k, chunk, read, rx);
    });
}

bool Board::i2cStart(unsigned k, uint32_t cmd, uint32_t& rx) {
    I2cMaster& m = masters_[k];
    Transaction& x = m.txn;
    const uint8_t address8 = uint8_t(Address::get(cmd));
    const uint8_t address = address8 & 0xFE;
    const unsigned count = Count::get(cmd);
    // Must be counted before i2cFaultFor, which compares ordinals with this number.
    ++transactions_;
    x.open = false;
    x.read = (address8 & 1) != 0;
    x.address = address;
    x.device = m.devices[address >> 1];
    x.fault = i2cFaultFor(k, address);
    x.bytes.clear();

    auto malformed = [&] {
        char msg[96];
        std::snprintf(msg, sizeof msg, "board: I2C master 0x%x: malformed chunk 0x%08x",
                      reg::I2C_MASTER_BASE(k), cmd);
        report(msg);
        return false;
    };

    if (!x.read) {
        if (count < 1 || count > kMaxWrite || Sub1::test(cmd) || Sub2::test(cmd))
            return malformed();
        // The first two bytes come from the command and the rest from the data word, low byte
        // first: a count of 3 sends Byte2, Byte3 and bits 0-7 of the data.
        const uint8_t frame[6] = {uint8_t(Byte2::get(cmd)), uint8_t(Byte3::get(cmd)),
                                  uint8_t(m.data),          uint8_t(m.data >> 8),
                                  uint8_t(m.data >> 16),    uint8_t(m.data >> 24)};
        if (!i2cAcknowledge(k, address, x.device)) {
            i2cLog(k, address, true, frame, count, true);
            return false;
        }
        // Only gathered here; i2cEnd hands the whole write to the device in one call.
        x.bytes.assign(frame, frame + count);
        x.open = true;
        return true;
    }

    if (count < 1 || count > kMaxRead || (Sub1::test(cmd) && Sub2::test(cmd))) return malformed();
    const unsigned subs = Sub2::test(cmd) ? 2 : Sub1::test(cmd) ? 1 : 0;
    if (subs > 0) {
        // Write phase with the sub-address, then a repeated start for the read.
        const uint8_t sub[2] = {uint8_t(Byte2::get(cmd)), uint8_t(Byte3::get(cmd))};
        if (!i2cAcknowledge(k, address, x.device)) {
            i2cLog(k, address, true, sub, subs, true);
            return false;
        }
        // The sub-address is delivered right away as a write of its own, because the device needs
        // it before the first byte is read.
        const bool acked = x.device->write(sub, subs);
        i2cLog(k, address, true, sub, subs, !acked);
        if (!acked) return false;
    }
    // Asked again with the read bit set, as the repeated start addresses the chip a second time.
    if (!i2cAcknowledge(k, address8, x.device)) {
        i2cLog(k, address, false, nullptr, 0, true);
        return false;
    }
    x.open = true;
    return i2cReadBytes(k, count, rx);
}

bool Board::i2cContinue(unsigned k, uint32_t cmd, uint32_t& rx) {
    I2cMaster& m = masters_[k];
    Transaction& x = m.txn;
    const unsigned count = Count::get(cmd);
    if (count < 1 || count > (x.read ? kMaxRead : kMaxWrite)) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "board: I2C master 0x%x: malformed chunk 0x%08x",
                      reg::I2C_MASTER_BASE(k), cmd);
        report(msg);
        // Closes the transaction, so the bytes gathered for a write before the malformed chunk are
        // still delivered.
        i2cEnd(k);
        return false;
    }
    if (x.read) return i2cReadBytes(k, count, rx);
    const uint8_t frame[6] = {uint8_t(Byte2::get(cmd)), uint8_t(Byte3::get(cmd)),
                              uint8_t(m.data),          uint8_t(m.data >> 8),
                              uint8_t(m.data >> 16),    uint8_t(m.data >> 24)};
    // Chunks join into one write, so the device sees no boundary between them.
    x.bytes.insert(x.bytes.end(), frame, frame + count);
    return true;
}

bool Board::i2cReadBytes(unsigned k, unsigned count, uint32_t& rx) {
    Transaction& x = masters_[k].txn;
    uint8_t b[kMaxRead] = {};
    // The third argument is the number of bytes already read in this transaction, which lets a
    // device go on where the previous chunk ended.
    if (!x.device->read(b, count, x.bytes.size())) {
        i2cLog(k, x.address, false, x.bytes.data(), x.bytes.size(), true);
        x.open = false;
        return false;
    }
    x.bytes.insert(x.bytes.end(), b, b + count);
    // The first byte goes lowest and unread places are 0: two bytes 0x12, 0x34 give 0x00003412.
    rx = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

// Closes the transaction, delivers a gathered write and logs all chunks as one line. A read always
// counts as acknowledged here, since its bytes were fetched earlier.
bool Board::i2cEnd(unsigned k) {
    Transaction& x = masters_[k].txn;
    x.open = false;
    bool acked = true;
    if (!x.read) acked = x.device && x.device->write(x.bytes.data(), x.bytes.size());
    i2cLog(k, x.address, !x.read, x.bytes.data(), x.bytes.size(), !acked);
    return acked;
}

void Board::i2cComplete(unsigned k, uint64_t chunk, bool latch, uint32_t rx) {
    I2cMaster& m = masters_[k];
    // A late completion of an older chunk only raises the bit.
    if (m.chunk == chunk) {
        // The flag and data are set before the status bit is raised, so an interrupt handler finds
        // the result in place. A write leaves the data register alone.
        m.done = true;
        if (latch) m.data = rx;
    }
    raiseStatus(reg::int_status::i2cBit(k));
}

}  // namespace vqx
