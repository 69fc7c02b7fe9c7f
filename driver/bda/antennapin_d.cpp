// Channel 4's antenna pin (copy D).
#include "antennapin.h"

template class CAntennaPinT<4>;
