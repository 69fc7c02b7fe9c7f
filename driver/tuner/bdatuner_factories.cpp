// The BDA network tuner filter factory of a channel: the descriptor of the
// channel's tuner type copied with the board id in its mediums, the
// channel's filter template, the factory and the filter's registration.
#include <kstub/bdasup.h>

#include "bda/bda_tables.h"
#include "bdatuner.h"
#include "core/debug.h"
#include "core/memory.h"

// Pool memory handed to the bag (which frees it with the device, or with
// the tuner that noted it). NULL: the allocation failed.
static PVOID allocateInBag(BDATuner* tuner, KSOBJECT_BAG bag, SIZE_T size, const char* noMemory,
                           const char* bagFailed, NTSTATUS* status) {
    // Either the block ends up in the bag and noted with the tuner, or it is freed here and NULL
    // is returned with the reason in *status. Callers need no cleanup of their own.
    PVOID item = ExAllocatePoolWithTag(NonPagedPool, size, POOL_TAG_DRIVER);
    if (item == NULL) {
        TRACE_ERROR("%s", noMemory);
        *status = STATUS_NO_MEMORY;
        return NULL;
    }
    *status = KsAddItemToObjectBag(bag, item, NULL);
    if (!NT_SUCCESS(*status)) {
        TRACE_ERROR("%s", bagFailed);
        // The bag did not take the block, so nothing else would ever free it.
        ExFreePoolWithTag(item, POOL_TAG_DRIVER);
        return NULL;
    }
    tuner->keepBagItem(bag, item);
    return item;
}

// Steps by the size the filter descriptor states, not by sizeof(KSPIN_DESCRIPTOR_EX), since KS
// lets the array's entries be larger than that type. Pin 1 starts pinDescriptorSize bytes into the
// array. The index is widened first so that the product is not cut to 32 bits.
static KSPIN_DESCRIPTOR_EX* pinOf(PVOID pins, ULONG pinDescriptorSize, ULONG index) {
    return reinterpret_cast<KSPIN_DESCRIPTOR_EX*>(static_cast<PUCHAR>(pins) +
                                                  SIZE_T(index) * pinDescriptorSize);
}

// Copies level by level: the filter descriptor, the pin array, then each pin's medium list. Each
// copy at first still points at the source's next level, and the pointer is replaced once that
// level has its own copy. The source is only read, so its mediums keep their ids.
NTSTATUS CDevice::allocateFilterDescriptorForMediums(BDATuner* tuner,
                                                     const KSFILTER_DESCRIPTOR* source,
                                                     KSOBJECT_BAG bag, KSFILTER_DESCRIPTOR** copy) {
    TRACE_INFO("CDevice::allocateFilterDescriptorForMediums");
    NTSTATUS status;
    KSFILTER_DESCRIPTOR* descriptor = static_cast<KSFILTER_DESCRIPTOR*>(
        allocateInBag(tuner, bag, sizeof(KSFILTER_DESCRIPTOR), "Insufficient memory",
                      "Failed to add filter descriptor to object bag", &status));
    if (descriptor == NULL) return status;
    RtlCopyMemory(descriptor, source, sizeof(KSFILTER_DESCRIPTOR));
    *copy = descriptor;
    // With no pins there are no mediums to change, and the flat copy is complete. *copy is already
    // set at this point and stays set if a later step fails, so a caller must go by the status.
    if (source->PinDescriptorsCount == 0) return STATUS_SUCCESS;

    const ULONG pinSize = source->PinDescriptorSize;
    PVOID pins = allocateInBag(tuner, bag, SIZE_T(source->PinDescriptorsCount) * pinSize,
                               "Insufficient memory for pin descriptors",
                               "Failed to add pin descriptors to object bag", &status);
    if (pins == NULL) return status;
    RtlCopyMemory(pins, source->PinDescriptors, SIZE_T(source->PinDescriptorsCount) * pinSize);

    for (ULONG i = 0; i < source->PinDescriptorsCount; ++i) {
        KSPIN_DESCRIPTOR& pin = pinOf(pins, pinSize, i)->PinDescriptor;
        // A pin without mediums keeps the fields copied from the source; there is no list to give
        // an id.
        if (pin.MediumsCount == 0 || pin.Mediums == NULL) continue;
        KSPIN_MEDIUM* mediums = static_cast<KSPIN_MEDIUM*>(
            allocateInBag(tuner, bag, SIZE_T(pin.MediumsCount) * sizeof(KSPIN_MEDIUM),
                          "Insufficient memory for pin mediums",
                          "Failed to add pin mediums to object bag", &status));
        if (mediums == NULL) return status;
        RtlCopyMemory(mediums, pin.Mediums, SIZE_T(pin.MediumsCount) * sizeof(KSPIN_MEDIUM));
        for (ULONG m = 0; m < pin.MediumsCount; ++m) {
            // Only Id changes; Set and Flags stay the source's. KS matches mediums by all of
            // these, so the board id keeps the filters of boards with different ids from being
            // connected to each other.
            mediums[m].Id = tuner->getBoardId();
            TRACE_INFO("setting pin medium id = %x", mediums[m].Id);
        }
        pin.Mediums = mediums;
    }
    descriptor->PinDescriptors = static_cast<const KSPIN_DESCRIPTOR_EX*>(pins);
    return STATUS_SUCCESS;
}

