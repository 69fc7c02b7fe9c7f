// vqx7305: a TV application's command line over the simulated machine. It
// loads the driver image, adds and starts one simulated board, and works
// the board's channels through their tuner and capture filters.
#include <host/app.h>

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace vqxhost::app;

namespace {

// Numbers in decimal or with 0x.
bool parseNumber(const std::string& text, uint64_t max, uint64_t* out) {
    // strtoull would accept a sign and turn "-1" into a huge value, so signs are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    // Catches overflow through errno, text without digits, trailing characters as in "12k", and
    // values above max; *out is written only on success.
    if (errno != 0 || end == text.c_str() || *end != 0 || v > max) return false;
    *out = v;
    return true;
}

bool parseMac(const std::string& text, std::array<uint8_t, 6>* out) {
    // Six digit pairs and five colons make 17 characters. Pair i starts at 3 * i with its colon
    // just before: pair 2 is at 6 and 7, its colon at 5.
    if (text.size() != 17) return false;
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[3 * i - 1] != ':') return false;
        const std::string pair = text.substr(3 * i, 2);
        // Both digits are tested because strtoul alone would take " 1" or "+1" as a number.
        if (!isxdigit(uint8_t(pair[0])) || !isxdigit(uint8_t(pair[1]))) return false;
        (*out)[i] = uint8_t(strtoul(pair.c_str(), nullptr, 16));
    }
    return true;
}

// "0xAA" or "AA" bytes, or runs of them ("0102ab").
bool parseHexBytes(const std::vector<std::string>& words, std::vector<uint8_t>* out) {
    for (std::string w : words) {
        // The prefix is removed once per word, so "0x0102ab" gives 01, 02 and ab. A bare "0x"
        // keeps its two characters and fails on the x below.
        if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) w = w.substr(2);
        // An odd number of digits cannot be split into bytes. An empty list of words never gets
        // here and leaves *out as it was, with success.
        if (w.empty() || w.size() % 2 != 0) return false;
        for (size_t i = 0; i < w.size(); i += 2) {
            if (!isxdigit(uint8_t(w[i])) || !isxdigit(uint8_t(w[i + 1]))) return false;
            out->push_back(uint8_t(strtoul(w.substr(i, 2).c_str(), nullptr, 16)));
        }
    }
    return true;
}

// A mistake in the arguments that the option parser did not catch. Being an Error with kUsage, it
// reaches the handler in main that prints the message and returns its code.
struct Usage : Error {
    explicit Usage(const std::string& m) : Error(kUsage, m) {}
};

// The tuning options as typed, shared by the tune and status commands. add() binds the fields to a
// command, parsing fills them, and request() then checks and converts them; options not given stay
// unset in the request.
struct TuneText {
    std::string tunerType, modulation;
    std::optional<uint32_t> frequency;
    std::optional<double> bandwidth;
    std::optional<uint32_t> symbolRate;
    std::optional<unsigned> plp;

