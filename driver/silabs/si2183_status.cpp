// The front end outside a tune: lock state, strength, quality and bit
// errors of the channel's standard, the data PLPs of a DVB-T2 signal, the
// transport-stream output mode and the demodulator restart.
#include "silabs.h"

namespace {

// What a standard's status command tells the readings.
struct StatusReading {
    // FALSE means that no status command was issued because the standard has no case in the
    // switch; the lock and status byte members then keep what they held.
    BOOLEAN sent;
    SiLabsError error;
    UCHAR lock;
    UCHAR statusByte;
};

// The response is taken by reference, so its fields are read here, after the command passed as the
// other argument has run. Any response type with lock and b3 fits. A failed command leaves both
// values at zero.
template <typename Rsp>
StatusReading reading(SiLabsError error, const Rsp& rsp) {
    StatusReading r = {TRUE, error, 0, 0};
    if (error == SILABS_OK) {
        r.lock = rsp.lock;
        r.statusByte = rsp.b3;
    }
    return r;
}

}  // namespace

// A status command that fails reads as not locked with nothing measured: the
// response records then hold the previous answers, or nothing at all.
LONG CSiLabs::SiLabs_API_Demod_Status(Device* p_device, SiLabsFrontEnd* front_end) {
    // The previous call's lock state is kept here first, and the tuner's own lock bit replaces it
    // below if the tuner answers.
    lastLock = lock ? 1 : 0;
    sqi = 0;
    ssi = 0;
    statusByte = 0;
    tunerRssi = 0;
    // An unmeasured bit error rate reads as 1, not 0, so it cannot be mistaken for error-free
    // reception.
    ber = 1;
    // This early return and the one for the medium report 0 without changing the lock member, so
    // the return value and the member can differ.
    if (front_end->chip != SILABS_CHIP_SI2183) return 0;

    Si2183FrontEnd* fe = front_end->Si2183_FE;
    Si2183Context* demod = fe->demod;
    if (demod->media != SILABS_MEDIA_TERRESTRIAL) return 0;

    // The tuner is reached through the demodulator's passthrough, which is opened just for this
    // one command. The closing call stands outside the condition so that it also runs when the
    // tuner fails to answer.
    Si2183_PassthroughOn(p_device, fe);
    if (Si2157_L1_TUNER_STATUS(p_device, fe->tuner_ter, 0) == SILABS_OK) {
        const Si2157_TUNER_STATUS_RSP& tuner = fe->tuner_ter->rsp->tuner_status;
        lastLock = tuner.b2_0;
        tunerRssi = LONG(tuner.rssi);
    }
    Si2183_PassthroughOff(p_device, fe);

    // The demodulator's standard is copied to the front end, where SiLabs_API_DVBT2_PLP_List
    // checks it.
    front_end->standard = demod->standard;
    Si2183_RspRecord* rsp = demod->rsp;
    StatusReading r = {FALSE, SILABS_OK, 0, 0};
    switch (front_end->standard) {
        case SILABS_DVB_T:
            r = reading(Si2183_L1_DVBT_STATUS(p_device, demod, 0), rsp->dvbt_status);
            break;
        case SILABS_DVB_C:
            r = reading(Si2183_L1_DVBC_STATUS(p_device, demod, 0), rsp->dvbc_status);
            break;
        case SILABS_DVB_S:
            r = reading(Si2183_L1_DVBS_STATUS(p_device, demod, 0), rsp->dvbs_status);
            break;
        case SILABS_DVB_S2:
            r = reading(Si2183_L1_DVBS2_STATUS(p_device, demod, 0), rsp->dvbs2_status);
            break;
        case SILABS_DVB_T2:
            r = reading(Si2183_L1_DVBT2_STATUS(p_device, demod, 0), rsp->dvbt2_status);
            break;
        case SILABS_MCNS:
            r = reading(Si2183_L1_MCNS_STATUS(p_device, demod, 0), rsp->mcns_status);
            break;
        case SILABS_DVB_C2:
            r = reading(Si2183_L1_DVBC2_STATUS(p_device, demod, 0), rsp->dvbc2_status);
            break;
        case SILABS_ISDB_T:
            r = reading(Si2183_L1_ISDBT_STATUS(p_device, demod, 0), rsp->isdbt_status);
            break;
        default:
            break;
    }
    // A command that was sent but failed still gets here, with zeros, so it clears an earlier
    // lock.
    if (r.sent) {
        lock = r.lock;
        statusByte = r.statusByte;
    }

    if (lock) {
        // Quality is measured only under lock; otherwise the zeros set at the top remain. The cast
        // keeps the low byte of the signed level, so -60 is passed as 196.
        if (Si2183_L1_DD_SSI_SQI(p_device, demod, UCHAR(tunerRssi)) == SILABS_OK) {
            ssi = rsp->dd_ssi_sqi.ssi;
            // The byte is read as signed before widening: 0xFF becomes -1, not 255.
            sqi = LONG(CHAR(rsp->dd_ssi_sqi.sqi));
        }
        // The error rate is requested even if the strength and quality command failed, since the
        // two readings do not depend on each other.
        if (Si2183_L1_DD_BER(p_device, demod, 0) == SILABS_OK) ber = rsp->dd_ber.ber;
        DbgPrint("Si2183 ssi %d,sqi %d\n", ssi, sqi);
    }
    return lock;
}

