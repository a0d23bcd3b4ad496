// Data records of the TOVL2 binding (namespace "urn:tovl:wsdl:2011-09-02"). Members are unqualified
// elements written in the order declared; every record but the two plug-in records ends with the
// context that allocated it.

// Plug-in identity codes; the readers of the special and region codes refuse values above 65535.
typedef unsigned int TOVL2__Version;
// Declared without a range, so it accepts any unsigned int, unlike the two codes below.
typedef unsigned int TOVL2__ProductCode;
// The bounds become part of the generated reader: 65535 is accepted and 65536 is refused, although
// the C++ type could hold both.
typedef unsigned int TOVL2__SpecialCode 0:65535;
typedef unsigned int TOVL2__RegionCode 0:65535;
// Change counters of the status wait operations.
typedef unsigned int TOVL2__Marker 0:2147483647;

// Has no context member because it is embedded by value in TOVL2__PluginInfo and shares that
// record's lifetime.
struct TOVL2__PluginProperties
{
    xsd__string name 1;
    TOVL2__Version version 1;
    TOVL2__ProductCode productCode 1;
    TOVL2__SpecialCode specialCode 1;
    TOVL2__RegionCode regionCode 1;
};

struct TOVL2__PluginInfo
{
    enum TOVL2__PluginState state 1;
    // Held by value, so there is no null case: a plug-in in any state still carries a full set of
    // properties.
    struct TOVL2__PluginProperties properties 1;
};

// Names a data item without holding its content; the bytes travel in TOVL2__MessageData.
struct TOVL2__MessageDataInfo
{
    xsd__string name 1;
    struct soap *soap;
};

// Describes one message in both directions. The lists hold pointers and may be empty, in which
// case they write no element; the required name follows them in the XML.
struct TOVL2__MessageInfo
{
    std::vector<struct TOVL__ParameterInfo*> requestParameter 0;
    std::vector<struct TOVL__ParameterInfo*> respondParameter 0;
    std::vector<struct TOVL2__MessageDataInfo*> requestData 0;
    std::vector<struct TOVL2__MessageDataInfo*> respondData 0;
    xsd__string name 1;
    // gSOAP treats this pointer as run-time bookkeeping and writes no XML for it. Objects that the
    // context allocated die with its cleanup, so copy what must outlive it.
    struct soap *soap;
};

struct TOVL2__TunnelInfo
{
    std::vector<struct TOVL2__MessageInfo*> message 0;
    xsd__string name 1;
    struct soap *soap;
};

struct TOVL2__Condition
{
    xsd__unsignedInt code 1;
    // Severity and state reuse the TOVL enumerations, so they are written as plain words such as
    // "Warning", without the TOVL2 prefix.
    enum TOVL__ConditionSeverity severity 1;
    enum TOVL__ConditionState state 1;
    xsd__string module 1;
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
    xsd__unsignedInt actionId 1;
    xsd__unsignedInt dataId 1;
    // Both markers are plain unsigned ints here, not TOVL2__Marker, so the 2147483647 limit is not
    // applied to them.
    xsd__unsignedInt startMarker 1;
    xsd__unsignedInt endMarker 1;
    xsd__boolean primary 1;
    xsd__boolean notification 1;
    struct soap *soap;
};

struct TOVL2__ActionStatus
{
    std::vector<struct TOVL__Parameter*> parameter 0;
    std::vector<struct TOVL__DataStatus*> requestData 0;
    std::vector<struct TOVL__DataStatus*> respondData 0;
    xsd__unsignedInt id 1;
    xsd__string type 1;
    xsd__string module 1;
    // Signed, unlike the ids beside it, so code that reads it must not assume a value of zero or
    // more.
    xsd__int queuePosition 1;
    // Uses the 18-value TOVL2 state list; the numbers do not match the 10-value TOVL__ActionState.
    enum TOVL2__ActionState state 1;
    struct soap *soap;
};

struct TOVL2__JobStatus
{
    // The job owns no separate action index: its actions are nested here, and each action nests
    // its own parameters and data states.
    std::vector<struct TOVL2__ActionStatus*> action 0;
    xsd__string client 1;
    xsd__unsignedInt id 1;
    enum TOVL2__JobState state 1;
    enum TOVL__JobType type 1;
    xsd__int queuePosition 1;
    xsd__string settingsGroup 1;
    // Together with settingsGroup this forms the same name and hash pair that TOVL2__SettingsGroup
    // carries.
    xsd__unsignedInt settingsHash 1;
    xsd__unsignedInt restartCount 1;
    xsd__boolean takingActions 1;
    struct soap *soap;
};

