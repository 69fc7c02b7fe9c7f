// Channel 4's BDA tuner filter (copy D): CFilter_D and the tables that name its
// copies' handlers.
#include "bda_tables.h"

template class CFilterT<4>;
template struct TunerFilterTables<4>;
