#!/usr/bin/env python3
"""Writes the seed corpora of the requests fuzz targets (fuzz/corpus/requests
and fuzz/corpus/requests_qam):
one valid request for every item and direction a tuner filter offers, each
after opening the filter and connecting its pins, and a few graphs that tune.
The encoding is the one fuzz/requests.cpp decodes."""
import os
import struct
import sys

# fuzz/requests.cpp: kKnownSets and kSizes, in their order.
SETS = {
    "ChangeSync": 0,
    "DeviceConfiguration": 1,
    "FrequencyFilter": 2,
    "SignalStats": 3,
    "TunerExtension": 4,
    "LNBInfo": 5,
    "DiseqCommand": 6,
    "DigitalDemodulator": 7,
    "DemodExtension": 8,
}
SIZES = [0, 1, 2, 3, 4, 7, 8, 12, 16, 20, 23, 24, 28, 31, 32, 39, 40, 48, 72, 187, 188,
         211, 212, 258, 259, 260, 261, 282, 283, 4007, 4008]

GET, SET, TOPOLOGY = 1, 2, 8
FILTER, ANTENNA, TRANSPORT = 0, 1, 2
ZERO_FILL, POISON_FILL = 0, 2


def length(n):
    if n <= 250:
        return [n + 5]
    if n in SIZES:
        return [3, SIZES.index(n)]
    return [4, n & 0xFF, n >> 8]


def body(data, fill=ZERO_FILL):
    data = bytes(data)[:255]
    return [len(data)] + list(data) + [fill]


