// The commands of the command line, each over the channel graphs and the
// private property sets as an application uses them.
#include <host/app.h>

#include <kstub/bdatypes.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vqxhost::app {

namespace ks = kstub::ks;

namespace {

std::string hexStatus(NTSTATUS status) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", unsigned(status));
    return text;
}

// Lists the standards of a tuner type in order of preference. resolveTuning() tries them front to
// back, so with kTunerDvbT a DVB-T2 multiplex wins over a DVB-T one that stands earlier in the
// environment. An empty result makes it refuse the type.
std::vector<vqx::Standard> standardsOf(uint8_t type) {
    switch (type) {
        case kTunerDvbT:
            return {vqx::Standard::DvbT2, vqx::Standard::DvbT};
        case kTunerDvbC:
            return {vqx::Standard::DvbC};
        case kTunerDvbC2:
            return {vqx::Standard::DvbC2};
        case kTunerIsdbT:
            return {vqx::Standard::IsdbT};
        case kTunerMcns:
            return {vqx::Standard::Mcns};
        default:
            return {};
    }
}

// A constellation size outside the table gives nullopt, which leaves the tuning without a
// modulation; Channel::tune() then sends none.
std::optional<LONG> modulationOf(unsigned constellation) {
    switch (constellation) {
        case 16:
            return BDA_MOD_16QAM;
        case 32:
            return BDA_MOD_32QAM;
        case 64:
            return BDA_MOD_64QAM;
        case 128:
            return BDA_MOD_128QAM;
        case 256:
            return BDA_MOD_256QAM;
        default:
            return std::nullopt;
    }
}

const char* modulationName(LONG code) {
    switch (code) {
        case BDA_MOD_16QAM:
            return "16-QAM";
        case BDA_MOD_32QAM:
            return "32-QAM";
        case BDA_MOD_64QAM:
            return "64-QAM";
        case BDA_MOD_128QAM:
            return "128-QAM";
        case BDA_MOD_256QAM:
            return "256-QAM";
        default:
            return "other";
    }
}

// n is the length so far, so each piece starts on the terminator of the one before. The multiplex
// name is appended to the std::string instead, where its length is not bound by the 160 bytes.
std::string describe(const Tuning& t) {
    char text[160];
    int n = snprintf(text, sizeof text, "%s %u kHz", tunerTypeName(t.tunerType).c_str(),
                     t.frequencyKhz);
    // resolveTuning() stores whole megahertz as they are and other widths in kHz, so the size
    // tells the unit: 8 prints as 8 MHz, 1700 as 1700 kHz.
    if (t.bandwidth)
        n += snprintf(text + n, sizeof text - n, *t.bandwidth < 100 ? ", %u MHz" : ", %u kHz",
                      unsigned(*t.bandwidth));
    if (t.symbolRateKsym)
        n += snprintf(text + n, sizeof text - n, ", %u kSym/s", *t.symbolRateKsym);
    if (t.modulation)
        n += snprintf(text + n, sizeof text - n, ", %s", modulationName(*t.modulation));
    if (t.plp) n += snprintf(text + n, sizeof text - n, ", PLP %u", unsigned(*t.plp));
    std::string out = text;
    if (t.multiplex) out += " (" + t.multiplex->name + ")";
    return out;
}

// Prints only the ends of the list, so it expects at least one channel and an unbroken ascending
// run: 1, 2, 3 becomes "channels 1-3".
std::string channelList(const std::vector<unsigned>& channels) {
    if (channels.size() == 1) return "channel " + std::to_string(channels[0]);
    return "channels " + std::to_string(channels.front()) + "-" + std::to_string(channels.back());
}

// The board's tuner type, made the one asked for first.
uint8_t boardTypeFor(Host& host, const TuneRequest& request) {
    // No change is sent when the board already has the type. After a change the type is read back,
    // because an accepted request does not prove that the board switched.
    uint8_t type = host.tunerType();
    if (request.tunerType && *request.tunerType != type) {
        printf("tuner type: %s (was %s)\n", tunerTypeName(*request.tunerType).c_str(),
               tunerTypeName(type).c_str());
        host.setTunerType(*request.tunerType);
        type = host.tunerType();
        if (type != *request.tunerType)
            throw Error(kFailed, "the board kept the tuner type " + tunerTypeName(type));
    }
    return type;
}

