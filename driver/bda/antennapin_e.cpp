// Channel 5's antenna pin (copy E).
#include "antennapin.h"

template class CAntennaPinT<5>;
