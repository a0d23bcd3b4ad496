#pragma once

#include "tovlH.h"

// Readers of the payload choices. A received payload record holds one alternative, named by its
// selector; these hand out the bytes only for the alternatives that carry them (an MTOM attachment,
// inline base64, hexadecimal text, a track's text) and refuse the others, so that no caller reads
// one alternative's storage as another's.
//
// Each returns SOAP_OK and sets data and size; SOAP_NO_DATA when the record holds no alternative;
// SOAP_TYPE for the encrypted alternative or an unknown selector; SOAP_LENGTH when the stored size
// is negative or the bytes are missing. data and size are left unchanged on failure.
int TovlAttachmentBytes(const TOVL__Attachment& attachment, const unsigned char** data, int* size);
int TovlMessageDataBytes(const TOVL2__MessageData& message, const unsigned char** data, int* size);
int TovlTrackBytes(const TOVLMagStripe__Track& track, const unsigned char** data, int* size);
