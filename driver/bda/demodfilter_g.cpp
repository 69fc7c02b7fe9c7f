// Channel 7's BDA tuner filter (copy G): CFilter_G and the tables that name its
// copies' handlers.
#include "bda_tables.h"

template class CFilterT<7>;
template struct TunerFilterTables<7>;
