// XML-Encryption types (namespace "http://www.w3.org/2001/04/xmlenc#", prefix xenc). The protocol
// carries them in one place, the xenc:EncryptedData alternative of the payload records; nothing in
// the system encrypts or decrypts.

class xenc__EncryptedType;
// The forward declarations let the classes below point at one another whatever the order of their
// definitions.
class xenc__EncryptionMethodType;
class xenc__CipherDataType;
class xenc__CipherReferenceType;
class xenc__TransformsType;
class xenc__EncryptedDataType;
class xenc__EncryptedKeyType;
class xenc__AgreementMethodType;
class _xenc__ReferenceList;
class xenc__ReferenceType;
class xenc__EncryptionPropertiesType;
class xenc__EncryptionPropertyType;

// The key size is text, since xsd__integer is a string with a digit pattern. Convert it before
// comparing: as text, "1024" sorts before "256".
typedef xsd__integer xenc__KeySizeType;

// Common base of the encrypted data and encrypted key types. Optional parts are pointers, where
// null means absent; only CipherData has to be there.
class xenc__EncryptedType
{ public:
    xenc__EncryptionMethodType *EncryptionMethod 0;
    ds__KeyInfoType *ds__KeyInfo 0;
    xenc__CipherDataType *CipherData 1;
    xenc__EncryptionPropertiesType *EncryptionProperties 0;
   @xsd__ID *Id 0;
   @xsd__anyURI *Type 0;
   @std::string *MimeType 0;
   @xsd__anyURI *Encoding 0;
    struct soap *soap;
};

class xenc__EncryptionMethodType
{ public:
    xenc__KeySizeType *KeySize 0;
    xsd__base64Binary *OAEPparams 0;
   @xsd__anyURI Algorithm 1;
    _XML __mixed 0;
    struct soap *soap;
};

// XML Encryption makes these two a choice, the value inline or a reference to it. The class itself
// accepts both or neither.
class xenc__CipherDataType
{ public:
    xsd__base64Binary *CipherValue 0;
    xenc__CipherReferenceType *CipherReference 0;
    struct soap *soap;
};

class xenc__CipherReferenceType
{ public:
    xenc__TransformsType *Transforms 0;
   @xsd__anyURI URI 1;
    struct soap *soap;
};

// The minimum of 1 asks for at least one transform, so leave the whole element out when there is
// none.
class xenc__TransformsType
{ public:
    std::vector<ds__TransformType*> ds__Transform 1;
    struct soap *soap;
};

// Adds no member; it gives the element a type name of its own.
class xenc__EncryptedDataType : public xenc__EncryptedType
{ public:
};

class xenc__EncryptedKeyType : public xenc__EncryptedType
{ public:
    _xenc__ReferenceList *ReferenceList 0;
    std::string *CarriedKeyName 0;
   @std::string *Recipient 0;
};

// gSOAP writes a hyphen in an XML name as an underscore, so KA_Nonce is the element KA-Nonce.
class xenc__AgreementMethodType
{ public:
    xsd__base64Binary *KA_Nonce 0;
    ds__KeyInfoType *OriginatorKeyInfo 0;
    ds__KeyInfoType *RecipientKeyInfo 0;
   @xsd__anyURI Algorithm 1;
    _XML __mixed 0;
    struct soap *soap;
};

// Each vector item stands for one choice, which keeps data and key references in document order
// even when they are mixed.
class _xenc__ReferenceList
{ public:
    std::vector<
    class __xenc__union_ReferenceList
    { public:
        xenc__ReferenceType *DataReference 0;
        xenc__ReferenceType *KeyReference 0;
    }> __union_ReferenceList 1;
    struct soap *soap;
};

class xenc__ReferenceType
{ public:
   @xsd__anyURI URI 1;
    struct soap *soap;
};

class xenc__EncryptionPropertiesType
{ public:
    std::vector<xenc__EncryptionPropertyType*> EncryptionProperty 1;
   @xsd__ID *Id 0;
    struct soap *soap;
};

class xenc__EncryptionPropertyType
{ public:
    std::vector<
    class __xenc__union_EncryptionPropertyType
    { public:
    }> __union_EncryptionPropertyType 0;
   @xsd__anyURI *Target 0;
   @xsd__ID *Id 0;
    _XML __mixed 0;
    struct soap *soap;
};
