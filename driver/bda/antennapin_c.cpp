// Channel 3's antenna pin (copy C).
#include "antennapin.h"

template class CAntennaPinT<3>;
