// The BDA tuner filter of every channel as an application finds and opens
// it: the descriptor group of each tuner type, the nodes' property sets,
// the filter's methods, the transport medium that pairs it with the
// channel's capture filter, and the change protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "bda_support.h"
#include "support/fault_sweep.h"

using namespace bdatest;

namespace {

// A set and the ids it lists, in order.
struct SetIds {
    GUID set;
    std::vector<ULONG> ids;
};

std::vector<SetIds> setsOf(const KSAUTOMATION_TABLE* table) {
    std::vector<SetIds> out;
    for (ULONG s = 0; s < table->PropertySetsCount; ++s) {
        const KSPROPERTY_SET& set = table->PropertySets[s];
        SetIds e{*set.Set, {}};
        for (ULONG i = 0; i < set.PropertiesCount; ++i)
            e.ids.push_back(set.PropertyItem[i].PropertyId);
        out.push_back(e);
    }
    return out;
}

const GUID kTunerExtension = {
    0xFAA8F3E5, 0x31D4, 0x4E41, {0x88, 0xEF, 0xD9, 0xEB, 0x71, 0x6F, 0x6E, 0xC9}};
const GUID kDemodExtension = {
    0x0FE4E87A, 0x8E44, 0x4E27, {0xBE, 0x4A, 0x4F, 0x03, 0xFC, 0x7D, 0x85, 0x2B}};
const std::vector<ULONG> kTunerExtensionIds = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                               11, 12, 13, 14, 15, 22, 23, 24, 25, 60};
std::vector<ULONG> tunerExtensionIds(ULONG channel) {
    std::vector<ULONG> ids = kTunerExtensionIds;
    if (channel == 1) ids.insert(ids.end(), {100, 101, 102, 103});
    return ids;
}

bool sameSets(const std::vector<SetIds>& a, const std::vector<SetIds>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].set == b[i].set) || a[i].ids != b[i].ids) return false;
    return true;
}

// The property sets each node offers, as applications know them.
std::vector<SetIds> expectedTunerNode(bool cofdm, ULONG channel) {
    if (cofdm)
        return {{KSPROPSETID_BdaFrequencyFilter, {0, 5, 4}},
                {KSPROPSETID_BdaSignalStats, {0, 2, 1, 3}},
                {kTunerExtension, tunerExtensionIds(channel)}};
    return {{KSPROPSETID_BdaLNBInfo, {0, 1, 2}},
            {KSPROPSETID_BdaFrequencyFilter, {0, 5, 1, 2}},
            {KSPROPSETID_BdaSignalStats, {0, 2, 1, 3}},
            {kTunerExtension, tunerExtensionIds(channel)},
            {KSPROPSETID_BdaDiseqCommand, {0, 1, 2, 3, 4, 5}}};
}
std::vector<SetIds> expectedDemodNode(bool cofdm) {
    if (cofdm)
        return {{KSPROPSETID_BdaDigitalDemodulator, {0, 1, 2, 3, 4, 5, 7, 8}},
                {KSPROPSETID_BdaSignalStats, {1, 3, 0, 2}}};
    return {{KSPROPSETID_BdaDigitalDemodulator, {0, 1, 2, 3, 4, 5, 6}},
            {KSPROPSETID_BdaSignalStats, {1, 3, 0, 2}},
            {kDemodExtension, {0, 1}}};
}

const GUID kReference[8] = {
    tstest::guidOf("1F7C3BFB-F6DD-483E-BA22-5E42D7F28FEA"),
    tstest::guidOf("8AAA8912-FA33-448C-B78D-1A84379C0CA3"),
    tstest::guidOf("6E8A6FEF-20A9-424A-9B4B-7FF5CB24F0AA"),
    tstest::guidOf("252B11D2-C4F8-473A-A4C8-DD17F2985F3E"),
    tstest::guidOf("BE3E257F-193F-4597-82DB-C8C5F416B3E9"),
    tstest::guidOf("6A27CCCA-D36D-4664-81AB-4FF352B33271"),
    tstest::guidOf("99DFCCD6-C2CB-4ABE-B7B9-374EFC8B4CD1"),
    tstest::guidOf("85562E2A-FF3B-45C2-B2F0-8DF5CE27D58B"),
};

}  // namespace

