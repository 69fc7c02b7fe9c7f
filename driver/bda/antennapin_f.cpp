// Channel 6's antenna pin (copy F).
#include "antennapin.h"

template class CAntennaPinT<6>;
