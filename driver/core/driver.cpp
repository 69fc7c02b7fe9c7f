#include "driver.h"

#include "debug.h"
#include "device.h"

extern const KSDEVICE_DISPATCH DeviceDispatch = {
    Device::dispatchCreate,          // Add
    Device::dispatchStart,           // Start
    NULL,                            // PostStart
    NULL,                            // QueryStop
    NULL,                            // CancelStop
    Device::dispatchPnpStop,         // Stop
    NULL,                            // QueryRemove
    NULL,                            // CancelRemove
    Device::dispatchRemove,          // Remove
    NULL,                            // QueryCapabilities
    NULL,                            // SurpriseRemoval
    Device::dispatchQueryPower,      // QuerySetPower
    Device::dispatchSetPower,        // SetPower
    Device::dispatchQueryInterface,  // QueryInterface
};

// No filter descriptors: every filter factory is created at start. A
// version 0 descriptor would have AVStream ignore the query-interface entry.
extern const KSDEVICE_DESCRIPTOR DeviceDescriptor = {
    &DeviceDispatch, 0, NULL, KSDEVICE_DESCRIPTOR_VERSION, 0, NULL};

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    TraceRoutine trace("DriverEntry");
    NTSTATUS status = KsInitializeDriver(driverObject, registryPath, &DeviceDescriptor);
    if (!NT_SUCCESS(status)) {
        DbgPrint("KsInitializeDriver error!\n");
        return STATUS_UNSUCCESSFUL;
    }
    return status;
}
