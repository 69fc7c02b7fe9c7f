/*
 * Simulates the tuner chip as seen over I2C. write() decodes a frame, applies any injected fault,
 * lets execute() change the state and prepares the response in fields_; read() then delivers the
 * status byte and, once CTS is set, that response. Commands are bound to an order: POWER_UP enters
 * the boot loader, EXIT_BOOTLOADER starts the firmware, and only then do properties, clocks and
 * tuning work. A tune makes progress by counted reads, not by time, while booting follows the
 * clock.
 */
#include <board/si2157.h>

#include <algorithm>
#include <cmath>

namespace vqx {

namespace {

uint16_t le16(const uint8_t* b) {
    return uint16_t(b[0] | b[1] << 8);
}
// Each byte is widened before its shift; a byte of 0x80 or more shifted by 24 as int would run
// into the sign bit.
uint32_t le32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
void put32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}

// Response lengths, status byte included.
size_t responseLength(Si2157::Command c) {
    switch (c) {
        case Si2157::Command::PART_INFO:
            return 13;
        case Si2157::Command::SET_PROPERTY:
            return 4;
        case Si2157::Command::TUNER_STATUS:
            return 12;
        default:
            return 1;
    }
}

}  // namespace

const char* Si2157::commandName(Command command) {
    switch (command) {
        case Command::POWER_UP:
            return "POWER_UP";
        case Command::PART_INFO:
            return "PART_INFO";
        case Command::EXIT_BOOTLOADER:
            return "EXIT_BOOTLOADER";
        case Command::SET_PROPERTY:
            return "SET_PROPERTY";
        case Command::CONFIG_CLOCKS:
            return "CONFIG_CLOCKS";
        case Command::TUNER_STATUS:
            return "TUNER_STATUS";
        case Command::TUNER_TUNE_FREQ:
            return "TUNER_TUNE_FREQ";
        case Command::PatchRecord:
            return "patch record";
        case Command::Unknown:
            break;
    }
    return "unknown";
}

// COMMON 0x04xx, TUNER 0x05xx, the 0x06xx group and DTV 0x07xx.
bool Si2157::knownProperty(uint16_t code) {
    switch (code) {
        case 0x0401:
        case 0x0402:
        case 0x0404:
        case 0x0501:
        case 0x0504:
        case 0x0505:
        case 0x0506:
        case 0x0507:
        case 0x0601:
            return true;
        default:
            break;
    }
    return (code >= 0x0603 && code <= 0x0611) || (code >= 0x061D && code <= 0x0625) ||
           (code >= 0x0701 && code <= 0x070A) || (code >= 0x070D && code <= 0x0713);
}

// clock_ must be set before the body runs, because powerOn() takes the time from now().
Si2157::Si2157(Config config, Clock clock) : config_(std::move(config)), clock_(std::move(clock)) {
    powerOn();
}

Si2157::Si2157() : Si2157(Config()) {}

// Begins a new boot period and forgets the last command and its response. Fault rules and the
// command and property logs outlive a power cycle.
void Si2157::powerOn() {
    poweredAt_ = now();
    restart();
    state_ = State::Off;
    pending_ = Command::Unknown;
    fields_.clear();
    err_ = false;
    noCts_ = false;
    pendingReads_ = 0;
    readout_.clear();
}

// The part of the reset shared by powerOn() and the POWER_UP command. It leaves pending_ and the
// response state alone, since during POWER_UP write() has already set them for that command.
void Si2157::restart() {
    clocks_ = Clocks();
    powerUp_.clear();
    props_.clear();
    frequency_.reset();
    tuned_ = Tuning();
    tuneMode_ = 0;
    tuning_ = false;
    tuneReads_ = 0;
    irq_ = 0;
    patch_.clear();
}

Si2157::Snapshot Si2157::snapshot() const {
    // The values follow the member order of Snapshot. A field added to the state has to be added
    // here and in restore().
    return {poweredAt_, state_, clocks_,   powerUp_, props_, readState(),
            frequency_, tuned_, tuneMode_, reads_,   patch_};
}

