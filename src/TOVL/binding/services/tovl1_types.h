// Data records of the TOVL1 binding (namespace "urn:tovl:wsdl:2010-01-19"), shared with TOVL2.
// Members are unqualified elements written in the order declared; every record ends with the
// context that allocated it.

struct TOVL__Parameter
{
    xsd__string name 1;
    xsd__string value 1;
    // gSOAP fills a member of this type with the context that manages the record and never writes
    // it to the XML.
    struct soap *soap;
};

// This has the same shape as TOVL__Parameter but is a separate type, so the lists of the two
// cannot be mixed up.
struct TOVL__Version
{
    xsd__string name 1;
    xsd__string value 1;
    struct soap *soap;
};

struct TOVL__Serialization
{
    xsd__string name 1;
    xsd__string value 1;
    struct soap *soap;
};

struct TOVL__Option
{
    xsd__string name 1;
    struct soap *soap;
};

struct TOVL__ParameterInfo
{
    // The strings are held by pointer, so each entry has to be dereferenced and the vector does
    // not free them.
    std::vector<std::string*> valueList 0;
    enum TOVL__ParameterValueType valueType 1;
    // Null means that the element was missing, which keeps "no default" apart from a default that
    // is an empty string.
    std::string *valueDefault 0;
    xsd__string name 1;
    struct soap *soap;
};

struct TOVL__DataInfo
{
    std::vector<struct TOVL__ParameterInfo*> parameter 0;
    xsd__string name 1;
    struct soap *soap;
};

struct TOVL__ActionInfo
{
    std::vector<struct TOVL__ParameterInfo*> parameter 0;
    // Both directions use the same record, so only the list an entry sits in tells request from
    // response.
    std::vector<struct TOVL__DataInfo*> requestData 0;
    std::vector<struct TOVL__DataInfo*> respondData 0;
    xsd__string name 1;
    struct soap *soap;
};

struct TOVL__Counter
{
    xsd__string name 1;
    xsd__unsignedInt value 1;
    struct soap *soap;
};

struct TOVL__SupplyStatus
{
    std::vector<std::string*> actionSequence 0;
    xsd__boolean installed 1;
    xsd__boolean supported 1;
    xsd__unsignedInt supplyCode 1;
    xsd__unsignedInt productCode 1;
    xsd__unsignedInt specialCode 1;
    xsd__unsignedInt regionCode 1;
    xsd__unsignedInt mfgCode 1;
    xsd__string module 1;
    // The type sets no upper limit, so a value above 100 is read without an error.
    xsd__unsignedInt percentRemain 1;
    xsd__unsignedInt percentReady 1;
    xsd__unsignedInt maxLength 1;
    xsd__unsignedInt partNumber 1;
    xsd__string lotCode 1;
    xsd__string serialNumber 1;
    struct soap *soap;
};

struct TOVL__Condition
{
    xsd__unsignedInt code 1;
    enum TOVL__ConditionSeverity severity 1;
    enum TOVL__ConditionState state 1;
    xsd__string module 1;
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
    xsd__unsignedInt actionId 1;
    xsd__unsignedInt dataId 1;
    // The whole unsigned 32-bit range is accepted, up to 4294967295, unlike a TOVL2__Marker.
    xsd__unsignedInt startMarker 1;
    xsd__unsignedInt endMarker 1;
    xsd__boolean primary 1;
    struct soap *soap;
};

struct TOVL__DataStatus
{
    std::vector<struct TOVL__Parameter*> parameter 0;
    xsd__unsignedInt id 1;
    enum TOVL__DataState state 1;
    // This is signed, unlike the ids, so that a negative position can be read; an unsigned type
    // would refuse it.
    xsd__int queuePosition 1;
    xsd__string type 1;
    struct soap *soap;
};

struct TOVL__ActionStatus
{
    std::vector<struct TOVL__Parameter*> parameter 0;
    // Each entry has its own state and parameters, separate from those of the action.
    std::vector<struct TOVL__DataStatus*> requestData 0;
    std::vector<struct TOVL__DataStatus*> respondData 0;
    xsd__unsignedInt id 1;
    xsd__string type 1;
    xsd__string module 1;
    xsd__int queuePosition 1;
    enum TOVL__ActionState state 1;
    struct soap *soap;
};

struct TOVL__JobStatus
{
    std::vector<struct TOVL__ActionStatus*> action 0;
    xsd__string client 1;
    xsd__unsignedInt id 1;
    enum TOVL__JobState state 1;
    enum TOVL__JobType type 1;
    xsd__int queuePosition 1;
    xsd__string settingsGroup 1;
    xsd__unsignedInt settingsHash 1;
    xsd__unsignedInt restartCount 1;
    xsd__boolean takingActions 1;
    struct soap *soap;
};

// This is the root of a tree: jobs hold actions, actions hold request and respond data, and those
// hold parameters. Each level is a list that may be empty, so check its size before going down.
struct TOVL__PrinterStatus
{
    std::vector<struct TOVL__Counter*> counter 0;
    std::vector<struct TOVL__Condition*> condition 0;
    std::vector<struct TOVL__SupplyStatus*> supply 0;
    std::vector<struct TOVL__JobStatus*> job 0;
    enum TOVL__PrinterMode mode 1;
    enum TOVL__PrinterState state 1;
    xsd__unsignedInt secondsOn 1;
    xsd__unsignedInt optionsHash 1;
    struct soap *soap;
};
