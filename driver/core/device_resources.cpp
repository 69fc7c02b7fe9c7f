// PCI resources at start, configuration space through the bus driver, board id.
#include "debug.h"
#include "device.h"

BOOLEAN Device::registersMapped() const {
    const DeviceBar& bar = _bar[0];
    return bar.present && !bar.is_port && bar.mapped_address != NULL &&
           bar.length >= BAR0_MINIMUM_LENGTH;
}

// Fills the entry table in the order the port and memory descriptors arrive, so an entry's index
// is its place in that order and not a number read from the hardware. registerPointer uses the
// same index. Ranges mapped before a failure stay recorded, and UnmapResources can still release
// them.
NTSTATUS RetrieveResources(Device* device, PCM_RESOURCE_LIST translatedResources) {
    for (ULONG i = 0; i < DEVICE_BAR_COUNT; ++i) {
        // Clearing present is enough to retire an entry: the other fields keep old values, but
        // readers test present first.
        device->_bar[i].present = FALSE;
        device->_bar[i].is_port = FALSE;
        device->_bar[i].needs_mapping = FALSE;
    }
    device->_bar_count = 0;
    device->_interrupt_present = FALSE;

    if (translatedResources == NULL || translatedResources->Count == 0) {
        TRACE_ERROR("ERROR! No allocated translated resources");
        // An empty list counts as success with no entry present. registersMapped is then false,
        // and registersUsable refuses register access.
        return STATUS_SUCCESS;
    }

    // Only the first full descriptor describes this function.
    PCM_PARTIAL_RESOURCE_LIST partials = &translatedResources->List[0].PartialResourceList;
    TRACE_INFO("%d resource lists %d resources", (int)translatedResources->Count,
               (int)partials->Count);

    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < partials->Count; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR resource = &partials->PartialDescriptors[i];
        switch (resource->Type) {
            case CmResourceTypePort: {
                // This break leaves the switch, not the loop: with a full table the later
                // descriptors are still looked at, so an interrupt behind them is not lost.
                if (device->_bar_count >= DEVICE_BAR_COUNT) break;
                ULONG index = device->_bar_count;
                DeviceBar& bar = device->_bar[index];
                bar.present = TRUE;
                bar.is_port = TRUE;
                // A port range that the platform presents in memory space is marked here but not
                // mapped. Its mapped_address stays NULL, which makes UnmapResources pass over it.
                bar.needs_mapping = (resource->Flags & CM_RESOURCE_PORT_IO) == 0;
                // The descriptors are packed: take the 64-bit start by value.
                bar.physical_start.QuadPart = resource->u.Port.Start.QuadPart;
                bar.port_base = bar.physical_start.LowPart;
                bar.length = resource->u.Port.Length;
                bar.flags = resource->Flags;
                bar.type = resource->Type;
                bar.mapped_address = NULL;
                TRACE_INFO("RetrieveResources: BAR%d  Port %x Length %d NeedsMapping %d",
                           (int)index, bar.port_base, (int)bar.length, (int)bar.needs_mapping);
                device->_bar_count = index + 1;
                break;
            }
            case CmResourceTypeInterrupt:
                device->_interrupt_present = TRUE;
                // KIRQL is one byte wide, so the level is cut down to its low eight bits.
                device->_interrupt_irql = (KIRQL)(resource->u.Interrupt.Level & 0xFF);
                device->_interrupt_vector = resource->u.Interrupt.Vector;
                device->_interrupt_affinity = resource->u.Interrupt.Affinity;
                device->_interrupt_mode =
                    resource->Flags == CM_RESOURCE_INTERRUPT_LATCHED ? Latched : LevelSensitive;
                TRACE_INFO("Interrupt vector %x IRQL %d Affinity %d Mode %d",
                           device->_interrupt_vector, (int)device->_interrupt_irql,
                           (int)device->_interrupt_affinity, (int)device->_interrupt_mode);
                break;
            case CmResourceTypeMemory: {
                // A range the table cannot record is not mapped either: nothing
                // would ever unmap it.
                if (device->_bar_count >= DEVICE_BAR_COUNT) break;
                PHYSICAL_ADDRESS start;
                start.QuadPart = resource->u.Memory.Start.QuadPart;
                // Mapped uncached so that each register read and write reaches the board instead
                // of a cache line.
                PVOID mapped = MmMapIoSpace(start, resource->u.Memory.Length, MmNonCached);
                if (mapped == NULL) {
                    TRACE_ERROR("ERROR! MmMapIoSpace failed!");
                    // The loop goes on after a failed mapping, and no later descriptor sets status
                    // back to success, so the caller still sees the failure at the end.
                    status = STATUS_INSUFFICIENT_RESOURCES;
                    break;
                }
                TRACE_INFO(" Memory Mapped Hardware MmMapIoSpace OK!");
                ULONG index = device->_bar_count;
                DeviceBar& bar = device->_bar[index];
                bar.present = TRUE;
                bar.is_port = FALSE;
                bar.needs_mapping = TRUE;
                bar.mapped_address = mapped;
                bar.physical_start = start;
                bar.port_base = 0;
                // The length serves twice: registerPointer checks offsets against it, and
                // MmUnmapIoSpace must be given the same size that was mapped.
                bar.length = resource->u.Memory.Length;
                bar.flags = resource->Flags;
                bar.type = resource->Type;
                TRACE_INFO("BAR%d  Memory %x %x Length %d  NeedsMapping %d  Mapped@ %p", (int)index,
                           (ULONG)bar.physical_start.HighPart, bar.physical_start.LowPart,
                           (int)bar.length, (int)bar.needs_mapping, bar.mapped_address);
                device->_bar_count = index + 1;
                break;
            }
            default:
                TRACE_INFO("Unsupported resource type %d", (int)resource->Type);
                break;
        }
    }

    // Every register is reached through entry 0: it has to be the mapped
    // register range, whole, or no register may be touched.
    if (NT_SUCCESS(status) && device->_bar_count > 0 && !device->registersMapped()) {
        // A list holding only an interrupt has a _bar_count of 0 and does not come here. A list
        // whose first range is a port does, even if a good memory range follows in entry 1.
        TRACE_ERROR("ERROR! BAR0 is not a mapped memory range of %x bytes", BAR0_MINIMUM_LENGTH);
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    return status;
}