void Si2157::restore(const Snapshot& s) {
    poweredAt_ = s.poweredAt;
    state_ = s.state;
    clocks_ = s.clocks;
    powerUp_ = s.powerUp;
    props_ = s.props;
    restoreReadState(s.read);
    frequency_ = s.frequency;
    tuned_ = s.tuned;
    tuneMode_ = s.tuneMode;
    reads_ = s.reads;
    patch_ = s.patch;
}

bool Si2157::ready() const {
    return !dead_ && now() - poweredAt_ >= config_.bootTime;
}

// nullopt tells a property never set from one set to 0.
std::optional<uint16_t> Si2157::property(uint16_t code) const {
    const auto it = props_.find(code);
    if (it == props_.end()) return std::nullopt;
    return it->second;
}

// Gives the level of the multiplex in the tuned band, or the configured noise level without one,
// rounded to a whole number: -45.6 becomes -46. The limits are those of the signed byte it is sent
// in.
int Si2157::rssi() const {
    std::optional<double> level;
    if (tuned_.tuned && environment_)
        level = environment_->levelAt(tuned_.frequency, tuned_.bandwidth);
    return std::clamp(int(std::lround(level.value_or(config_.noiseLevel))), -128, 127);
}

bool Si2157::carrier() const {
    return tuned_.tuned && environment_ &&
           environment_->levelAt(tuned_.frequency, tuned_.bandwidth).has_value();
}

// Rules are searched in the order they were added, so an earlier matching rule is used up before a
// later one takes effect.
void Si2157::fault(Command command, Fault fault, unsigned times) {
    rules_.push_back({command, std::nullopt, fault, times});
}
void Si2157::fault(Fault fault, unsigned times) {
    rules_.push_back({std::nullopt, std::nullopt, fault, times});
}
void Si2157::faultProperty(uint16_t code, Fault fault, unsigned times) {
    rules_.push_back({Command::SET_PROPERTY, code, fault, times});
}
void Si2157::clearFaults() {
    rules_.clear();
    nackLeft_ = 0;
    dead_ = false;
}

// Counts down the address NACKs still to give; kAlways is not counted down and so refuses until
// the faults are cleared.
bool Si2157::acknowledge(uint8_t) {
    if (nackLeft_ == 0) return true;
    if (nackLeft_ != kAlways) --nackLeft_;
    return false;
}

// A command is recognised by its first byte and its exact length, which is what lets execute()
// index the frame without checks of its own. Needs n >= 1; write() returns early for an empty
// frame.
Si2157::Command Si2157::decode(const uint8_t* f, size_t n) const {
    const Command boot = [&] {
        switch (f[0]) {
            case 0xC0:
                if (n == 15) return Command::POWER_UP;
                if (n == 3 && f[1] == 0x00) return Command::CONFIG_CLOCKS;
                break;
            case 0x02:
                if (n == 1) return Command::PART_INFO;
                break;
            case 0x01:
                if (n == 2) return Command::EXIT_BOOTLOADER;
                break;
            case 0x14:
                if (n == 6) return Command::SET_PROPERTY;
                break;
            case 0x42:
                if (n == 2) return Command::TUNER_STATUS;
                break;
            case 0x41:
                if (n == 8) return Command::TUNER_TUNE_FREQ;
                break;
            default:
                break;
        }
        return Command::Unknown;
    }();
    // The boot loader takes whatever is not one of its commands as a patch record.
    if (state_ == State::BootLoader && boot != Command::POWER_UP && boot != Command::PART_INFO &&
        boot != Command::EXIT_BOOTLOADER)
        return Command::PatchRecord;
    return boot;
}

