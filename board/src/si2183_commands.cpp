// The Si2183's command formats and property words, and what each command
// does to the chip.
#include <board/si2183.h>

#include <algorithm>

namespace vqx {

namespace {

// Both sub-code marks are negative, so neither can equal a real second byte (0 to 255), and the
// second loop of decode(), which skips entries with sub >= 0, still considers them.
constexpr int16_t kNoSub = -1;
constexpr int16_t kOtherSub = -2;  // any sub-code the other 0xC0 commands do not use

// Compile-time check that entry i describes the command with enum value i; info() indexes the
// table by that value without searching.
template <class T, size_t N>
constexpr bool inEnumOrder(const T (&table)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (size_t(table[i].command) != i) return false;
    return true;
}

// The chip's properties with their reset words.
struct PropertyReset {
    uint16_t code;
    uint16_t word;
};
// The position of a row is also the index of its live word in props_, so rows and words stay
// paired through propertyIndex(). The reset word 0x0028 of 0x100A reads in ddMode() as bw 8 and
// modulation 2, DVB-T in 8 MHz; 0x1AF4 in 0x1102 is a symbol rate of 6900 kSym/s.
constexpr PropertyReset kPropertyReset[] = {
    {0x0302, 0x0300}, {0x0303, 0x0000}, {0x0304, 0x0000}, {0x0305, 0x0000}, {0x0306, 0x0000},
    {0x0307, 0x0201}, {0x0308, 0x0000}, {0x0309, 0x0000}, {0x030A, 0x0032}, {0x0401, 0x0000},
    {0x1001, 0x0006}, {0x1002, 0x0015}, {0x1003, 0x0017}, {0x1004, 0x0015}, {0x1005, 0x00A1},
    {0x1006, 0x0000}, {0x1007, 0xFF00}, {0x1008, 0x1FFF}, {0x1009, 0x14D3}, {0x100A, 0x0028},
    {0x100B, 0x1388}, {0x100C, 0x0013}, {0x100D, 0x02D0}, {0x100E, 0x55F0}, {0x100F, 0x0001},
    {0x1010, 0x0000}, {0x1012, 0x0FFF}, {0x1014, 0x0000}, {0x1015, 0x04D3}, {0x1016, 0x0FF3},
    {0x1017, 0x0000}, {0x1018, 0x0FFF}, {0x1019, 0x38D6}, {0x1101, 0x0000}, {0x1102, 0x1AF4},
    {0x1103, 0x0064}, {0x1104, 0x0070}, {0x1201, 0x0000}, {0x1202, 0x0226}, {0x1203, 0x0082},
    {0x1301, 0x0226}, {0x1302, 0x1101}, {0x1303, 0x0082}, {0x1304, 0x0000}, {0x1401, 0x6B6C},
    {0x1402, 0x0FA0}, {0x1403, 0x0068}, {0x1501, 0x6B6C}, {0x1502, 0x0FA0}, {0x1503, 0x0068},
    {0x1601, 0x0000}, {0x1602, 0x14F1}, {0x1603, 0x0064}, {0x1604, 0x0070}, {0x1701, 0x0226},
    {0x1702, 0x0082}, {0x1801, 0x0226}, {0x1802, 0x0082}, {0x1803, 0x0000}, {0x1804, 0x0000},
};
// Every loop over the properties runs to kProperties, so a table of fewer rows would be read past
// its end. A new property needs its row and the constant changed together.
static_assert(sizeof kPropertyReset / sizeof kPropertyReset[0] == Si2183::kProperties,
              "every property");

// Linear search by code. The index is valid for both kPropertyReset and props_; callers must test
// for -1 before using it.
int propertyIndex(uint16_t code) {
    for (unsigned i = 0; i < Si2183::kProperties; ++i)
        if (kPropertyReset[i].code == code) return int(i);
    return -1;
}

// Low byte first, whatever the host's byte order: 0x0A 0x10 gives 0x100A.
uint16_t le16(const uint8_t* b) {
    return uint16_t(b[0] | b[1] << 8);
}
// Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 as an
// int would reach the sign bit.
uint32_t le32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

// The two pseudo commands have no row in the table, so they must be caught here before info()
// indexes it.
const char* Si2183::commandName(Command command) {
    if (command == Command::PatchRecord) return "patch record";
    if (command == Command::Unknown) return "unknown";
    return info(command).name;
}

// The command must have a row, as there is no range check. The table is static, so the references
// and the pointers decode() hands out stay valid.
const Si2183::Info& Si2183::info(Command command) {
    using C = Command;
// The enumerator and its printed name come from the same token, so they cannot drift apart.
#define SI2183_CMD(name, code, sub, length, response) \
    { C::name, #name, code, sub, length, response }

    // Columns are code, sub-code, exact frame length and response length, status byte included. A
    // response length of 0 still gives one status byte in write(). The handlers index the response
    // without checks, so a length must cover the highest field written: DVBC2_STATUS needs its 16
    // because the retune frequency fills bytes 12 to 15.
    static constexpr Info kInfo[] = {
        SI2183_CMD(CONFIG_CLKIO, 0x18, kNoSub, 2, 4),
        SI2183_CMD(CONFIG_I2C, 0xC0, kOtherSub, 3, 0),
        SI2183_CMD(CONFIG_PINS, 0x12, kNoSub, 3, 3),
        SI2183_CMD(DD_BER, 0x82, kNoSub, 2, 3),
        SI2183_CMD(DD_CBER, 0x81, kNoSub, 2, 3),
        SI2183_CMD(DD_DISEQC_SEND, 0x8C, kNoSub, 8, 1),
        SI2183_CMD(DD_DISEQC_STATUS, 0x8D, kNoSub, 2, 5),
        SI2183_CMD(DD_EXT_AGC_SAT, 0x8A, kNoSub, 6, 3),
        SI2183_CMD(DD_EXT_AGC_TER, 0x89, kNoSub, 6, 3),
        SI2183_CMD(DD_FER, 0x86, kNoSub, 2, 3),
        SI2183_CMD(DD_GET_REG, 0x8F, kNoSub, 4, 5),
        SI2183_CMD(DD_MP_DEFAULTS, 0x88, kNoSub, 5, 5),
        SI2183_CMD(DD_PER, 0x83, kNoSub, 2, 3),
        SI2183_CMD(DD_RESTART, 0x85, kNoSub, 1, 1),
        SI2183_CMD(DD_RESTART_EXT, 0x85, kNoSub, 8, 1),
        SI2183_CMD(DD_SET_REG, 0x8E, kNoSub, 8, 1),
        SI2183_CMD(DD_SSI_SQI, 0x8B, kNoSub, 2, 3),
        SI2183_CMD(DD_STATUS, 0x87, kNoSub, 2, 8),
        SI2183_CMD(DD_TS_PINS, 0x80, kNoSub, 8, 3),
        SI2183_CMD(DD_UNCOR, 0x84, kNoSub, 2, 3),
        SI2183_CMD(DEMOD_INFO, 0xB7, kNoSub, 1, 6),
        SI2183_CMD(DOWNLOAD_DATASET_CONTINUE, 0xB9, kNoSub, 8, 1),
        SI2183_CMD(DOWNLOAD_DATASET_START, 0xB8, kNoSub, 8, 1),
        SI2183_CMD(DVBC2_CTRL, 0x92, kNoSub, 8, 1),
        SI2183_CMD(DVBC2_DS_INFO, 0x95, kNoSub, 3, 8),
        SI2183_CMD(DVBC2_DS_PLP_SELECT, 0x93, kNoSub, 4, 1),
        SI2183_CMD(DVBC2_PLP_INFO, 0x94, kNoSub, 4, 3),
        SI2183_CMD(DVBC2_STATUS, 0x91, kNoSub, 2, 16),
        SI2183_CMD(DVBC2_SYS_INFO, 0x96, kNoSub, 1, 16),
        SI2183_CMD(DVBC_STATUS, 0x90, kNoSub, 2, 9),
        SI2183_CMD(DVBS2_PLS_INIT, 0x73, kNoSub, 8, 1),
        SI2183_CMD(DVBS2_STATUS, 0x70, kNoSub, 2, 13),
        SI2183_CMD(DVBS2_STREAM_INFO, 0x72, kNoSub, 2, 4),
        SI2183_CMD(DVBS2_STREAM_SELECT, 0x71, kNoSub, 3, 1),
        SI2183_CMD(DVBS_STATUS, 0x60, kNoSub, 2, 10),
        SI2183_CMD(DVBT2_FEF, 0x51, kNoSub, 2, 12),
        SI2183_CMD(DVBT2_PLP_INFO, 0x53, kNoSub, 2, 13),
        SI2183_CMD(DVBT2_PLP_SELECT, 0x52, kNoSub, 3, 1),
        SI2183_CMD(DVBT2_STATUS, 0x50, kNoSub, 2, 14),
        SI2183_CMD(DVBT2_TX_ID, 0x54, kNoSub, 1, 8),
        SI2183_CMD(DVBT_STATUS, 0xA0, kNoSub, 2, 13),
        SI2183_CMD(DVBT_TPS_EXTRA, 0xA1, kNoSub, 1, 6),
        SI2183_CMD(EXIT_BOOTLOADER, 0x01, kNoSub, 2, 1),
        SI2183_CMD(GET_PROPERTY, 0x15, kNoSub, 4, 4),
        SI2183_CMD(GET_REV, 0x11, kNoSub, 1, 13),
        SI2183_CMD(I2C_PASSTHROUGH, 0xC0, 0x0D, 3, 0),
        SI2183_CMD(ISDBT_LAYER_INFO, 0xA5, kNoSub, 2, 3),
        SI2183_CMD(ISDBT_STATUS, 0xA4, kNoSub, 2, 14),
        SI2183_CMD(MCNS_STATUS, 0x98, kNoSub, 2, 10),
        SI2183_CMD(PART_INFO, 0x02, kNoSub, 1, 14),
        SI2183_CMD(POWER_DOWN, 0x13, kNoSub, 1, 0),
        SI2183_CMD(POWER_UP, 0xC0, 0x06, 8, 1),
        SI2183_CMD(RSSI_ADC, 0x17, kNoSub, 2, 2),
        SI2183_CMD(SCAN_CTRL, 0x31, kNoSub, 8, 1),
        SI2183_CMD(SCAN_STATUS, 0x30, kNoSub, 2, 11),
        SI2183_CMD(SET_PROPERTY, 0x14, kNoSub, 6, 4),
        SI2183_CMD(START_CLK, 0xC0, 0x12, 13, 0),
    };
#undef SI2183_CMD
    static_assert(sizeof kInfo / sizeof kInfo[0] == kCommands, "one entry per command");
    static_assert(inEnumOrder(kInfo), "entries in the order of the Command enum");
    return kInfo[unsigned(command)];
}

// By code, then the sub-code of the 0xC0 family, then the length (the two
// forms of 0x85). `lengthOk` false: the code is known, the length is not
// one of its forms. nullptr: no command has this code.
const Si2183::Info* Si2183::decode(const uint8_t* f, size_t n, bool& lengthOk) {
    // Set first, so that the exits without a match leave it false.
    lengthOk = false;
    if (n == 0) return nullptr;
    // The length test keeps a lone 0xC0 from reading a missing second byte; such a frame goes on
    // to the search by code.
    if (f[0] == 0xC0 && n >= 2) {
        for (unsigned i = 0; i < kCommands; ++i) {
            const Info& e = info(Command(i));
            // A matching sub-code settles the command even when the length is wrong. So 0xC0 0x06
            // in 3 bytes is a POWER_UP of bad length and not a CONFIG_I2C, which does have 3
            // bytes.
            if (e.code == 0xC0 && e.sub == f[1]) {
                lengthOk = n == e.length;
                return &e;
            }
        }
    }
    const Info* first = nullptr;
    for (unsigned i = 0; i < kCommands; ++i) {
        const Info& e = info(Command(i));
        // Entries with a sub-code of their own were tried above. For 0xC0 this leaves CONFIG_I2C,
        // which takes the remaining sub-codes.
        if (e.code != f[0] || e.sub >= 0) continue;
        if (e.length == n) {
            lengthOk = true;
            return &e;
        }
        // Kept for a frame that fits no form, so the refusal can use that command's response
        // length. For 0x85, 1 byte gives DD_RESTART, 8 bytes DD_RESTART_EXT, and 3 bytes
        // DD_RESTART with lengthOk false.
        if (!first) first = &e;
    }
    return first;
}

// What the boot loader answers itself; every other frame it receives is a
// patch record.
bool Si2183::bootCommand(Command c) {
    // write() asks this only for a frame of the right length. A GET_REV code in a 2-byte frame
    // therefore counts as a patch record while the boot loader runs.
    switch (c) {
        case Command::START_CLK:
        case Command::POWER_UP:
        case Command::I2C_PASSTHROUGH:
        case Command::CONFIG_I2C:
        case Command::PART_INFO:
        case Command::GET_REV:
        case Command::EXIT_BOOTLOADER:
        case Command::POWER_DOWN:
            return true;
        default:
            return false;
    }
}

// Reads the table and not the live words, so earlier SET_PROPERTY commands do not change the
// result.
std::optional<uint16_t> Si2183::resetValue(uint16_t code) {
    const int i = propertyIndex(code);
    if (i < 0) return std::nullopt;
    return kPropertyReset[i].word;
}

// The live word, or nullopt for a code the chip does not have; the acquisition code turns that
// into 0.
std::optional<uint16_t> Si2183::property(uint16_t code) const {
    const int i = propertyIndex(code);
    if (i < 0) return std::nullopt;
    return props_[i];
}

// Leaves state_ to the caller: setReset() sets it to Reset afterwards. Fault rules, scripted
// responses and the logs also survive a reset.
void Si2183::powerOnReset() {
    for (unsigned i = 0; i < kProperties; ++i) props_[i] = kPropertyReset[i].word;
    pending_ = Pending();
    readout_.clear();
    passthrough_ = false;
    clockRunning_ = false;
    clockMode_ = 0;
    firmware_ = Firmware::None;
    acq_ = Acquisition();
    patch_.clear();
    offered_ = 0;
    // Cancels a scheduled lock event and raises the generation, so a callback already on its way
    // does nothing. A listener that had heard of a lock is told -1.
    loseLock();
}

// What the chip itself holds. The board wiring, tuner, fault rules, scripted responses and logs
// are not part of it, so a restore leaves them as they are.
struct Si2183::Snapshot {
    State state;
    Firmware firmware;
    bool passthrough;
    bool clockRunning;
    unsigned clockMode;
    unsigned offered;
    Acquisition acq;
    std::array<uint16_t, kProperties> props;
    Pending pending;
    std::vector<uint8_t> readout;
    // Holds lockAt and failAt as absolute times, which are compared with now() after a restore
    // too.
    Lock lock;
    uint64_t reads;
    std::vector<std::vector<uint8_t>> patch;
};

std::shared_ptr<const Si2183::Snapshot> Si2183::snapshot() const {
    // The values are matched to the fields by position. Neighbours of one type, such as
    // passthrough and clockRunning, would swap without an error if the order differed from the
    // struct.
    return std::make_shared<const Snapshot>(Snapshot{state_, firmware_, passthrough_, clockRunning_,
                                                     clockMode_, offered_, acq_, props_, pending_,
                                                     readout_, lock_, reads_, patch_});
}

void Si2183::restore(const Snapshot& s) {
    // Must come before lock_ is overwritten, since it needs the current event handle to cancel it
    // and the current heard flag to tell the listener.
    loseLock();
    state_ = s.state;
    firmware_ = s.firmware;
    passthrough_ = s.passthrough;
    clockRunning_ = s.clockRunning;
    clockMode_ = s.clockMode;
    offered_ = s.offered;
    acq_ = s.acq;
    props_ = s.props;
    pending_ = s.pending;
    readout_ = s.readout;
    lock_ = s.lock;
    // The saved handle belongs to an event that may have run or been cancelled, and a later
    // loseLock() must not cancel by it. No new event is scheduled; locked() still turns true at
    // lockAt by the clock alone.
    lock_.event = 0;
    // The listener has not been told of the restored lock, so losing it must not send a -1.
    lock_.heard = false;
    reads_ = s.reads;
    patch_ = s.patch;
}

// CRC-32 in its reflected form, starting from all ones and inverted at the end; no records give 0.
uint32_t Si2183::patchChecksum(const std::vector<std::vector<uint8_t>>& records) {
    uint32_t crc = 0xFFFFFFFF;
    auto add = [&crc](uint8_t b) {
        crc ^= b;
        // The subtraction makes a mask of all ones when the low bit is set and of zeros otherwise,
        // so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    };
    for (const std::vector<uint8_t>& r : records) {
        // The length goes in ahead of the bytes, so record boundaries count: {1, 2}, {3} and {1},
        // {2, 3} give different sums.
        add(uint8_t(r.size()));
        for (uint8_t b : r) add(b);
    }
    return ~crc;
}

std::optional<Si2183::PatchImage> Si2183::PatchImage::fromTable(const std::vector<uint8_t>& t) {
    // A row is one count byte followed by 16 data bytes.
    constexpr size_t kRecord = 17;
    if (t.empty() || t.size() % kRecord != 0) return std::nullopt;
    std::vector<std::vector<uint8_t>> sent;
    for (size_t at = 0; at < t.size(); at += kRecord) {
        const size_t n = t[at];
        // A count larger than the row's data rejects the whole table, and keeps the copy below
        // inside the row.
        if (n > 16) return std::nullopt;
        // Rows with count 0 are left out of both the number and the checksum, and bytes past the
        // count are ignored. A 34-byte table with counts 8 and 0 gives one record of 8 bytes.
        if (n > 0) sent.emplace_back(t.begin() + long(at + 1), t.begin() + long(at + 1 + n));
    }
    // Only the record count and checksum are set here, the two values EXIT_BOOTLOADER compares;
    // the firmware version fields are not derived from the table.
    PatchImage image;
    image.records = unsigned(sent.size());
    image.checksum = patchChecksum(sent);
    return image;
}

// Carries out a decoded command of the right length; `rsp` comes in as the
// status byte and zero fields of the response length. Not 0: the command is
// refused for that cause and has no effect.
uint8_t Si2183::execute(const Info& cmd, const uint8_t* f, size_t, std::vector<uint8_t>& rsp) {
    // The length is already checked against the table, so the cases index the frame directly.
    // Scripted fields are laid over the response afterwards in write(), so a command still has its
    // effect when its answer is scripted.
    switch (cmd.command) {
        case Command::START_CLK:
            // CLK_MODE: 12 bits in bytes 4 and 5.
            clockMode_ = unsigned(f[4] | (f[5] & 0x0F) << 8);
            // clockPresent() judges by clockMode_, so the mode has to be stored first. Bytes 0x00
            // 0x0D give 0xD00, mode 3328, which asks for CLKIO. If the clock is absent now, a
            // later POWER_UP stays unanswered until START_CLK is sent again with it present.
            clockRunning_ = clockPresent();
            break;
        case Command::POWER_UP:
            // Reset mode 1 starts the firmware afresh; 8 resumes it.
            if (f[2] == 1)
                for (unsigned i = 0; i < kProperties; ++i) props_[i] = kPropertyReset[i].word;
            // Both reset modes lead to the boot loader with no records held, so a resume also
            // needs EXIT_BOOTLOADER before the chip runs.
            state_ = State::BootLoader;
            firmware_ = Firmware::None;
            patch_.clear();
            offered_ = 0;
            break;
        case Command::EXIT_BOOTLOADER:
            // A running chip reaches this case as well; one that is off does not, since write()
            // drops the frame earlier.
            if (state_ != State::BootLoader) return kNotInBootLoader;
            // With no record received the chip runs the firmware in its ROM.
            if (patch_.empty()) {
                firmware_ = Firmware::Rom;
            } else if (image_ && patch_.size() == image_->records &&
                       patchChecksum(patch_) == image_->checksum) {
                firmware_ = Firmware::Patched;
            } else {
                // The state stays BootLoader and the records are kept, so further ones add to
                // them; POWER_UP is what clears them for a new attempt.
                return kWrongImage;
            }
            state_ = State::Running;
            break;
        case Command::POWER_DOWN:
            // Properties, clock and passthrough keep their values. From here reads give a zero
            // status byte and write() acts on the bootstrap commands alone.
            state_ = State::Off;
            break;
        case Command::I2C_PASSTHROUGH:
            passthrough_ = (f[2] & 1) != 0;
            break;
        case Command::PART_INFO:
            rsp[1] = part_.chiprev & 0x0F;
            rsp[2] = part_.part;
            rsp[3] = part_.pmajor;
            rsp[4] = part_.pminor;
            rsp[5] = part_.pbuild;
            // Low byte first: serial 0x01020304 fills bytes 8 to 11 with 04 03 02 01.
            for (unsigned i = 0; i < 4; ++i) rsp[8 + i] = uint8_t(part_.serial >> (8 * i));
            rsp[12] = part_.romid;
            break;
        case Command::GET_REV: {
            // The image's version is reported only after its records were accepted; the ROM's
            // version stands otherwise, also in the boot loader.
            const bool patched = firmware_ == Firmware::Patched && image_;
            rsp[1] = part_.part;
            rsp[2] = part_.pmajor;
            rsp[3] = part_.pminor;
            rsp[6] = patched ? image_->fwMajor : part_.fwMajor;
            rsp[7] = patched ? image_->fwMinor : part_.fwMinor;
            rsp[8] = patched ? image_->fwBuild : part_.fwBuild;
            // Revision in the low half, die in the high half: 1 and 3 give 0x31.
            rsp[9] = uint8_t((part_.chiprev & 0x0F) | (part_.mcmDie & 0x0F) << 4);
            break;
        }
        case Command::SET_PROPERTY: {
            const uint16_t code = le16(f + 2);
            const int i = propertyIndex(code);
            // Tested before anything is stored, so a refused property is neither changed nor
            // logged.
            if (i < 0) return kUnknownProperty;
            // The answer carries the word the property had.
            rsp[2] = uint8_t(props_[i]);
            rsp[3] = uint8_t(props_[i] >> 8);
            // Has to follow the two lines that save the old word. After a reset, 14 00 0A 10 38 00
            // sets 0x100A to 0x0038 and answers 28 00 in bytes 2 and 3. A running acquisition is
            // not touched; the new word counts from the next restart.
            props_[i] = le16(f + 4);
            propertyLog_.push_back({code, props_[i], now()});
            break;
        }
        case Command::GET_PROPERTY: {
            const int i = propertyIndex(le16(f + 2));
            if (i < 0) return kUnknownProperty;
            rsp[2] = uint8_t(props_[i]);
            rsp[3] = uint8_t(props_[i] >> 8);
            break;
        }
        case Command::DD_MP_DEFAULTS:
            // Echoes the low seven bits of each setting; none is stored.
            for (unsigned i = 1; i <= 4; ++i) rsp[i] = f[i] & 0x7F;
            break;
        case Command::CONFIG_PINS:
            // Modes as set; the read-back levels of both pins are low.
            rsp[1] = f[1] & 0x7F;
            rsp[2] = f[2] & 0x7F;
            break;
        case Command::DD_RESTART:
        case Command::DD_RESTART_EXT:
            // The command is passed on for the restart log. The extra bytes of DD_RESTART_EXT are
            // not used.
            restart(cmd.command);
            break;
        case Command::DVBT2_PLP_SELECT:
            acq_.t2PlpId = f[1];
            // With the bit clear the id is kept but ignored, and the next restart takes the first
            // data PLP. The lock in force does not change.
            acq_.t2PlpSelected = (f[2] & 1) != 0;
            break;
        case Command::DVBC2_DS_PLP_SELECT:
            acq_.c2PlpId = f[1];
            // When selected, both the PLP and the data slice must equal the multiplex's own at the
            // next restart, or it does not match.
            acq_.c2PlpSelected = (f[2] & 1) != 0;
            acq_.c2DataSlice = f[3];
            break;
        case Command::DVBC2_CTRL:
            acq_.c2Action = f[1] & 0x0F;
            // Recorded only: the restart takes its frequency from the tuner, not from this field.
            acq_.c2TunedFrequency = le32(f + 4);
            // 1 starts the acquisition, 2 resumes it after a retune.
            if (acq_.c2Action == 1 || acq_.c2Action == 2) restart(cmd.command);
            break;
        default:
            // Status, quality and PLPs follow the acquisition; the rest
            // answers with zero fields.
            answerSignal(cmd.command, f, rsp);
            break;
    }
    // Zero means accepted; write() then makes rsp the pending response.
    return 0;
}

}  // namespace vqx
