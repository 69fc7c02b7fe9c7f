// Channel 2's BDA tuner filter (copy B): CFilter_B and the tables that name its
// copies' handlers.
#include "bda_tables.h"

template class CFilterT<2>;
template struct TunerFilterTables<2>;
