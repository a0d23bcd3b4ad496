// Namespaces of the printer protocol, in the order of the namespace table that every message
// declares on its envelope: SOAP-ENV, SOAP-ENC, xsi and xsd come first from the generator itself.
// The XOP and xmlmime namespaces are declared at their places in that order before their imports.

//gsoap ds schema namespace: http://www.w3.org/2000/09/xmldsig#
//gsoap ds schema elementForm: qualified
//gsoap ds schema attributeForm: unqualified

//gsoap TOVLEmboss schema namespace: urn:tovl:emboss:2011-06-03
//gsoap TOVLEmboss schema elementForm: unqualified
//gsoap TOVLEmboss schema attributeForm: unqualified

//gsoap TOVLWheel schema namespace: urn:tovl:wheel:2011-06-03
//gsoap TOVLWheel schema elementForm: unqualified
//gsoap TOVLWheel schema attributeForm: unqualified

//gsoap TOVLMagStripe schema namespace: urn:tovl:magstripe:2010-01-19
//gsoap TOVLMagStripe schema elementForm: unqualified
//gsoap TOVLMagStripe schema attributeForm: unqualified

//gsoap TOVLSensors schema namespace: urn:tovl:sensors:2010-01-19
//gsoap TOVLSensors schema elementForm: unqualified
//gsoap TOVLSensors schema attributeForm: unqualified

//gsoap TOVLSettings schema namespace: urn:tovl:settings:2010-01-19
//gsoap TOVLSettings schema elementForm: unqualified
//gsoap TOVLSettings schema attributeForm: unqualified

//gsoap TOVLUpdate schema namespace: urn:tovl:update:2011-10-19
//gsoap TOVLUpdate schema elementForm: unqualified
//gsoap TOVLUpdate schema attributeForm: unqualified

//gsoap TOVLNetworkAccessList schema namespace: urn:tovl:nal:2012-05-30
//gsoap TOVLNetworkAccessList schema elementForm: unqualified
//gsoap TOVLNetworkAccessList schema attributeForm: unqualified

//gsoap xop schema namespace: http://www.w3.org/2004/08/xop/include

//gsoap xenc schema namespace: http://www.w3.org/2001/04/xmlenc#
//gsoap xenc schema elementForm: qualified
//gsoap xenc schema attributeForm: unqualified

//gsoap xmime5 schema namespace: http://www.w3.org/2005/05/xmlmime
//gsoap xmime5 schema namespace2: http://www.w3.org/2004/11/xmlmime
#import "xop.h"
#import "xmime5.h"

//gsoap TOVL service name: Tovl1
//gsoap TOVL service namespace: urn:tovl:wsdl:2010-01-19
//gsoap TOVL service style: document
//gsoap TOVL service encoding: literal
//gsoap TOVL service protocol: SOAP1.2
//gsoap TOVL service location: http://localhost:9100
//gsoap TOVL schema namespace: urn:tovl:wsdl:2010-01-19
//gsoap TOVL schema elementForm: unqualified
//gsoap TOVL schema attributeForm: unqualified

//gsoap TOVL2 service name: Tovl2
//gsoap TOVL2 service namespace: urn:tovl:wsdl:2011-09-02
//gsoap TOVL2 service style: document
//gsoap TOVL2 service encoding: literal
//gsoap TOVL2 service protocol: SOAP1.2
//gsoap TOVL2 service location: http://localhost:9100
//gsoap TOVL2 schema namespace: urn:tovl:wsdl:2011-09-02
//gsoap TOVL2 schema elementForm: unqualified
//gsoap TOVL2 schema attributeForm: unqualified
