// The broadcast driver architecture's support library: filter templates
// and pin pairings, the factory and filter set-up, pin and topology
// creation, the change protocol and node-property validation.
#pragma once

#include "bdamedia.h"
#include "bdatypes.h"
#include "ks.h"

extern "C" {

// A pair of pin types the filter can join through its nodes, and the
// connections (indexes into the filter descriptor's connection array)
// where control of the nodes passes from the input pin to the output pin.
typedef struct _BDA_PIN_PAIRING {
    ULONG ulInputPin;
    ULONG ulOutputPin;
    ULONG ulcMaxInputsPerOutput;
    ULONG ulcMinInputsPerOutput;
    ULONG ulcMaxOutputsPerInput;
    ULONG ulcMinOutputsPerInput;
    ULONG ulcTopologyJoints;
    const ULONG* pTopologyJoints;
} BDA_PIN_PAIRING, *PBDA_PIN_PAIRING;

// Every pin type, node and connection a filter of the factory can have.
typedef struct _BDA_FILTER_TEMPLATE {
    const KSFILTER_DESCRIPTOR* pFilterDescriptor;
    ULONG ulcPinPairs;
    const BDA_PIN_PAIRING* pPinPairs;
} BDA_FILTER_TEMPLATE, *PBDA_FILTER_TEMPLATE;

// Creates the factory (freed at the device's stop) and keeps the template
// for its filters.
NTSTATUS BdaCreateFilterFactoryEx(PKSDEVICE pKSDevice, const KSFILTER_DESCRIPTOR* pFilterDescriptor,
                                  const BDA_FILTER_TEMPLATE* pBdaFilterTemplate,
                                  PKSFILTERFACTORY* ppKSFilterFactory);
NTSTATUS BdaCreateFilterFactory(PKSDEVICE pKSDevice, const KSFILTER_DESCRIPTOR* pFilterDescriptor,
                                const BDA_FILTER_TEMPLATE* pBdaFilterTemplate);
// Writes the factory's registration from the descriptor (NULL: the
// factory's own).
NTSTATUS BdaFilterFactoryUpdateCacheData(PKSFILTERFACTORY pFilterFactory,
                                         const KSFILTER_DESCRIPTOR* pFilterDescriptor);

// Makes the filter a BDA filter of the template (NULL: the factory's).
NTSTATUS BdaInitFilter(PKSFILTER pKSFilter, const BDA_FILTER_TEMPLATE* pBdaFilterTemplate);
// Pin factories and topology of an initialised filter; each is a change
// that stays pending until the next commit.
NTSTATUS BdaCreatePin(PKSFILTER pKSFilter, ULONG ulPinType, PULONG pulPinId);
NTSTATUS BdaDeletePin(PKSFILTER pKSFilter, PULONG pulPinId);
NTSTATUS BdaCreateTopology(PKSFILTER pKSFilter, ULONG InputPinId, ULONG OutputPinId);

// The change protocol on the filter of a request: start begins a new set
// of changes, check answers what a commit would, commit ends the set.
NTSTATUS BdaStartChanges(PIRP pIrp);
NTSTATUS BdaCheckChanges(PIRP pIrp);
NTSTATUS BdaCommitChanges(PIRP pIrp);
NTSTATUS BdaGetChangeState(PIRP pIrp, PBDA_CHANGE_STATE pChangeState);

// The create-topology method: a KSMETHOD followed by the input and the
// output pin id.
NTSTATUS BdaMethodCreateTopology(PIRP pIrp, PKSMETHOD pKSMethod, PVOID pvIgnored);

// Fails a node request that did not come through a pin of an initialised
// filter or is shorter than a KSP_NODE. With the topology flag the node
// must be one the request's pin controls.
NTSTATUS BdaValidateNodeProperty(PIRP pIrp, PKSPROPERTY pProperty);

}  // extern "C"

static_assert(sizeof(BDA_PIN_PAIRING) == 40 && offsetof(BDA_PIN_PAIRING, pTopologyJoints) == 32,
              "a pin pairing is seven counts and the joints' address");
static_assert(sizeof(BDA_FILTER_TEMPLATE) == 24 && offsetof(BDA_FILTER_TEMPLATE, pPinPairs) == 16,
              "a filter template is 24 bytes");
