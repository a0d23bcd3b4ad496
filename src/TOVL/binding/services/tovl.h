// The printer protocol: both bindings, the schemas they import and the W3C types they reach.
// soapcpp2 generates the service unit of the protocol library from this file; the SOAP envelope
// and fault records come from envelope.h, a unit of their own.

#import "stlvector.h"
#import "tovl_namespaces.h"
#import "tovl_values.h"
#import "tovl_dsig.h"
#import "tovl_xenc.h"
#import "tovl_schema_aliases.h"
#import "tovl_enums.h"
#import "tovl_card_documents.h"
#import "tovl_settings_documents.h"
#import "tovl_update_documents.h"
#import "tovl_payloads.h"
#import "tovl1_types.h"
#import "tovl1_messages.h"
#import "tovl2_types.h"
#import "tovl2_messages.h"
#import "tovl1_operations.h"
#import "tovl2_operations.h"
