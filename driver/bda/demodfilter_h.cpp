// Channel 8's BDA tuner filter (copy H): CFilter_H and the tables that name its
// copies' handlers.
#include "bda_tables.h"

template class CFilterT<8>;
template struct TunerFilterTables<8>;