    // The parser keeps references to these fields, so the object has to stay where it is until
    // parsing is done.
    void add(CLI::App* sub) {
        sub->add_option("--tuner-type", tunerType,
                        "dvbt, dvbc, dvbc2, isdbt or mcns: the board is set to it first");
        sub->add_option("--frequency", frequency, "centre frequency in kHz")
            ->check(CLI::Range(40000u, 1002000u));
        sub->add_option("--bandwidth", bandwidth, "channel bandwidth in MHz (1.7, 5, 6, 7, 8)")
            ->check(CLI::IsMember({1.7, 5.0, 6.0, 7.0, 8.0}));
        sub->add_option("--symbol-rate", symbolRate, "cable symbol rate in kSym/s")
            ->check(CLI::Range(1000u, 7500u));
        sub->add_option("--modulation", modulation, "cable constellation: qam16 ... qam256");
        sub->add_option("--plp", plp, "the DVB-T2 (or DVB-C2) PLP id to select")
            ->check(CLI::Range(0u, 255u));
    }
    TuneRequest request() const {
        TuneRequest r;
        if (!tunerType.empty()) {
            r.tunerType = tunerTypeNamed(tunerType);
            // dvbs is in the name table, so it has to be excluded here by its code.
            if (!r.tunerType || *r.tunerType == kTunerDvbS)
                throw Usage("--tuner-type: '" + tunerType +
                            "' is none of dvbt, dvbc, dvbc2, isdbt, mcns");
        }
        r.frequencyKhz = frequency;
        r.bandwidthMhz = bandwidth;
        r.symbolRateKsym = symbolRate;
        if (!modulation.empty()) {
            // The codes are not evenly spaced, so they are looked up; "qam128" gives 7.
            static const std::pair<const char*, LONG> names[] = {
                {"qam16", 1}, {"qam32", 2}, {"qam64", 3}, {"qam128", 7}, {"qam256", 11}};
            for (auto& [name, code] : names)
                if (modulation == name) r.modulation = code;
            if (!r.modulation)
                throw Usage("--modulation: '" + modulation +
                            "' is none of qam16, qam32, qam64, qam128, qam256");
        }
        // The option's range check holds plp to 0-255, so the cast loses nothing.
        if (plp) r.plp = uint8_t(*plp);
        return r;
    }
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{
        "vqx7305: a TV application over the simulated VQX7305 board and its driver.\n"
        "Without a command: tune channel 1 of a DVB-T board to the DVB-T2 multiplex and capture\n"
        "a few seconds of its stream."};
    cli.name("vqx7305");
    // No command is allowed too, and means the default capture.
    cli.require_subcommand(0, 1);

    Globals globals;
    globals.driver = programDirectory() + "/vqx7305.so";
    int debugLevel = 0;
    cli.add_option("--environment", globals.environment,
                   "the radio environment, a TOML file (default: the built-in one)");
    cli.add_option("--eeprom", globals.eeprom,
                   "the EEPROM's contents: read at start if the file exists, written at exit");
    cli.add_option("--flash", globals.flash,
                   "the SPI flash's contents: read at start if the file exists, written at exit");
    cli.add_flag("--bus-log", globals.busLog, "print every register access and I2C transaction");
    cli.add_option("--driver", globals.driver, "the driver image (default: beside the program)");
    // The option is kept because its count tells a given level of 0 from none at all.
    CLI::Option* debugOption =
        cli.add_option("--debug-level", debugLevel, "the driver's DebugLevel; prints its traces")
            ->check(CLI::Range(-1, 3));

    CaptureOptions capture;
    capture.channels = {1};
    CLI::Option* topOutput =
        cli.add_option("--output", capture.output, "where the default capture goes (capture.ts)");
    CLI::Option* topSeconds =
        cli.add_option("--seconds", capture.seconds, "virtual seconds the default capture runs (3)")
            ->check(CLI::Range(0.01, 600.0));

    // tune
    CLI::App* tune = cli.add_subcommand("tune", "tune channels and capture their streams");
    unsigned tuneChannel = 1;
    bool all = false;
    TuneText tuneText;
    CaptureOptions tuneCapture;
    CLI::Option* channelOption =
        tune->add_option("--channel", tuneChannel, "channel 1-8 (1)")->check(CLI::Range(1u, 8u));
    tune->add_flag("--all", all, "all eight channels, one file each")->excludes(channelOption);
    tuneText.add(tune);
    tune->add_option("--seconds", tuneCapture.seconds, "virtual seconds to capture (3)")
        ->check(CLI::Range(0.01, 600.0));
    tune->add_option("--output", tuneCapture.output,
                     "the capture file (capture.ts); with --all ch.ts gives ch-1.ts to ch-8.ts");

    // status
    CLI::App* status = cli.add_subcommand("status", "tune a channel and report its signal");
    unsigned statusChannel = 1;
    bool json = false;
    TuneText statusText;
    status->add_option("--channel", statusChannel, "channel 1-8 (1)")->check(CLI::Range(1u, 8u));
    status->add_flag("--json", json, "one JSON object");
    statusText.add(status);

    // mac
    CLI::App* mac = cli.add_subcommand("mac", "read or write a channel's MAC address");
    unsigned macChannel = 1;
    std::string macSet;
    mac->add_option("--channel", macChannel, "channel 1-8")->required()->check(CLI::Range(1u, 8u));
    mac->add_option("--set", macSet, "AA:BB:CC:DD:EE:FF");