void printSignal(unsigned channel, const Signal& s) {
    printf("channel %u: %s, signal %s, strength %ld, quality %ld", channel,
           s.locked ? "locked" : "not locked", s.present ? "present" : "absent", long(s.strength),
           long(s.quality));
    if (s.frequencyOffset) printf(", frequency offset %ld", long(*s.frequencyOffset));
    printf("\n");
}

// One output of runCapture(). A null file means closed, which is how Closer knows to leave it
// alone. locked is settled once, after tuning; a channel without lock is not started, polled or
// summarised.
struct Capture {
    std::unique_ptr<Channel> channel;
    std::string path;
    FILE* file = nullptr;
    TsAnalyser analyser;
    uint64_t frames = 0;
    bool locked = false;
};

// stdout is flushed first so that its earlier lines appear before this stderr text. On a terminal
// the carriage return rewrites one line until the last call ends it; elsewhere each report is a
// line of its own.
void progress(double at, double total, uint64_t bytes, bool last) {
    static const bool tty = isatty(STDERR_FILENO);
    fflush(stdout);
    if (!tty && !last) {
        fprintf(stderr, "capturing: %.1f / %.1f s, %.1f MB\n", at, total, bytes / 1e6);
        return;
    }
    if (tty)
        fprintf(stderr, "\rcapturing: %.1f / %.1f s, %.1f MB%s", at, total, bytes / 1e6,
                last ? "\n" : "");
    else
        fprintf(stderr, "capturing: %.1f / %.1f s, %.1f MB\n", at, total, bytes / 1e6);
}

void printSummary(const Capture& c) {
    TsSummary s = c.analyser.summary();
    printf("%s: %llu bytes, %llu packets\n", c.path.c_str(), (unsigned long long)s.bytes,
           (unsigned long long)s.packets);
    printf("  PIDs seen:");
    for (const auto& [pid, count] : s.pids)
        printf(" 0x%04X (%llu)", pid, (unsigned long long)count);
    if (s.pids.empty()) printf(" none");
    printf("\n  continuity errors: %llu\n", (unsigned long long)s.continuityErrors);
    if (s.syncErrors)
        printf("  packets without sync byte: %llu\n", (unsigned long long)s.syncErrors);
    printf("  frames received: %llu\n", (unsigned long long)c.frames);
    if (s.blocksDropped)
        printf("  blocks dropped: %llu\n", (unsigned long long)*s.blocksDropped);
    else
        printf("  blocks dropped: unknown (not a stream the board is known to play)\n");
}

// The buffers kept on each capture pin and the time between polls. The 16 buffers have to last a
// whole 20 ms step, because used ones are replaced only after it; a longer step needs more of
// them.
constexpr size_t kFramesPosted = 16;
constexpr kstub::Ticks kStep = 20 * kstub::kTicksPerMs;

// The filters and pins come first, then pause, then tuning. The channel sits in the caller's slot
// before a step can fail, so it is closed along with the slot when one throws.
Channel& openTuned(Host& host, std::unique_ptr<Channel>& slot, unsigned number, const Tuning& t,
                   bool capture) {
    slot = std::make_unique<Channel>(host, number);
    slot->openTuner();
    if (capture) slot->openCapture();
    slot->acquire();
    slot->tune(t);
    return *slot;
}

}  // namespace

