/*
 * Gives a gSOAP context its namespace table and four read limits by plain assignment, ignoring a
 * null context.
 */
#include "TovlContext.h"

#include "TovlNamespaces.h"

#include "stdsoap2.h"

void TovlInitContext(struct soap* soap) {
  if (soap == nullptr) return;
  soap_set_namespaces(soap, namespaces);
  soap->recv_maxlength = kTovlMaxMessageBytes;
  soap->maxlength = kTovlMaxTextLength;
  soap->maxoccurs = kTovlMaxOccurs;
  soap->maxlevel = kTovlMaxNesting;
}
