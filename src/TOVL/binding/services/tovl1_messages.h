// Input, output and response records of the ten TOVL1 operations. The TOVL2 operations of the
// same names carry the same Input and Output records inside their own elements.

struct TOVL__StartJobInput
{
    // The figure after a member is gSOAP's minimum occurrence and not a value: 1 means the element
    // is required, 0 that it may be missing.
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
    xsd__string settingsGroup 1;
    xsd__boolean exceptionJob 1;
};

struct TOVL__StartJobOutput
{
    xsd__boolean success 1;
    xsd__unsignedInt millisecondsToWait 1;
    xsd__unsignedInt optionsHash 1;
    xsd__unsignedInt settingsHash 1;
};

struct TOVL__EndJobInput
{
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
};

struct TOVL__CancelJobInput
{
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
};

struct TOVL__ResumeJobInput
{
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
};

struct TOVL__RestartJobInput
{
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
};

struct TOVL__SubmitActionInput
{
    // A list may be empty, and then no element is written. The vector holds plain pointers, so
    // destroying it does not free the parameters they point to.
    std::vector<struct TOVL__Parameter*> parameter 0;
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
    xsd__unsignedInt actionId 1;
    xsd__string type 1;
};

struct TOVL__SubmitDataInput
{
    std::vector<struct TOVL__Parameter*> parameter 0;
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
    xsd__unsignedInt actionId 1;
    xsd__unsignedInt dataId 1;
    // The attachment is a required element, yet the choice inside it can be unselected;
    // TovlAttachmentBytes then answers SOAP_NO_DATA.
    struct TOVL__Attachment attachment 1;
    xsd__boolean moreData 1;
};

struct TOVL__RetrieveDataInput
{
    std::vector<struct TOVL__Parameter*> parameter 0;
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
    xsd__unsignedInt actionId 1;
};

struct TOVL__RetrieveDataOutput
{
    std::vector<struct TOVL__Parameter*> parameter 0;
    xsd__boolean success 1;
    xsd__boolean checkStatus 1;
    struct TOVL__Attachment attachment 1;
};

// The same two flags recur in the output records of SubmitData, RestartJob, ResumeJob, CancelJob
// and EndJob. Each is a type of its own, so a member added to one does not reach the others.
struct TOVL__SubmitActionOutput
{
    xsd__boolean success 1;
    xsd__boolean checkStatus 1;
};

struct TOVL__SubmitDataOutput
{
    xsd__boolean success 1;
    xsd__boolean checkStatus 1;
};

struct TOVL__RestartJobOutput
{
    xsd__boolean success 1;
    xsd__boolean checkStatus 1;
};

struct TOVL__ResumeJobOutput
{
    xsd__boolean success 1;
    xsd__boolean checkStatus 1;
};

struct TOVL__CancelJobOutput
{
    xsd__boolean success 1;
    xsd__boolean checkStatus 1;
};

struct TOVL__EndJobOutput
{
    xsd__boolean success 1;
    xsd__boolean checkStatus 1;
};

struct TOVL__WaitForStatusInput
{
    xsd__unsignedInt maxSeconds 1;
    // This is a plain unsignedInt, not the TOVL2__Marker with the lower limit that the TOVL2 wait
    // operations use.
    xsd__unsignedInt minMarker 1;
    enum TOVL__ConditionSeverity minSeverity 1;
    xsd__string client 1;
    xsd__unsignedInt jobId 1;
    xsd__boolean jobHistory 1;
};

struct TOVL__WaitForStatusOutput
{
    enum TOVL__StatusTrigger trigger 1;
    // There is one marker here, where TOVL2__WaitForStatus2Output carries four.
    xsd__unsignedInt nextMarker 1;
    struct TOVL__PrinterStatus status 1;
};

struct TOVL__DiscoverPrinterInput
{
    xsd__boolean includeActions 1;
};

struct TOVL__DiscoverPrinterOutput
{
    // All four lists are optional, so a reply that names only some of them is complete. Check the
    // size before indexing.
    std::vector<struct TOVL__ActionInfo*> action 0;
    std::vector<struct TOVL__Option*> option 0;
    std::vector<struct TOVL__Serialization*> serialization 0;
    std::vector<struct TOVL__Version*> version 0;
    xsd__string manufacturer 1;
    xsd__string model 1;
    xsd__string agencyModel 1;
};

// Response elements: one member output, held by value.

struct TOVL__StartJobResponse
{
    // Because output is a value, it exists even after a failed call. Check the operation's return
    // code before reading it.
    struct TOVL__StartJobOutput output 1;
};

struct TOVL__EndJobResponse
{
    struct TOVL__EndJobOutput output 1;
};

struct TOVL__CancelJobResponse
{
    struct TOVL__CancelJobOutput output 1;
};

struct TOVL__ResumeJobResponse
{
    struct TOVL__ResumeJobOutput output 1;
};

struct TOVL__RestartJobResponse
{
    struct TOVL__RestartJobOutput output 1;
};

struct TOVL__SubmitActionResponse
{
    struct TOVL__SubmitActionOutput output 1;
};

struct TOVL__SubmitDataResponse
{
    struct TOVL__SubmitDataOutput output 1;
};

struct TOVL__RetrieveDataResponse
{
    // Both lists and attachment data hang off pointers inside output, so copying this record
    // copies the pointers and not the data behind them.
    struct TOVL__RetrieveDataOutput output 1;
};

struct TOVL__WaitForStatusResponse
{
    struct TOVL__WaitForStatusOutput output 1;
};

struct TOVL__DiscoverPrinterResponse
{
    // TOVL2__DiscoverPrinterResponse holds the same output record, so a change to its members
    // alters both bindings.
    struct TOVL__DiscoverPrinterOutput output 1;
};