// Every tuner type registers eight tuner filters of its group: the node
// types, the nodes' sets and ids, the reference GUIDs; and each channel's
// transport medium is its capture filter's input medium.
TEST(BdaGraph, EveryTunerTypeRegistersItsGroupOnEveryChannel) {
    for (ULONG type : kTunerTypes) {
        SCOPED_TRACE(type);
        TunerRig rig(type);
        ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
        auto tuners = rig.tunerFactories();
        auto captures = rig.factories();
        ASSERT_EQ(tuners.size(), 8u);
        ASSERT_EQ(captures.size(), 8u);
        const bool cofdm = isCofdm(type);
        for (ULONG k = 0; k < 8; ++k) {
            SCOPED_TRACE(k + 1);
            const ks::FactoryInfo& t = tuners[k];
            EXPECT_TRUE(t.hasReference && t.reference == kReference[k]);
            const KSFILTER_DESCRIPTOR* d = t.factory->FilterDescriptor;
            ASSERT_EQ(d->NodeDescriptorsCount, 2u);
            EXPECT_TRUE(*d->NodeDescriptors[0].Type == KSNODE_BDA_RF_TUNER);
            EXPECT_TRUE(*d->NodeDescriptors[1].Type ==
                        (cofdm ? KSNODE_BDA_COFDM_DEMODULATOR : KSNODE_BDA_QAM_DEMODULATOR));
            EXPECT_TRUE(sameSets(setsOf(d->NodeDescriptors[0].AutomationTable),
                                 expectedTunerNode(cofdm, k + 1)));
            EXPECT_TRUE(
                sameSets(setsOf(d->NodeDescriptors[1].AutomationTable), expectedDemodNode(cofdm)));
            // The template the factory initialises its filters from.
            const BDA_FILTER_TEMPLATE* tpl = ks::bdaFactoryTemplate(t.factory);
            ASSERT_NE(tpl, nullptr);
            EXPECT_EQ(tpl, rig.tuner(k + 1)->getFilterTemplate());
            EXPECT_EQ(tpl->pFilterDescriptor, d);
            EXPECT_EQ(t.factory, rig.tuner(k + 1)->getFilterFactory());

            KSPIN_MEDIUM medium{};
            ASSERT_TRUE(vqxhost::transportMedium(t, &medium));
            EXPECT_EQ(medium.Id, rig.d->boardId());
            const ks::FactoryInfo* capture = vqxhost::filterWithInputMedium(captures, medium);
            EXPECT_EQ(capture != nullptr ? capture->factory : nullptr, captures[k].factory);
        }
    }
}

// The QPSK group, which no tuner type registers: the QAM group's node
// tables with a QPSK demodulator; the templates' one pin pairing.
TEST(BdaGraph, QpskSharesTheQamNodeTablesAndTheTemplatesPairTheTwoPins) {
    for (ULONG k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        const TunerFilterChannelTables* t = tunerFilterTables(k);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(*t->qpsk->NodeDescriptors[1].Type == KSNODE_BDA_QPSK_DEMODULATOR);
        for (int n = 0; n < 2; ++n)
            EXPECT_EQ(t->qpsk->NodeDescriptors[n].AutomationTable,
                      t->qam->NodeDescriptors[n].AutomationTable);
        for (const BDA_FILTER_TEMPLATE* tpl : {t->cofdmTemplate, t->qamTemplate}) {
            ASSERT_EQ(tpl->ulcPinPairs, 1u);
            const BDA_PIN_PAIRING& p = tpl->pPinPairs[0];
            EXPECT_EQ(p.ulInputPin, 0u);
            EXPECT_EQ(p.ulOutputPin, 1u);
            ASSERT_EQ(p.ulcTopologyJoints, 1u);
            // The joint is the tuner-to-demodulator connection.
            const KSTOPOLOGY_CONNECTION& c = t->cofdm->Connections[p.pTopologyJoints[0]];
            EXPECT_EQ(c.FromNode, 0u);
            EXPECT_EQ(c.ToNode, 1u);
        }
    }
    EXPECT_EQ(tunerFilterTables(0), nullptr);
    EXPECT_EQ(tunerFilterTables(9), nullptr);
}

