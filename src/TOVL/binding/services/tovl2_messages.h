// Input, output and response records of the TOVL2 operations that have records of their own.

// Opens a job (StartJob2, StartJob3).
struct TOVL2__StartJob2Input
{
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
    // The value after the equals sign is the member's default. A caller that sets only client and
    // jobId therefore asks for Group01, no exception job, restart allowed and 600 idle seconds.
    xsd__string settingsGroup 0 = "Group01";
    xsd__boolean exceptionJob 0 = false;
    xsd__boolean allowRestart 0 = true;
    xsd__unsignedInt maxSecondsIdle 0 = 600;
};

// Opens a job with an input hopper and job settings (StartJob4). Its destructor is defined once,
// by hand, beside the code that builds and destroys these requests.
struct TOVL2__StartJob4Input
{
    // The first six members repeat TOVL2__StartJob2Input with the same defaults. Nothing links the
    // two records, so a changed default has to be made in both.
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
    xsd__string settingsGroup 0 = "Group01";
    xsd__boolean exceptionJob 0 = false;
    xsd__boolean allowRestart 0 = true;
    xsd__unsignedInt maxSecondsIdle 0 = 600;
    enum TOVL2__InputHopper inputHopper 0 = TOVL2__HopperDefault;
    // The vector does not delete the modules it points to when it is destroyed.
    std::vector<struct TOVL2__SettingModule*> jobContextSettings 0;
    ~TOVL2__StartJob4Input();
};

struct TOVL2__StartJob3Output
{
    xsd__boolean success 1;
    xsd__unsignedInt millisecondsToWait 1;
    xsd__unsignedInt optionsHash 1;
    xsd__unsignedInt settingsHash 1;
    // This enumeration comes from TOVL and the three after it from TOVL2. That is why a reply
    // writes Idle without a prefix but T2:On and T2:Online with one.
    enum TOVL__PrinterState printerState 1;
    enum TOVL2__PowerState powerState 1;
    enum TOVL2__JobQueueState jobQueueState 1;
    enum TOVL2__LockState lockState 1;
};

struct TOVL2__CancelJobCustomInput
{
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
    // The list comes last here, while the other records with parameters start with it. The
    // declared order is the order on the wire, so it must not be aligned with them.
    std::vector<struct TOVL__Parameter*> parameter 0;
};

struct TOVL2__WaitForStatus2Input
{
    // Every include flag defaults to true, so a caller narrows the answer by clearing flags rather
    // than by setting them.
    xsd__boolean includeConditions 0 = true;
    xsd__boolean includeCounters 0 = true;
    xsd__boolean includeJobQueue 0 = true;
    xsd__boolean includeNetworkAdapters 0 = true;
    xsd__boolean includeSensors 0 = true;
    xsd__boolean includeSettings 0 = true;
    xsd__boolean includeSupplies 0 = true;
    xsd__boolean includeTunnels 0 = true;
    // This is signed, where the TOVL1 wait uses an unsignedInt.
    xsd__int maxSeconds 0 = 0;
    // The three expected states are pointers, because no enumeration value could stand for "not
    // given". Null leaves the element out.
    enum TOVL2__PowerState *expectedPowerState 0;
    enum TOVL2__JobQueueState *expectedJobQueueState 0;
    enum TOVL2__LockState *expectedLockState 0;
    // The marker type has an upper limit of its own: the response tests read 2147483647 and get
    // SOAP_LENGTH for 2147483648.
    TOVL2__Marker minConditionMarker 0 = 0;
    TOVL2__Marker minSettingMarker 0 = 0;
    TOVL2__Marker minSensorMarker 0 = 0;
    TOVL2__Marker minSupplyMarker 0 = 0;
    xsd__string matchConditionClient 0 = "";
    xsd__unsignedInt matchConditionJobId 0 = 0;
    // This is the one required member of the record and the only value member without a default,
    // so the caller has to choose it.
    enum TOVL__ConditionSeverity minConditionSeverity 1;
};

struct TOVL2__WaitForStatus3Input
{
    xsd__boolean includeConditions 0 = true;
    xsd__boolean includeCounters 0 = true;
    xsd__boolean includeJobQueue 0 = true;
    xsd__boolean includeNetworkAdapters 0 = true;
    // This is the only addition to TOVL2__WaitForStatus2Input. It stands between the network
    // adapters and the sensors because members are written in declared order, so moving it would
    // change the request.
    xsd__boolean includeCloudStatus 0 = true;
    xsd__boolean includeSensors 0 = true;
    xsd__boolean includeSettings 0 = true;
    xsd__boolean includeSupplies 0 = true;
    xsd__boolean includeTunnels 0 = true;
    xsd__int maxSeconds 0 = 0;
    enum TOVL2__PowerState *expectedPowerState 0;
    enum TOVL2__JobQueueState *expectedJobQueueState 0;
    enum TOVL2__LockState *expectedLockState 0;
    TOVL2__Marker minConditionMarker 0 = 0;
    TOVL2__Marker minSettingMarker 0 = 0;
    TOVL2__Marker minSensorMarker 0 = 0;
    TOVL2__Marker minSupplyMarker 0 = 0;
    xsd__string matchConditionClient 0 = "";
    xsd__unsignedInt matchConditionJobId 0 = 0;
    enum TOVL__ConditionSeverity minConditionSeverity 1;
};

