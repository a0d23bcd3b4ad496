// The two labelled payload records: the data of a data submission or retrieval, and the data of a
// TOVL2 message exchange. Each holds one alternative at a time, named by its selector
// (0 = none, then the alternatives in their order below).

struct TOVL__Attachment
{
   @xsd__string xmime5__contentType 0;
   $int __union_Attachment 0;
    union _TOVL__union_Attachment
    {
        _xop__Include xop__Include;
        struct _xsd__base64Binary base64;
        xenc__EncryptedDataType *xenc__EncryptedData;
    } union_Attachment;
};

struct TOVL2__MessageData
{
   @xsd__string xmime5__contentType 0;
   $int __union_MessageData 0;
    union _TOVL2__union_MessageData
    {
        _xop__Include xop__Include;
        struct _xsd__base64Binary base64;
        struct xsd__hexBinary hexBinary;
        xenc__EncryptedDataType *xenc__EncryptedData;
    } union_MessageData;
};
