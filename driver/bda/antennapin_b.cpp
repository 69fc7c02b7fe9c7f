// Channel 2's antenna pin (copy B).
#include "antennapin.h"

template class CAntennaPinT<2>;