// What an application reads of the registration: the pins' ranges (the
// transport range byte for byte the capture input's), the filter's
// methods (of the configuration set only the topology), and the tuner and
// demodulator joined across the pins.
TEST(BdaGraph, ApplicationSeesThePinsTheMethodsAndTheTopology) {
    TunerRig rig(kDVBC);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    auto tuners = rig.tunerFactories();
    ASSERT_EQ(tuners.size(), 8u);
    for (const ks::FactoryInfo& t : tuners) {
        ASSERT_EQ(t.pins.size(), 2u);
        EXPECT_EQ(t.pins[0].dataFlow, KSPIN_DATAFLOW_IN);
        EXPECT_TRUE(t.pins[0].mediums.empty());
        ASSERT_EQ(t.pins[0].dataRanges.size(), 1u);
        std::vector<uint8_t> antenna(64, 0);
        tstest::put32(antenna, 0, 64);
        tstest::putGuid(antenna, 16, KSDATAFORMAT_TYPE_BDA_ANTENNA);
        tstest::putGuid(antenna, 32, KSDATAFORMAT_SUBTYPE_NONE);
        tstest::putGuid(antenna, 48, KSDATAFORMAT_SPECIFIER_NONE);
        EXPECT_EQ(t.pins[0].dataRanges[0], antenna);
        EXPECT_EQ(t.pins[1].dataFlow, KSPIN_DATAFLOW_OUT);
        EXPECT_TRUE(t.pins[1].hasCategory && t.pins[1].category == PINNAME_BDA_TRANSPORT);
        ASSERT_EQ(t.pins[1].dataRanges.size(), 1u);
        EXPECT_EQ(t.pins[1].dataRanges[0], tstest::inputRangeBytes());
    }

    Graph g;
    ASSERT_EQ(g.open(tuners[4]), STATUS_SUCCESS);
    EXPECT_EQ(ks::bdaNodesOfPin(g.filter.handle(), 0), std::vector<ULONG>{0});
    EXPECT_EQ(ks::bdaNodesOfPin(g.filter.handle(), 1), std::vector<ULONG>{1});
    for (ULONG id : {KSMETHOD_BDA_CREATE_PIN_FACTORY, KSMETHOD_BDA_DELETE_PIN_FACTORY}) {
        MethodRequestOf r(KSMETHODSETID_BdaDeviceConfiguration, id);
        EXPECT_EQ(ks::method(g.filter.handle(), &r, sizeof r, nullptr, 0).status, STATUS_NOT_FOUND);
    }
    EXPECT_EQ(g.filter.createTopology(0, 1).status, STATUS_SUCCESS);
    EXPECT_EQ(ks::bdaFilter(g.filter.handle()).topologiesCreated.size(), 1u);
    EXPECT_NE(g.filter.createTopology(1, 0).status, STATUS_SUCCESS);
}

// Each channel's filter binds that channel's coordinator and traces as its
// own copy.
TEST(BdaGraph, EachChannelsFilterIsItsOwnCopy) {
    TunerRig rig(kISDBT);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    auto tuners = rig.tunerFactories();
    const char* names[8] = {"CFilter",   "CFilter_B", "CFilter_C", "CFilter_D",
                            "CFilter_E", "CFilter_F", "CFilter_G", "CFilter_H"};
    const char* pins[8] = {"CAntennaPin",   "CAntennaPin_B", "CAntennaPin_C", "CAntennaPin_D",
                           "CAntennaPin_E", "CAntennaPin_F", "CAntennaPin_G", "CAntennaPin_H"};
    for (ULONG k = 0; k < 8; ++k) {
        SCOPED_TRACE(k + 1);
        Graph g;
        ASSERT_EQ(g.open(tuners[k]), STATUS_SUCCESS);
        EXPECT_EQ(g.instance()->bdaTuner, rig.tuner(k + 1));
        EXPECT_EQ(g.instance()->traits->channel, k + 1);
        EXPECT_TRUE(drvtest::printedAfter(rig.sys.log(), drvtest::kPrefix,
                                          std::string(names[k]) + "::create"));
        EXPECT_TRUE(drvtest::printedAfter(rig.sys.log(), drvtest::kPrefix,
                                          std::string(pins[k]) + "::pinCreate"));
    }
}