struct TOVL2__MessageStatus
{
    std::vector<struct TOVL__Parameter*> requestParameter 0;
    std::vector<struct TOVL__Parameter*> respondParameter 0;
    // A pointer to a string separates two cases: null leaves the element out, while an empty
    // string writes an empty element.
    xsd__string *requestAttachmentType 0;
    xsd__string *respondAttachmentType 0;
    xsd__string type 1;
    enum TOVL2__MessageState state 1;
    struct soap *soap;
};

struct TOVL2__TunnelStatus
{
    // At most one message per tunnel, null when there is none; TOVL2__TunnelInfo, by contrast,
    // lists several.
    struct TOVL2__MessageStatus *message 0;
    xsd__string name 1;
    struct soap *soap;
};

// One setting: its value comes before its name.
struct TOVL2__SettingElement
{
    xsd__string value 1;
    xsd__string name 1;
    struct soap *soap;
};

struct TOVL2__SettingSubsystem
{
    std::vector<struct TOVL2__SettingElement*> element 0;
    xsd__string name 1;
    struct soap *soap;
};

struct TOVL2__SettingModule
{
    std::vector<struct TOVL2__SettingSubsystem*> subsystem 0;
    xsd__string name 1;
    struct soap *soap;
};

// Top of a four-level tree: group, module, subsystem, element. A setting is identified by the
// names along that path, since an element stores only its own name.
struct TOVL2__SettingsGroup
{
    std::vector<struct TOVL2__SettingModule*> module 0;
    xsd__string name 1;
    xsd__unsignedInt hash 1;
    struct soap *soap;
};

struct TOVL2__Sensor
{
    xsd__string name 1;
    xsd__string value 1;
    struct soap *soap;
};

struct TOVL2__NetworkAdapter
{
    xsd__string name 1;
    xsd__string type 1;
    xsd__string macAddress 1;
    xsd__string ipAddress 1;
    xsd__string netmask 1;
    xsd__string gateway 1;
    struct soap *soap;
};

struct TOVL2__CloudConnection
{
    xsd__unsignedInt connId 1;
    xsd__string name 1;
    xsd__string type 1;
    xsd__string status 1;
    struct soap *soap;
};

struct TOVL2__WifiStatus
{
    // A three-way choice rather than a flag: disabled, station or access point. Testing it as a
    // boolean would merge the last two.
    enum TOVL2__EnableStatus Enabled 1;
    enum TOVL2__AddressMode AddressMode 1;
    xsd__string DNSAddress1 1;
    xsd__string DNSAddress2 1;
    xsd__string IPAddress 1;
    xsd__string SubnetMask 1;
    xsd__string GatewayAddress 1;
    xsd__string MACAddress 1;
    xsd__string SSID 1;
    enum TOVL2__AuthenticationMode AuthenticationMode 1;
    xsd__string Passphrase 1;
    xsd__string Certificate 1;
    xsd__boolean Connected 1;
    xsd__unsignedInt signalStrength 1;
    // Shares the address mode type with the station side above, but the security setting below has
    // its own enumeration with other numbers.
    enum TOVL2__AddressMode AccessPointAddressMode 1;
    xsd__string AccessPointSubnetAddress 1;
    xsd__string AccessPointIPAddress 1;
    xsd__string AccessPointSubnetMask 1;
    xsd__string AccessPointSSID 1;
    enum TOVL2__AccessPointSecurityType AccessPointAuthenticationMode 1;
    struct soap *soap;
};

// Root of the status tree. The ten lists may be empty, while the scalar members after them are
// required in the XML.
struct TOVL2__PrinterStatus
{
    std::vector<struct TOVL2__Condition*> condition 0;
    std::vector<struct TOVL__Counter*> counter 0;
    std::vector<struct TOVL2__JobStatus*> job 0;
    std::vector<struct TOVL2__TunnelStatus*> tunnel 0;
    std::vector<struct TOVL2__NetworkAdapter*> adapter 0;
    std::vector<struct TOVL2__CloudConnection*> cloud 0;
    std::vector<struct TOVL2__WifiStatus*> wifi 0;
    std::vector<struct TOVL2__Sensor*> sensor 0;
    std::vector<struct TOVL2__SettingsGroup*> settingsGroup 0;
    std::vector<struct TOVL__SupplyStatus*> supply 0;
    enum TOVL__PrinterMode mode 1;
    enum TOVL__PrinterState state 1;
    // From here to lockState the values are TOVL2 qualified names; mode and state just above are
    // plain TOVL words.
    enum TOVL2__PowerState powerState 1;
    enum TOVL2__JobQueueState jobQueueState 1;
    enum TOVL2__LockState lockState 1;
    xsd__unsignedInt secondsOn 1;
    xsd__unsignedInt optionsHash 1;
    // A time_t, so it holds whole seconds.
    xsd__dateTime systemTime 1;
    xsd__unsignedInt mobileBriskCredits 1;
    struct soap *soap;
};
