#pragma once

// The one namespace table of the protocol binding (prefix, namespace, namespace also accepted on
// input): gSOAP's global table `namespaces`, declared by stdsoap2.h and defined once in
// TovlNamespaces.cpp. The runtime declares every row, in this order, on the envelope of each
// message it writes.
#include "stdsoap2.h"
