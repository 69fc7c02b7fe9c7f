// One run of the command line: the machine with the board, its EEPROM and
// flash contents from files, the driver image, and what is printed.
#include <host/app.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vqxhost::app {

namespace {

// One row of the table that tunerTypeNamed and tunerTypeName search in opposite directions, so a
// row added here is both accepted as text and printed.
struct TypeName {
    uint8_t code;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {kTunerDvbT, "dvbt"},   {kTunerDvbS, "dvbs"}, {kTunerDvbC, "dvbc"},
    {kTunerIsdbT, "isdbt"}, {kTunerMcns, "mcns"}, {kTunerDvbC2, "dvbc2"},
};

std::string errnoText() {
    return strerror(errno);
}

// The address of a variable of the loaded image, from the image file's own
// symbol table, the way a debugger finds it.
void* imageVariable(void* handle, const std::string& path, const char* name) {
    // The symbol table holds addresses relative to the image, and the link map supplies the base
    // the loader chose. A symbol at 0x4010 in an image based at 0x7F0000000000 is therefore at
    // 0x7F0000004010.
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
    std::vector<uint8_t> file = readFile(path);
    if (file.size() < sizeof(Elf64_Ehdr)) return nullptr;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
    if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64)
        return nullptr;
    if (eh->e_shoff == 0 || eh->e_shoff + uint64_t(eh->e_shnum) * sizeof(Elf64_Shdr) > file.size())
        return nullptr;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
    for (unsigned i = 0; i < eh->e_shnum; ++i) {
        const Elf64_Shdr& s = sections[i];
        // A symbol table's sh_link is the index of its string table, so it is range-checked before
        // it indexes sections. Only SHT_SYMTAB is searched: it also lists variables that are not
        // exported, but a stripped image has none and the result is then null.
        if (s.sh_type != SHT_SYMTAB || s.sh_link >= eh->e_shnum) continue;
        const Elf64_Shdr& strings = sections[s.sh_link];
        if (s.sh_offset + s.sh_size > file.size() ||
            strings.sh_offset + strings.sh_size > file.size())
            return nullptr;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(file.data() + s.sh_offset);
        const char* names = reinterpret_cast<const char*>(file.data() + strings.sh_offset);
        for (size_t k = 0; k < s.sh_size / sizeof(Elf64_Sym); ++k) {
            const Elf64_Sym& sym = symbols[k];
            if (ELF64_ST_TYPE(sym.st_info) != STT_OBJECT || sym.st_name >= strings.sh_size)
                continue;
            if (strcmp(names + sym.st_name, name) == 0)
                return reinterpret_cast<void*>(map->l_addr + sym.st_value);
        }
    }
    return nullptr;
}

}  // namespace

// The match is exact and case-sensitive. It also knows "dvbs", so callers that do not take
// kTunerDvbS have to turn that code down themselves.
std::optional<uint8_t> tunerTypeNamed(const std::string& name) {
    for (const TypeName& t : kTypeNames)
        if (name == t.name) return t.code;
    return std::nullopt;
}

std::string tunerTypeName(uint8_t code) {
    for (const TypeName& t : kTypeNames)
        if (code == t.code) return t.name;
    char text[32];
    snprintf(text, sizeof text, "unknown (%u)", code);
    return text;
}

bool cableType(uint8_t code) {
    return code == kTunerDvbC || code == kTunerMcns;
}

std::string programDirectory() {
    char path[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for the zero written below. A failed
    // call gives ".", the current directory.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string self(path);
    auto slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

// Puts the channel before the extension: "out/ch.ts" with 3 becomes "out/ch-3.ts". The dot must
// lie inside the file name, so "out.d/ch" becomes "out.d/ch-3" and ".ts" becomes ".ts-3".
std::string numberedOutput(const std::string& path, unsigned channel) {
    const std::string number = "-" + std::to_string(channel);
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= nameStart) return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

std::vector<uint8_t> readFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) throw Error(kFile, path + ": " + errnoText());
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 both at the end and on an error, so ferror decides which it was. The reason
    // is copied before fclose can change errno.
    const bool failed = ferror(f) != 0;
    const std::string why = errnoText();
    fclose(f);
    if (failed) throw Error(kFile, path + ": " + why);
    return bytes;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) throw Error(kFile, path + ": " + errnoText());
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may be written out only at the close, so its result counts too. fclose stands
    // first in the expression so the file is closed even after a short write.
    ok = fclose(f) == 0 && ok;
    if (!ok) throw Error(kFile, path + ": " + errnoText());
}

// ---------------------------------------------------------------- host