// Can be called again without harm: a released entry has a NULL mapped_address and is skipped. The
// same NULL makes registersMapped false and registerPointer return NULL, so no access reaches the
// released range.
void UnmapResources(Device* device) {
    TRACE_INFO("UnmapResources!");
    for (ULONG i = 0; i < DEVICE_BAR_COUNT; ++i) {
        DeviceBar& bar = device->_bar[i];
        if (bar.present && bar.needs_mapping && bar.mapped_address != NULL) {
            MmUnmapIoSpace(bar.mapped_address, bar.length);
            bar.mapped_address = NULL;
        }
    }
}

// Sends a configuration read or write to the top of the device stack as a PnP request and waits
// for the answer. It blocks, so it has to be called at PASSIVE_LEVEL. Offset and length are in
// bytes.
NTSTATUS ReadWriteConfigSpace(Device* device, PDEVICE_OBJECT deviceObject, BOOLEAN write,
                              PVOID buffer, ULONG offset, ULONG length) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Returns the topmost device with a reference taken, so it cannot go away while the request is
    // under way.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(deviceObject);

    IO_STATUS_BLOCK ioStatus;
    NTSTATUS status;
    // The I/O manager owns this IRP: on completion it fills ioStatus, signals the event and frees
    // the IRP, so there is no IoFreeIrp here and irp must not be touched after the call.
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, NULL, 0, NULL, &event, &ioStatus);
    if (irp == NULL) {
        TRACE_ERROR("ERROR: IoBuildSyncReq failed");
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
        if (write) {
            stack->MinorFunction = IRP_MN_WRITE_CONFIG;
            TRACE_INFO("IRP_MN_WRITE_CONFIG");
        } else {
            stack->MinorFunction = IRP_MN_READ_CONFIG;
            TRACE_INFO("IRP_MN_READ_CONFIG");
        }
        stack->Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
        stack->Parameters.ReadWriteConfig.Buffer = buffer;
        stack->Parameters.ReadWriteConfig.Offset = offset;
        stack->Parameters.ReadWriteConfig.Length = length;
        // A PnP request must start out with this status. If no driver in the stack handles it, the
        // status comes back unchanged and the caller sees a failure instead of a false success.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;

        status = IofCallDriver(top, irp);
        if (status == STATUS_PENDING) {
            // The event and ioStatus live on this stack, so the function may not return before
            // completion. The wait has no timeout for that reason, and KernelMode keeps the stack
            // from being paged out meanwhile.
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
            // STATUS_PENDING itself passes NT_SUCCESS, so the final status has to replace it.
            status = ioStatus.Status;
        }
    }
    // The reference goes back on every path, the one without an IRP included.
    ObfDereferenceObject(top);
    return status;
}

