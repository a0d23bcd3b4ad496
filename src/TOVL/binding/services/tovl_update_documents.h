// Firmware update and network access list documents, reached through the element dispatch. Every
// record but the access-list root keeps the child elements that no member takes in __any and
// drops its attributes (__anyAttribute).

struct TOVLUpdate__ImageSegment
{
    // In gSOAP declarations the number after a member is its minimum occurrence: 1 marks a
    // required element and 0 an optional one.
    xsd__unsignedInt board 1;
    xsd__unsignedInt category 1;
    xsd__unsignedInt version 1;
    xsd__unsignedInt id 1;
    xsd__unsignedInt size 1;
    xsd__string checksum 1;
    struct _xsd__base64Binary data 1;
    std::vector<_XML> __any 0;
   @_XML __anyAttribute;
    // The gSOAP context that the record belongs to; it is runtime state and not part of the
    // document.
    struct soap *soap;
};

struct TOVLUpdate__ImageSummary
{
    xsd__string label 1;
    xsd__unsignedInt board 1;
    xsd__unsignedInt category 1;
    xsd__unsignedInt version 1;
    xsd__unsignedInt size 1;
    // Stored on its own; nothing here keeps it equal to the number of segments in an
    // ImageContents.
    xsd__unsignedInt segmentCount 1;
    xsd__unsignedInt minCurrentVersion 1;
    xsd__unsignedInt maxCurrentVersion 1;
    xsd__boolean encrypted 1;
    xsd__string checksum 1;
    xsd__string signature 1;
    std::vector<_XML> __any 0;
   @_XML __anyAttribute;
    struct soap *soap;
};

struct TOVLUpdate__ImageStatus
{
    xsd__string label 1;
    xsd__unsignedInt board 1;
    xsd__unsignedInt category 1;
    xsd__unsignedInt version 1;
    xsd__unsignedInt nextVersion 1;
    // Held by value, so a reader cannot tell an absent element from one that holds 0.
    xsd__unsignedInt nextSegmentId 1;
    std::vector<_XML> __any 0;
   @_XML __anyAttribute;
    struct soap *soap;
};

// The segments of one image (no context back-pointer).
struct TOVLUpdate__ImageContents
{
    // The vector holds pointers, so copying the record shares the segments instead of duplicating
    // them.
    std::vector<struct TOVLUpdate__ImageSegment*> segment 0;
    xsd__unsignedInt board 1;
    xsd__unsignedInt category 1;
    xsd__unsignedInt version 1;
    std::vector<_XML> __any 0;
   @_XML __anyAttribute;
};

// Summaries and contents are two separate lists, and the type does not pair their entries. Board,
// category and version occur in both and are what an entry can be matched by.
struct TOVLUpdate__Update
{
    std::vector<struct TOVLUpdate__ImageSummary*> imageSummary 0;
    std::vector<struct TOVLUpdate__ImageContents*> imageContents 0;
    xsd__string label 1;
    std::vector<_XML> __any 0;
   @_XML __anyAttribute;
    struct soap *soap;
};

struct TOVLUpdate__Initiate
{
    std::vector<struct TOVLUpdate__ImageSummary*> imageSummary 0;
    xsd__boolean forceUpdate 1;
    std::vector<_XML> __any 0;
   @_XML __anyAttribute;
    struct soap *soap;
};

struct TOVLUpdate__Transfer
{
    // Required in the document but held by pointer, so the type itself does not rule out null.
    struct TOVLUpdate__ImageSegment *imageSegment 1;
    std::vector<_XML> __any 0;
   @_XML __anyAttribute;
    struct soap *soap;
};

struct TOVLUpdate__Response
{
    std::vector<struct TOVLUpdate__ImageStatus*> imageStatus 0;
    enum TOVLUpdate__State state 1;
    xsd__boolean success 1;
    xsd__string detail 1;
    std::vector<_XML> __any 0;
   @_XML __anyAttribute;
    struct soap *soap;
};

struct TOVLNetworkAccessList__Entry
{
    xsd__string source 1;
    enum TOVLNetworkAccessList__Service service 1;
    std::vector<_XML> __any 0;
   @_XML __anyAttribute;
    struct soap *soap;
};

struct TOVLNetworkAccessList__NetworkAccessList
{
    // A minimum of 0 makes a list without entries a valid document.
    std::vector<struct TOVLNetworkAccessList__Entry*> entry 0;
    struct soap *soap;
};