struct TOVL2__WaitForStatus4Input
{
    xsd__boolean includeConditions 0 = true;
    xsd__boolean includeCounters 0 = true;
    xsd__boolean includeJobQueue 0 = true;
    xsd__boolean includeNetworkAdapters 0 = true;
    xsd__boolean includeCloudStatus 0 = true;
    // This is the only addition to TOVL2__WaitForStatus3Input, again placed where its element
    // belongs in the sequence. A change common to the three wait inputs has to be made in each of
    // them.
    xsd__boolean includeWifiStatus 0 = true;
    xsd__boolean includeSensors 0 = true;
    xsd__boolean includeSettings 0 = true;
    xsd__boolean includeSupplies 0 = true;
    xsd__boolean includeTunnels 0 = true;
    xsd__int maxSeconds 0 = 0;
    enum TOVL2__PowerState *expectedPowerState 0;
    enum TOVL2__JobQueueState *expectedJobQueueState 0;
    enum TOVL2__LockState *expectedLockState 0;
    TOVL2__Marker minConditionMarker 0 = 0;
    TOVL2__Marker minSettingMarker 0 = 0;
    TOVL2__Marker minSensorMarker 0 = 0;
    TOVL2__Marker minSupplyMarker 0 = 0;
    xsd__string matchConditionClient 0 = "";
    xsd__unsignedInt matchConditionJobId 0 = 0;
    enum TOVL__ConditionSeverity minConditionSeverity 1;
};

struct TOVL2__WaitForStatus2Output
{
    enum TOVL__StatusTrigger trigger 1;
    // Four separate markers come back, matching the four minimum markers of the request by name,
    // so each can be tracked by itself.
    TOVL2__Marker nextConditionMarker 1;
    TOVL2__Marker nextSettingMarker 1;
    TOVL2__Marker nextSensorMarker 1;
    TOVL2__Marker nextSupplyMarker 1;
    struct TOVL2__PrinterStatus status 1;
};

struct TOVL2__DiscoverPrinter2Input
{
    xsd__boolean includeActions 1;
};

// This extends TOVL__DiscoverPrinterOutput with tunnel, plugin and optionsHash, but as a separate
// record, so code written for one does not accept the other.
struct TOVL2__DiscoverPrinter2Output
{
    std::vector<struct TOVL__ActionInfo*> action 0;
    std::vector<struct TOVL2__TunnelInfo*> tunnel 0;
    std::vector<struct TOVL__Option*> option 0;
    std::vector<struct TOVL__Serialization*> serialization 0;
    std::vector<struct TOVL__Version*> version 0;
    // A missing plugin gives a null pointer, while a missing list is merely empty, so this member
    // needs a null check.
    struct TOVL2__PluginInfo *plugin 0;
    xsd__string manufacturer 1;
    xsd__string model 1;
    xsd__string agencyModel 1;
    xsd__unsignedInt optionsHash 1;
};

struct TOVL2__ExchangeMessageInput
{
    std::vector<struct TOVL__Parameter*> parameter 0;
    // Null leaves the data out. TovlMessageDataBytes takes the record itself and not a pointer, so
    // check for null before dereferencing.
    struct TOVL2__MessageData *data 0;
    xsd__string tunnel 1;
    xsd__string type 1;
    xsd__unsignedInt maxSeconds 1;
};

struct TOVL2__ExchangeMessageOutput
{
    std::vector<struct TOVL__Parameter*> parameter 0;
    struct TOVL2__MessageData *data 0;
    // The outcome is an enumeration rather than a success flag, so a caller has to tell its values
    // apart.
    enum TOVL2__MessageResult result 1;
};

struct TOVL2__ResumeMessageInput
{
    xsd__string tunnel 1;
    xsd__unsignedInt maxSeconds 1;
};

// The members are the same as in TOVL2__ExchangeMessageOutput, but the type is distinct, so shared
// handling needs an overload or a template.
struct TOVL2__ResumeMessageOutput
{
    std::vector<struct TOVL__Parameter*> parameter 0;
    struct TOVL2__MessageData *data 0;
    enum TOVL2__MessageResult result 1;
};

struct TOVL2__SetJobQueueStateInput
{
    // A null password leaves the element out, whereas a pointer to an empty string sends an empty
    // element. The two are different requests.
    xsd__string *currentPassword 0;
    xsd__string *nextPassword 0;
    enum TOVL2__JobQueueState state 1;
};