// Each match uses up one of the rule's times, so this must be called once per frame.
std::optional<Si2157::Fault> Si2157::faultFor(Command command, const uint8_t* f, size_t n) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->command && *it->command != command) continue;
        // The length test comes first, as the property code lies in bytes 2 and 3.
        if (it->property && (n < 4 || le16(f + 2) != *it->property)) continue;
        const Fault fault = it->fault;
        // The fault was copied before this, since erase() invalidates the iterator; the return
        // right after keeps the loop from advancing it.
        if (it->left != kAlways && --it->left == 0) rules_.erase(it);
        return fault;
    }
    return std::nullopt;
}

bool Si2157::write(const uint8_t* data, size_t length) {
    if (length == 0) return true;
    const Command command = decode(data, length);
    // The frame starts out as refused; only a command that gets as far as execution can change
    // that.
    Frame frame{command, std::vector<uint8_t>(data, data + length), true, now()};
    // Still booting, or dead: the frame is lost.
    if (!ready()) {
        // The frame is acknowledged and logged but has no effect: the response of the previous
        // command stays as it was.
        commands_.push_back(std::move(frame));
        return true;
    }
    const std::optional<Fault> fault = faultFor(command, data, length);
    if (fault == Fault::Nack) {
        commands_.push_back(std::move(frame));
        return false;
    }
    pending_ = command;
    pendingReads_ = 0;
    noCts_ = fault == Fault::NoCts;
    // Sized before execute(), which writes into it by index.
    fields_.assign(responseLength(command) - 1, 0);
    // With an injected Err the command is not executed at all, so it changes no state. NoCts still
    // executes it and only withholds the CTS bit on later reads.
    err_ = fault == Fault::Err || !execute(command, data, length);
    // A command may have filled some fields; an error response carries zeros only.
    if (err_) fields_.assign(fields_.size(), 0);
    frame.refused = err_;
    commands_.push_back(std::move(frame));
    return true;
}

bool Si2157::execute(Command command, const uint8_t* f, size_t n) {
    const bool running = state_ == State::Running;
    switch (command) {
        // Accepted in every state, so it also restarts a running tuner and drops its properties,
        // patches and tuning.
        case Command::POWER_UP: {
            restart();
            state_ = State::BootLoader;
            // Bits 0-1 and bits 2-4: 0x0D gives 1 and 3.
            clocks_ = {uint8_t(f[2] & 0x03), uint8_t((f[2] >> 2) & 0x07)};
            powerUp_.assign(f, f + n);
            return true;
        }
        case Command::PART_INFO: {
            if (state_ == State::Off) return false;
            const Part& p = config_.part;
            fields_[0] = p.chiprev & 0x0F;
            fields_[1] = p.part;
            fields_[2] = p.pmajor;
            fields_[3] = p.pminor;
            fields_[4] = p.pbuild;
            fields_[5] = uint8_t(p.word6);
            fields_[6] = uint8_t(p.word6 >> 8);
            put32(&fields_[7], p.serial);
            fields_[11] = p.romid;
            return true;
        }
        case Command::EXIT_BOOTLOADER:
            if (state_ != State::BootLoader) return false;
            state_ = State::Running;
            return true;
        case Command::PatchRecord:
            patch_.emplace_back(f, f + n);
            return true;
        case Command::SET_PROPERTY: {
            const uint16_t code = le16(f + 2);
            const uint16_t value = le16(f + 4);
            if (!running || !knownProperty(code)) return false;
            // The answer carries the word the property had (0 while unset).
            const uint16_t old = property(code).value_or(0);
            // fields_ leaves out the status byte, so index 1 is byte 2 of the response.
            fields_[1] = uint8_t(old);
            fields_[2] = uint8_t(old >> 8);
            props_[code] = value;
            propertyLog_.push_back({code, value, now()});
            return true;
        }
        case Command::CONFIG_CLOCKS:
            if (!running) return false;
            clocks_ = {uint8_t(f[2] & 0x03), uint8_t((f[2] >> 2) & 0x07)};
            return true;
        case Command::TUNER_STATUS:
            return running;  // the fields are taken at each read
        case Command::TUNER_TUNE_FREQ:
            if (!running) return false;
            tuneMode_ = f[1] & 0x01;
            frequency_ = le32(f + 4);
            {
                // The mode is taken over at the moment of tuning; a later change of 0x0703 has no
                // effect until the next tune. The default 0x0028 splits into bandwidth code 8,
                // which is 8 MHz, and modulation 2.
                const uint16_t mode = property(0x0703).value_or(0x0028);
                tuned_.tuned = true;
                tuned_.frequency = *frequency_;
                tuned_.bandwidthCode = mode & 0x0F;
                tuned_.modulation = (mode >> 4) & 0x0F;
                tuned_.bandwidth =
                    tuned_.bandwidthCode == 9 ? 1700000 : tuned_.bandwidthCode * 1000000u;
            }
            // A new tune starts counting afresh and drops the interrupts of the previous one.
            tuning_ = true;
            tuneReads_ = 0;
            irq_ = 0;
            return true;
        case Command::Unknown:
            break;
    }
    return false;
}