// The registration of ISDB-T channel 3: no medium on the input, the
// channel's transport medium with the board id on the output.
TEST(BdaGraph, RegistrationCarriesTheTransportMediumWithTheBoardId) {
    TunerRig rig(kISDBT, vqx::BoardConfig(), kstub::PciFunction::standard(6, 2, 9));
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    const ULONG boardId = (6u << 16) | 9u;
    ASSERT_EQ(rig.d->boardId(), boardId);
    std::vector<ks::Registration> regs;
    for (auto& r : ks::registrations(rig.sys))
        if (r.device == rig.dev && r.interfaceClass == KSCATEGORY_BDA_NETWORK_TUNER)
            regs.push_back(r);
    ASSERT_EQ(regs.size(), 8u);
    const ks::Registration* third = nullptr;
    for (auto& r : regs)
        if (r.pins.size() == 2 &&
            r.pins[1].medium.Set == tstest::guidOf("D19226DD-10F4-47E4-8D98-D63A114B7011"))
            third = &r;
    ASSERT_NE(third, nullptr);
    EXPECT_FALSE(third->pins[0].output);
    EXPECT_TRUE(third->pins[0].medium.Set == GUID_NULL);
    EXPECT_EQ(third->pins[0].medium.Id, 0u);
    EXPECT_TRUE(third->pins[1].output);
    EXPECT_EQ(third->pins[1].medium.Id, boardId);
    EXPECT_EQ(third->pins[1].medium.Flags, 0u);
    EXPECT_FALSE(third->pins[0].hasCategory || third->pins[1].hasCategory);
    EXPECT_TRUE(drvtest::printedAfter(rig.sys.log(), drvtest::kPrefix,
                                      "registerFilter_dw_tuner_model TransportPinMedium = 3"));
}

// Two boards in one machine: the same channel's tuner filters pair each
// with its own board's capture filter.
TEST(BdaGraph, TwoBoardsHaveDistinctMediumIds) {
    TunerRig rig(kDVBT, vqx::BoardConfig(), kstub::PciFunction::standard(3, 0, 5));
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    vqx::Board board2{vqx::BoardConfig()};
    kstub::BusDevice& dev2 = rig.sys.addDevice(kstub::PciFunction::standard(4, 1, 7), board2);
    ASSERT_EQ(tstest::startWithCaptureFactories(rig.sys, dev2), STATUS_SUCCESS);
    ASSERT_EQ(createTunersAndFactories(dev2, kDVBT), STATUS_SUCCESS);

    auto all = vqxhost::tunerFilters(rig.sys);
    auto captures = vqxhost::captureFilters(rig.sys);
    ASSERT_EQ(all.size(), 16u);
    std::set<ULONG> ids;
    for (const ks::FactoryInfo& t : all) {
        KSPIN_MEDIUM medium{};
        ASSERT_TRUE(vqxhost::transportMedium(t, &medium));
        ids.insert(medium.Id);
        const ks::FactoryInfo* capture = vqxhost::filterWithInputMedium(captures, medium);
        ASSERT_NE(capture, nullptr);
        EXPECT_EQ(capture->device, t.device);
    }
    EXPECT_EQ(ids, (std::set<ULONG>{(3u << 16) | 5u, (4u << 16) | 7u}));
    Device* d2 = drvtest::contextOf(dev2);
    releaseTuners(d2);
    d2->unInit();
}