struct TOVL2__SetJobQueueStateOutput
{
    xsd__boolean success 1;
};

struct TOVL2__SetLockStateInput
{
    xsd__string *currentPassword 0;
    xsd__string *nextPassword 0;
    enum TOVL2__LockState state 1;
};

struct TOVL2__SetLockStateOutput
{
    // SetLockState answers with an enumeration, while SetJobQueueState has only a success flag.
    enum TOVL2__LockResult result 1;
};

struct TOVL2__SetPowerStateInput
{
    enum TOVL2__PowerState state 1;
};

struct TOVL2__SetPowerStateOutput
{
    xsd__boolean success 1;
};

struct TOVL2__RetrieveLogInput
{
    xsd__boolean resetLog 1;
};

struct TOVL2__RetrieveLogOutput
{
    // The log is subject to the binding's text limit: a text one character beyond
    // kTovlMaxTextLength fails the whole call with SOAP_LENGTH.
    xsd__string log 1;
};

struct TOVL2__GetSetDateTimeInput
{
    // The pointer allows a request without a time, which a plain value could not express. The time
    // in the output is a required value.
    xsd__dateTime *dateTime 0;
};

struct TOVL2__GetSetDateTimeOutput
{
    xsd__dateTime dateTime 1;
};

struct TOVL2__RetrieveInfoInput
{
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
    xsd__unsignedInt code 1;
    xsd__string infoType 1;
};

struct TOVL2__RetrieveInfoOutput
{
    xsd__boolean success 1;
    // The element is required whatever success says.
    xsd__string info 1;
};

// Response elements: one member output, held by value. StartJob3 and StartJob4 share one,
// WaitForStatus2 to 4 share one, and CancelJobCustom answers with CancelJob's.

struct TOVL2__StartJobResponse
{
    // The output record is TOVL1's, but the element around it belongs to TOVL2. The namespace
    // decides the match, so a TOVL1 response element is not accepted in its place.
    struct TOVL__StartJobOutput output 1;
};

struct TOVL2__EndJobResponse
{
    struct TOVL__EndJobOutput output 1;
};

struct TOVL2__CancelJobResponse
{
    struct TOVL__CancelJobOutput output 1;
};

struct TOVL2__ResumeJobResponse
{
    struct TOVL__ResumeJobOutput output 1;
};

struct TOVL2__RestartJobResponse
{
    struct TOVL__RestartJobOutput output 1;
};

struct TOVL2__SubmitActionResponse
{
    struct TOVL__SubmitActionOutput output 1;
};

struct TOVL2__SubmitDataResponse
{
    struct TOVL__SubmitDataOutput output 1;
};

struct TOVL2__RetrieveDataResponse
{
    struct TOVL__RetrieveDataOutput output 1;
};

struct TOVL2__WaitForStatusResponse
{
    struct TOVL__WaitForStatusOutput output 1;
};

struct TOVL2__DiscoverPrinterResponse
{
    struct TOVL__DiscoverPrinterOutput output 1;
};

struct TOVL2__ExchangeMessageResponse
{
    struct TOVL2__ExchangeMessageOutput output 1;
};

struct TOVL2__ResumeMessageResponse
{
    struct TOVL2__ResumeMessageOutput output 1;
};

struct TOVL2__SetJobQueueStateResponse
{
    struct TOVL2__SetJobQueueStateOutput output 1;
};

struct TOVL2__SetLockStateResponse
{
    struct TOVL2__SetLockStateOutput output 1;
};

struct TOVL2__SetPowerStateResponse
{
    struct TOVL2__SetPowerStateOutput output 1;
};

struct TOVL2__StartJob2Response
{
    // StartJob2 takes its own input but answers with the TOVL1 output, so the printer, power,
    // queue and lock states are available only from StartJob3 and StartJob4.
    struct TOVL__StartJobOutput output 1;
};

struct TOVL2__StartJob3Response
{
    // A reply to StartJob4 must also use the StartJob3Response element; the tests expect one named
    // StartJob4Response to fail.
    struct TOVL2__StartJob3Output output 1;
};

struct TOVL2__WaitForStatus2Response
{
    // A member added to this output is expected in the replies to WaitForStatus2, 3 and 4 alike,
    // so it must be optional unless all three send it.
    struct TOVL2__WaitForStatus2Output output 1;
};

struct TOVL2__DiscoverPrinter2Response
{
    struct TOVL2__DiscoverPrinter2Output output 1;
};

struct TOVL2__RetrieveLogResponse
{
    struct TOVL2__RetrieveLogOutput output 1;
};

struct TOVL2__GetSetDateTimeResponse
{
    struct TOVL2__GetSetDateTimeOutput output 1;
};

struct TOVL2__RetrieveInfoResponse
{
    struct TOVL2__RetrieveInfoOutput output 1;
};

