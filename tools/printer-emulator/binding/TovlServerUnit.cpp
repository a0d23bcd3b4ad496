// The service unit of the protocol binding (server side, for the printer emulator), compiled as one
// translation unit like the client side (TovlServiceUnit.cpp). Here the text conversions stay
// internal too, so that a program may link both sides.
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-parameter"

#include "stdsoap2.h"
#undef SOAP_FMAC3
#define SOAP_FMAC3 static
#undef SOAP_FMAC3S
#define SOAP_FMAC3S static

#include "TovlContext.h"

#include "tovlemuC.cpp"

#define soap_set_namespaces(soap, table) TovlInitContext(soap)
#include "tovlemuTovl1Service.cpp"
#include "tovlemuTovl2Service.cpp"
#undef soap_set_namespaces

// The records of this side live in the namespace tovlemu; the StartJob4 request's destructor is
// their one out-of-line member (the client side defines its own in StartJob4Input.cpp).
tovlemu::TOVL2__StartJob4Input::~TOVL2__StartJob4Input() = default;