NTSTATUS getPCICfgRegs(Device* device) {
    TRACE_INFO("Calling ReadWriteConfigSpace to get cfg regs.");
    NTSTATUS status = ReadWriteConfigSpace(device, device->_ks_device->PhysicalDeviceObject, FALSE,
                                           device->_pci_config, 0, PCI_CONFIG_SIZE);
    if (NT_SUCCESS(status)) {
        const ULONG* r = device->_pci_config;
        TRACE_INFO("PCICfgRegs 00: %x %x %x %x", r[0], r[1], r[2], r[3]);
        TRACE_INFO("PCICfgRegs 10: %x %x %x %x", r[4], r[5], r[6], r[7]);
        TRACE_INFO("PCICfgRegs 20: %x %x %x %x", r[8], r[9], r[10], r[11]);
        TRACE_INFO("PCICfgRegs 30: %x %x %x %x", r[12], r[13], r[14], r[15]);
    } else {
        TRACE_ERROR("ERROR! reading PCICfgRegs!");
    }
    return status;
}

// A property that reads as all ones counts as not available, even when the query itself succeeded.
static BOOLEAN queryDeviceProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property,
                                   ULONG* value) {
    ULONG resultLength = 0;
    *value = 0;
    NTSTATUS status = IoGetDeviceProperty(pdo, property, sizeof(ULONG), value, &resultLength);
    return NT_SUCCESS(status) && *value != 0xFFFFFFFF;
}

// The bus number goes into the high half and the slot into the low half: bus 3 with UI number 5
// gives 0x00030005. A half that cannot be found stays 0, so the result may be partial and no error
// is returned.
ULONG getBoardId(PDEVICE_OBJECT physicalDeviceObject) {
    ULONG id = 0;
    ULONG value;
    if (queryDeviceProperty(physicalDeviceObject, DevicePropertyBusNumber, &value)) {
        id = value << 16;
    } else {
        DbgPrint("getBoardId: Error! Failed to get the bus number!\n");
    }
    // The low half is the slot: a UI number must not spill into the bus number.
    if (queryDeviceProperty(physicalDeviceObject, DevicePropertyUINumber, &value)) {
        id |= value & 0xFFFF;
        return id;
    }
    if (queryDeviceProperty(physicalDeviceObject, DevicePropertyAddress, &value)) {
        // For a PCI device the address holds the device number in its high half and the function
        // in its low half. Device 4, function 0 reads 0x00040000 and gives slot 4.
        id |= value >> 16;
        return id;
    }
    DbgPrint("getBoardId: Error! Failed to get slot number\n");
    return id;
}
