/*
 * Drives a simulated Si2157 tuner with raw I2C frames and compares its answers, state and logs
 * with bytes written out by hand. The Tuner struct owns a chip and the tick counter that the chip
 * uses as its clock, so time moves when a test changes `t`. A frame goes out through `write`, its
 * answer comes back through `read`, and `command` joins the two. A chip must get past its boot
 * time, POWER_UP and EXIT_BOOTLOADER before it tunes, and `start` does this. The last test leaves
 * Tuner aside and reaches two tuners over a Rig's bus, through their demodulators' gates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include <board/si2157.h>
#include <board/si2183.h>

#include "board/rig.h"

namespace vqxtest {
namespace {

using Bytes = std::vector<uint8_t>;
using vqx::Si2157;

// Byte 2 packs two fields: 0x0C has 0 in its low two bits, the clock mode, and 3 above them, the
// crystal output. Code 0xC0 is shared with the clock frame and the length tells them apart: 15
// bytes here, 3 in kXoutOn.
const Bytes kPowerUp = {0xC0, 0x00, 0x0C, 0x01, 0x00, 0x01, 0x01, 0x01,
                        0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x01};
const Bytes kPartInfo = {0x02};
const Bytes kExitBootloader = {0x01, 0x01};
const Bytes kXoutOn = {0xC0, 0x00, 0x0C};
// Byte 1 is the mode, bytes 4 to 7 the frequency in Hz, low byte first: 0x1C40AA80 is 474000000.
const Bytes kTune474 = {0x41, 0x00, 0x00, 0x00, 0x80, 0xAA, 0x40, 0x1C};
const Bytes kStatus = {0x42, 0x00};

// A tuner on a hand-driven clock, spoken to directly through its I2C device
// interface. Reads come in chunks of four, as the masters deliver them.
struct Tuner {
    // The clock callback captures `this`, so a copied or moved Tuner would have a chip still
    // reading the old object's `t`. Construct it in place.
    explicit Tuner(Si2157::Config c = Si2157::Config())
        : chip(std::move(c), [this] { return t; }) {}

    // The && stops on a NACK of the address, so no frame reaches the chip then. A false result can
    // mean a refused address or a refused frame.
    bool write(const Bytes& f) { return chip.acknowledge(0xC6) && chip.write(f.data(), f.size()); }
    Bytes read(size_t n) {
        EXPECT_TRUE(chip.acknowledge(0xC7));
        Bytes out(n);
        // A 13-byte read arrives as chunks at offsets 0, 4, 8 and 12, the last one byte long. They
        // count as one read, which matters where a test delays CTS by a number of reads.
        for (size_t at = 0; at < n; at += 4)
            EXPECT_TRUE(chip.read(out.data() + at, std::min<size_t>(4, n - at), at));
        return out;
    }
    uint8_t status() { return read(1)[0]; }
    // Frame, then its response.
    Bytes command(const Bytes& f, size_t n) {
        // EXPECT and not ASSERT, because the function returns a value; after a refused write the
        // read still runs and the caller gets its n bytes to index.
        EXPECT_TRUE(write(f));
        return read(n);
    }
    // Boot time over, POWER_UP, PART_INFO, EXIT_BOOTLOADER.
    void start() {
        // A failing ASSERT below leaves this helper but not the calling test, which carries on
        // with a chip that is not running.
        t += 10 * kMs;
        ASSERT_EQ(command(kPowerUp, 1), Bytes{0x80});
        ASSERT_EQ(command(kPartInfo, 13)[12], 0x50);
        ASSERT_EQ(command(kExitBootloader, 1), Bytes{0x80});
        ASSERT_EQ(chip.state(), Si2157::State::Running);
    }

    // Declared before `chip`, so it is initialised before the chip's constructor gets a clock that
    // reads it.
    kstub::Ticks t = 0;
    Si2157 chip;
};

TEST(Si2157, CommandFramesAndResponses) {
    struct Case {
        const char* name;
        Bytes frame;
        Bytes response;
        // Its four-byte answer is read and dropped. Left empty, `frame` is the first one after
        // start().
        Bytes before = {};  // a frame sent first
    };
    // Answers begin with 0x80 for CTS, or 0xC0 when the error bit 0x40 joins it. Property frames
    // carry code and word low byte first, and the answer returns the word held before: writing 9
    // after 8 reads back 0x0008. The status level 0x9C is -100 as a signed byte.
    const Case cases[] = {
        {"part info",
         {0x02},
         {0x80, 0x03, 0x39, 0x41, 0x32, 0x07, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x50}},
        {"property 0x0402", {0x14, 0x00, 0x02, 0x04, 0x08, 0x00}, {0x80, 0x00, 0x00, 0x00}},
        {"property 0x0402 again",
         {0x14, 0x00, 0x02, 0x04, 0x09, 0x00},
         {0x80, 0x00, 0x08, 0x00},
         {0x14, 0x00, 0x02, 0x04, 0x08, 0x00}},
        {"property 0x0713", {0x14, 0x00, 0x13, 0x07, 0xFF, 0xFF}, {0x80, 0x00, 0x00, 0x00}},
        {"property 0x0502 unknown", {0x14, 0x00, 0x02, 0x05, 0x00, 0x00}, {0xC0, 0x00, 0x00, 0x00}},
        {"xout on", {0xC0, 0x00, 0x0C}, {0x80}},
        {"clocks with an unknown subcode", {0xC0, 0x01, 0x0C}, {0xC0}},
        {"0xC0 of another length", {0xC0, 0x00, 0x0C, 0x01}, {0xC0}},
        {"property frame one byte short", {0x14, 0x00, 0x02, 0x04, 0x08}, {0xC0, 0x00, 0x00, 0x00}},
        {"exit boot loader twice", {0x01, 0x01}, {0xC0}},
        {"unknown code", {0x55}, {0xC0}},
        {"tune 474 MHz", kTune474, {0x80}},
        {"status before any tune",
         {0x42, 0x00},
         {0x80, 0x00, 0x00, 0x9C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Si2157::Config cfg;
        // Wider fields go out low byte first: 0x1234 as 34 12 and 0x12345678 as 78 56 34 12. Part
        // 57 is the 0x39 of the answer.
        cfg.part = {3, 57, 'A', '2', 7, 0x1234, 0x12345678, 0x50};
        // A new chip for each case, since a property answer depends on earlier writes.
        Tuner tuner(cfg);
        tuner.start();
        if (!c.before.empty()) tuner.command(c.before, 4);
        EXPECT_EQ(tuner.command(c.frame, c.response.size()), c.response);
    }
}

TEST(Si2157, FrameEffects) {
    Tuner tuner;
    tuner.start();
    // POWER_UP took clock mode 0 and crystal output 3 from its byte 2.
    EXPECT_EQ(tuner.chip.clocks().clockMode, 0);
    EXPECT_EQ(tuner.chip.clocks().xout, 3);
    EXPECT_EQ(tuner.chip.powerUpFrame(), kPowerUp);
    tuner.command({0xC0, 0x00, 0x02}, 1);  // clock mode 2, crystal output off
    EXPECT_EQ(tuner.chip.clocks().clockMode, 2);
    EXPECT_FALSE(tuner.chip.xoutOn());
    tuner.command(kXoutOn, 1);
    EXPECT_TRUE(tuner.chip.xoutOn());

    // Mode 1 with 0x017D7840, which is 25000000.
    tuner.command({0x41, 0x01, 0x00, 0x00, 0x40, 0x78, 0x7D, 0x01}, 1);
    EXPECT_EQ(tuner.chip.frequency(), 25000000u);
    EXPECT_EQ(tuner.chip.tuneMode(), 1);
    tuner.command(kTune474, 1);
    EXPECT_EQ(tuner.chip.frequency(), 474000000u);
    EXPECT_EQ(tuner.chip.tuneMode(), 0);

    // Copies out just the kinds of the logged commands, so one comparison checks both their order
    // and their number.
    const std::vector<Si2157::Command> seen = [&] {
        std::vector<Si2157::Command> v;
        for (const auto& f : tuner.chip.commands()) v.push_back(f.command);
        return v;
    }();
    using C = Si2157::Command;
    // start() supplies the first three entries. Reading answers adds none.
    EXPECT_EQ(seen, (std::vector<C>{C::POWER_UP, C::PART_INFO, C::EXIT_BOOTLOADER, C::CONFIG_CLOCKS,
                                    C::CONFIG_CLOCKS, C::TUNER_TUNE_FREQ, C::TUNER_TUNE_FREQ}));
}

TEST(Si2157, CtsAfterBootTime) {
    Si2157::Config cfg;
    cfg.bootTime = 30 * kMs;
    Tuner tuner(cfg);
    // One tick short of the boot time; 30 ms exactly is the first tick that shows CTS.
    tuner.t = 30 * kMs - 1;
    EXPECT_EQ(tuner.status(), 0x00);
    // A frame sent while booting is lost: PART_INFO is refused after it.
    EXPECT_TRUE(tuner.write(kPowerUp));
    tuner.t = 30 * kMs;
    EXPECT_EQ(tuner.status(), 0x80);
    EXPECT_EQ(tuner.command(kPartInfo, 13)[0], 0xC0);
    EXPECT_EQ(tuner.chip.state(), Si2157::State::Off);

    // A POWER_UP later needs no second boot time; a power-on does.
    EXPECT_EQ(tuner.command(kPowerUp, 1), Bytes{0x80});
    EXPECT_EQ(tuner.chip.state(), Si2157::State::BootLoader);
    tuner.t += 10 * kMs;
    // Power-on comes at 40 ms, so the new boot time ends at 70 ms: no CTS one tick earlier, CTS on
    // the tick itself.
    tuner.chip.powerOn();
    tuner.t += 30 * kMs - 1;
    EXPECT_EQ(tuner.status(), 0x00);
    EXPECT_EQ(tuner.chip.state(), Si2157::State::Off);
    tuner.t += 1;
    EXPECT_EQ(tuner.status(), 0x80);
}

TEST(Si2157, BootLoaderTakesPatchRecordsAndOnlyRunningFirmwareTunes) {
    Tuner tuner;
    // Passes the boot time without start(), because the steps start() takes are what this test
    // checks.
    tuner.t = 10 * kMs;
    // Before POWER_UP nothing but POWER_UP is taken.
    for (const Bytes& f : {kPartInfo, kXoutOn, kTune474, kStatus, kExitBootloader})
        EXPECT_EQ(tuner.command(f, 1)[0], 0xC0);
    EXPECT_EQ(tuner.command(kPowerUp, 1), Bytes{0x80});
    // In the boot loader other frames are patch records, accepted and kept.
    const Bytes r1 = {0x05, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // A well-formed write of property 0x0402. In the boot loader it must end up as a record and
    // leave the property unset.
    const Bytes r2 = {0x14, 0x00, 0x02, 0x04, 0x08, 0x00};
    EXPECT_EQ(tuner.command(r1, 1), Bytes{0x80});
    EXPECT_EQ(tuner.command(kPartInfo, 13)[0], 0x80);
    EXPECT_EQ(tuner.command(r2, 1), Bytes{0x80});
    EXPECT_EQ(tuner.chip.patchRecords(), (std::vector<Bytes>{r1, r2}));
    EXPECT_FALSE(tuner.chip.property(0x0402));
    EXPECT_EQ(tuner.command(kExitBootloader, 1), Bytes{0x80});
    EXPECT_EQ(tuner.command(kTune474, 1), Bytes{0x80});
    // A new POWER_UP starts afresh: records, properties and the tune gone.
    tuner.command({0x14, 0x00, 0x02, 0x04, 0x08, 0x00}, 4);
    EXPECT_EQ(tuner.command(kPowerUp, 1), Bytes{0x80});
    EXPECT_TRUE(tuner.chip.patchRecords().empty());
    EXPECT_FALSE(tuner.chip.property(0x0402));
    EXPECT_FALSE(tuner.chip.frequency());
    // The log outlives POWER_UP although the store does not. Its one entry is the write to running
    // firmware; r2 went to the boot loader and added none.
    EXPECT_EQ(tuner.chip.propertyLog().size(), 1u);
}

TEST(Si2157, TuneRaisesTunintThenXtvintWithCtsKept) {
    struct Case {
        const char* name;
        uint8_t mode;
        // Reads that pass without the bit. `xtvint` counts on from the first read that shows
        // TUNINT.
        unsigned tunint, xtvint;
        Bytes statuses;  // one-byte reads from the tune frame's response on
    };
    constexpr unsigned N = Si2157::kNever;
    // In the first row reads 1 and 2 show 0x80, read 3 adds bit 0 for TUNINT and read 4 adds bit 2
    // for digital. Analog sets bit 1 instead, giving 0x83. While TUNINT is missing the second bit
    // stays away too, even at a count of 0.
    const Case cases[] = {
        {"digital 2 then 1", 0, 2, 1, {0x80, 0x80, 0x81, 0x85, 0x85}},
        {"digital at once", 0, 0, 0, {0x85, 0x85}},
        {"analog 1 then 2", 1, 1, 2, {0x80, 0x81, 0x81, 0x83, 0x83}},
        {"no TUNINT", 0, N, 0, {0x80, 0x80, 0x80, 0x80, 0x80}},
        {"no DTVINT", 0, 1, N, {0x80, 0x81, 0x81, 0x81, 0x81}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tuner tuner;
        tuner.chip.setTunintAfter(c.tunint);
        tuner.chip.setXtvintAfter(c.xtvint);
        tuner.start();
        Bytes tune = kTune474;
        tune[1] = c.mode;
        // The tune's answer is not read here, so the first status() in the loop is read 1 of the
        // count.
        ASSERT_TRUE(tuner.write(tune));
        Bytes got;
        for (size_t i = 0; i < c.statuses.size(); ++i) got.push_back(tuner.status());
        EXPECT_EQ(got, c.statuses);
    }

    // A new tune clears the bits; status commands count as reads and report
    // the interrupts, a carrier in the band, the level and the frequency.
    Si2157::Config cfg;
    cfg.tunintAfter = 1;
    cfg.xtvintAfter = 1;
    vqx::Multiplex weak, strong;
    weak.frequency = 474000000;
    weak.level = -45;
    strong.frequency = 482000000;
    strong.level = 20;
    // The tuner is given a pointer to `air`, which is declared first and so destroyed last.
    const vqx::RadioEnvironment air({weak, strong});
    Tuner tuner(cfg);
    tuner.chip.setEnvironment(&air);
    tuner.start();
    ASSERT_EQ(tuner.command(kTune474, 1), Bytes{0x80});
    // The one-byte read after the tune used up the count of 1, so TUNINT shows here and the
    // digital bit one read later. 0xD3 is -45 as a signed byte.
    EXPECT_EQ(tuner.command(kStatus, 12),
              (Bytes{0x81, 0x01, 0x01, 0xD3, 0x80, 0xAA, 0x40, 0x1C, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(tuner.command(kStatus, 12),
              (Bytes{0x85, 0x05, 0x05, 0xD3, 0x80, 0xAA, 0x40, 0x1C, 0x00, 0x00, 0x00, 0x00}));
    // 0x1CBABC80 is 482000000. The answer is back at 0x80 although the last status was 0x85. The
    // 0x14 read next is the level 20.
    ASSERT_EQ(tuner.command({0x41, 0x00, 0x00, 0x00, 0x80, 0xBC, 0xBA, 0x1C}, 1), Bytes{0x80});
    EXPECT_EQ(tuner.command(kStatus, 4), (Bytes{0x81, 0x01, 0x01, 0x14}));
    ASSERT_EQ(tuner.command({0x41, 0x00, 0x00, 0x00, 0x80, 0x74, 0xD2, 0x1A}, 1), Bytes{0x80});
    EXPECT_EQ(tuner.chip.frequency(), 450000000u);
    // Nothing on air there: no carrier, the noise level.
    EXPECT_EQ(tuner.command(kStatus, 4), (Bytes{0x81, 0x01, 0x00, 0x9C}));
}

TEST(Si2157, PropertyStoreAndLog) {
    Tuner tuner;
    tuner.start();
    tuner.t = 50 * kMs;
    tuner.command({0x14, 0x00, 0x11, 0x07, 0x00, 0x00}, 4);
    // Armed for one write: the first 0x0702 frame is refused, the same frame sent again is stored.
    tuner.chip.faultProperty(0x0702, Si2157::Fault::Err, 1);
    EXPECT_EQ(tuner.command({0x14, 0x00, 0x02, 0x07, 0x01, 0x00}, 4)[0], 0xC0);
    // Moving the clock before the repeat lets the log's time prove that the accepted write was
    // logged and the refused one was not.
    tuner.t = 51 * kMs;
    tuner.command({0x14, 0x00, 0x02, 0x07, 0x01, 0x00}, 4);
    tuner.command({0x14, 0x00, 0x03, 0x07, 0x28, 0x00}, 4);
    tuner.command({0x14, 0x00, 0x03, 0x07, 0x38, 0x01}, 4);
    tuner.command({0x14, 0x00, 0x00, 0x08, 0x01, 0x00}, 4);  // unknown to the chip

    struct Entry {
        uint16_t code, value;
        kstub::Ticks time;
    };
    const Entry expected[] = {
        {0x0711, 0x0000, 50 * kMs},
        {0x0702, 0x0001, 51 * kMs},
        {0x0703, 0x0028, 51 * kMs},
        {0x0703, 0x0138, 51 * kMs},
    };
    const auto& log = tuner.chip.propertyLog();
    ASSERT_EQ(log.size(), std::size(expected));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].code, expected[i].code) << i;
        EXPECT_EQ(log[i].value, expected[i].value) << i;
        EXPECT_EQ(log[i].time, expected[i].time) << i;
    }
    // The store keeps the last word while the log holds both writes of 0x0703.
    EXPECT_EQ(tuner.chip.property(0x0703), 0x0138);
    EXPECT_EQ(tuner.chip.property(0x0711), 0x0000);
    EXPECT_FALSE(tuner.chip.property(0x0710));
    EXPECT_FALSE(tuner.chip.property(0x0800));
}

TEST(Si2157, Faults) {
    using F = Si2157::Fault;
    using C = Si2157::Command;
    {
        SCOPED_TRACE("dead tuner");
        Tuner tuner;
        tuner.chip.setDead(true);
        tuner.t = 2000 * kMs;
        // A dead chip still acknowledges on the bus, so the failure shows up in the answers and
        // not in the transfer.
        EXPECT_TRUE(tuner.write(kPowerUp));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(tuner.read(2), (Bytes{0x00, 0x00}));
        EXPECT_EQ(tuner.chip.state(), Si2157::State::Off);
        EXPECT_TRUE(tuner.chip.commands().back().refused);
    }
    {
        SCOPED_TRACE("no CTS for one command");
        Tuner tuner;
        tuner.start();
        tuner.chip.fault(C::TUNER_TUNE_FREQ, F::NoCts, 1);
        ASSERT_TRUE(tuner.write(kTune474));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(tuner.status() & 0x80, 0);
        EXPECT_EQ(tuner.chip.frequency(), 474000000u);  // carried out all the same
        // The missing CTS belongs to the one tune; the next command answers normally.
        EXPECT_EQ(tuner.command(kStatus, 1)[0] & 0x80, 0x80);
    }
    {
        SCOPED_TRACE("response late by reads");
        Tuner tuner;
        tuner.start();
        tuner.chip.setCtsAfter(2);
        ASSERT_TRUE(tuner.write(kPartInfo));
        // Each 13-byte read costs one of the two delays, however many chunks it has, and the third
        // brings the whole answer.
        EXPECT_EQ(tuner.read(13)[0], 0x00);
        EXPECT_EQ(tuner.read(13)[0], 0x00);
        EXPECT_EQ(tuner.read(13)[12], 0x50);
    }
    {
        SCOPED_TRACE("ERR on a command and on a patch record");
        Tuner tuner;
        tuner.t = 10 * kMs;
        tuner.command(kPowerUp, 1);
        tuner.chip.fault(C::PatchRecord, F::Err, 1);
        EXPECT_EQ(tuner.command({0x07, 0x01}, 1), Bytes{0xC0});
        EXPECT_EQ(tuner.command({0x07, 0x02}, 1), Bytes{0x80});
        // The record answered with ERR is not kept, so the list holds the second one alone.
        EXPECT_EQ(tuner.chip.patchRecords(), (std::vector<Bytes>{{0x07, 0x02}}));
        tuner.chip.fault(C::EXIT_BOOTLOADER, F::Err);
        EXPECT_EQ(tuner.command(kExitBootloader, 1), Bytes{0xC0});
        EXPECT_EQ(tuner.chip.state(), Si2157::State::BootLoader);
    }
    {
        SCOPED_TRACE("NACK of the address and of a frame");
        Tuner tuner;
        tuner.start();
        // The count is spent by address checks in either direction: one read address, one write
        // address.
        tuner.chip.nack(2);
        EXPECT_FALSE(tuner.chip.acknowledge(0xC7));
        EXPECT_FALSE(tuner.chip.acknowledge(0xC6));
        EXPECT_TRUE(tuner.chip.acknowledge(0xC6));
        tuner.chip.fault(C::CONFIG_CLOCKS, F::Nack, 1);
        EXPECT_FALSE(tuner.write({0xC0, 0x00, 0x00}));
        // The output was on since POWER_UP. A frame that got a NACK must leave it so, and the
        // repeat turns it off.
        EXPECT_TRUE(tuner.chip.xoutOn());
        EXPECT_TRUE(tuner.write({0xC0, 0x00, 0x00}));
        EXPECT_FALSE(tuner.chip.xoutOn());
    }
}

// Over the board: the tuner answers at its address on the pair's bus only
// while its own demodulator's passthrough is open.
TEST(Si2157, BehindThePassthrough) {
    Rig rig;
    std::vector<Si2157*> tuners;
    for (unsigned ch : {0u, 1u}) {
        tuners.push_back(&rig.board.tuner(ch));
        // With no boot time the tuners answer without the test moving the board's clock.
        tuners.back()->setBootTime(0);
    }
    Bytes got;
    auto passthrough = [&](uint8_t demod, uint8_t on) {
        // Byte 2 opens the gate with 1 and shuts it with 0. A failing ASSERT leaves just this
        // lambda.
        ASSERT_TRUE(rig.i2cWrite(0, demod, {0xC0, 0x0D, on}));
        ASSERT_TRUE(rig.i2cRead(0, demod, {}, 1, got));
    };
    EXPECT_FALSE(rig.i2cWrite(0, 0xC6, kPowerUp));
    passthrough(0xC8, 1);
    EXPECT_TRUE(rig.i2cWrite(0, 0xC6, kPowerUp));
    EXPECT_FALSE(rig.i2cWrite(0, 0xC0, kPowerUp));  // the other channel's gate is shut
    ASSERT_TRUE(rig.i2cRead(0, 0xC6, {}, 1, got));
    EXPECT_EQ(got, Bytes{0x80});
    ASSERT_TRUE(rig.i2cWrite(0, 0xC6, kPartInfo));
    ASSERT_TRUE(rig.i2cRead(0, 0xC6, {}, 13, got));
    EXPECT_EQ(got[12], 0x50);
    passthrough(0xC8, 0);
    EXPECT_FALSE(rig.i2cRead(0, 0xC6, {}, 1, got));
    passthrough(0xCE, 1);
    EXPECT_TRUE(rig.i2cWrite(0, 0xC0, kPowerUp));
    EXPECT_EQ(tuners[0]->state(), Si2157::State::BootLoader);
    EXPECT_EQ(tuners[1]->state(), Si2157::State::BootLoader);
    // POWER_UP and PART_INFO. The attempt made while the gate was shut did not reach the tuner's
    // log.
    EXPECT_EQ(tuners[0]->commands().size(), 2u);
}

}  // namespace
}  // namespace vqxtest