// What the user gave wins, then what the matching multiplex says, then a default or nothing.
// Options that do not suit the tuner type are refused before the lookup. The result keeps a
// pointer to a multiplex of the environment, which therefore has to outlive it.
Tuning resolveTuning(const TuneRequest& request, uint8_t boardType,
                     const vqx::RadioEnvironment& environment) {
    Tuning t;
    t.tunerType = request.tunerType.value_or(boardType);
    const std::vector<vqx::Standard> served = standardsOf(t.tunerType);
    if (served.empty())
        throw Error(kFailed, "the board's tuner type " + tunerTypeName(t.tunerType) +
                                 " is not one this command tunes");
    const bool cable = cableType(t.tunerType);
    const std::string type = tunerTypeName(t.tunerType);
    if (request.bandwidthMhz && cable)
        throw Error(kUsage, "--bandwidth: the " + type +
                                " filters take none (the demodulator locks at 8 MHz)");
    if ((request.symbolRateKsym || request.modulation) && !cable)
        throw Error(kUsage, std::string(request.symbolRateKsym ? "--symbol-rate" : "--modulation") +
                                ": only the dvbc and mcns filters take it, not " + type);
    if (request.plp && t.tunerType != kTunerDvbT && t.tunerType != kTunerDvbC2)
        throw Error(kUsage,
                    "--plp: only the dvbt (DVB-T2) and dvbc2 channels take it, not " + type);

    auto serves = [&](const vqx::Multiplex& m) {
        return std::find(served.begin(), served.end(), m.standard) != served.end();
    };
    if (request.frequencyKhz) {
        t.frequencyKhz = *request.frequencyKhz;
        // This needs 64 bits: the product passes 32 bits above 4294967 kHz, and the difference
        // from a multiplex can be negative.
        const int64_t hz = int64_t(t.frequencyKhz) * 1000;
        // The loop does not stop at a hit, so of several multiplexes in range the last is used.
        // Finding none is allowed: the given frequency is tuned all the same.
        for (const vqx::Multiplex& m : environment.multiplexes())
            if (serves(m) &&
                std::llabs(int64_t(m.frequency) - hz) <= vqx::RadioEnvironment::kCaptureRange)
                t.multiplex = &m;
    } else {
        // Standards form the outer loop, so preference counts for more than position in the
        // environment. The inner break leaves only the multiplex loop, hence the second test after
        // it.
        for (vqx::Standard s : served) {
            for (const vqx::Multiplex& m : environment.multiplexes()) {
                if (m.standard == s) {
                    t.multiplex = &m;
                    break;
                }
            }
            if (t.multiplex) break;
        }
        if (t.multiplex == nullptr)
            throw Error(kFailed, "the radio environment has no multiplex a " + type +
                                     " channel receives; give --frequency");
        // Rounds to the nearest kHz: 474166667 Hz gives 474167, where plain division would give
        // 474166.
        t.frequencyKhz = (t.multiplex->frequency + 500) / 1000;
    }
    if (!cable) {
        double mhz =
            request.bandwidthMhz.value_or(t.multiplex ? t.multiplex->bandwidth / 1e6 : 8.0);
        // A whole width is stored in MHz and another in kHz: 8.0 becomes 8, but 1.7 becomes 1700.
        // The tolerance absorbs the rounding error of the double.
        if (std::fabs(mhz - std::round(mhz)) < 1e-9)
            t.bandwidth = ULONG(std::lround(mhz));
        else
            t.bandwidth = ULONG(std::lround(mhz * 1000));  // kHz
    } else {
        // Cable has no default: with neither an option nor a multiplex, symbol rate and modulation
        // stay empty and are not sent. The multiplex's rate is cut to whole kSym/s, so 6900000
        // gives 6900.
        if (request.symbolRateKsym)
            t.symbolRateKsym = *request.symbolRateKsym;
        else if (t.multiplex)
            t.symbolRateKsym = t.multiplex->symbolRate / 1000;
        if (request.modulation)
            t.modulation = *request.modulation;
        else if (t.multiplex)
            t.modulation = modulationOf(t.multiplex->constellation);
    }
    t.plp = request.plp;
    return t;
}

