// Channel 7's transport pin (copy G).
#include "transportpin.h"

template class CTransportPinT<7>;
