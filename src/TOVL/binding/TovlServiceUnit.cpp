// The service unit of the protocol binding (client side), compiled as one translation unit.
//
// Its serializers get internal linkage, so they do not clash with the envelope unit's serializers
// of the same built-in types (int, byte, string, QName, std::string). Its dispatch routines carry
// the prefix tovl_ (renamed after generation), and the header and fault routines come from the
// envelope unit (WITH_NOGLOBAL). What stays visible outside: the record classes, the allocators
// (tovl_instantiate_<T>, soap_new_<T>), the text conversions of the enumerations and restricted
// integers (soap_s2<T>, soap_<T>2s) and the two proxies.
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define SOAP_FMAC3S
#include "stdsoap2.h"
#undef SOAP_FMAC3
#define SOAP_FMAC3 static

#include "TovlProxyCalls.h"

#include "tovlC.cpp"

// Each proxy installs its namespace table when it is created and when it is reset; this makes it
// install the binding's one table, its limits on peer data and its time-outs instead
// (TovlProxyCalls.h).
#define soap_set_namespaces(soap, table) TovlInitProxy(soap)
#include "tovlTovl1Proxy.cpp"
#include "tovlTovl2Proxy.cpp"
#undef soap_set_namespaces
