// Channel 8's antenna pin (copy H).
#include "antennapin.h"

template class CAntennaPinT<8>;