// Tunes the listed channels to the same settings and then serves them in turn from one loop. A
// channel without lock does not stop the others, but it makes the result kFailed. Captures start
// only after the last channel is tuned, so none runs unattended while another is being tuned.
int runCapture(Host& host, const CaptureOptions& options) {
    const uint8_t type = boardTypeFor(host, options.tune);
    TuneRequest request = options.tune;
    request.tunerType = type;
    const Tuning tuning = resolveTuning(request, type, host.board().environment());
    std::vector<uint8_t> reference;
    if (tuning.multiplex && !tuning.multiplex->tsFile.empty())
        reference = readFile(tuning.multiplex->tsFile);

    std::vector<Capture> captures(options.channels.size());
    for (size_t i = 0; i < captures.size(); ++i) {
        Capture& c = captures[i];
        c.path =
            options.numbered ? numberedOutput(options.output, options.channels[i]) : options.output;
        // The files are opened before these channels are tuned, so a bad path ends the command
        // early.
        c.file = fopen(c.path.c_str(), "wb");
        if (c.file == nullptr) throw Error(kFile, c.path + ": " + strerror(errno));
        if (!reference.empty()) c.analyser.setReference(reference);
    }
    // Closes the files still open if something below throws. It is declared after captures and so
    // destroyed before it, while the vector it refers to still exists.
    struct Closer {
        std::vector<Capture>& all;
        ~Closer() {
            for (Capture& c : all)
                if (c.file) fclose(c.file);
        }
    } closer{captures};

    printf("tuning %s: %s\n", channelList(options.channels).c_str(), describe(tuning).c_str());
    bool allLocked = true;
    for (size_t i = 0; i < captures.size(); ++i) {
        Capture& c = captures[i];
        Channel& ch = openTuned(host, c.channel, options.channels[i], tuning, true);
        Signal s = ch.signal();
        printSignal(ch.number(), s);
        c.locked = s.locked;
        allLocked = allLocked && s.locked;
    }
    bool any = false;
    for (Capture& c : captures) {
        if (!c.locked) continue;
        c.channel->startCapture(kFramesPosted);
        any = true;
    }
    if (any) {
        const kstub::Ticks start = host.now();
        const kstub::Ticks length = kstub::Ticks(options.seconds * kstub::kTicksPerSecond);
        kstub::Ticks nextReport = start + kstub::kTicksPerSecond;
        uint64_t total = 0;
        for (;;) {
            kstub::Ticks now = host.now();
            if (now - start >= length) break;
            // The last wait is cut to what remains: a length of 50 ms is waited as 20, 20 and 10
            // ms.
            host.wait(std::min(kStep, length - (now - start)));
            for (Capture& c : captures) {
                if (!c.locked) continue;
                size_t taken = 0;
                for (const Frame& f : c.channel->collect()) {
                    // Failed frames count too, because each has used up a posted buffer. Reposting
                    // the same number keeps kFramesPosted on the pin; counting only good frames
                    // would gradually drain it.
                    ++taken;
                    if (f.status != STATUS_SUCCESS) continue;
                    ++c.frames;
                    total += f.bytes.size();
                    c.analyser.feed(f.bytes.data(), f.bytes.size());
                    if (fwrite(f.bytes.data(), 1, f.bytes.size(), c.file) != f.bytes.size())
                        throw Error(kFile, c.path + ": " + strerror(errno));
                }
                c.channel->repost(taken);
            }
            if (host.now() >= nextReport && host.now() - start < length) {
                progress(double(host.now() - start) / kstub::kTicksPerSecond, options.seconds,
                         total, false);
                nextReport += kstub::kTicksPerSecond;
            }
        }
        progress(options.seconds, options.seconds, total, true);
    }
    for (Capture& c : captures) {
        c.channel->close();
        // fclose() writes out buffered data, so a full disk may show only here and has to count as
        // a failure. The pointer is cleared before the throw because the stream is gone even then,
        // and Closer would close it a second time.
        if (fclose(c.file) != 0) {
            c.file = nullptr;
            throw Error(kFile, c.path + ": " + strerror(errno));
        }
        c.file = nullptr;
    }
    for (Capture& c : captures)
        if (c.locked) printSummary(c);
    for (Capture& c : captures)
        if (!c.locked) fprintf(stderr, "vqx7305: channel %u did not lock\n", c.channel->number());
    return allLocked ? kOk : kFailed;
}

