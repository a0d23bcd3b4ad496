// The SOAP envelope unit: header and fault records with gSOAP's default dispatch names, which the
// runtime calls. This is the only translation unit that includes the envelope unit's header.
#include "soapC.cpp"
