// The BDA tuner filter of every channel as an application finds and opens
// it: the descriptor group of each tuner type, the nodes' property sets,
// the filter's methods, the transport medium that pairs it with the
// channel's capture filter, and the change protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "bda_support.h"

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