Host::Host(const Globals& globals) : globals_(globals) {
    SessionOptions options;
    try {
        // A named environment file is used as it is; the sample recording is only put into the
        // built-in environment.
        if (!globals.environment.empty()) {
            options.board.environment = vqx::RadioEnvironment::load(globals.environment);
        } else {
            vqx::RadioEnvironment air = vqx::RadioEnvironment::builtIn();
            if (!globals.sample.empty()) {
                std::vector<vqx::Multiplex> all = air.multiplexes();
                for (vqx::Multiplex& m : all)
                    if (m.standard == vqx::Standard::DvbT2 && m.tsFile.empty())
                        m.tsFile = globals.sample;
                air = vqx::RadioEnvironment(std::move(all));
            }
            options.board.environment = std::move(air);
        }
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(kFile, e.what());
    }
    // A file that does not exist yet is no error: the board keeps its default contents and
    // finish() creates the file. One that exists has to match the EEPROM's size exactly.
    if (!globals.eeprom.empty() && access(globals.eeprom.c_str(), F_OK) == 0) {
        std::vector<uint8_t> bytes = readFile(globals.eeprom);
        if (bytes.size() != options.board.eeprom.size())
            throw Error(kFile, globals.eeprom + ": an EEPROM image is " +
                                   std::to_string(options.board.eeprom.size()) + " bytes, not " +
                                   std::to_string(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), options.board.eeprom.begin());
    }
    std::vector<uint8_t> flash;
    if (!globals.flash.empty() && access(globals.flash.c_str(), F_OK) == 0) {
        flash = readFile(globals.flash);
        // A shorter image is accepted and fills the start of the flash; a longer one would overrun
        // the copy into the flash memory below.
        if (flash.size() > options.board.flashSize)
            throw Error(kFile, globals.flash + ": " + std::to_string(flash.size()) +
                                   " bytes do not fit the " +
                                   std::to_string(options.board.flashSize) + "-byte flash");
    }
    // Assertions are recorded, so the summary at the end names them.
    options.kernel.abortOnAssert = false;
    // The flash memory belongs to the board, which is reached through the session, so the flash
    // bytes read above are copied in after this line and before start() runs the driver.
    session_ = std::make_unique<Session>(options);
    std::vector<uint8_t>& memory = board().flash().memory();
    std::copy(flash.begin(), flash.end(), memory.begin());

    board().enableBusLog(globals.busLog);
    if (globals.busLog)
        board().setBusLogCallback([](const std::string& line) { printf("%s\n", line.c_str()); });
    // Tests whether a level was given, not its value, so a level of 0 also echoes the log.
    if (globals.debugLevel) system().log().echoTo(stdout);
}

Host::~Host() {
    // Without a finish() the session is ended here, ahead of dlclose, so that its teardown does
    // not run after this handle on the driver's code is released.
    if (!finished_) {
        session_.reset();
    }
    if (image_ != nullptr) dlclose(image_);
}

void Host::start() {
    // Brings the driver up in a fixed order: load, add the device, start it. A failing step throws
    // kDriver and leaves the earlier ones in place for finish() or the destructor.
    const std::string& path = globals_.driver;
    if (access(path.c_str(), R_OK) != 0)
        throw Error(kDriver, "driver image " + path + ": " + errnoText());
    // Loaded here first, so what is wrong with it is said plainly; the
    // machine's own load then finds it in place.
    image_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (image_ == nullptr) throw Error(kDriver, std::string("driver image: ") + dlerror());
    if (dlsym(image_, "DriverEntry") == nullptr)
        throw Error(kDriver, "driver image " + path + ": no DriverEntry");
    // Set before loadImage so the level already holds while DriverEntry runs.
    if (globals_.debugLevel) {
        auto* level = static_cast<int32_t*>(imageVariable(image_, path, "DebugLevel"));
        if (level == nullptr)
            throw Error(kDriver, "driver image " + path + ": no DebugLevel in its symbol table");
        *level = *globals_.debugLevel;
    }
    NTSTATUS status = session_->loadImage(path);
    if (!NT_SUCCESS(status)) {
        char text[96];
        snprintf(text, sizeof text, "the driver did not load (DriverEntry returned 0x%08X)",
                 unsigned(status));
        throw Error(kDriver, text);
    }
    status = session_->addDevice();
    if (!NT_SUCCESS(status)) {
        char text[96];
        snprintf(text, sizeof text, "the driver refused the board (status 0x%08X)",
                 unsigned(status));
        throw Error(kDriver, text);
    }
    status = session_->start();
    if (!NT_SUCCESS(status)) {
        char text[96];
        snprintf(text, sizeof text, "the driver did not start the board (status 0x%08X)",
                 unsigned(status));
        throw Error(kDriver, text);
    }
}

void Host::wait(kstub::Ticks ticks) {
    system().machine().sleep(ticks);
}

kstub::Ticks Host::now() {
    return system().machine().now();
}

// Ends the session, saves the board's memories and settles the exit code. The first failure wins:
// an rc other than kOk is kept, and a file error replaces kOk before the verifier's count is
// looked at.
int Host::finish(int rc) {
    finished_ = true;
    fflush(stdout);
    // The session ends before the memories are saved, so writes made during its shutdown are in
    // the files too.
    std::string summary = session_->finish();
    try {
        if (!globals_.eeprom.empty()) {
            const auto& e = board().eeprom().contents();
            writeFile(globals_.eeprom, std::vector<uint8_t>(e.begin(), e.end()));
        }
        if (!globals_.flash.empty()) writeFile(globals_.flash, board().flash().memory());
    } catch (const Error& e) {
        fprintf(stderr, "vqx7305: %s\n", e.what());
        if (rc == kOk) rc = e.code();
    }
    fputs(summary.c_str(), stdout);
    fflush(stdout);
    if (system().verifier().count() != 0 && rc == kOk) rc = kFailed;
    return rc;
}

}  // namespace vqxhost::app
