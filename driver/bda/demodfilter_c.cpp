// Channel 3's BDA tuner filter (copy C): CFilter_C and the tables that name its
// copies' handlers.
#include "bda_tables.h"

template class CFilterT<3>;
template struct TunerFilterTables<3>;
