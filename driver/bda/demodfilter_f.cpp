// Channel 6's BDA tuner filter (copy F): CFilter_F and the tables that name its
// copies' handlers.
#include "bda_tables.h"

template class CFilterT<6>;
template struct TunerFilterTables<6>;