NTSTATUS registerFilter_dw_tuner_model(BDATuner* tuner) {
    const ULONG channel = tuner->getChannel();
    TRACE_INFO("registerFilter_dw_tuner_model TransportPinMedium = %d", channel);
    // Channel n takes entry n - 1 of TransportPinMedium, channel 4 for example entry 3; a number
    // out of range takes entry 0.
    const ULONG n = channel >= 1 && channel <= BDA_TUNER_COUNT ? channel - 1 : 0;
    KSPIN_MEDIUM mediums[TUNER_FILTER_PIN_COUNT];
    RtlZeroMemory(mediums, sizeof(mediums));
    mediums[TUNER_TRANSPORT_PIN].Set = TransportPinMedium[n].Set;
    mediums[TUNER_TRANSPORT_PIN].Id = tuner->getBoardId();
    // Runs parallel to mediums, one entry per pin: FALSE is an input, TRUE an output. The order
    // has to agree with the pin numbering that TUNER_TRANSPORT_PIN indexes.
    BOOL directions[TUNER_FILTER_PIN_COUNT] = {FALSE, TRUE};
    return KsRegisterFilterWithNoKSPins(tuner->getPhysicalDeviceObject(),
                                        &KSCATEGORY_BDA_NETWORK_TUNER, TUNER_FILTER_PIN_COUNT,
                                        directions, mediums, NULL);
}

// Needs the board id, so it runs after createTunerDemodObj. Blocks allocated before a failure are
// not undone here; they stay noted and go with the object.
NTSTATUS BDATuner::createFilterFactories(PKSDEVICE ksDevice) {
    TRACE_INFO("BDATuner::createFilterFactories");
    NTSTATUS status;
    BDA_FILTER_TEMPLATE* filterTemplate = static_cast<BDA_FILTER_TEMPLATE*>(
        allocateInBag(this, ksDevice->Bag, sizeof(BDA_FILTER_TEMPLATE),
                      "Insufficient memory for BDA tuner template",
                      "Failed to add BDA template filter to object bag", &status));
    if (filterTemplate == NULL) {
        _filter_template = NULL;
        return status;
    }

    const TunerFilterChannelTables* tables = tunerFilterTables(_channel);
    if (tables == NULL) return STATUS_UNSUCCESSFUL;
    const KSFILTER_DESCRIPTOR* source;
    const BDA_FILTER_TEMPLATE* staticTemplate;
    // DVB-C2 is a cable standard but uses COFDM, so it shares the tables of DVB-T and ISDB-T.
    // DVB-C and MCNS take the QAM tables.
    switch (_tuner_type) {
        case TUNER_TYPE_DVBT:
        case TUNER_TYPE_ISDBT:
        case TUNER_TYPE_DVBC2:
            source = tables->cofdm;
            staticTemplate = tables->cofdmTemplate;
            break;
        case TUNER_TYPE_DVBC:
        case TUNER_TYPE_MCNS:
            source = tables->qam;
            staticTemplate = tables->qamTemplate;
            break;
        default:
            // No front end serves another type.
            return STATUS_UNSUCCESSFUL;
    }

    KSFILTER_DESCRIPTOR* copy = NULL;
    status = CDevice::allocateFilterDescriptorForMediums(this, source, ksDevice->Bag, &copy);
    if (!NT_SUCCESS(status)) {
        TRACE_ERROR("Allocate BDA filter descriptor failed");
        return status;
    }
    // The template has to name the copy, as the static descriptor lacks the board id. The pin
    // pairs do not depend on the board and are shared with the static template.
    filterTemplate->pFilterDescriptor = copy;
    filterTemplate->ulcPinPairs = staticTemplate->ulcPinPairs;
    filterTemplate->pPinPairs = staticTemplate->pPinPairs;
    _filter_template = filterTemplate;

    PKSFILTERFACTORY factory = NULL;
    status = BdaCreateFilterFactoryEx(ksDevice, copy, filterTemplate, &factory);
    if (!NT_SUCCESS(status)) {
        TRACE_ERROR("Cannot create BDA tuner filter factory");
        return status;
    }
    // Stored before the two steps that can still fail, so that deleteFilterFactory, and through it
    // retire, can delete the factory after such a failure.
    _filter_factory = factory;
    status = BdaFilterFactoryUpdateCacheData(factory, copy);
    if (!NT_SUCCESS(status)) {
        TRACE_NOTICE("Warning : Update cache data failed");
        // The trace says warning, but the error is returned and the registration below is not
        // tried.
        return status;
    }
    status = registerFilter_dw_tuner_model(this);
    if (!NT_SUCCESS(status)) {
        TRACE_NOTICE("Warning : Register BDA filter failed");
        return status;
    }
    return STATUS_SUCCESS;
}
