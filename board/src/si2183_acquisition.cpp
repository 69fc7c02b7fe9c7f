// The Si2183 against the radio environment: what a restart finds, when it
// locks or gives up, and the status, quality and PLP answers.
//
// A restart (DD_RESTART, DD_RESTART_EXT, DVBC2_CTRL start or resume) takes
// what the tuner passes and what dd_mode and the standard's properties ask:
// - no multiplex within the capture range of the tuned frequency (or the
//   tuner's band narrower than it): no carrier; never locks, never fails;
// - a multiplex that is what was asked for: lock after its lock time;
// - anything else, or a multiplex that never locks: the failure bit after its
//   failure time on the standards whose acquisition gives up (DVB-T, DVB-T2,
//   the T/T2 auto-detection and ISDB-T); on cable and DVB-C2 it waits for ever.
// What is asked for: the standard (dd_mode modulation, 15 with auto_detect 1
// taking DVB-T or DVB-T2); the tuner in its cable mode (modulation code 3)
// for DVB-C and its terrestrial mode (2) for the others; dd_mode bw equal to
// the multiplex's bandwidth except on cable; for cable the symbol rate in
// kSym/s (0x1102 DVB-C, 0x1602 MCNS) equal to the multiplex's rate / 1000
// and the constellation (0x1101, 0x1601) automatic (0) or the multiplex's;
// for DVB-T2 a selected PLP that is one of its data PLPs; for DVB-C2 a
// selected data slice and PLP that are its own. A DVB-C2 multiplex with a
// retune frequency asks, while the tuner is not there, to be retuned to it
// (DVBC2_STATUS) instead of locking; a resume there starts again.
//
// Readings, while locked (documented in README.md):
//   every STATUS command: 2.1 carrier there, 2.2 locked to the command's own
//     standard, byte 3 C/N in quarter dB (0 to 255);
//   DD_STATUS: 2.1 carrier, 2.2 locked, 2.5 failure, 3.0-3 the standard found
//     (the one asked for until then);
//   DD_SSI_SQI (tuner RSSI r dBm): SSI = r + 100 clamped to 0..100, SQI =
//     5 x (C/N - 10 dB) clamped to 0..100 (0 without lock);
//   DD_BER: BER = byte 2 x 10^-(byte 1 bits 0-3), byte 2 from 10 to 99
//     (0 for a BER of 0); 1 x 10^0 without lock.
#include <board/si2183.h>

#include <algorithm>
#include <cmath>

#include <board/board.h>

