#pragma once

// What the proxy tests share: the proxies set up as the protocol client sets them up, pointed at a
// scripted peer on loopback, and the replies such a peer sends.
#include "ScriptedPeer.h"

#include "stdsoap2.h"

#include <cstring>
#include <string>

namespace tovltest {
// A proxy made the way its owner makes it: MTOM in and out, keep-alive added to every mode, and
// soap_endpoint pointing at a zero-filled 260-byte buffer that holds the endpoint.
template <typename Proxy>
struct ClientProxy {
  Proxy proxy{SOAP_ENC_MTOM, SOAP_ENC_MTOM};
  char endpoint[260] = {};

  explicit ClientProxy(const std::string& url = "") {
    soap_set_mode(&proxy, SOAP_IO_KEEPALIVE);
    std::strncpy(endpoint, url.c_str(), sizeof endpoint - 1);
    proxy.soap_endpoint = endpoint;
  }
};

// A reply envelope around body, SOAP 1.2 unless another envelope namespace is given.
inline std::string Envelope(const std::string& body,
                            const std::string& envelopeNs = "http://www.w3.org/2003/05/soap-envelope") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope xmlns:S=\"" + envelopeNs +
         "\" xmlns:T=\"urn:tovl:wsdl:2010-01-19\" xmlns:T2=\"urn:tovl:wsdl:2011-09-02\"><S:Body>" + body +
         "</S:Body></S:Envelope>";
}

// A WaitForStatus2 answer whose condition marker tells one answer from another.
inline std::string StatusReply(unsigned conditionMarker, const std::string& sensorMarker = "3") {
  return Envelope("<T2:WaitForStatus2Response><output><trigger>Expired</trigger><nextConditionMarker>" +
                  std::to_string(conditionMarker) +
                  "</nextConditionMarker><nextSettingMarker>2</nextSettingMarker><nextSensorMarker>" + sensorMarker +
                  "</nextSensorMarker><nextSupplyMarker>4</nextSupplyMarker><status><counter><name>CardsPrinted</name>"
                  "<value>12</value></counter><mode>Production</mode><state>Idle</state><powerState>T2:On</powerState>"
                  "<jobQueueState>T2:Online</jobQueueState><lockState>T2:Unlocked</lockState><secondsOn>1</secondsOn>"
                  "<optionsHash>2</optionsHash><systemTime>2024-01-01T00:00:00Z</systemTime>"
                  "<mobileBriskCredits>0</mobileBriskCredits></status></output></T2:WaitForStatus2Response>");
}

// A SOAP 1.2 fault; prefix is the envelope's prefix in the reply.
inline std::string FaultReply(const std::string& code, const std::string& reason,
                              const std::string& prefix = "SOAP-ENV") {
  const std::string p = prefix + ":";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + p + "Envelope xmlns:" + prefix +
         "=\"http://www.w3.org/2003/05/soap-envelope\"><" + p + "Body><" + p + "Fault><" + p + "Code><" + p + "Value>" +
         p + code + "</" + p + "Value></" + p + "Code><" + p + "Reason><" + p + "Text xml:lang=\"en\">" + reason +
         "</" + p + "Text></" + p + "Reason></" + p + "Fault></" + p + "Body></" + p + "Envelope>";
}

// Counts the entries of the context's lists of allocated memory and of managed objects: what the
// calls read and `destroy` releases.
inline std::size_t ContextAllocations(const struct soap& soap) {
  std::size_t count = 0;
  for (char* block = static_cast<char*>(soap.alist); block != nullptr; block = *reinterpret_cast<char**>(block))
    ++count;
  for (const soap_clist* object = soap.clist; object != nullptr; object = object->next) ++count;
  return count;
}
}  // namespace tovltest
