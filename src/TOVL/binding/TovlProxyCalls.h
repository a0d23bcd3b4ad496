#pragma once

struct soap;

// What the generated client proxies (Tovl1Proxy, Tovl2Proxy) call around their operations. The
// generation step (AdjustProxies.cmake) wires these in; nothing else calls them.
//
// - A proxy has no default endpoint: a call without one fails with SOAP_TCP_ERROR before anything
//   is counted or connected, as does a call on a reset or copied proxy until it is given one.
// - An endpoint handed to a constructor or to the long form of a call is copied into storage the
//   proxy owns, so the caller's text may go away after the call; the copy survives `destroy`, which
//   the owner runs after every call to release what the call read.
// - Every failed call closes its connection, also under keep-alive, so that the unread rest of a bad
//   reply can never be taken as the next call's answer; the next call connects afresh.
// - Time-outs are set when a proxy is created or reset, for both proxies; the owner may change them.

// Receive, send, connect and accept time-outs of a new proxy, in seconds.
inline constexpr int kTovlProxyTimeoutSeconds = 15;

// Sets up a new or reset proxy's context: the binding's namespace table and input limits
// (TovlInitContext) and the time-outs above.
void TovlInitProxy(struct soap* soap);

// Copies endpoint into the proxy's own storage and returns the copy; null stays null. Returns null
// when the copy cannot be made, and the call then fails for want of an endpoint.
const char* TovlKeepEndpoint(struct soap* soap, const char* endpoint);

// Returns SOAP_OK when endpoint names a host ("http://" or "https://" and a host name); otherwise
// sets and returns SOAP_TCP_ERROR with the fault text "no endpoint".
int TovlRefuseEndpoint(struct soap* soap, const char* endpoint);

// Closes the connection of a call that failed (through the transport's close hook) and returns the
// call's error code unchanged.
int TovlEndFailedCall(struct soap* soap);