// Tunes without the capture side and reads the signal once. A missing lock is a valid answer here,
// so unlike runCapture() this still returns kOk. The PLP list is asked for only with kTunerDvbT.
int runStatus(Host& host, unsigned number, const TuneRequest& tune, bool json) {
    const uint8_t type = boardTypeFor(host, tune);
    TuneRequest request = tune;
    request.tunerType = type;
    const Tuning tuning = resolveTuning(request, type, host.board().environment());
    std::unique_ptr<Channel> slot;
    Channel& ch = openTuned(host, slot, number, tuning, false);
    const Signal s = ch.signal();
    std::optional<PlpList> plps;
    if (type == kTunerDvbT) plps = ch.plps();
    if (!json) {
        printf("tuned %s: %s\n", channelList({number}).c_str(), describe(tuning).c_str());
        printSignal(number, s);
        if (plps && plps->count > 0) {
            printf("channel %u: DVB-T2, %u data PLP(s):", number, plps->count);
            for (unsigned i = 0; i < plps->count; ++i) {
                printf(" [%u] type %u", i, plps->types[i]);
                if (i == 0) printf(" id %u", plps->firstId);
            }
            printf("\n");
        }
        return kOk;
    }
    printf("{\"channel\": %u, \"tuner_type\": \"%s\", \"frequency_khz\": %u, ", number,
           tunerTypeName(type).c_str(), tuning.frequencyKhz);
    printf("\"present\": %s, \"locked\": %s, \"strength\": %ld, \"quality\": %ld, ",
           s.present ? "true" : "false", s.locked ? "true" : "false", long(s.strength),
           long(s.quality));
    // The frequency_offset key is present in either case, as null when it was not read. The plps
    // key is left out when there is no list, while an empty list prints as [].
    if (s.frequencyOffset)
        printf("\"frequency_offset\": %ld", long(*s.frequencyOffset));
    else
        printf("\"frequency_offset\": null");
    if (plps) {
        printf(", \"plps\": [");
        for (unsigned i = 0; i < plps->count; ++i) {
            printf("%s{\"index\": %u, \"type\": %u", i ? ", " : "", i, plps->types[i]);
            if (i == 0) printf(", \"id\": %u", plps->firstId);
            printf("}");
        }
        printf("]");
    }
    printf("}\n");
    return kOk;
}

// After a write the address is read again, so the printed line is what the driver reports and not
// merely what was asked for.
int runMac(Host& host, unsigned number, const std::optional<std::array<uint8_t, 6>>& set) {
    Channel ch(host, number);
    ch.openTuner();
    const std::string who = "channel " + std::to_string(number);
    if (set) {
        MacRecord record{};
        record.index = number;
        memcpy(record.write, set->data(), 6);
        ks::Reply reply = ch.extensionNode(kTunerExtMac, true, &record, sizeof record);
        if (!NT_SUCCESS(reply.status))
            throw Error(kFailed, who + ": the driver did not write the MAC address (status " +
                                     hexStatus(reply.status) + ")");
    }
    // A read has to name its index in the request, so the record takes the place of the node id
    // there and the answer gets a buffer of its own. The write above carries its record as the
    // data instead.
    MacRecord request{}, answer{};
    request.index = number;
    ks::Reply reply =
        ch.extension(kTunerExtMac, false, &request, sizeof request, &answer, sizeof answer);
    // An answer of another length is refused even with a success status, since part of the record
    // could be unfilled.
    if (!NT_SUCCESS(reply.status) || reply.information != sizeof answer)
        throw Error(kFailed, who + ": the driver did not read the MAC address (status " +
                                 hexStatus(reply.status) + ")");
    printf("channel %u: MAC address %02x:%02x:%02x:%02x:%02x:%02x\n", number, answer.read[0],
           answer.read[1], answer.read[2], answer.read[3], answer.read[4], answer.read[5]);
    return kOk;
}

// The exit code comes from the value read back: an accepted request that left another type in
// place gives kFailed.
int runTunerType(Host& host, const std::optional<uint8_t>& set) {
    const uint8_t type = host.tunerType();
    if (!set) {
        printf("tuner type: %s\n", tunerTypeName(type).c_str());
        return kOk;
    }
    host.setTunerType(*set);
    const uint8_t now = host.tunerType();
    printf("tuner type: %s (was %s)\n", tunerTypeName(now).c_str(), tunerTypeName(type).c_str());
    return now == *set ? kOk : kFailed;
}

