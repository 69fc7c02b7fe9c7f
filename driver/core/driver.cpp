#include "driver.h"

#include "debug.h"
#include "device.h"

// Start, stop, power and query-interface arrive with the start-up code.
extern const KSDEVICE_DISPATCH DeviceDispatch = {
    Device::dispatchCreate,  // Add
    NULL,                    // Start
    NULL,                    // PostStart
    NULL,                    // QueryStop
    NULL,                    // CancelStop
    NULL,                    // Stop
    NULL,                    // QueryRemove
    NULL,                    // CancelRemove
    Device::dispatchRemove,  // Remove
    NULL,                    // QueryCapabilities
    NULL,                    // SurpriseRemoval
    NULL,                    // QuerySetPower
    NULL,                    // SetPower
    NULL,                    // QueryInterface
};

// No filter descriptors: every filter factory is created at start.
extern const KSDEVICE_DESCRIPTOR DeviceDescriptor = {&DeviceDispatch, 0, NULL, 0, 0, NULL};

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    TraceRoutine trace("DriverEntry");
    NTSTATUS status = KsInitializeDriver(driverObject, registryPath, &DeviceDescriptor);
    if (!NT_SUCCESS(status)) {
        DbgPrint("KsInitializeDriver error!\n");
        return STATUS_UNSUCCESSFUL;
    }
    return status;
}