// Called once for each read begun. With tunintAfter 2 and xtvintAfter 3, reads 1 and 2 show
// nothing, read 3 sets TUNINT, and read 6 adds the analog or digital interrupt and ends the tune.
// kNever in either setting holds the tune at that stage.
void Si2157::advanceTune() {
    if (!tuning_) return;
    const uint64_t r = ++tuneReads_;
    const uint64_t k1 = config_.tunintAfter;
    const uint64_t k2 = config_.xtvintAfter;
    if (k1 == kNever || r <= k1) return;
    irq_ |= kTunint;
    if (k2 == kNever || r <= k1 + k2) return;
    irq_ |= tuneMode_ ? kAtvint : kDtvint;
    tuning_ = false;
}

void Si2157::statusResponse(std::vector<uint8_t>& r) const {
    // 1.0-2 the interrupts; 2.0 a carrier in the band tuned (once the tune
    // is done), 2.1-2 the analog or digital tune done; 3 RSSI, 4-7 the
    // frequency, 8.0 the mode.
    r[1] = irq_;
    // carrier() is asked only after TUNINT, so the carrier bit stays 0 while the tune is still
    // under way.
    r[2] = uint8_t((irq_ & (kAtvint | kDtvint)) | ((irq_ & kTunint) && carrier() ? 1 : 0));
    r[3] = uint8_t(int8_t(std::clamp(rssi(), -128, 127)));
    put32(&r[4], frequency_.value_or(0));
    r[8] = tuneMode_;
}

// An offset of 0 begins a read and builds the response; later offsets continue from the same
// readout_, so a response fetched in pieces stays consistent and counts as one read.
bool Si2157::read(uint8_t* data, size_t length, size_t offset) {
    if (offset == 0) {
        ++reads_;
        readout_.assign(1, 0);
        if (ready()) {
            // Comes before the status byte is built, so an interrupt shows in the very read that
            // raises it. This happens for any pending command, not just TUNER_STATUS.
            advanceTune();
            // With ctsAfter_ = 2 the first two reads after a command lack CTS and the third has
            // it. The error bit is shown only along with CTS.
            const bool cts = !noCts_ && pendingReads_ >= ctsAfter_;
            ++pendingReads_;
            readout_[0] = uint8_t(irq_ | (cts ? kCts : 0) | (cts && err_ ? kErr : 0));
            if (cts) {
                readout_.insert(readout_.end(), fields_.begin(), fields_.end());
                if (pending_ == Command::TUNER_STATUS && !err_) statusResponse(readout_);
            }
        }
    }
    for (size_t i = 0; i < length; ++i) {
        const size_t at = offset + i;
        // Bytes past the response read as 0; that includes all but the status byte while CTS is
        // missing.
        data[i] = at < readout_.size() ? readout_[at] : 0;
    }
    return true;
}

}  // namespace vqx
