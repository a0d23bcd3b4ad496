// XML-Signature types (namespace "http://www.w3.org/2000/09/xmldsig#", prefix ds). They only carry
// XML: nothing creates, signs or verifies a signature. Element wildcards have no member; the mixed
// types keep the content that no declared member takes in __mixed.

class ds__SignatureType;
// These forward declarations let the classes point at each other before their definitions;
// ds__SignatureType, for instance, needs five of the types defined after it.
class ds__SignatureValueType;
class ds__SignedInfoType;
class ds__CanonicalizationMethodType;
class ds__SignatureMethodType;
class ds__ReferenceType;
class ds__TransformsType;
class ds__TransformType;
class ds__DigestMethodType;
class ds__KeyInfoType;
class ds__KeyValueType;
class ds__RetrievalMethodType;
class ds__X509DataType;
class ds__X509IssuerSerialType;
class ds__PGPDataType;
class ds__SPKIDataType;
class ds__ObjectType;
class ds__ManifestType;
class ds__SignaturePropertiesType;
class ds__SignaturePropertyType;
class ds__DSAKeyValueType;
class ds__RSAKeyValueType;

typedef xsd__integer ds__HMACOutputLengthType;
// This and ds__CryptoBinary are the same C++ type, so the compiler will not catch a digest
// assigned to a key number; only the schema names differ.
typedef xsd__base64Binary ds__DigestValueType;
typedef xsd__base64Binary ds__CryptoBinary;

class ds__SignatureType
{ public:
    ds__SignedInfoType *SignedInfo 1;
    // Required in the XML although it is a pointer, so whoever builds a signature must set it.
    // KeyInfo, with minimum 0, may stay null.
    ds__SignatureValueType *SignatureValue 1;
    ds__KeyInfoType *KeyInfo 0;
    std::vector<ds__ObjectType*> Object 0;
   @xsd__ID *Id 0;
    struct soap *soap;
};

// An element with simple content: __item is the element's own base64 text and Id its attribute.
class ds__SignatureValueType
{ public:
    xsd__base64Binary __item;
   @xsd__ID *Id 0;
    struct soap *soap;
};

class ds__SignedInfoType
{ public:
    ds__CanonicalizationMethodType *CanonicalizationMethod 1;
    ds__SignatureMethodType *SignatureMethod 1;
    // The minimum of 1 means an empty vector does not form a valid SignedInfo.
    std::vector<ds__ReferenceType*> Reference 1;
   @xsd__ID *Id 0;
    struct soap *soap;
};

class ds__CanonicalizationMethodType
{ public:
   @xsd__anyURI Algorithm 1;
    // _XML is literal XML in gSOAP and is written as it stands, so the text must already be well
    // formed and escaped.
    _XML __mixed 0;
    struct soap *soap;
};

class ds__SignatureMethodType
{ public:
    ds__HMACOutputLengthType *HMACOutputLength 0;
   @xsd__anyURI Algorithm 1;
    _XML __mixed 0;
    struct soap *soap;
};

class ds__ReferenceType
{ public:
    ds__TransformsType *Transforms 0;
    ds__DigestMethodType *DigestMethod 1;
    ds__DigestValueType DigestValue 1;
   @xsd__ID *Id 0;
   // Null omits the attribute, while an empty string writes URI="", which XML-Signature takes as
   // the containing document. The two must not be merged.
   @xsd__anyURI *URI 0;
   @xsd__anyURI *Type 0;
    struct soap *soap;
};

// Order matters: XML-Signature feeds the output of each transform into the next, so the vector
// must not be sorted or regrouped.
class ds__TransformsType
{ public:
    std::vector<ds__TransformType*> Transform 1;
    struct soap *soap;
};

class ds__TransformType
{ public:
    std::vector<
    class __ds__union_TransformType
    { public:
        std::string *XPath 0;
    }> __union_TransformType 0;
   @xsd__anyURI Algorithm 1;
    _XML __mixed 0;
    struct soap *soap;
};

class ds__DigestMethodType
{ public:
   @xsd__anyURI Algorithm 1;
    _XML __mixed 0;
    struct soap *soap;
};

