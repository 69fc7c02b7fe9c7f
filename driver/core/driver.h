// Driver entry and the device descriptor handed to the streaming class.
#pragma once

#include <kstub/ks.h>

extern "C" DRIVER_INITIALIZE DriverEntry;

extern const KSDEVICE_DISPATCH DeviceDispatch;
extern const KSDEVICE_DESCRIPTOR DeviceDescriptor;