// This and getSQI send nothing to the chip; they return what the last SiLabs_API_Demod_Status call
// stored, which is 0 when there was no lock.
LONG CSiLabs::getSSI() {
    return ssi;
}

LONG CSiLabs::getSQI() {
    return sqi;
}

// Returns the number of data PLPs, 0 if the chip or standard does not fit or the status cannot be
// read, and -1 if one PLP's information fails. On -1, entries found before the failure are already
// in the caller's arrays.
LONG CSiLabs::SiLabs_API_DVBT2_PLP_List(Device* p_device, SiLabsFrontEnd* front_end, PUCHAR plp_ids,
                                        ULONG idCapacity, PUCHAR plp_types, ULONG typeCapacity) {
    if (front_end->chip != SILABS_CHIP_SI2183 || front_end->standard != SILABS_DVB_T2) return 0;
    Si2183Context* demod = front_end->Si2183_FE->demod;
    if (Si2183_L1_DVBT2_STATUS(p_device, demod, 0) != SILABS_OK) {
        DbgPrint("Si2183_L1_DVBT2_STATUS error\n");
        return 0;
    }
    const Si2183_DVBT2_STATUS_RSP& status = demod->rsp->dvbt2_status;
    DbgPrint("dvbt2_status.pcl     %d\n", ULONG(status.pcl));
    DbgPrint("dvbt2_status.num_plp %d\n", ULONG(status.num_plp));
    DbgPrint("dvbt2_status.plp_id  %d\n", ULONG(status.plp_id));
    const LONG plps = status.num_plp;
    DbgPrint("There are %d PLPs in this stream\n", plps);

    LONG count = 0;
    // One response record serves all PLPs and is refilled by each request, so its values must be
    // taken before the next pass of the loop.
    const Si2183_DVBT2_PLP_INFO_RSP& info = demod->rsp->dvbt2_plp_info;
    for (LONG index = 0; index < plps; ++index) {
        if (Si2183_L1_DVBT2_PLP_INFO(p_device, demod, UCHAR(index)) != SILABS_OK) {
            DbgPrint("Si2183_L1_DVBT2_PLP_INFO error when checking PLP index %d!\n", index);
            return -1;
        }
        DbgPrint("PLP index %3d: PLP ID %3d, PLP TYPE %d : ", index, ULONG(info.plp_id),
                 ULONG(info.plp_type));
        if (info.plp_type == 0) {
            DbgPrint("COMMON PLP at index %3d: PLP ID %3d, PLP TYPE %d\n", index,
                     ULONG(info.plp_id), ULONG(info.plp_type));
            continue;
        }
        DbgPrint("DATA   PLP at index %3d: PLP ID %3d, PLP TYPE %d\n", index, ULONG(info.plp_id),
                 ULONG(info.plp_type));
        // Entries are placed by PLP index, not packed. With a common PLP at index 0 and data PLPs
        // at 1 and 2, slots 1 and 2 are written, slot 0 is untouched and the result is 2. Each
        // array has its own bound, and the count goes on past either, so it can exceed a capacity.
        if (ULONG(index) < idCapacity) plp_ids[index] = info.plp_id;
        if (ULONG(index) < typeCapacity) plp_types[index] = info.plp_type;
        ++count;
    }
    return count;
}