// The key hints form a repeated choice. Entries use pointers instead of a C union and have no
// selector, so a reader must test each pointer for null.
class ds__KeyInfoType
{ public:
    std::vector<
    class __ds__union_KeyInfoType
    { public:
        std::string *KeyName 0;
        ds__KeyValueType *KeyValue 0;
        ds__RetrievalMethodType *RetrievalMethod 0;
        ds__X509DataType *X509Data 0;
        ds__PGPDataType *PGPData 0;
        ds__SPKIDataType *SPKIData 0;
        std::string *MgmtData 0;
    }> __union_KeyInfoType 0;
   @xsd__ID *Id 0;
    _XML __mixed 0;
    struct soap *soap;
};

// Nothing here says which key kind is present; check DSAKeyValue and RSAKeyValue for null.
class ds__KeyValueType
{ public:
    ds__DSAKeyValueType *DSAKeyValue 0;
    ds__RSAKeyValueType *RSAKeyValue 0;
    _XML __mixed 0;
    struct soap *soap;
};

class ds__RetrievalMethodType
{ public:
    ds__TransformsType *Transforms 0;
   @xsd__anyURI *URI 0;
   @xsd__anyURI *Type 0;
    struct soap *soap;
};

// Each entry has room for one certificate, so a chain of three certificates needs at least three
// entries.
class ds__X509DataType
{ public:
    std::vector<
    struct __ds__X509DataType_sequence
    {
        ds__X509IssuerSerialType *X509IssuerSerial 0;
        xsd__base64Binary *X509SKI 0;
        std::string *X509SubjectName 0;
        xsd__base64Binary *X509Certificate 0;
        xsd__base64Binary *X509CRL 0;
    }> __X509DataType_sequence 0;
    struct soap *soap;
};

class ds__X509IssuerSerialType
{ public:
    std::string X509IssuerName 1;
    xsd__integer X509SerialNumber 1;
    struct soap *soap;
};

class ds__PGPDataType
{ public:
    xsd__base64Binary *PGPKeyID 0;
    xsd__base64Binary *PGPKeyPacket 0;
    // gSOAP drops trailing underscores from XML names, so this is also a PGPKeyPacket element; the
    // underscore only keeps the two C++ members apart.
    xsd__base64Binary *PGPKeyPacket_ 0;
    struct soap *soap;
};

class ds__SPKIDataType
{ public:
    std::vector<
    struct __ds__SPKIDataType_sequence
    {
        // Held by value, so each entry carries exactly one expression.
        xsd__base64Binary SPKISexp 1;
    }> __SPKIDataType_sequence 0;
    struct soap *soap;
};

// The sequence entries have no members, so they hold no content; the element's body is kept in
// __mixed.
class ds__ObjectType
{ public:
    std::vector<
    struct __ds__ObjectType_sequence
    {
    }> __ObjectType_sequence 0;
   @xsd__ID *Id 0;
   @std::string *MimeType 0;
   @xsd__anyURI *Encoding 0;
    _XML __mixed 0;
    struct soap *soap;
};

// Reuses the ds__ReferenceType of SignedInfo, so a change to that class reaches both lists.
class ds__ManifestType
{ public:
    std::vector<ds__ReferenceType*> Reference 1;
   @xsd__ID *Id 0;
    struct soap *soap;
};

class ds__SignaturePropertiesType
{ public:
    std::vector<ds__SignaturePropertyType*> SignatureProperty 1;
   @xsd__ID *Id 0;
    struct soap *soap;
};

class ds__SignaturePropertyType
{ public:
    std::vector<
    class __ds__union_SignaturePropertyType
    { public:
    }> __union_SignaturePropertyType 0;
   @xsd__anyURI Target 1;
   @xsd__ID *Id 0;
    _XML __mixed 0;
    struct soap *soap;
};

// P and Q sit by value behind one pointer, so they are present together or not at all; Seed and
// PgenCounter are paired the same way below. Y is the only value required unconditionally.
class ds__DSAKeyValueType
{ public:
    struct __ds__DSAKeyValueType_sequence
    {
        ds__CryptoBinary P 1;
        ds__CryptoBinary Q 1;
    } *__DSAKeyValueType_sequence 0;
    ds__CryptoBinary *G 0;
    ds__CryptoBinary Y 1;
    ds__CryptoBinary *J 0;
    struct __ds__DSAKeyValueType_sequence_1
    {
        ds__CryptoBinary Seed 1;
        ds__CryptoBinary PgenCounter 1;
    } *__DSAKeyValueType_sequence_1 0;
    struct soap *soap;
};

// Both numbers are held by value and required, so unlike the DSA class there is no null to check.
class ds__RSAKeyValueType
{ public:
    ds__CryptoBinary Modulus 1;
    ds__CryptoBinary Exponent 1;
    struct soap *soap;
};
