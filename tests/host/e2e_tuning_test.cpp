// End to end, as a TV application does it: the driver image loaded and the
// board started through Plug and Play; the application finds a channel's
// tuner filter, builds its graph, tunes a multiplex of the radio
// environment with the tuning properties and the change protocol, reads
// lock, strength and quality through the signal statistics, follows the
// transport medium to the channel's capture filter, runs its output pin
// and receives the multiplex's transport stream byte for byte.
#include <gtest/gtest.h>
#include <host/capture.h>
#include <host/session.h>
#include <host/tuner.h>
#include <kstub/automation.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace ks = kstub::ks;

constexpr uint32_t kPacket = 188;
constexpr uint32_t kFrame = 96256;

// A recording of `packets` packets on `pid`, continuity counting, with a
// payload of its own (seeded) so that every byte tells where it belongs.
std::vector<uint8_t> recording(uint16_t pid, uint32_t seed, size_t packets) {
    std::vector<uint8_t> out(packets * kPacket);
    uint32_t x = seed;
    for (size_t p = 0; p < packets; ++p) {
        uint8_t* q = &out[p * kPacket];
        q[0] = 0x47;
        q[1] = uint8_t((pid >> 8) & 0x1F);
        q[2] = uint8_t(pid);
        q[3] = uint8_t(0x10 | (p & 0xF));
        for (uint32_t i = 4; i < kPacket; ++i) {
            x = x * 1664525u + 1013904223u;
            q[i] = uint8_t(x >> 24);
        }
    }
    return out;
}

