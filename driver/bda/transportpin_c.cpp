// Channel 3's transport pin (copy C).
#include "transportpin.h"

template class CTransportPinT<3>;
