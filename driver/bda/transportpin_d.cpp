// Channel 4's transport pin (copy D).
#include "transportpin.h"

template class CTransportPinT<4>;