namespace vqx {

namespace {

constexpr uint8_t kMcns = 1, kDvbt = 2, kDvbc = 3, kIsdbt = 4, kDvbt2 = 7, kDvbc2 = 11, kAuto = 15;

uint8_t codeOf(Standard s) {
    switch (s) {
        case Standard::DvbT:
            return kDvbt;
        case Standard::DvbT2:
            return kDvbt2;
        case Standard::DvbC:
            return kDvbc;
        case Standard::DvbC2:
            return kDvbc2;
        case Standard::IsdbT:
            return kIsdbt;
        case Standard::Mcns:
            return kMcns;
    }
    return 0;
}

// QAM order to the chip's constellation code.
uint8_t constellationCode(unsigned order) {
    switch (order) {
        case 16:
            return 7;
        case 32:
            return 8;
        case 64:
            return 9;
        case 128:
            return 10;
        case 256:
            return 11;
    }
    return 0xFF;
}

bool givesUp(uint8_t modulation) {
    return modulation == kDvbt || modulation == kDvbt2 || modulation == kAuto ||
           modulation == kIsdbt;
}

uint32_t distance(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

void put32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}

}  // namespace

Si2183::DdMode Si2183::ddMode() const {
    const uint16_t w = property(0x100A).value_or(0);
    DdMode d;
    d.bw = w & 0x0F;
    d.modulation = (w >> 4) & 0x0F;
    d.invert = (w >> 8) & 1;
    d.autoDetect = (w >> 9) & 0x07;
    return d;
}

bool Si2183::locked() const {
    return lock_.lockAt != Multiplex::kNever && now() >= lock_.lockAt;
}

bool Si2183::failed() const {
    return !locked() && lock_.failAt != Multiplex::kNever && now() >= lock_.failAt;
}

const Multiplex* Si2183::lockedMux() const {
    return locked() && environment_ ? environment_->multiplex(lock_.multiplex) : nullptr;
}

bool Si2183::lockedTo(uint8_t standard) const {
    return locked() && lock_.found == standard;
}

void Si2183::loseLock() {
    ++lockGeneration_;
    if (lock_.event && board_) board_->cancel(lock_.event);
    const bool heard = lock_.heard;
    lock_ = Lock();
    if (heard && lockListener_) lockListener_(-1);
}

bool Si2183::matches(const Multiplex& m, const DdMode& d, const Tuning& t) const {
    const uint8_t code = codeOf(m.standard);
    const bool standardOk =
        d.modulation == code || (d.modulation == kAuto && d.autoDetect == 1 &&
                                 (m.standard == Standard::DvbT || m.standard == Standard::DvbT2));
    if (!standardOk) return false;
    if (t.modulation != (m.standard == Standard::DvbC ? 3 : 2)) return false;
    const bool cable = m.standard == Standard::DvbC || m.standard == Standard::Mcns;
    if (!cable) {
        const uint32_t bw = d.bw == 2 ? 1700000 : d.bw * 1000000u;
        if (bw != m.bandwidth) return false;
    } else {
        const bool c = m.standard == Standard::DvbC;
        const uint16_t rate = property(c ? 0x1102 : 0x1602).value_or(0);
        const uint16_t constellation = property(c ? 0x1101 : 0x1601).value_or(0) & 0x3F;
        if (rate != m.symbolRate / 1000) return false;
        if (constellation != 0 && constellation != constellationCode(m.constellation)) return false;
    }
    if (m.standard == Standard::DvbT2 && acq_.t2PlpSelected) {
        const bool present = std::any_of(m.plps.begin(), m.plps.end(), [&](const Plp& p) {
            return p.id == acq_.t2PlpId && p.type != 0;
        });
        if (!present) return false;
    }
    if (m.standard == Standard::DvbC2 && acq_.c2PlpSelected &&
        (acq_.c2PlpId != m.c2Plp || acq_.c2DataSlice != m.dataSlice))
        return false;
    return true;
}

void Si2183::restart(Command how) {
    loseLock();
    const kstub::Ticks t0 = now();
    if (how != Command::DVBC2_CTRL) ++acq_.restarts;
    const DdMode d = ddMode();
    const Tuning t = tuning_ ? tuning_() : Tuning();
    lock_.requested = d.modulation;
    lock_.found = d.modulation;
    const int index =
        environment_ && t.tuned ? environment_->carrierAt(t.frequency, t.bandwidth) : -1;
    lock_.multiplex = index;
    Outcome outcome = Outcome::NoCarrier;
    if (const Multiplex* m = environment_ ? environment_->multiplex(index) : nullptr) {
        lock_.carrier = true;
        const bool elsewhere =
            m->standard == Standard::DvbC2 && m->retuneFrequency != 0 &&
            distance(t.frequency, m->retuneFrequency) > RadioEnvironment::kCaptureRange;
        if (matches(*m, d, t) && elsewhere) {
            lock_.retune = true;
            lock_.retuneFrequency = m->retuneFrequency;
            outcome = Outcome::Retune;
        } else if (matches(*m, d, t) && m->lockTime != Multiplex::kNever) {
            lock_.lockAt = t0 + m->lockTime;
            lock_.found = codeOf(m->standard);
            if (m->standard == Standard::DvbT2) {
                lock_.plp = acq_.t2PlpSelected ? acq_.t2PlpId : 0;
                if (!acq_.t2PlpSelected)
                    for (const Plp& p : m->plps)
                        if (p.type != 0) {
                            lock_.plp = p.id;
                            break;
                        }
            }
            outcome = Outcome::Lock;
        } else if (givesUp(d.modulation) && m->failureTime != Multiplex::kNever) {
            lock_.failAt = t0 + m->failureTime;
            outcome = Outcome::Failure;
        } else {
            outcome = Outcome::Never;
        }
    } else if (givesUp(d.modulation) && noCarrierFailure_ != Multiplex::kNever) {
        lock_.failAt = t0 + noCarrierFailure_;
        outcome = Outcome::Failure;
    }
    restartLog_.push_back({t0, how, d, t, index, outcome});
    if (outcome == Outcome::Lock && board_) {
        lock_.event =
            board_->schedule(lock_.lockAt, [this, alive = alive_, generation = lockGeneration_] {
                if (!*alive || generation != lockGeneration_) return;
                lock_.event = 0;
                lock_.heard = true;
                if (lockListener_) lockListener_(lock_.multiplex);
            });
    }
}

// Bytes 2 and 3 of a standard's STATUS command.
void Si2183::statusFields(std::vector<uint8_t>& rsp, uint8_t standard) const {
    const Multiplex* m = lockedMux();
    const bool own = lockedTo(standard) && m;
    rsp[2] = uint8_t((lock_.carrier ? 0x02 : 0) | (own ? 0x04 : 0));
    rsp[3] = own ? uint8_t(std::clamp(std::lround(m->cn * 4), 0L, 255L)) : 0;
}

// The status, quality and PLP commands; false: not one of them.
bool Si2183::answerSignal(Command c, const uint8_t* f, std::vector<uint8_t>& rsp) const {
    const Multiplex* m = lockedMux();
    switch (c) {
        case Command::DD_STATUS:
            rsp[2] =
                uint8_t((lock_.carrier ? 0x02 : 0) | (locked() ? 0x04 : 0) | (failed() ? 0x20 : 0));
            rsp[3] = lock_.found & 0x0F;
            return true;
        case Command::DVBT_STATUS:
            statusFields(rsp, kDvbt);
            return true;
        case Command::DVBC_STATUS:
            statusFields(rsp, kDvbc);
            return true;
        case Command::ISDBT_STATUS:
            statusFields(rsp, kIsdbt);
            return true;
        case Command::MCNS_STATUS:
            statusFields(rsp, kMcns);
            return true;
        case Command::DVBT2_STATUS:
            statusFields(rsp, kDvbt2);
            if (m && lockedTo(kDvbt2)) {
                rsp[10] = uint8_t(std::min<size_t>(m->plps.size(), 255));
                rsp[13] = lock_.plp;
            }
            return true;
        case Command::DVBC2_STATUS:
            statusFields(rsp, kDvbc2);
            if (lock_.retune) {
                rsp[8] = 4;
                put32(&rsp[12], lock_.retuneFrequency);
            }
            if (m && lockedTo(kDvbc2)) {
                rsp[10] = m->dataSlice;
                rsp[11] = m->c2Plp;
            }
            return true;
        case Command::DVBT2_PLP_INFO:
            if (m && lockedTo(kDvbt2) && f[1] < m->plps.size()) {
                rsp[1] = m->plps[f[1]].id;
                rsp[2] = uint8_t((m->plps[f[1]].type & 0x07) << 5);
            }
            return true;
        case Command::DD_SSI_SQI: {
            const int rssi = int8_t(f[1]);
            rsp[1] = uint8_t(std::clamp(rssi + 100, 0, 100));
            rsp[2] = m ? uint8_t(std::clamp(std::lround(5 * (m->cn - 10)), 0L, 100L)) : 0;
            return true;
        }
        case Command::DD_BER: {
            if (!m) {
                rsp[1] = 0;
                rsp[2] = 1;
                return true;
            }
            unsigned exponent = 0;
            double mantissa = m->ber;
            if (mantissa > 0) {
                while (mantissa < 9.95 && exponent < 15) {
                    mantissa *= 10;
                    ++exponent;
                }
            }
            rsp[1] = uint8_t(exponent);
            rsp[2] = uint8_t(std::clamp(std::lround(mantissa), 0L, 99L));
            return true;
        }
        default:
            return false;
    }
}

}  // namespace vqx