// A write and a read in one call are two separate requests, the write first; if it fails, the read
// is not tried. An empty write or an absent read is skipped.
int runI2c(Host& host, unsigned number, uint8_t address, const std::vector<uint8_t>& write,
           std::optional<unsigned> read) {
    Channel ch(host, number);
    ch.openTuner();
    char chip[8];
    snprintf(chip, sizeof chip, "0x%02X", address);
    if (!write.empty()) {
        I2cTransfer t{};
        t.chip = address;
        memcpy(t.data, write.data(), write.size());
        t.dataCount = uint8_t(write.size());
        ks::Reply reply = ch.extensionNode(kTunerExtRegData, true, &t, sizeof t);
        if (!NT_SUCCESS(reply.status))
            throw Error(kFailed, std::string("i2c: the write to ") + chip + " failed (status " +
                                     hexStatus(reply.status) + ")");
        printf("i2c: wrote %zu byte(s) to %s\n", write.size(), chip);
    }
    if (read) {
        // The chip and the byte count go out in the request record, and the bytes come back in a
        // separate answer record, of which the first *read bytes are printed.
        I2cTransfer request{}, answer{};
        request.chip = address;
        request.readCount = uint8_t(*read);
        ks::Reply reply =
            ch.extension(kTunerExtRegData, false, &request, sizeof request, &answer, sizeof answer);
        if (!NT_SUCCESS(reply.status) || reply.information != sizeof answer)
            throw Error(kFailed, std::string("i2c: the read from ") + chip + " failed (status " +
                                     hexStatus(reply.status) + ")");
        printf("i2c: read from %s:", chip);
        for (unsigned i = 0; i < *read; ++i) printf(" %02x", answer.readBuffer[i]);
        printf("\n");
    }
    return kOk;
}

namespace {

FlashId flashId(Channel& ch);

// The flash is reached through channel 1's filter only. It sleeps from
// power-on until its identification is read, which wakes it.
struct FlashChannel {
    explicit FlashChannel(Host& host) : channel(host, 1) {
        channel.openTuner();
        // Done in the constructor so that a flash command cannot reach a sleeping chip: the four
        // commands below each begin by building a FlashChannel.
        id = flashId(channel);
    }
    Channel channel;
    FlashId id{};
};

FlashId flashId(Channel& ch) {
    FlashId id{};
    ks::Reply reply = ch.extensionNode(kTunerExtFlashId, false, &id, sizeof id);
    if (!NT_SUCCESS(reply.status))
        throw Error(kFailed, "flash: the driver refused the identification (status " +
                                 hexStatus(reply.status) + ")");
    // The status says only that the driver took the request; ok tells whether the flash answered.
    if (id.ok != 1) throw Error(kFailed, "flash: the flash did not identify itself");
    return id;
}

}  // namespace

int runFlashId(Host& host) {
    FlashChannel f(host);
    const FlashId& id = f.id;
    printf("flash: JEDEC id %02x %02x %02x", id.jedec[0], id.jedec[1], id.jedec[2]);
    // The third id byte is the size as a power of two: 0x14 means 1 << 20 bytes and prints as 1024
    // KiB. The range keeps the shift below 32 bits and the size at 64 KiB or more; outside it no
    // size is printed.
    if (id.jedec[2] >= 0x10 && id.jedec[2] <= 0x1F) printf(" (%u KiB)", (1u << id.jedec[2]) / 1024);
    printf("\n");
    return kOk;
}