def u32(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def request(method, handle, set_name, ident, flags, node, request_size, data_size,
            record=b"", record_at_24=False, data=b"", data_fill=ZERO_FILL):
    """One request; `record` goes at request byte 24 (record_at_24) or 32."""
    return ([4 if method else 0, handle, SETS[set_name], ident, flags, node]
            + length(request_size) + [1 if record_at_24 else 0] + body(record)
            + length(data_size) + body(data, data_fill))


def pin(instance, pin_id, action, state=0):
    return [5, instance | pin_id << 1 | action << 2, state]


OPEN, CLOSE, STATE = 0, 1, 2
STOP, ACQUIRE, PAUSE, RUN = 0, 1, 2, 3


# The second header byte's top nibble: the costly behaviours it allows.
TYPE_CHANGES, SEARCH_ON = 0x70, 0x80


def graph(channel=0, debug=1, costly=0):
    """Channel's tuner filter (factory index = channel), both pins connected."""
    return [channel, debug | costly] + pin(0, 0, OPEN) + pin(0, 1, OPEN)


def prop(handle, set_name, ident, direction, node, data_size, data=b"", **kw):
    """A node property through the pin that controls the node: a KSP_NODE
    with the topology flag, or a bare 24-byte header without it."""
    request_size = kw.pop("request_size", 32)
    flags = direction | (TOPOLOGY if request_size >= 32 else 0)
    return request(False, handle, set_name, ident, flags, node, request_size, data_size,
                   data=data, **kw)


def tuner(set_name, ident, direction, data_size, data=b"", **kw):
    return prop(ANTENNA, set_name, ident, direction, 0, data_size, data, **kw)


def demod(set_name, ident, direction, data_size, data=b"", **kw):
    return prop(TRANSPORT, set_name, ident, direction, 1, data_size, data, **kw)


def method(ident, set_name="ChangeSync", data_size=0, request_size=24, record=b""):
    return request(True, FILTER, set_name, ident, 0, 0, request_size, data_size,
                   record=record, record_at_24=True)


def seeds():
    s = {}
    g = graph()
    # The filter's methods.
    s["change_start"] = g + method(0)
    s["change_check"] = g + method(1)
    s["change_commit"] = g + method(2)
    s["change_state"] = g + method(3, data_size=4)
    s["change_state_no_buffer"] = g + method(3)
    s["create_topology"] = g + method(2, "DeviceConfiguration", request_size=32,
                                      record=u32(0, 1))
    # Tuning parameters on the RF tuner node, and the demodulator's.
    values = {0: 474000, 5: 1000, 4: 8, 1: 1, 2: 1}
    for ident, value in values.items():
        s["frequency_%d_get" % ident] = g + tuner("FrequencyFilter", ident, GET, 4)
        s["frequency_%d_set" % ident] = g + tuner("FrequencyFilter", ident, SET, 4, u32(value))
    for ident, value in {0: 16, 1: 1, 2: 3, 5: 6900, 6: 1, 3: 0, 4: 0}.items():
        s["demodulator_%d_get" % ident] = g + demod("DigitalDemodulator", ident, GET, 4)
        s["demodulator_%d_set" % ident] = g + demod("DigitalDemodulator", ident, SET, 4,
                                                    u32(value))
    # Signal statistics on both nodes.
    for ident in range(4):
        s["signal_%d_tuner" % ident] = g + tuner("SignalStats", ident, GET, 4)
        s["signal_%d_demod" % ident] = g + demod("SignalStats", ident, GET, 4)
    # Satellite sets.
    for ident, value in {0: 9750000, 1: 10600000, 2: 11700000}.items():
        s["lnb_%d_get" % ident] = g + tuner("LNBInfo", ident, GET, 4)
        s["lnb_%d_set" % ident] = g + tuner("LNBInfo", ident, SET, 4, u32(value))
    for ident in range(4):
        s["diseqc_%d_get" % ident] = g + tuner("DiseqCommand", ident, GET, 4)
        s["diseqc_%d_set" % ident] = g + tuner("DiseqCommand", ident, SET, 4, u32(1))
    s["diseqc_send"] = g + tuner("DiseqCommand", 4, SET, 16, u32(1, 3, 0xE0106038, 0))
    s["diseqc_response"] = g + tuner("DiseqCommand", 5, GET, 16)
    s["demodext_offset"] = g + demod("DemodExtension", 0, GET, 4)
    s["demodext_viterbi"] = g + demod("DemodExtension", 1, GET, 4)
    # The private tuner set.
    message = bytes([0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x10, 0x38, 0xF0])
    s["ext_0_diseqc_message"] = g + request(False, ANTENNA, "TunerExtension", 0, GET, 0, 212,
                                            188, record=message, record_at_24=True)
    s["ext_1_diseqc_init"] = g + tuner("TunerExtension", 1, SET, 16)
    s["ext_2_reserved_get"] = g + tuner("TunerExtension", 2, GET, 16)
    s["ext_2_reserved_set"] = g + tuner("TunerExtension", 2, SET, 16)
    s["ext_3_channel_change_get"] = g + tuner("TunerExtension", 3, GET, 48)
    s["ext_3_channel_change_set"] = g + tuner("TunerExtension", 3, SET, 48)
    for ident, size in {4: 24, 5: 4, 7: 28, 9: 28}.items():
        s["ext_%d_get" % ident] = g + tuner("TunerExtension", ident, GET, size)
    for ident, size in {8: 12, 10: 20}.items():
        s["ext_%d_set" % ident] = g + tuner("TunerExtension", ident, SET, size)
    s["ext_6_snrber"] = g + tuner("TunerExtension", 6, GET, 12)
    s["ext_11_blindscan_get"] = g + tuner("TunerExtension", 11, GET, 4008, request_size=24)
    s["ext_11_blindscan_set"] = g + tuner("TunerExtension", 11, SET, 16, request_size=24)
    s["ext_12_media_info"] = g + tuner("TunerExtension", 12, GET, 72, request_size=24)
    s["ext_13_stream_type_get"] = g + tuner("TunerExtension", 13, GET, 2, request_size=24)
    s["ext_13_stream_type_set"] = g + tuner("TunerExtension", 13, SET, 2, b"\x01\x00",
                                            request_size=24)
    s["ext_14_input_stream_id"] = g + tuner("TunerExtension", 14, SET, 4, u32(1),
                                            request_size=24)
    s["ext_22_plp_get"] = g + tuner("TunerExtension", 22, GET, 260, request_size=24)
    s["ext_22_plp_set"] = g + tuner("TunerExtension", 22, SET, 260, b"\x01", request_size=24)
    s["ext_23_gold_code"] = g + tuner("TunerExtension", 23, SET, 4, u32(0), request_size=24)
    s["ext_24_modcodes"] = g + tuner("TunerExtension", 24, SET, 4, u32(0), request_size=24)
    # Board access: MAC, register data, tuner type, flash (copy A only).
    s["ext_15_mac_get"] = g + request(False, ANTENNA, "TunerExtension", 15, GET, 0, 40, 16,
                                      record=u32(3), record_at_24=True)
    s["ext_15_mac_set"] = g + tuner("TunerExtension", 15, SET, 16,
                                    u32(8) + bytes([2, 0x56, 0x51, 0x73, 5, 8]))
    eeprom_read = bytes([0xA0]) + bytes(128) + bytes([0]) + bytes(128) + bytes([2])
    s["ext_25_reg_data_get"] = g + request(False, ANTENNA, "TunerExtension", 25, GET, 0, 283,
                                           259, record=eeprom_read[:255], record_at_24=True)
    # A write to the EEPROM's first byte, which the factory contents leave erased.
    eeprom_write = bytes([0xA0, 0x00, 0xFF]) + bytes(126) + bytes([2])
    s["ext_25_reg_data_set"] = g + tuner("TunerExtension", 25, SET, 259, eeprom_write)
    s["ext_60_demod_mode_get"] = g + tuner("TunerExtension", 60, GET, 8)
    # Every tuner type byte, and a change there and back.
    t = graph(costly=TYPE_CHANGES)
    for kind in range(6):
        s["ext_60_demod_mode_set_%d" % kind] = t + tuner("TunerExtension", 60, SET, 8,
                                                        bytes([kind]))
    s["ext_60_demod_mode_there_and_back"] = (t + tuner("TunerExtension", 60, SET, 8, b"\x04")
                                             + tuner("TunerExtension", 60, GET, 8)
                                             + tuner("TunerExtension", 60, SET, 8, b"\x01"))
    s["ext_60_demod_mode_set_not_asked"] = g + tuner("TunerExtension", 60, SET, 8, b"\x04")
    s["ext_100_flash_id"] = g + tuner("TunerExtension", 100, GET, 40)
    s["ext_101_flash_erase_status"] = g + tuner("TunerExtension", 101, GET, 12)
    s["ext_101_flash_erase"] = g + tuner("TunerExtension", 101, SET, 12)
    s["ext_102_flash_page_get"] = g + tuner("TunerExtension", 102, GET, 261)
    page = bytes([0, 0x00, 0x01, 0x00, 0]) + bytes(range(250))
    s["ext_102_flash_page_set"] = g + tuner("TunerExtension", 102, SET, 261, page)
    s["ext_103_flash_word_get"] = g + request(False, ANTENNA, "TunerExtension", 103, GET, 0, 32,
                                              12, record=bytes([0, 1, 0]), record_at_24=True)
    s["ext_103_flash_word_set"] = g + tuner("TunerExtension", 103, SET, 12, u32(0, 1))
    # Channel E's register data and MAC requests (the other bus, another copy).
    e = graph(channel=4)
    s["ch5_reg_data_get"] = e + request(False, ANTENNA, "TunerExtension", 25, GET, 0, 283, 259,
                                        record=bytes([0xC8]) + bytes(128) + bytes([0]) + bytes(125),
                                        record_at_24=True)
    s["ch5_mac_get"] = e + request(False, ANTENNA, "TunerExtension", 15, GET, 0, 40, 16,
                                   record=u32(5), record_at_24=True)
    # Short and poisoned: a get whose data buffer is one byte short of its
    # record, a set of a record made of the get pattern.
    s["short_plp_get"] = g + tuner("TunerExtension", 22, GET, 259, request_size=24)
    s["poisoned_mac_set"] = g + tuner("TunerExtension", 15, SET, 16, data_fill=POISON_FILL)
    # Graphs that run: the antenna pin to RUN, a tune on the built-in DVB-T
    # multiplex, its statistics and its PLP list; a second instance meeting
    # a held channel.
    run = pin(0, 0, STATE, ACQUIRE) + pin(0, 0, STATE, PAUSE) + pin(0, 0, STATE, RUN)
    tune = (method(0) + tuner("FrequencyFilter", 0, SET, 4, u32(474000))
            + tuner("FrequencyFilter", 4, SET, 4, u32(8)) + method(2))
    s["graph_tune_dvbt"] = (g + run + tune + tuner("SignalStats", 0, GET, 4)
                            + demod("SignalStats", 1, GET, 4) + demod("SignalStats", 3, GET, 4)
                            + tuner("TunerExtension", 22, GET, 260, request_size=24))
    # Nothing on air at 602 MHz: the demodulator gives up, or searches on.
    empty = (method(0) + tuner("FrequencyFilter", 0, SET, 4, u32(602000))
             + tuner("FrequencyFilter", 4, SET, 4, u32(8)) + method(2))
    s["graph_tune_nothing_gives_up"] = g + run + empty + demod("SignalStats", 1, GET, 4)
    s["graph_tune_nothing_searches_on"] = (graph(costly=SEARCH_ON) + run + empty
                                           + demod("SignalStats", 1, GET, 4))
    s["graph_second_instance"] = (g + pin(0, 0, STATE, ACQUIRE) + [6] + pin(1, 0, OPEN)
                                  + pin(1, 0, STATE, ACQUIRE) + [6])
    s["graph_commit_after_stop"] = (g + run + pin(0, 0, STATE, STOP) + method(0) + method(2)
                                    + pin(0, 0, STATE, ACQUIRE))
    return s


def main():
    """The same seeds for the DVB-T and the DVB-C board's target."""
    here = os.path.dirname(os.path.abspath(__file__))
    for target in ("requests", "requests_qam"):
        out = os.path.join(here, "corpus", target)
        os.makedirs(out, exist_ok=True)
        for name in os.listdir(out):
            os.remove(os.path.join(out, name))
        for name, data in sorted(seeds().items()):
            with open(os.path.join(out, name), "wb") as f:
                f.write(bytes(data))
        print("%d seeds in %s" % (len(seeds()), out))


if __name__ == "__main__":
    main()