// A descriptor whose pins have no mediums is copied without medium lists.
TEST(BdaGraph, DescriptorCopyWithoutMediums) {
    TunerRig rig(kDVBT);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    KSFILTER_DESCRIPTOR source = *tunerFilterTables(1)->cofdm;
    KSPIN_DESCRIPTOR_EX pins[2] = {source.PinDescriptors[0], source.PinDescriptors[1]};
    pins[1].PinDescriptor.MediumsCount = 0;
    pins[1].PinDescriptor.Mediums = nullptr;
    source.PinDescriptors = pins;
    BDATuner* tuner = rig.tuner(1);
    const uint64_t before = rig.sys.verifier().pool().stats(drvtest::kTagKvtn).liveBlocks;
    const size_t from = rig.sys.log().entries().size();
    KSFILTER_DESCRIPTOR* copy = nullptr;
    ASSERT_EQ(CDevice::allocateFilterDescriptorForMediums(tuner, &source, rig.dev->ksDevice()->Bag,
                                                          &copy),
              STATUS_SUCCESS);
    // The descriptor and its pin array, nothing else.
    EXPECT_EQ(rig.sys.verifier().pool().stats(drvtest::kTagKvtn).liveBlocks, before + 2);
    EXPECT_NE(copy->PinDescriptors, pins);
    EXPECT_EQ(copy->PinDescriptors[1].PinDescriptor.Mediums, nullptr);
    EXPECT_EQ(copy->Dispatch, source.Dispatch);
    for (const auto& m : tunertest::messagesSince(rig.sys.log(), from))
        EXPECT_EQ(m.rfind("setting pin medium id", 0), std::string::npos);
}

namespace {

// The stop and removal as the platform runs them today, after the Device
// let its channels go.
void tearDownTuners(TunerRig& rig) {
    releaseTuners(rig.d);
    rig.d->unInit();
    rig.sys.remove(*rig.dev);
    rig.d = nullptr;
}

}  // namespace

// Every platform call of the eight channels' factory creation failed in
// turn: the creation returns an error status, and letting the channels go
// leaves nothing held. A success registers eight filters that open.
TEST(BdaGraph, FactoryCreationFaultSweep) {
    const faultsweep::Result r = faultsweep::sweepEveryCall([](faultsweep::Run& run) {
        TunerRig rig(kDVBC2);
        ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
        Device* d = rig.d;
        // Channels the start made make way for these.
        releaseTuners(d);
        for (ULONG k = 0; k < 8; ++k) {
            d->_p_bda_tuner[k] = newTuner(d, rig.dev->pdo(), k + 1, kDVBC2);
            ASSERT_TRUE(d->_p_bda_tuner[k]->createTunerDemodObj(d->_board_id));
        }
        run.arm(rig.sys);
        NTSTATUS status = STATUS_SUCCESS;
        for (ULONG k = 0; k < 8 && NT_SUCCESS(status); ++k)
            status = d->_p_bda_tuner[k]->createFilterFactories(rig.dev->ksDevice());
        run.disarm(rig.sys, status);
        if (NT_SUCCESS(status)) {
            EXPECT_EQ(rig.tunerFactories().size(), 8u);
            Graph g;
            EXPECT_EQ(g.open(rig.tunerFactories().at(7)), STATUS_SUCCESS);
        }
        tearDownTuners(rig);
        EXPECT_EQ(ks::liveFactories(rig.sys), 0);
        run.finish(rig.sys);
    });
    EXPECT_GT(r.calls, 0);
    EXPECT_EQ(r.failedWithStatus(), int(r.cases.size()));
    printf("tuner filter factories: %s\n", r.summary().c_str());
}

// Channels made and let go again and again (a tuner-type change, a
// restart) leave no template or descriptor copy behind.
TEST(BdaGraph, ChannelsLetGoTakeTheirCopiesWithThem) {
    TunerRig rig(kDVBT);
    ASSERT_EQ(rig.startCapture(), STATUS_SUCCESS);
    releaseTuners(rig.d);
    const auto& pool = rig.sys.verifier().pool();
    const uint64_t before = pool.stats(drvtest::kTagKvtn).liveBlocks;
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_EQ(createTunersAndFactories(*rig.dev, cycle % 2 ? kDVBC : kDVBT), STATUS_SUCCESS);
        ASSERT_EQ(rig.tunerFactories().size(), 8u);
        releaseTuners(rig.d);
        EXPECT_EQ(rig.tunerFactories().size(), 0u);
        EXPECT_EQ(pool.stats(drvtest::kTagKvtn).liveBlocks, before);
    }
}

