// Channel 5's BDA tuner filter (copy E): CFilter_E and the tables that name its
// copies' handlers.
#include "bda_tables.h"

template class CFilterT<5>;
template struct TunerFilterTables<5>;