// Changes the property record first and sends the mode property once at the end. Every path
// returns 1, including a chip that is not handled.
LONG CSiLabs::SiLabs_API_TS_Mode(Device* p_device, SiLabsFrontEnd* front_end, LONG ts_mode) {
    if (front_end->chip != SILABS_CHIP_SI2183) return 1;
    Si2183Context* demod = front_end->Si2183_FE->demod;
    Si2183_PropRecord* prop = demod->prop;
    // The caller's numbers are not the chip's: 0 stays 0, 1 becomes 3, 2 becomes 6 and 4 becomes
    // 1. Modes 3 and 5 need further properties set before the common send.
    switch (ts_mode) {
        case 0:
            prop->dd_ts_mode.mode = 0;
            break;
        case 1:
            prop->dd_ts_mode.mode = 3;
            break;
        case 2:
            prop->dd_ts_mode.mode = 6;
            break;
        case 4:
            prop->dd_ts_mode.mode = 1;
            break;
        case 3:
            prop->p1009.b4_5 = 7;
            prop->p1009.b10_11 = 7;
            Si2183_L1_SetProperty2(p_device, demod, 0x1009);
            prop->dd_ts_mode.b4_5 = 1;
            prop->dd_ts_mode.mode = 7;
            break;
        case 5:
            prop->p1009.b4_5 = 7;
            prop->p1009.b10_11 = 7;
            prop->p1009.b12 = 1;
            Si2183_L1_SetProperty2(p_device, demod, 0x1009);
            prop->p100D.b0_13 = 2000;
            Si2183_L1_SetProperty2(p_device, demod, 0x100D);
            // The restart comes after the two supporting properties have been sent but before the
            // new output mode goes out.
            SiLabs_API_Demod_Reset(p_device, front_end);
            // Mode 5 shares the chip value 6 with mode 2; the b4_5 field and the extra properties
            // tell them apart.
            prop->dd_ts_mode.b4_5 = 2;
            prop->dd_ts_mode.mode = 6;
            break;
        case 6:
            // The stored mode is kept and simply sent again.
            break;
        default:
            // An unknown number such as 9 is handled as mode 0. The recursion goes one level deep,
            // and the inner call does the sending.
            return SiLabs_API_TS_Mode(p_device, front_end, 0);
    }
    DbgPrint("front_end->Si2183_FE->demod->prop->dd_ts_mode.mode %d\n",
             ULONG(prop->dd_ts_mode.mode));
    Si2183_L1_SetProperty2(p_device, demod, Si2183_DD_TS_MODE_PROP);
    return 1;
}

// A failed restart is only traced. Callers get no result, so SiLabs_API_TS_Mode carries on with
// its mode change either way.
void CSiLabs::SiLabs_API_Demod_Reset(Device* p_device, SiLabsFrontEnd* front_end) {
    if (front_end->chip != SILABS_CHIP_SI2183) return;
    if (Si2183_L1_DD_RESTART(p_device, front_end->Si2183_FE->demod) != SILABS_OK)
        DbgPrint("Demod reset failed!\n");
}