// The recordings live in a scratch directory while the test runs.
class Scratch {
public:
    Scratch() {
        std::string base = ::testing::TempDir();
        if (base.empty() || base.back() != '/') base += '/';
        std::string pattern = base + "vqx-e2e-tuning-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    }
    ~Scratch() {
        for (const std::string& f : files_) unlink(f.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        files_.push_back(path);
        return path;
    }
    bool ok() const { return !dir_.empty(); }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// The driver image beside the command-line host.
std::string imagePath() {
    return vqxhost::defaultImagePath(VQX7305_PROGRAM);
}

// The reference GUIDs of the channels' tuner filters, as the installation
// documents them.
GUID referenceOf(unsigned channel) {
    static const char* text[8] = {
        "1F7C3BFB-F6DD-483E-BA22-5E42D7F28FEA", "8AAA8912-FA33-448C-B78D-1A84379C0CA3",
        "6E8A6FEF-20A9-424A-9B4B-7FF5CB24F0AA", "252B11D2-C4F8-473A-A4C8-DD17F2985F3E",
        "BE3E257F-193F-4597-82DB-C8C5F416B3E9", "6A27CCCA-D36D-4664-81AB-4FF352B33271",
        "99DFCCD6-C2CB-4ABE-B7B9-374EFC8B4CD1", "85562E2A-FF3B-45C2-B2F0-8DF5CE27D58B"};
    unsigned d1, d2, d3, b[8];
    sscanf(text[channel - 1], "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1],
           &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]);
    GUID g{};
    g.Data1 = d1;
    g.Data2 = uint16_t(d2);
    g.Data3 = uint16_t(d3);
    for (int i = 0; i < 8; ++i) g.Data4[i] = uint8_t(b[i]);
    return g;
}

// BDA property values the application sends.
constexpr ULONG kModulation256Qam = 11;  // BDA_MOD_256QAM
constexpr ULONG kRfTunerNode = 0, kDemodulatorNode = 1;
constexpr ULONG kAntennaPin = 0, kTransportPin = 1;

struct Tune {
    ULONG frequencyKHz;
    ULONG bandwidthMHz;  // 0: the filter offers none (QAM)
    ULONG symbolRate;    // 0: not sent (COFDM)
};

// One channel's graph: the tuner filter with its pins and topology, and
// the capture filter its transport pin feeds.
class Channel {
public:
    ::testing::AssertionResult build(kstub::System& sys, unsigned channel) {
        const ks::FactoryInfo* entry = nullptr;
        std::vector<ks::FactoryInfo> tuners = vqxhost::tunerFilters(sys);
        for (const ks::FactoryInfo& f : tuners)
            if (f.reference == referenceOf(channel)) entry = &f;
        if (entry == nullptr) return ::testing::AssertionFailure() << "no tuner filter";
        if (NTSTATUS s = tuner.open(*entry); !NT_SUCCESS(s)) return failed("open", s);
        if (NTSTATUS s = tuner.createPin(kAntennaPin); !NT_SUCCESS(s)) return failed("antenna", s);
        if (NTSTATUS s = tuner.createPin(kTransportPin); !NT_SUCCESS(s))
            return failed("transport", s);
        if (NTSTATUS s = tuner.createTopology(kAntennaPin, kTransportPin).status; !NT_SUCCESS(s))
            return failed("topology", s);

        KSPIN_MEDIUM medium{};
        if (!vqxhost::transportMedium(*entry, &medium))
            return ::testing::AssertionFailure() << "no transport medium";
        std::vector<ks::FactoryInfo> captures = vqxhost::captureFilters(sys);
        const ks::FactoryInfo* capture = vqxhost::filterWithInputMedium(captures, medium);
        if (capture == nullptr) return ::testing::AssertionFailure() << "no capture filter";
        if (NTSTATUS s = captureFilter.open(*capture); !NT_SUCCESS(s))
            return failed("capture open", s);
        ULONG out = 0;
        while (out < capture->pins.size() && capture->pins[out].dataFlow != KSPIN_DATAFLOW_OUT)
            ++out;
        if (out == capture->pins.size()) return ::testing::AssertionFailure() << "no output pin";
        auto format = captureFilter.intersect(out, capture->pins[out].dataRanges.at(0), 64);
        if (!NT_SUCCESS(format.status)) return failed("intersect", format.status);
        if (NTSTATUS s = captureFilter.createPin(out, format.data, nullptr, &output);
            !NT_SUCCESS(s))
            return failed("capture pin", s);
        return ::testing::AssertionSuccess();
    }

    // The tuning properties inside the change protocol, then the commit.
    ::testing::AssertionResult tune(const Tune& t) {
        if (NTSTATUS s = tuner.startChanges().status; !NT_SUCCESS(s)) return failed("start", s);
        if (NTSTATUS s = put(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY,
                             kRfTunerNode, t.frequencyKHz);
            !NT_SUCCESS(s))
            return failed("frequency", s);
        if (NTSTATUS s = put(KSPROPSETID_BdaFrequencyFilter,
                             KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, kRfTunerNode, 1000);
            !NT_SUCCESS(s))
            return failed("multiplier", s);
        if (t.bandwidthMHz != 0) {
            if (NTSTATUS s = put(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH,
                                 kRfTunerNode, t.bandwidthMHz);
                !NT_SUCCESS(s))
                return failed("bandwidth", s);
        }
        if (t.symbolRate != 0) {
            if (NTSTATUS s = put(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE,
                                 kDemodulatorNode, kModulation256Qam);
                !NT_SUCCESS(s))
                return failed("modulation", s);
            if (NTSTATUS s = put(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE,
                                 kDemodulatorNode, t.symbolRate);
                !NT_SUCCESS(s))
                return failed("symbol rate", s);
        }
        ULONG state = 0;
        if (NTSTATUS s = tuner.getChangeState(&state).status; !NT_SUCCESS(s))
            return failed("change state", s);
        if (state != BDA_CHANGES_PENDING) return ::testing::AssertionFailure() << "not pending";
        if (NTSTATUS s = tuner.checkChanges().status; !NT_SUCCESS(s)) return failed("check", s);
        if (NTSTATUS s = tuner.commitChanges().status; !NT_SUCCESS(s)) return failed("commit", s);
        return ::testing::AssertionSuccess();
    }

    // The graph runs: both tuner pins, then the capture pin with `frames`
    // buffers posted.
    ::testing::AssertionResult runTuner() {
        for (ULONG pin : {kAntennaPin, kTransportPin})
            if (NTSTATUS s = tuner.setPinState(pin, KSSTATE_RUN); !NT_SUCCESS(s))
                return failed("tuner pin", s);
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult runCapture(size_t frames) {
        if (NTSTATUS s = output.setState(KSSTATE_PAUSE); !NT_SUCCESS(s)) return failed("pause", s);
        if (NTSTATUS s = output.postFrames(frames); !NT_SUCCESS(s)) return failed("post", s);
        if (NTSTATUS s = output.setState(KSSTATE_RUN); !NT_SUCCESS(s)) return failed("run", s);
        return ::testing::AssertionSuccess();
    }

    // Lock state first, as the application asks; then strength and quality.
    struct Signal {
        LONG locked = -1, present = -1, strength = -1, quality = -1;
    };
    Signal signal() {
        Signal s;
        s.locked = stat(KSPROPERTY_BDA_SIGNAL_LOCKED, kDemodulatorNode);
        s.present = stat(KSPROPERTY_BDA_SIGNAL_PRESENT, kRfTunerNode);
        s.strength = stat(KSPROPERTY_BDA_SIGNAL_STRENGTH, kRfTunerNode);
        s.quality = stat(KSPROPERTY_BDA_SIGNAL_QUALITY, kDemodulatorNode);
        return s;
    }

    // The frames' bytes, each frame whole.
    ::testing::AssertionResult received(size_t frames, std::vector<uint8_t>* bytes) {
        std::vector<vqxhost::Frame> got = output.waitFrames(frames, 30 * kstub::kTicksPerSecond);
        if (got.size() != frames)
            return ::testing::AssertionFailure() << got.size() << " of " << frames << " frames";
        for (const vqxhost::Frame& f : got) {
            if (f.status != STATUS_SUCCESS || f.bytesUsed != kFrame)
                return ::testing::AssertionFailure() << "frame status 0x" << std::hex << f.status
                                                     << std::dec << ", " << f.bytesUsed << " bytes";
            bytes->insert(bytes->end(), f.bytes.begin(), f.bytes.end());
        }
        return ::testing::AssertionSuccess();
    }

    NTSTATUS close() {
        NTSTATUS status = captureFilter.close();
        output.close();
        NTSTATUS t = tuner.close();
        return NT_SUCCESS(status) ? t : status;
    }

    vqxhost::TunerFilter tuner;
    vqxhost::CaptureFilter captureFilter;
    vqxhost::CapturePin output;

private:
    static ::testing::AssertionResult failed(const char* what, NTSTATUS s) {
        char hex[16];
        snprintf(hex, sizeof hex, "0x%08X", unsigned(s));
        return ::testing::AssertionFailure() << what << ": status " << hex;
    }
    static ULONG pinOf(ULONG node) { return node == kRfTunerNode ? kAntennaPin : kTransportPin; }
    NTSTATUS put(const GUID& set, ULONG id, ULONG node, ULONG value) {
        vqxhost::NodeProperty p{set, id, node, true};
        return tuner.set(pinOf(node), p, &value, sizeof value).status;
    }
    LONG stat(ULONG id, ULONG node) {
        vqxhost::NodeProperty p{KSPROPSETID_BdaSignalStats, id, node, true};
        LONG value = -1;
        ks::Reply r = tuner.get(pinOf(node), p, &value, sizeof value);
        return NT_SUCCESS(r.status) && r.information == sizeof value ? value : -1;
    }
};

// The first byte at which `captured` is not the recording played from its
// start and looping; captured.size() when there is none.
size_t firstDifference(const std::vector<uint8_t>& captured, const std::vector<uint8_t>& file) {
    size_t i = 0;
    while (i < captured.size() && captured[i] == file[i % file.size()]) ++i;
    return i;
}

// The board reports strength = level + 100 and quality = 5 x (C/N - 10).
LONG strengthOf(const vqx::Multiplex& m) {
    return LONG(m.level + 100);
}
LONG qualityOf(const vqx::Multiplex& m) {
    return LONG(5 * (m.cn - 10));
}

struct Started {
    explicit Started(vqxhost::SessionOptions options) : session(options) {}
    ::testing::AssertionResult start() {
        if (NTSTATUS s = session.loadImage(imagePath()); !NT_SUCCESS(s))
            return ::testing::AssertionFailure() << "load " << imagePath();
        if (!NT_SUCCESS(session.addDevice())) return ::testing::AssertionFailure() << "add";
        if (!NT_SUCCESS(session.start())) return ::testing::AssertionFailure() << "start";
        return ::testing::AssertionSuccess();
    }
    vqxhost::Session session;
};

}  // namespace

// A DVB-T board; channel 3 tunes the DVB-T2 multiplex of the board's own
// radio environment (which plays a recording here), the DVB-T demodulator
// finding it after trying DVB-T.
TEST(EndToEndTuning, ADvbtBoardReceivesADvbt2MultiplexOnChannel3) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    std::vector<vqx::Multiplex> air = vqx::RadioEnvironment::builtIn().multiplexes();
    vqx::Multiplex* t2 = nullptr;
    for (vqx::Multiplex& m : air)
        if (m.standard == vqx::Standard::DvbT2) t2 = &m;
    ASSERT_NE(t2, nullptr);
    const std::vector<uint8_t> file = recording(0x200, 3, 1200);
    t2->tsFile = scratch.write("t2.ts", file);

    vqxhost::SessionOptions options;
    options.board.eeprom[0x94] = 1;  // DVB-T
    options.board.environment = vqx::RadioEnvironment(air);
    Started board(options);
    ASSERT_TRUE(board.start());
    kstub::System& sys = board.session.system();

    Channel ch;
    ASSERT_TRUE(ch.build(sys, 3));
    const Tune tune{t2->frequency / 1000, t2->bandwidth / 1000000, 0};
    // Committed while the graph stands still: kept, not tuned.
    ASSERT_TRUE(ch.tune(tune));
    EXPECT_EQ(ch.signal().locked, 0);
    ASSERT_TRUE(ch.runTuner());
    // The tune of the running graph.
    const kstub::Ticks before = sys.machine().now();
    ASSERT_TRUE(ch.tune(tune));
    EXPECT_GT(sys.machine().now(), before + t2->lockTime);
    Channel::Signal s = ch.signal();
    EXPECT_EQ(s.locked, 1);
    EXPECT_EQ(s.present, 1);
    EXPECT_EQ(s.strength, strengthOf(*t2));
    EXPECT_EQ(s.quality, qualityOf(*t2));

    const size_t frames = (file.size() + kFrame - 1) / kFrame + 1;
    ASSERT_TRUE(ch.runCapture(frames));
    std::vector<uint8_t> captured;
    ASSERT_TRUE(ch.received(frames, &captured));
    EXPECT_EQ(firstDifference(captured, file), captured.size());

    EXPECT_EQ(ch.close(), STATUS_SUCCESS);
    std::string summary = board.session.finish();
    EXPECT_NE(summary.find("live pool allocations: none"), std::string::npos) << summary;
    EXPECT_NE(summary.find("rule violations: 0"), std::string::npos) << summary;
}

// A DVB-C board on a cable network of eight multiplexes: all eight channels
// built and tuned, one multiplex each, then all streaming at once, each its
// own multiplex's stream.
TEST(EndToEndTuning, ADvbcBoardReceivesOnAllEightChannelsAtOnce) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    std::vector<vqx::Multiplex> air;
    std::vector<std::vector<uint8_t>> files;
    for (unsigned k = 0; k < 8; ++k) {
        vqx::Multiplex m;
        m.name = "cable " + std::to_string(k + 1);
        m.standard = vqx::Standard::DvbC;
        m.frequency = 306000000 + 8000000 * k;
        m.bandwidth = 8000000;
        m.symbolRate = k % 2 == 0 ? 6900000 : 6875000;
        m.constellation = 256;
        m.level = -40 - double(k);
        m.cn = 28 - double(k);
        m.lockTime = (100 + 20 * k) * kstub::kTicksPerMs;
        m.bitRate = 50870588;
        files.push_back(recording(uint16_t(0x300 + k), 100 + k, 700 + 37 * k));
        m.tsFile = scratch.write("cable" + std::to_string(k) + ".ts", files.back());
        air.push_back(m);
    }
    vqxhost::SessionOptions options;
    options.board.eeprom[0x94] = 4;  // DVB-C
    options.board.environment = vqx::RadioEnvironment(air);
    Started board(options);
    ASSERT_TRUE(board.start());
    kstub::System& sys = board.session.system();

