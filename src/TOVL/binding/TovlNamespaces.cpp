/*
 * Defines the prefix table with which gSOAP writes its namespace declarations and matches the
 * namespaces of incoming messages.
 */
#include "TovlNamespaces.h"

#include "stdsoap2.h"

struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ds", "http://www.w3.org/2000/09/xmldsig#", nullptr, nullptr},
    {"TOVLEmboss", "urn:tovl:emboss:2011-06-03", nullptr, nullptr},
    {"TOVLWheel", "urn:tovl:wheel:2011-06-03", nullptr, nullptr},
    {"TOVLMagStripe", "urn:tovl:magstripe:2010-01-19", nullptr, nullptr},
    {"TOVLSensors", "urn:tovl:sensors:2010-01-19", nullptr, nullptr},
    {"TOVLSettings", "urn:tovl:settings:2010-01-19", nullptr, nullptr},
    {"TOVLUpdate", "urn:tovl:update:2011-10-19", nullptr, nullptr},
    {"TOVLNetworkAccessList", "urn:tovl:nal:2012-05-30", nullptr, nullptr},
    {"xop", "http://www.w3.org/2004/08/xop/include", nullptr, nullptr},
    {"xenc", "http://www.w3.org/2001/04/xmlenc#", nullptr, nullptr},
    {"xmime5", "http://www.w3.org/2005/05/xmlmime", "http://www.w3.org/2004/11/xmlmime", nullptr},
    {"TOVL", "urn:tovl:wsdl:2010-01-19", nullptr, nullptr},
    {"TOVL2", "urn:tovl:wsdl:2011-09-02", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
