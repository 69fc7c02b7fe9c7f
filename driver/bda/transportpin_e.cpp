// Channel 5's transport pin (copy E).
#include "transportpin.h"

template class CTransportPinT<5>;
