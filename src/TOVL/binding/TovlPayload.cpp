/*
 * Maps a payload record's selector to the union member it names and passes that member's pointer
 * and length to one shared check. The outputs are written only after the check succeeds, so a
 * caller must look at the return code before using them.
 */
#include "TovlPayload.h"

#include <cstring>

namespace {
// A null pointer with length 0 is a valid empty payload and gives SOAP_OK; null with length 5, or
// any negative length, gives SOAP_LENGTH.
int Hand(const unsigned char* ptr, int length, const unsigned char** data, int* size) {
  if (length < 0 || (ptr == nullptr && length != 0)) return SOAP_LENGTH;
  *data = ptr;
  *size = length;
  return SOAP_OK;
}
}  // namespace

int TovlAttachmentBytes(const TOVL__Attachment& attachment, const unsigned char** data, int* size) {
  const auto& choice = attachment.union_Attachment;
  switch (attachment.__union_Attachment) {
    case 0: return SOAP_NO_DATA;
    case SOAP_UNION__TOVL__union_Attachment_xop__Include:
      return Hand(choice.xop__Include.__ptr, choice.xop__Include.__size, data, size);
    case SOAP_UNION__TOVL__union_Attachment_base64: return Hand(choice.base64.__ptr, choice.base64.__size, data, size);
    default: return SOAP_TYPE;
  }
}

int TovlMessageDataBytes(const TOVL2__MessageData& message, const unsigned char** data, int* size) {
  const auto& choice = message.union_MessageData;
  switch (message.__union_MessageData) {
    case 0: return SOAP_NO_DATA;
    case SOAP_UNION__TOVL2__union_MessageData_xop__Include:
      return Hand(choice.xop__Include.__ptr, choice.xop__Include.__size, data, size);
    case SOAP_UNION__TOVL2__union_MessageData_base64:
      return Hand(choice.base64.__ptr, choice.base64.__size, data, size);
    case SOAP_UNION__TOVL2__union_MessageData_hexBinary:
      return Hand(choice.hexBinary.__ptr, choice.hexBinary.__size, data, size);
    default: return SOAP_TYPE;
  }
}

int TovlTrackBytes(const TOVLMagStripe__Track& track, const unsigned char** data, int* size) {
  const auto& choice = track.union_Track;
  switch (track.__union_Track) {
    case 0: return SOAP_NO_DATA;
    case SOAP_UNION__TOVLMagStripe__union_Track_stringData:
      // Tested before strlen, which must not be given null.
      if (choice.stringData == nullptr) return SOAP_LENGTH;
      // The text carries no stored size, so it is measured: "AB12" gives size 4, without the
      // terminating zero.
      return Hand(reinterpret_cast<const unsigned char*>(choice.stringData),
                  static_cast<int>(std::strlen(choice.stringData)), data, size);
    case SOAP_UNION__TOVLMagStripe__union_Track_base64Data:
      return Hand(choice.base64Data.__ptr, choice.base64Data.__size, data, size);
    default: return SOAP_TYPE;
  }
}
