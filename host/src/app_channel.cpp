// A channel's graph as an application builds it: the tuner filter found by
// its reference GUID, both its pins and the topology, the capture filter on
// the transport pin's medium; tuning through the change protocol, the
// signal statistics and the private sets through the pins.
#include <host/app.h>

#include <kstub/bdatypes.h>

#include <cstdio>
#include <cstring>

namespace vqxhost::app {

namespace ks = kstub::ks;

namespace {

// NTSTATUS is signed; the cast makes a failure such as -1073741823 print as 0xC0000001.
std::string hexStatus(NTSTATUS status) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", unsigned(status));
    return text;
}

bool sameGuid(const GUID& a, const GUID& b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// The newest registration: a tuner-type change creates the factories again.
const ks::FactoryInfo* newest(const std::vector<ks::FactoryInfo>& all,
                              bool (*match)(const ks::FactoryInfo&, const void*), const void* key) {
    // The list is in creation order, so walking it backwards meets the latest factory first. The
    // returned pointer leads into `all` and is good only while that vector lives.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (match(*it, key)) return &*it;
    return nullptr;
}

bool hasReference(const ks::FactoryInfo& f, const void* key) {
    return f.hasReference && sameGuid(f.reference, *static_cast<const GUID*>(key));
}

// A matcher for newest(), with a KSPIN_MEDIUM as key. Set and Id decide and Flags is ignored.
// Output pins are skipped, so a filter that merely sends on the medium is not taken for one that
// receives.
bool hasInputMedium(const ks::FactoryInfo& f, const void* key) {
    const auto* medium = static_cast<const KSPIN_MEDIUM*>(key);
    for (const ks::CachedPin& pin : f.pins) {
        if (pin.dataFlow != KSPIN_DATAFLOW_IN) continue;
        for (const KSPIN_MEDIUM& m : pin.mediums)
            if (sameGuid(m.Set, medium->Set) && m.Id == medium->Id) return true;
    }
    return false;
}

// Gives the index of the first pin with this flow, which doubles as its pin id, or -1. Pins
// without data ranges are passed over because openCapture() reads dataRanges[0] of the result.
int pinWithFlow(const ks::FactoryInfo& f, KSPIN_DATAFLOW flow) {
    for (size_t i = 0; i < f.pins.size(); ++i)
        if (f.pins[i].dataFlow == flow && !f.pins[i].dataRanges.empty()) return int(i);
    return -1;
}

// Tuner node properties go through the antenna pin and demodulator node properties through the
// transport pin; tune() and signal() both keep to this pairing.
constexpr ULONG kAntennaPin = 0, kTransportPin = 1;
constexpr ULONG kTunerNode = 0, kDemodNode = 1;

}  // namespace

// Nothing is opened here. The graph is built in steps that throw on failure: openTuner(),
// openCapture() if frames are wanted, acquire(), tune(), then startCapture(). Channel numbers
// count from 1.
Channel::Channel(Host& host, unsigned channel) : host_(host), channel_(channel) {}

Channel::~Channel() {
    close();
}

void Channel::openTuner() {
    auto tuners = tunerFilters(host_.system());
    const ks::FactoryInfo* entry =
        newest(tuners, hasReference, &kTunerFilterReference[channel_ - 1]);
    const std::string who = "channel " + std::to_string(channel_);
    if (entry == nullptr)
        throw Error(kFailed, who + ": the board registered no tuner filter for it");
    NTSTATUS status = tuner_.open(*entry);
    if (!NT_SUCCESS(status))
        throw Error(kFailed,
                    who + ": its tuner filter did not open (status " + hexStatus(status) + ")");
    for (ULONG pin : {kAntennaPin, kTransportPin}) {
        status = tuner_.createPin(pin);
        if (!NT_SUCCESS(status))
            throw Error(kFailed, who + ": the tuner filter's " +
                                     (pin == kAntennaPin ? "antenna" : "transport") +
                                     " pin did not connect (status " + hexStatus(status) + ")");
    }
    ks::Reply reply = tuner_.createTopology(kAntennaPin, kTransportPin);
    if (!NT_SUCCESS(reply.status))
        throw Error(kFailed, who + ": the tuner filter made no topology (status " +
                                 hexStatus(reply.status) + ")");
    // A transport pin without a medium is no error yet, because a command that only tunes does not
    // need one. openCapture() checks the stored result.
    KSPIN_MEDIUM medium{};
    transportMedium_ = transportMedium(*entry, &medium);
    medium_ = medium;
}

// Depends on openTuner(), which stores the medium that leads from the tuner to its capture filter.
void Channel::openCapture() {
    const std::string who = "channel " + std::to_string(channel_);
    if (!transportMedium_) throw Error(kFailed, who + ": the tuner's transport pin has no medium");
    auto captures = captureFilters(host_.system());
    const ks::FactoryInfo* entry = newest(captures, hasInputMedium, &medium_);
    if (entry == nullptr)
        throw Error(kFailed, who + ": no capture filter takes its transport pin's medium");
    NTSTATUS status = capture_.open(*entry);
    if (!NT_SUCCESS(status))
        throw Error(kFailed,
                    who + ": the capture filter did not open (status " + hexStatus(status) + ")");
    const int in = pinWithFlow(*entry, KSPIN_DATAFLOW_IN),
              out = pinWithFlow(*entry, KSPIN_DATAFLOW_OUT);
    if (in < 0 || out < 0) throw Error(kFailed, who + ": the capture filter lacks its pins");
    status = capture_.createPin(ULONG(in), formatFromRange(entry->pins[in].dataRanges[0]), &medium_,
                                &input_);
    if (!NT_SUCCESS(status))
        throw Error(kFailed, who + ": the capture input pin did not connect (status " +
                                 hexStatus(status) + ")");
    const std::vector<uint8_t>& range = entry->pins[out].dataRanges[0];
    // The output format is negotiated, not copied from the range: the filter writes a format of at
    // most sizeof(KSDATARANGE) bytes, and those bytes go into createPin(). The null medium there
    // selects the pin's first.
    auto format = capture_.intersect(ULONG(out), range, sizeof(KSDATARANGE));
    if (!NT_SUCCESS(format.status))
        throw Error(kFailed, who + ": the capture output pin offers no format (status " +
                                 hexStatus(format.status) + ")");
    status = capture_.createPin(ULONG(out), format.data, nullptr, &output_);
    if (!NT_SUCCESS(status))
        throw Error(kFailed, who + ": the capture output pin did not connect (status " +
                                 hexStatus(status) + ")");
}

// openTuned() calls this before tune(), so both tuner pins are paused when the changes arrive.
// startCapture() later takes them on to run; a channel that only reads its signal stays paused.
void Channel::acquire() {
    for (ULONG pin : {kAntennaPin, kTransportPin}) {
        NTSTATUS status = tuner_.setPinState(pin, KSSTATE_PAUSE);
        if (!NT_SUCCESS(status))
            throw Error(kFailed, "channel " + std::to_string(channel_) +
                                     ": the tuner filter's pins did not start (status " +
                                     hexStatus(status) + ")");
    }
}

// The values are set between startChanges() and commitChanges(), and checkChanges() lets the
// driver refuse the combination before the commit. An empty optional value sends no request. The
// first refusal throws, so nothing after it is sent.
void Channel::tune(const Tuning& t) {
    const std::string who = "channel " + std::to_string(channel_);
    auto check = [&](const ks::Reply& reply, const char* what) {
        if (!NT_SUCCESS(reply.status))
            throw Error(kFailed, who + ": the driver refused " + what + " (status " +
                                     hexStatus(reply.status) + ")");
    };
    check(tuner_.startChanges(), "to start changes");
    ULONG frequency = t.frequencyKhz;
    check(
        tuner_.set(kAntennaPin,
                   {KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, kTunerNode},
                   &frequency, sizeof frequency),
        "the frequency");
    if (t.bandwidth) {
        ULONG bandwidth = *t.bandwidth;
        check(tuner_.set(
                  kAntennaPin,
                  {KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, kTunerNode},
                  &bandwidth, sizeof bandwidth),
              "the bandwidth");
    }
    if (t.modulation) {
        LONG modulation = *t.modulation;
        check(tuner_.set(
                  kTransportPin,
                  {KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE, kDemodNode},
                  &modulation, sizeof modulation),
              "the modulation");
    }
    if (t.symbolRateKsym) {
        ULONG rate = *t.symbolRateKsym;
        check(
            tuner_.set(kTransportPin,
                       {KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, kDemodNode},
                       &rate, sizeof rate),
            "the symbol rate");
    }
    if (t.plp) {
        PlpInfo record{};
        record.select = *t.plp;
        check(extensionNode(kTunerExtPlpNumber, true, &record, sizeof record), "the PLP");
    }
    check(tuner_.checkChanges(), "the changes");
    check(tuner_.commitChanges(), "to commit the changes");
}

// The first four values are required, and one failed read throws for the whole signal. The
// frequency offset is optional and stays empty when the driver does not supply it.
Signal Channel::signal() {
    Signal s;
    auto read = [&](ULONG pin, const GUID& set, ULONG id, ULONG node, LONG* value) {
        LONG v = 0;
        ks::Reply reply = tuner_.get(pin, {set, id, node}, &v, sizeof v);
        if (!NT_SUCCESS(reply.status)) return false;
        *value = v;
        return true;
    };
    const std::string who = "channel " + std::to_string(channel_);
    LONG present = 0, locked = 0;
    if (!read(kAntennaPin, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_PRESENT, kTunerNode,
              &present) ||
        !read(kTransportPin, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED, kDemodNode,
              &locked) ||
        !read(kAntennaPin, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_STRENGTH, kTunerNode,
              &s.strength) ||
        !read(kTransportPin, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_QUALITY, kDemodNode,
              &s.quality))
        throw Error(kFailed, who + ": the driver did not report the signal");
    s.present = present != 0;
    s.locked = locked != 0;
    LONG offset = 0;
    if (read(kTransportPin, kDemodExtension, kDemodExtFrequencyOffset, kDemodNode, &offset))
        s.frequencyOffset = offset;
    return s;
}

std::optional<PlpList> Channel::plps() {
    PlpInfo record{};
    ks::Reply reply = extensionNode(kTunerExtPlpNumber, false, &record, sizeof record);
    if (!NT_SUCCESS(reply.status) || reply.information < sizeof record) return std::nullopt;
    PlpList list;
    // A count of 0xFF is taken as no PLPs, so types ends up empty instead of 255 entries long. A
    // count of 3 copies types[0] to types[2].
    list.count = record.count == 0xFF ? 0 : record.count;
    list.types.assign(record.types, record.types + list.count);
    list.firstId = record.firstId;
    return list;
}

// Order matters here: the tuner pins run first, then the output pin is paused, given its buffers
// and only then set running, so it has buffers from the start. After a failed step the later ones
// are skipped, and its status is the one reported.
void Channel::startCapture(size_t frames) {
    const std::string who = "channel " + std::to_string(channel_);
    for (ULONG pin : {kAntennaPin, kTransportPin}) {
        NTSTATUS status = tuner_.setPinState(pin, KSSTATE_RUN);
        if (!NT_SUCCESS(status))
            throw Error(kFailed,
                        who + ": the tuner filter did not run (status " + hexStatus(status) + ")");
    }
    NTSTATUS status = output_.setState(KSSTATE_PAUSE);
    if (NT_SUCCESS(status)) status = output_.postFrames(frames);
    if (NT_SUCCESS(status)) status = output_.setState(KSSTATE_RUN);
    if (!NT_SUCCESS(status))
        throw Error(kFailed,
                    who + ": the capture pin did not run (status " + hexStatus(status) + ")");
}

// Cancelled frames come back along with filled ones, so the caller checks each status. Buffers
// taken here are missing from the pin until repost() replaces them.
std::vector<Frame> Channel::collect() {
    return output_.collect();
}

void Channel::repost(size_t frames) {
    if (frames == 0) return;
    NTSTATUS status = output_.postFrames(frames);
    if (!NT_SUCCESS(status))
        throw Error(kFailed, "channel " + std::to_string(channel_) +
                                 ": the capture pin took no more frames (status " +
                                 hexStatus(status) + ")");
}

// Frames that were filled but not yet collected are dropped as well, so a caller that wants them
// calls collect() first.
void Channel::stopCapture() {
    if (output_.isOpen()) {
        output_.setState(KSSTATE_STOP);
        output_.collect();  // the cancelled frames
    }
}

// Takes the graph down from its consuming end: the capture output stops first, then the tuner
// pins, and the capture filter closes before the tuner that feeds it. runCapture() calls this and
// the destructor calls it again, so it must tolerate a graph that is already closed.
void Channel::close() {
    stopCapture();
    if (tuner_.isOpen()) {
        for (ULONG pin : {kAntennaPin, kTransportPin})
            if (tuner_.pin(pin) != nullptr && ks::pinIsOpen(tuner_.pin(pin)))
                tuner_.setPinState(pin, KSSTATE_STOP);
    }
    capture_.close();
    output_.close();
    input_.close();
    tuner_.close();
}

// Sends a private property through the antenna pin as one block, the KSPROPERTY header followed
// directly by the request bytes: 8 request bytes make 24 + 8 = 32. The data buffer is separate,
// the input of a set or the output of a get.
ks::Reply Channel::extension(ULONG id, bool set, const void* request, ULONG requestSize, void* data,
                             ULONG dataSize) {
    std::vector<uint8_t> bytes(sizeof(KSPROPERTY) + requestSize);
    KSPROPERTY header{};
    header.Set = kTunerExtension;
    header.Id = id;
    // The topology flag is left off, since what follows the header need not be a node id:
    // runFlashRead() puts an address there.
    header.Flags = set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET;
    memcpy(bytes.data(), &header, sizeof header);
    if (requestSize) memcpy(bytes.data() + sizeof header, request, requestSize);
    return tuner_.request(kAntennaPin, bytes.data(), ULONG(bytes.size()), data, dataSize);
}

// For properties that need no request record. The two words are the node id and the reserved field
// that follow the header in a KSP_NODE.
ks::Reply Channel::extensionNode(ULONG id, bool set, void* data, ULONG dataSize) {
    const ULONG node[2] = {kTunerNode, 0};
    return extension(id, set, node, sizeof node, data, dataSize);
}

// ---------------------------------------------------------------- tuner type

uint8_t Host::tunerType() {
    Channel channel(*this, 1);
    channel.openTuner();
    DemodMode mode{};
    ks::Reply reply = channel.extensionNode(kTunerExtDemodMode, false, &mode, sizeof mode);
    if (!NT_SUCCESS(reply.status))
        throw Error(kFailed, "the driver did not report the tuner type (status " +
                                 hexStatus(reply.status) + ")");
    return mode.tunerType;
}

// Success means only that the driver accepted the request. The channel used here closes on return,
// and callers that need certainty read the type back through a new one.
void Host::setTunerType(uint8_t code) {
    Channel channel(*this, 1);
    channel.openTuner();
    DemodMode mode{};
    mode.tunerType = code;
    ks::Reply reply = channel.extensionNode(kTunerExtDemodMode, true, &mode, sizeof mode);
    if (!NT_SUCCESS(reply.status))
        throw Error(kFailed, "the driver did not take the tuner type " + tunerTypeName(code) +
                                 " (status " + hexStatus(reply.status) + ")");
}

}  // namespace vqxhost::app