    Channel ch[8];
    for (unsigned k = 0; k < 8; ++k) {
        SCOPED_TRACE(k + 1);
        ASSERT_TRUE(ch[k].build(sys, k + 1));
        ASSERT_TRUE(ch[k].runTuner());
        // The channel k + 1 takes multiplex k (kHz, and Sym/s as sent).
        ASSERT_TRUE(ch[k].tune({air[k].frequency / 1000, 0, air[k].symbolRate}));
    }
    size_t frames[8];
    for (unsigned k = 0; k < 8; ++k) {
        SCOPED_TRACE(k + 1);
        Channel::Signal s = ch[k].signal();
        EXPECT_EQ(s.locked, 1);
        EXPECT_EQ(s.present, 1);
        EXPECT_EQ(s.strength, strengthOf(air[k]));
        EXPECT_EQ(s.quality, qualityOf(air[k]));
        frames[k] = (files[k].size() + kFrame - 1) / kFrame + 1;
        ASSERT_TRUE(ch[k].runCapture(frames[k]));
    }
    for (unsigned k = 0; k < 8; ++k) {
        SCOPED_TRACE(k + 1);
        std::vector<uint8_t> captured;
        ASSERT_TRUE(ch[k].received(frames[k], &captured));
        EXPECT_EQ(firstDifference(captured, files[k]), captured.size());
    }
    for (Channel& c : ch) EXPECT_EQ(c.close(), STATUS_SUCCESS);
    std::string summary = board.session.finish();
    EXPECT_NE(summary.find("live pool allocations: none"), std::string::npos) << summary;
    EXPECT_NE(summary.find("rule violations: 0"), std::string::npos) << summary;
}
