/*
 * Prepares a proxy's context, keeps and checks its endpoint, and cleans up after a failed call.
 */
#include "TovlProxyCalls.h"

#include "TovlContext.h"

#include "stdsoap2.h"

#include <cstring>
#include <new>
#include <string>

namespace {
// The proxy's copy of its endpoint lives in a gSOAP plug-in of the context: the runtime frees it
// when the context is finalised (soap_done, also in reset) and gives a copied context an empty one.
const char kEndpointPlugin[] = "TovlEndpoint";

void DeleteEndpoint(struct soap*, struct soap_plugin* plugin) {
  delete static_cast<std::string*>(plugin->data);
  plugin->data = nullptr;
}

// The copy needs a string of its own, since each context deletes the one it holds.
int CopyEndpoint(struct soap*, struct soap_plugin* target, struct soap_plugin*) {
  target->data = new (std::nothrow) std::string();
  return target->data != nullptr ? SOAP_OK : SOAP_EOM;
}

int CreateEndpoint(struct soap*, struct soap_plugin* plugin, void*) {
  plugin->id = kEndpointPlugin;
  plugin->data = new (std::nothrow) std::string();
  plugin->fcopy = CopyEndpoint;
  plugin->fdelete = DeleteEndpoint;
  return plugin->data != nullptr ? SOAP_OK : SOAP_EOM;
}

// Registers the plug-in on first use; later calls find the same string. Null means that
// registration failed.
std::string* EndpointStorage(struct soap* soap) {
  auto* storage = static_cast<std::string*>(soap_lookup_plugin(soap, kEndpointPlugin));
  if (storage == nullptr && soap_register_plugin(soap, CreateEndpoint) == SOAP_OK)
    storage = static_cast<std::string*>(soap_lookup_plugin(soap, kEndpointPlugin));
  return storage;
}

bool HasHost(const char* endpoint) {
  for (const char* scheme : {"http://", "https://"}) {
    std::size_t length = std::strlen(scheme);
    if (std::strncmp(endpoint, scheme, length) == 0) return std::strchr(":/?#", endpoint[length]) == nullptr;
  }
  return false;
}
}  // namespace

void TovlInitProxy(struct soap* soap) {
  TovlInitContext(soap);
  soap->recv_timeout = kTovlProxyTimeoutSeconds;
  soap->send_timeout = kTovlProxyTimeoutSeconds;
  soap->connect_timeout = kTovlProxyTimeoutSeconds;
  soap->accept_timeout = kTovlProxyTimeoutSeconds;
}

// The returned pointer is valid until the next endpoint is kept or the context is finalised.
const char* TovlKeepEndpoint(struct soap* soap, const char* endpoint) {
  if (endpoint == nullptr) return nullptr;
  std::string* storage = EndpointStorage(soap);
  if (storage == nullptr) return nullptr;
  try {
    *storage = endpoint;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return storage->c_str();
}

int TovlRefuseEndpoint(struct soap* soap, const char* endpoint) {
  if (endpoint != nullptr && HasHost(endpoint)) return SOAP_OK;
  return soap_set_receiver_error(soap, "no endpoint", "the proxy has no endpoint to send to", SOAP_TCP_ERROR);
}

int TovlEndFailedCall(struct soap* soap) {
  // Saved first because closing may overwrite the context's error.
  int error = soap->error;
  // With keep-alive still set, soap_closesock could leave the connection open after an error such
  // as a fault.
  soap->keep_alive = 0;
  soap_closesock(soap);
  return soap->error = error;
}
