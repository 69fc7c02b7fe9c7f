// Channel 6's transport pin (copy F).
#include "transportpin.h"

template class CTransportPinT<6>;
