// Channel 8's transport pin (copy H).
#include "transportpin.h"

template class CTransportPinT<8>;