    // tuner-type
    CLI::App* type = cli.add_subcommand("tuner-type", "read or write the board's tuner type");
    std::string typeSet;
    type->add_option("--set", typeSet, "dvbt, dvbc, dvbc2, isdbt or mcns");

    // i2c
    CLI::App* i2c = cli.add_subcommand("i2c", "raw I2C transfers through a channel's filter");
    unsigned i2cChannel = 1;
    // Taken as text and converted after parsing by parseNumber and parseHexBytes, which accept
    // hex.
    std::string i2cAddress;
    std::vector<std::string> i2cWrite;
    std::optional<unsigned> i2cRead;
    i2c->add_option("--channel", i2cChannel, "channel 1-8")->required()->check(CLI::Range(1u, 8u));
    i2c->add_option("--address", i2cAddress, "8-bit chip address, write form (0xA0)")->required();
    i2c->add_option("--write", i2cWrite, "bytes to write, in hex (1 to 128)");
    i2c->add_option("--read", i2cRead, "bytes to read (1 to 128)")->check(CLI::Range(1u, 128u));

    // flash
    CLI::App* flash = cli.add_subcommand("flash", "the board's SPI flash, through channel 1");
    // flash by itself is a parse error, so one of its four subcommands is set whenever flash is.
    flash->require_subcommand(1);
    CLI::App* flashIdCmd = flash->add_subcommand("id", "read the JEDEC identification");
    CLI::App* flashErase = flash->add_subcommand("erase", "erase the whole flash");
    CLI::App* flashRead = flash->add_subcommand("read", "read the 32-bit word at ADDRESS");
    std::string readAddress, writeAddress, writeFile;
    flashRead->add_option("ADDRESS", readAddress, "flash address")->required();
    CLI::App* flashWrite = flash->add_subcommand("write", "program FILE at ADDRESS, page by page");
    flashWrite->add_option("ADDRESS", writeAddress, "flash address, on a 256-byte page")
        ->required();
    flashWrite->add_option("FILE", writeFile, "the bytes to program")->required();

    try {
        // Options are written straight into the variables above. Asking for help also arrives as
        // an exception, and both help types derive from ParseError, so they have to be caught
        // before it or help would end as a usage error.
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        fprintf(stderr, "vqx7305: %s (vqx7305 --help lists the commands and options)\n", e.what());
        return kUsage;
    }

