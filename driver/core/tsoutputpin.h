// The capture filter's output pin, where an application receives a
// channel's transport stream. Its state changes start and stop the
// channel's DMA; the channel's DPC pushes full frames into its leading edge.
//
// Eight copies, one per channel, differ only in their channel's TS_DMA_BASE,
// start routine and class name. One body (tsoutputpin_body.h) takes them
// from a traits record that each copy keeps in its own file:
//   struct Traits {
//       static constexpr ULONG base;                // TS_DMA_BASE of the channel
//       static constexpr TSStartRoutine* start;     // startTS0 .. startTS7
//       static constexpr const char* name;          // class and trace name
//   };
#pragma once

#include <kstub/ks.h>

#include "device.h"

typedef void TSStartRoutine(Device* device, TSOutputPinBase* pin, ULONG base);

// The pin's context object; held in the pin's object bag.
class TSOutputPinBase {
public:
    TSOutputPinBase(PKSPIN pin, Device* device) : _pin(pin), _device(device) {}
    PKSPIN pin() const { return _pin; }
    Device* device() const { return _device; }

    // Every format is taken: the pin's range fixes it. One routine for all copies.
    static NTSTATUS static_SetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat,
                                         PKSMULTIPLE_ITEM oldAttributeList,
                                         const KSDATARANGE* dataRange,
                                         const KSATTRIBUTE_LIST* attributeRange);

protected:
    // Fields, in this order.
    PKSPIN _pin;
    Device* _device;
};

template <class Traits>
class TSOutputPinBody : public TSOutputPinBase {
public:
    TSOutputPinBody(PKSPIN pin, Device* device);
    ~TSOutputPinBody();
    TSOutputPinBody(const TSOutputPinBody&) = delete;
    TSOutputPinBody& operator=(const TSOutputPinBody&) = delete;

    static NTSTATUS static_Create(PKSPIN pin, PIRP irp);
    static void static_cleanup(PVOID object);
    static NTSTATUS static_Process(PKSPIN pin);
    NTSTATUS Process();
    static NTSTATUS static_SetState(PKSPIN pin, KSSTATE to, KSSTATE from);
    NTSTATUS setState(KSSTATE to, KSSTATE from);
    static NTSTATUS static_IntersectHandler(PVOID p_filter, PIRP p_irp, PKSP_PIN p_pin_instance,
                                            PKSDATARANGE p_caller_data_range,
                                            PKSDATARANGE p_descriptor_data, ULONG buffer_size,
                                            PVOID p_data, PULONG p_data_size);

    static const KSPIN_DISPATCH TSOutputPinDispatch;
};

// The copies; each one's traits and instantiation live in its own file.
struct TSOutputPinTraits_A;  // tsoutputpin.cpp
struct TSOutputPinTraits_B;  // tsoutputpin_b.cpp
struct TSOutputPinTraits_C;  // tsoutputpin_c.cpp
struct TSOutputPinTraits_D;  // tsoutputpin_d.cpp
struct TSOutputPinTraits_E;  // tsoutputpin_e.cpp
struct TSOutputPinTraits_F;  // tsoutputpin_f.cpp
struct TSOutputPinTraits_G;  // tsoutputpin_g.cpp
struct TSOutputPinTraits_H;  // tsoutputpin_h.cpp

typedef TSOutputPinBody<TSOutputPinTraits_A> TSOutputPin;
typedef TSOutputPinBody<TSOutputPinTraits_B> TSOutputPin_B;
typedef TSOutputPinBody<TSOutputPinTraits_C> TSOutputPin_C;
typedef TSOutputPinBody<TSOutputPinTraits_D> TSOutputPin_D;
typedef TSOutputPinBody<TSOutputPinTraits_E> TSOutputPin_E;
typedef TSOutputPinBody<TSOutputPinTraits_F> TSOutputPin_F;
typedef TSOutputPinBody<TSOutputPinTraits_G> TSOutputPin_G;
typedef TSOutputPinBody<TSOutputPinTraits_H> TSOutputPin_H;

extern template class TSOutputPinBody<TSOutputPinTraits_A>;
extern template class TSOutputPinBody<TSOutputPinTraits_B>;
extern template class TSOutputPinBody<TSOutputPinTraits_C>;
extern template class TSOutputPinBody<TSOutputPinTraits_D>;
extern template class TSOutputPinBody<TSOutputPinTraits_E>;
extern template class TSOutputPinBody<TSOutputPinTraits_F>;
extern template class TSOutputPinBody<TSOutputPinTraits_G>;
extern template class TSOutputPinBody<TSOutputPinTraits_H>;