// A set request starts the erase, and get requests on the same property then poll it until result
// is 1.
int runFlashErase(Host& host) {
    FlashChannel f(host);
    FlashStatus s{};
    ks::Reply reply = f.channel.extensionNode(kTunerExtFlashErase, true, &s, sizeof s);
    if (!NT_SUCCESS(reply.status))
        throw Error(kFailed,
                    "flash: the driver refused the erase (status " + hexStatus(reply.status) + ")");
    const kstub::Ticks start = host.now();
    const kstub::Ticks limit = 60 * kstub::kTicksPerSecond;
    for (;;) {
        FlashStatus st{};
        reply = f.channel.extensionNode(kTunerExtFlashErase, false, &st, sizeof st);
        if (!NT_SUCCESS(reply.status))
            throw Error(kFailed, "flash: the driver did not report the erase (status " +
                                     hexStatus(reply.status) + ")");
        // Tested before the time limit, so an erase found complete on a late poll still counts as
        // done.
        if (st.result == 1) break;
        if (host.now() - start > limit)
            throw Error(kFailed, "flash: the erase did not end in 60 s");
        // With polls 10 ms apart, the time printed at the end can be about that much longer than
        // the erase took.
        host.wait(10 * kstub::kTicksPerMs);
    }
    printf("flash: erased in %.3f s\n", double(host.now() - start) / kstub::kTicksPerSecond);
    return kOk;
}

// The low 24 bits of the address are sent high byte first: 0x012345 goes out as 01 23 45, followed
// by five zero bytes.
int runFlashRead(Host& host, uint32_t address) {
    FlashChannel f(host);
    // The address stands where a node request keeps its node id.
    uint8_t request[8] = {uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
    FlashWord word{};
    ks::Reply reply =
        f.channel.extension(kTunerExtFlashWord, false, request, sizeof request, &word, sizeof word);
    if (!NT_SUCCESS(reply.status))
        throw Error(kFailed,
                    "flash: the driver refused the read (status " + hexStatus(reply.status) + ")");
    if (word.ok != 1) throw Error(kFailed, "flash: the read failed");
    // The word holds the flash's bytes in order from its low byte up.
    printf("flash 0x%06X: 0x%08X (bytes %02x %02x %02x %02x)\n", address, word.value,
           word.value & 0xFF, (word.value >> 8) & 0xFF, (word.value >> 16) & 0xFF,
           word.value >> 24);
    return kOk;
}

// Programs the file page by page and stops at the first failure, leaving the earlier pages
// programmed. Nothing here erases, and flash programming can only clear bits, so the range has to
// be erased beforehand for the file to read back as written.
int runFlashWrite(Host& host, uint32_t address, const std::string& file) {
    std::vector<uint8_t> bytes = readFile(file);
    if (bytes.empty()) throw Error(kUsage, "flash write: " + file + " is empty");
    FlashChannel f(host);
    const FlashId& id = f.id;
    // The range is checked only when the id gives a size. The end may equal it: 256 bytes at
    // 0xFFF00 exactly fill a 1024 KiB flash.
    if (id.jedec[2] >= 0x10 && id.jedec[2] <= 0x1F) {
        const uint64_t size = 1ull << id.jedec[2];
        if (address + bytes.size() > size)
            throw Error(kUsage, "flash write: " + std::to_string(bytes.size()) + " bytes at " +
                                    std::to_string(address) + " run past the end of the " +
                                    std::to_string(size / 1024) + " KiB flash");
    }
    size_t pages = 0;
    for (size_t at = 0; at < bytes.size(); at += sizeof(FlashPage::page), ++pages) {
        FlashPage page{};
        const uint32_t to = address + uint32_t(at);
        page.address[0] = uint8_t(to >> 16);
        page.address[1] = uint8_t(to >> 8);
        page.address[2] = uint8_t(to);
        memset(page.page, 0xFF, sizeof page.page);  // programs nothing
        // On the last turn only the remaining bytes are copied, and the rest of the page keeps its
        // fill.
        memcpy(page.page, bytes.data() + at, std::min(sizeof page.page, bytes.size() - at));
        ks::Reply reply = f.channel.extensionNode(kTunerExtFlashPage, true, &page, sizeof page);
        if (!NT_SUCCESS(reply.status)) {
            char text[96];
            snprintf(text, sizeof text, "flash: programming the page at 0x%06X failed (status %s)",
                     to, hexStatus(reply.status).c_str());
            throw Error(kFailed, text);
        }
    }
    printf("flash: wrote %zu bytes in %zu page(s) at 0x%06X\n", bytes.size(), pages, address);
    return kOk;
}

}  // namespace vqxhost::app
