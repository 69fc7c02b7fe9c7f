// The vqx7305 command line as a TV application: one simulated machine with
// the board and the driver, a channel's graph (its tuner filter and the
// capture filter its transport pin feeds) driven through the interfaces an
// application has, and the commands built on them.
#pragma once

#include <host/app_records.h>
#include <host/app_ts.h>
#include <host/capture.h>
#include <host/session.h>
#include <host/tuner.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vqxhost::app {

// Exit codes.
enum Exit : int {
    kOk = 0,
    kFailed = 1,  // a channel did not lock, the driver refused a request, the verifier found faults
    kUsage = 2,   // the command line is wrong
    kFile = 3,    // a file could not be read, written or used
    kDriver = 4,  // the driver image did not load or did not start the board
};

// One line for the user and the exit code that goes with it.
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// Tuner types by the names the command line uses: "dvbt", "dvbc", "dvbc2",
// "isdbt", "mcns" (and "dvbs", which the board's EEPROM may hold).
std::optional<uint8_t> tunerTypeNamed(const std::string& name);
std::string tunerTypeName(uint8_t code);
// The filters of these types carry the QAM demodulator node.
bool cableType(uint8_t code);

struct Globals {
    std::string environment;  // a radio environment file; empty: the built-in one
    std::string eeprom;       // the EEPROM's contents, loaded and written back; empty: factory
    std::string flash;        // the flash's contents, likewise
    std::string driver;       // the driver image
    bool busLog = false;
    std::optional<int> debugLevel;  // set it and print the driver's traces
    // A recording the built-in DVB-T2 multiplex plays; empty: its numbered stream.
    std::string sample;
};

// The directory of the running program, symbolic links resolved.
std::string programDirectory();

// One run: the machine, the board with its contents, the driver image.
class Host {
public:
    explicit Host(const Globals& globals);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads the image, adds and starts the board.
    void start();
    // Removes the board, unloads the driver, writes the contents back and
    // prints the verifier's summary; the command's exit code, made kFailed
    // when the verifier reported anything and kFile when a write failed.
    int finish(int rc);

    Session& session() { return *session_; }
    kstub::System& system() { return session_->system(); }
    vqx::Board& board() { return session_->board(); }
    // Lets virtual time pass.
    void wait(kstub::Ticks ticks);
    kstub::Ticks now();

    // The board's tuner type as channel 1's filter reports it.
    uint8_t tunerType();
    // Sets it through channel 1's filter (the driver re-creates the channels).
    void setTunerType(uint8_t code);

private:
    Globals globals_;
    std::unique_ptr<Session> session_;
    void* image_ = nullptr;  // our own reference to the image while the machine has it
    bool finished_ = false;
};

// What a tune asks for; unset values come from the multiplex on air.
struct TuneRequest {
    std::optional<uint8_t> tunerType;
    std::optional<uint32_t> frequencyKhz;
    std::optional<double> bandwidthMhz;
    std::optional<uint32_t> symbolRateKsym;
    std::optional<LONG> modulation;  // a BDA modulation code
    std::optional<uint8_t> plp;
};
// The values a tune sends, the defaults filled in.
struct Tuning {
    uint8_t tunerType = kTunerDvbT;
    uint32_t frequencyKhz = 0;
    std::optional<ULONG> bandwidth;  // MHz, or kHz for a fraction of one
    std::optional<uint32_t> symbolRateKsym;
    std::optional<LONG> modulation;
    std::optional<uint8_t> plp;
    const vqx::Multiplex* multiplex = nullptr;  // what is on air there, if anything
};
Tuning resolveTuning(const TuneRequest& request, uint8_t boardType,
                     const vqx::RadioEnvironment& environment);

struct Signal {
    bool present = false;
    bool locked = false;
    LONG strength = 0;
    LONG quality = 0;
    std::optional<LONG> frequencyOffset;  // cable filters only
};

struct PlpList {
    unsigned count = 0;          // data PLPs
    std::vector<uint8_t> types;  // by index
    uint8_t firstId = 0;
};

// One channel's graph.
class Channel {
public:
    Channel(Host& host, unsigned channel);  // 1..8
    ~Channel();

    unsigned number() const { return channel_; }
    // Its tuner filter with both pins and the topology.
    void openTuner();
    // The capture filter its transport pin feeds, with the output pin.
    void openCapture();
    // Antenna and transport pins to PAUSE: the channel is taken.
    void acquire();
    // The change protocol with the tuning's values; the commit tunes.
    void tune(const Tuning& tuning);
    Signal signal();
    std::optional<PlpList> plps();

    // Capture: frames posted and the pins run; then collected as they come.
    void startCapture(size_t frames);
    std::vector<Frame> collect();
    void repost(size_t frames);
    void stopCapture();
    void close();

    // The private tuner-extension requests on the antenna pin: `request` is
    // what follows the 24-byte header (the node id and its reserved word, or
    // a record in their place).
    kstub::ks::Reply extension(ULONG id, bool set, const void* request, ULONG requestSize,
                               void* data, ULONG dataSize);
    kstub::ks::Reply extensionNode(ULONG id, bool set, void* data, ULONG dataSize);

    TunerFilter& tuner() { return tuner_; }

private:
    Host& host_;
    unsigned channel_;
    TunerFilter tuner_;
    bool transportMedium_ = false;
    KSPIN_MEDIUM medium_{};
    CaptureFilter capture_;
    CapturePin input_, output_;
};

// The commands; each returns its exit code or throws Error.
struct CaptureOptions {
    std::vector<unsigned> channels;  // 1..8
    TuneRequest tune;
    double seconds = 3;
    std::string output = "capture.ts";  // numbered per channel with several channels
    bool numbered = false;
};
int runCapture(Host& host, const CaptureOptions& options);
int runStatus(Host& host, unsigned channel, const TuneRequest& tune, bool json);
int runMac(Host& host, unsigned channel, const std::optional<std::array<uint8_t, 6>>& set);
int runTunerType(Host& host, const std::optional<uint8_t>& set);
int runI2c(Host& host, unsigned channel, uint8_t address, const std::vector<uint8_t>& write,
           std::optional<unsigned> read);
int runFlashId(Host& host);
int runFlashErase(Host& host);
int runFlashRead(Host& host, uint32_t address);
int runFlashWrite(Host& host, uint32_t address, const std::string& file);

// "ch.ts" for channel 3 gives "ch-3.ts"; a name without an extension gets
// the number at its end.
std::string numberedOutput(const std::string& path, unsigned channel);

// Whole-file helpers that throw Error(kFile) naming the file.
std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace vqxhost::app