// What an application reaches on each kind of filter, through the pin
// whose node it names: the COFDM filters offer bandwidth and no satellite
// sets, the QAM filters the satellite sets and the demodulator's own
// properties and no bandwidth.
TEST(BdaGraph, PropertiesEachGroupOffers) {
    struct Row {
        const char* what;
        GUID set;
        ULONG id;
        ULONG node;
        bool onCofdm, onQam;  // a handler answers (else the platform finds none)
    } rows[] = {
        {"frequency", KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 0, true,
         true},
        {"bandwidth", KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, 0, true,
         false},
        {"range", KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_RANGE, 0, false, true},
        {"LNB low band", KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_LOF_LOW_BAND, 0, false, true},
        {"DiSEqC enable", KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_ENABLE, 0, false,
         true},
        {"signal strength on the tuner", KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_STRENGTH,
         0, true, true},
        {"signal strength on the demodulator", KSPROPSETID_BdaSignalStats,
         KSPROPERTY_BDA_SIGNAL_STRENGTH, 1, true, true},
        {"modulation", KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE, 1, false,
         true},
        {"symbol rate", KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, 1, false,
         true},
        {"outer FEC type", KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_OUTER_FEC_TYPE, 1,
         false, false},
        {"frequency offset", kDemodExtension, 0, 1, false, true},
        {"Viterbi code rate", kDemodExtension, 1, 1, false, true},
    };
    for (ULONG type : {kDVBT, kDVBC}) {
        TunerRig rig(type);
        ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
        Graph g;
        ASSERT_EQ(g.open(rig.tunerFactories().at(0)), STATUS_SUCCESS);
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << type << " " << r.what);
            ULONG value = 0;
            ks::Reply reply = g.filter.get(r.node, {r.set, r.id, r.node}, &value, sizeof value);
            const bool offered = isCofdm(type) ? r.onCofdm : r.onQam;
            if (offered) {
                EXPECT_NE(reply.status, STATUS_NOT_FOUND);
            } else {
                EXPECT_EQ(reply.status, STATUS_NOT_FOUND);
            }
        }
    }
}

// A coordinator of no channel or of a type no front end serves gets no
// factory; registered by itself, a channel outside 1..8 takes channel 1's
// medium.
TEST(BdaGraph, NoFactoryOutsideTheChannelsAndTheTypes) {
    TunerRig rig(kDVBT);
    ASSERT_EQ(rig.startTuners(), STATUS_SUCCESS);
    const uint64_t before = rig.sys.verifier().pool().stats(drvtest::kTagKvtn).liveBlocks;
    struct Case {
        ULONG channel, type;
    } cases[] = {{9, kDVBT}, {0, kDVBC}, {2, kDVBS}, {3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << " " << c.type);
        BDATuner* t = newTuner(rig.d, rig.dev->pdo(), c.channel, c.type);
        EXPECT_EQ(t->createFilterFactories(rig.dev->ksDevice()), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(t->getFilterFactory(), nullptr);
        EXPECT_EQ(t->getFilterTemplate(), nullptr);
        t->retire();
        t->release();
        EXPECT_EQ(rig.sys.verifier().pool().stats(drvtest::kTagKvtn).liveBlocks, before);
    }
    EXPECT_EQ(rig.tunerFactories().size(), 8u);

    BDATuner* ninth = newTuner(rig.d, rig.dev->pdo(), 9, kDVBT);
    ASSERT_EQ(registerFilter_dw_tuner_model(ninth), STATUS_SUCCESS);
    bool found = false;
    for (auto& r : ks::registrations(rig.sys))
        found = found ||
                (r.pins.size() == 2 &&
                 r.pins[1].medium.Set == tstest::guidOf("F102C41F-7FA1-4842-A0C8-DC41176EC844") &&
                 r.pins[1].medium.Id == ninth->getBoardId());
    EXPECT_TRUE(found);
    ninth->release();
}
