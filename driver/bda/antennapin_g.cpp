// Channel 7's antenna pin (copy G).
#include "antennapin.h"

template class CAntennaPinT<7>;
