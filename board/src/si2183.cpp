// The Si2183 on the bus: frames in, responses polled out, the reset line,
// the fault hooks and the gate to the tuner behind the chip.
#include <board/si2183.h>

#include <algorithm>

#include <board/board.h>

namespace vqx {

Si2183::Si2183(uint8_t address8)
    : address_(address8 & 0xFE),
      tunerAddress_(address_ == 0xCE ? 0xC0 : 0xC6),
      gate_(*this),
      alive_(std::make_shared<bool>(true)) {
    powerOnReset();
}

Si2183::~Si2183() {
    *alive_ = false;
    if (!board_) return;
    if (board_->i2cDevice(master_, address_) == this) board_->detachI2c(master_, address_);
    if (board_->i2cDevice(master_, tunerAddress_) == &gate_)
        board_->detachI2c(master_, tunerAddress_);
}

void Si2183::attach(Board& board, unsigned master) {
    board_ = &board;
    master_ = master;
    board.attachI2c(master, address_, this);
    placeGate();
    board.addResetListener([this, alive = alive_](unsigned pair, bool inReset) {
        if (*alive && pair == master_) setReset(inReset);
    });
    setReset(board.demodInReset(master));
}

kstub::Ticks Si2183::now() const {
    return board_ ? board_->now() : 0;
}

void Si2183::setReset(bool inReset) {
    if (inReset) {
        powerOnReset();
        state_ = State::Reset;
    } else if (state_ == State::Reset) {
        state_ = State::Off;
    }
}

// ---------------------------------------------------------------- the bus

bool Si2183::acknowledge(uint8_t) {
    if (state_ == State::Reset) return false;
    if (nackLeft_ > 0) {
        if (nackLeft_ != kAlways) --nackLeft_;
        return false;
    }
    return true;
}

bool Si2183::write(const uint8_t* f, size_t n) {
    if (state_ == State::Reset || n == 0) return false;
    bool lengthOk = false;
    const Info* cmd = decode(f, n, lengthOk);
    Command c = cmd ? cmd->command : Command::Unknown;
    const bool known = cmd && lengthOk;
    // Before the boot loader runs the chip hears only its clock, its
    // power-up and the bus set-up; everything else is lost unanswered. No
    // POWER_UP runs without a clock.
    const bool bootstrap = known && (c == Command::START_CLK || c == Command::I2C_PASSTHROUGH ||
                                     c == Command::CONFIG_I2C || c == Command::POWER_UP);
    const bool unclocked = known && c == Command::POWER_UP && !(clockRunning_ && clockPresent());
    if ((state_ == State::Off && !bootstrap) || unclocked) {
        silent(c);
        logFrame(c, f, n, true);
        return true;
    }
    // The boot loader answers its own commands and takes anything else as
    // a record of the firmware patch.
    const bool patch = state_ == State::BootLoader && !(known && bootCommand(c));
    std::optional<unsigned> record;
    if (patch) {
        c = Command::PatchRecord;
        record = offered_++;
    }

    const std::optional<Fault> fault = faultFor(c, f, n, record);
    if (fault == Fault::Nack) {
        logFrame(c, f, n, true);
        return false;
    }
    if (fault == Fault::Err) {
        refuse(c, f[0], kInjected, known && !patch ? cmd->response : 1);
        logFrame(c, f, n, true);
        return true;
    }

    std::vector<uint8_t> rsp(1, 0);
    if (patch) {
        patch_.emplace_back(f, f + n);
    } else if (!known) {
        refuse(c, f[0], cmd ? kBadLength : kUnknownCommand, cmd ? cmd->response : 1);
        logFrame(c, f, n, true);
        return true;
    } else {
        rsp.assign(cmd->response > 0 ? cmd->response : 1, 0);
        if (const uint8_t cause = execute(*cmd, f, n, rsp)) {
            refuse(c, f[0], cause, cmd->response);
            logFrame(c, f, n, true);
            return true;
        }
        const auto& script = scripted_[unsigned(c)];
        if (script)
            for (size_t i = 1; i < rsp.size(); ++i)
                rsp[i] = i - 1 < script->size() ? (*script)[i - 1] : 0;
    }
    pending_ = Pending();
    pending_.command = c;
    pending_.bytes = std::move(rsp);
    pending_.ctsAfter = fault == Fault::NoCts ? kNever : ctsAfter_;
    logFrame(c, f, n, false);
    return true;
}

// A frame the chip did not take: its reads show no CTS, for ever.
void Si2183::silent(Command command) {
    pending_ = Pending();
    pending_.command = command;
    pending_.ctsAfter = kNever;
}

// The clock START_CLK asked for, there now: CLKIO for mode 3328, the chip's
// own crystal pins for 575 and 1536.
bool Si2183::clockPresent() const {
    if (clockMode_ == 3328) return clkio_ && clkio_();
    if (clockMode_ == 575 || clockMode_ == 1536) return crystal_;
    return false;
}

void Si2183::startForTest() {
    if (state_ == State::Reset) return;
    clockRunning_ = true;
    clockMode_ = 3328;
    state_ = State::Running;
    firmware_ = Firmware::Rom;
    pending_ = Pending();
}

bool Si2183::read(uint8_t* data, size_t length, size_t offset) {
    if (state_ == State::Reset) return false;
    if (offset == 0) answer(readout_);
    // Past the response nothing drives the bus: it reads high.
    for (size_t i = 0; i < length; ++i)
        data[i] = offset + i < readout_.size() ? readout_[offset + i] : 0xFF;
    return true;
}

// One read of the pending response, from its status byte on, as long as
// the command's response. Until CTS the status shows the flags alone and
// the fields are 0. A refused command shows ERR with zero fields first;
// reads after that give the error record: status, cause, command code.
void Si2183::answer(std::vector<uint8_t>& out) {
    ++reads_;
    ++pending_.reads;
    out = pending_.bytes;
    if (state_ == State::Off) {  // nothing drives the status byte yet
        std::fill(out.begin(), out.end(), 0);
        return;
    }
    if (pending_.reads <= pending_.ctsAfter) {
        std::fill(out.begin(), out.end(), 0);
        out[0] = flags_;
        return;
    }
    if (pending_.err) {
        if (pending_.errShown) out = {0, pending_.cause, pending_.code};
        out[0] = uint8_t(0xC0 | flags_);
        pending_.errShown = true;
        return;
    }
    out[0] = uint8_t(0x80 | flags_);
}

void Si2183::refuse(Command command, uint8_t code, uint8_t cause, size_t responseLength) {
    pending_ = Pending();
    pending_.command = command;
    pending_.bytes.assign(responseLength > 0 ? responseLength : 1, 0);
    pending_.err = true;
    pending_.cause = cause;
    pending_.code = code;
    pending_.ctsAfter = ctsAfter_;
}

void Si2183::logFrame(Command command, const uint8_t* f, size_t n, bool refused) {
    commands_.push_back({command, std::vector<uint8_t>(f, f + n), refused, now()});
}

// ---------------------------------------------------------------- test control

void Si2183::setResponse(Command command, std::vector<uint8_t> fields) {
    if (unsigned(command) < kCommands) scripted_[unsigned(command)] = std::move(fields);
}

void Si2183::clearResponses() {
    for (auto& s : scripted_) s.reset();
}

void Si2183::fault(Command command, Fault fault, unsigned times) {
    rules_.push_back({command, std::nullopt, std::nullopt, fault, times});
}

void Si2183::fault(Fault fault, unsigned times) {
    rules_.push_back({std::nullopt, std::nullopt, std::nullopt, fault, times});
}

void Si2183::faultProperty(uint16_t code, Fault fault, unsigned times) {
    rules_.push_back({Command::SET_PROPERTY, code, std::nullopt, fault, times});
}

void Si2183::faultRecord(unsigned k, Fault fault) {
    rules_.push_back({Command::PatchRecord, std::nullopt, k, fault, 1});
}

void Si2183::clearFaults() {
    rules_.clear();
    nackLeft_ = 0;
}

std::optional<Si2183::Fault> Si2183::faultFor(Command c, const uint8_t* f, size_t n,
                                              std::optional<unsigned> record) {
    for (Rule& r : rules_) {
        if (r.left == 0) continue;
        if (r.command && *r.command != c) continue;
        if (r.record && r.record != record) continue;
        if (r.property && (n < 4 || uint16_t(f[2] | f[3] << 8) != *r.property)) continue;
        if (r.left != kAlways) --r.left;
        return r.fault;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- the tuner gate

void Si2183::attachTuner(uint8_t address8, I2cDevice* tuner) {
    address8 &= 0xFE;
    if (board_ && address8 != tunerAddress_ && board_->i2cDevice(master_, tunerAddress_) == &gate_)
        board_->detachI2c(master_, tunerAddress_);
    tunerAddress_ = address8;
    tuner_ = tuner;
    if (board_) placeGate();
}

void Si2183::placeGate() {
    board_->attachI2c(master_, tunerAddress_, &gate_);
}

// A reset closes the passthrough, so the gate is shut while the chip is held.
bool Si2183::Gate::open() const {
    return chip_.passthrough_ && chip_.tuner_;
}

bool Si2183::Gate::acknowledge(uint8_t address8) {
    return open() && chip_.tuner_->acknowledge(address8);
}

bool Si2183::Gate::write(const uint8_t* data, size_t length) {
    return open() && chip_.tuner_->write(data, length);
}

bool Si2183::Gate::read(uint8_t* data, size_t length, size_t offset) {
    return open() && chip_.tuner_->read(data, length, offset);
}

}  // namespace vqx
