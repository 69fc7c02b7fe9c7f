// Channel 2's transport pin (copy B).
#include "transportpin.h"

template class CTransportPinT<2>;