    // What the command is, checked before the board is started.
    std::function<int(Host&)> command;
    // Each branch checks its arguments and stores the work as a function of the host, so a usage
    // error ends the program before the machine is built or a driver loaded.
    try {
        if (debugOption->count() > 0) globals.debugLevel = debugLevel;
        // The parser accepts these two ahead of a command, where they would fill the default
        // capture's options and have no effect.
        if (!cli.get_subcommands().empty() && (topOutput->count() > 0 || topSeconds->count() > 0))
            throw Usage(
                "--output and --seconds before a command are for the default capture; "
                "give them after the command");
        if (tune->parsed()) {
            tuneCapture.tune = tuneText.request();
            if (all) {
                tuneCapture.channels = {1, 2, 3, 4, 5, 6, 7, 8};
                // Eight captures cannot share one file, so each gets its channel number in the
                // name.
                tuneCapture.numbered = true;
            } else {
                tuneCapture.channels = {tuneChannel};
            }
            command = [&](Host& h) { return runCapture(h, tuneCapture); };
        } else if (status->parsed()) {
            TuneRequest r = statusText.request();
            // r belongs to this branch and is gone when the command runs, so it is copied into the
            // function; the channel and json belong to main and are referenced. The branches below
            // follow the same split.
            command = [&, r](Host& h) { return runStatus(h, statusChannel, r, json); };
        } else if (mac->parsed()) {
            std::optional<std::array<uint8_t, 6>> set;
            if (!macSet.empty()) {
                std::array<uint8_t, 6> bytes{};
                if (!parseMac(macSet, &bytes))
                    throw Usage("--set: '" + macSet + "' is not a MAC address (AA:BB:CC:DD:EE:FF)");
                set = bytes;
            }
            command = [&, set](Host& h) { return runMac(h, macChannel, set); };
        } else if (type->parsed()) {
            std::optional<uint8_t> set;
            if (!typeSet.empty()) {
                set = tunerTypeNamed(typeSet);
                if (!set || *set == kTunerDvbS)
                    throw Usage("--set: '" + typeSet +
                                "' is none of dvbt, dvbc, dvbc2, isdbt, mcns");
            }
            command = [&, set](Host& h) { return runTunerType(h, set); };
        } else if (i2c->parsed()) {
            uint64_t address = 0;
            if (!parseNumber(i2cAddress, 0xFF, &address))
                throw Usage("--address: '" + i2cAddress + "' is not an 8-bit chip address");
            // Bit 0 of the 8-bit form is the bus's read/write flag, so 0xA0 passes and 0xA1 does
            // not.
            if (address & 1)
                throw Usage("--address: " + i2cAddress +
                            " has bit 0 set; give the address in write form");
            std::vector<uint8_t> bytes;
            if (!parseHexBytes(i2cWrite, &bytes))
                throw Usage("--write: give the bytes in hex, two digits each");
            // The limit is on the total across all words given.
            if (bytes.size() > 128)
                throw Usage("--write: " + std::to_string(bytes.size()) +
                            " bytes are more than the 128 a transfer holds");
            if (bytes.empty() && !i2cRead) throw Usage("i2c: give --write, --read or both");
            command = [&, address, bytes](Host& h) {
                return runI2c(h, i2cChannel, uint8_t(address), bytes, i2cRead);
            };
        } else if (flashIdCmd->parsed()) {
            command = [](Host& h) { return runFlashId(h); };
        } else if (flashErase->parsed()) {
            command = [](Host& h) { return runFlashErase(h); };
        } else if (flashRead->parsed()) {
            uint64_t address = 0;
            // The 24-bit limit makes the later cast to 32 bits exact.
            if (!parseNumber(readAddress, 0xFFFFFF, &address))
                throw Usage("flash read: '" + readAddress + "' is not a 24-bit flash address");
            command = [address](Host& h) { return runFlashRead(h, uint32_t(address)); };
        } else if (flashWrite->parsed()) {
            uint64_t address = 0;
            if (!parseNumber(writeAddress, 0xFFFFFF, &address))
                throw Usage("flash write: '" + writeAddress + "' is not a 24-bit flash address");
            // 0x1200 is on a page; 0x1234 leaves a remainder of 0x34 and is refused.
            if (address % 256 != 0)
                throw Usage("flash write: " + writeAddress + " is not on a 256-byte page");
            command = [&, address](Host& h) {
                return runFlashWrite(h, uint32_t(address), writeFile);
            };
        } else {
            // Reached when no command was given, so the options set before any command apply.
            command = [&](Host& h) { return runCapture(h, capture); };
        }
    } catch (const Error& e) {
        fprintf(stderr, "vqx7305: %s\n", e.what());
        return e.code();
    }

    if (globals.environment.empty()) {
        // The sample is optional: when it cannot be read, the built-in environment is used without
        // it. With an environment file it would go unused, so it is not looked for.
        const std::string sample = programDirectory() + "/vqx7305-sample.ts";
        if (access(sample.c_str(), R_OK) == 0) globals.sample = sample;
    }
    std::unique_ptr<Host> host;
    try {
        // If this fails there is no session to finish, so the program returns directly and leaves
        // the EEPROM and flash files unwritten.
        host = std::make_unique<Host>(globals);
    } catch (const Error& e) {
        fprintf(stderr, "vqx7305: %s\n", e.what());
        return e.code();
    }
    int rc = kOk;
    try {
        // From here on an Error only sets the exit code; finish() still runs, so the board's
        // memories are saved and the summary printed even when the driver did not start.
        host->start();
        rc = command(*host);
    } catch (const Error& e) {
        // Flushed so that the output so far appears ahead of the message on stderr.
        fflush(stdout);
        fprintf(stderr, "vqx7305: %s\n", e.what());
        rc = e.code();
    }
    // finish() may turn kOk into a failure, so its result is the exit code, not rc.
    return host->finish(rc);
}
