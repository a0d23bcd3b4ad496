// The 26 operations of the TOVL2 binding, in the order of the proxy's methods. StartJob2 to 4 name
// their request's child StartJob2Input; four operations answer with another one's response element.

int TOVL2__StartJob(struct TOVL__StartJobInput *StartJobInput, struct TOVL2__StartJobResponse &response);
// gSOAP reads each prototype as a message layout: the parameter name becomes the request's child
// element, the reference parameter is the response element itself, and the int carries only a
// status code. StartJob through DiscoverPrinter take input records of the older TOVL binding but
// answer with TOVL2 responses.
int TOVL2__EndJob(struct TOVL__EndJobInput *EndJobInput, struct TOVL2__EndJobResponse &response);
int TOVL2__CancelJob(struct TOVL__CancelJobInput *CancelJobInput, struct TOVL2__CancelJobResponse &response);
int TOVL2__ResumeJob(struct TOVL__ResumeJobInput *ResumeJobInput, struct TOVL2__ResumeJobResponse &response);
int TOVL2__RestartJob(struct TOVL__RestartJobInput *RestartJobInput, struct TOVL2__RestartJobResponse &response);
int TOVL2__SubmitAction(struct TOVL__SubmitActionInput *SubmitActionInput, struct TOVL2__SubmitActionResponse &response);
int TOVL2__SubmitData(struct TOVL__SubmitDataInput *SubmitDataInput, struct TOVL2__SubmitDataResponse &response);
int TOVL2__RetrieveData(struct TOVL__RetrieveDataInput *RetrieveDataInput, struct TOVL2__RetrieveDataResponse &response);
int TOVL2__WaitForStatus(struct TOVL__WaitForStatusInput *WaitForStatusInput, struct TOVL2__WaitForStatusResponse &response);
int TOVL2__DiscoverPrinter(struct TOVL__DiscoverPrinterInput *DiscoverPrinterInput, struct TOVL2__DiscoverPrinterResponse &response);
// From here on the inputs are TOVL2 records, so their types can change without touching the older
// binding.
int TOVL2__ExchangeMessage(struct TOVL2__ExchangeMessageInput *ExchangeMessageInput, struct TOVL2__ExchangeMessageResponse &response);
int TOVL2__ResumeMessage(struct TOVL2__ResumeMessageInput *ResumeMessageInput, struct TOVL2__ResumeMessageResponse &response);
int TOVL2__SetJobQueueState(struct TOVL2__SetJobQueueStateInput *SetJobQueueStateInput, struct TOVL2__SetJobQueueStateResponse &response);
int TOVL2__SetLockState(struct TOVL2__SetLockStateInput *SetLockStateInput, struct TOVL2__SetLockStateResponse &response);
int TOVL2__SetPowerState(struct TOVL2__SetPowerStateInput *SetPowerStateInput, struct TOVL2__SetPowerStateResponse &response);
int TOVL2__StartJob2(struct TOVL2__StartJob2Input *StartJob2Input, struct TOVL2__StartJob2Response &response);
// Takes the same input type as StartJob2; the two differ in operation element and response type,
// so a change to that input affects both.
int TOVL2__StartJob3(struct TOVL2__StartJob2Input *StartJob2Input, struct TOVL2__StartJob3Response &response);
// The parameter name is wire format: renaming it to match its type would rename the XML child
// element.
int TOVL2__StartJob4(struct TOVL2__StartJob4Input *StartJob2Input, struct TOVL2__StartJob3Response &response);
int TOVL2__WaitForStatus2(struct TOVL2__WaitForStatus2Input *WaitForStatus2Input, struct TOVL2__WaitForStatus2Response &response);
// Shares WaitForStatus2Response with WaitForStatus2 and WaitForStatus4, so a member added there
// changes the answers of all three.
int TOVL2__WaitForStatus3(struct TOVL2__WaitForStatus3Input *WaitForStatus3Input, struct TOVL2__WaitForStatus2Response &response);
int TOVL2__WaitForStatus4(struct TOVL2__WaitForStatus4Input *WaitForStatus4Input, struct TOVL2__WaitForStatus2Response &response);
int TOVL2__DiscoverPrinter2(struct TOVL2__DiscoverPrinter2Input *DiscoverPrinter2Input, struct TOVL2__DiscoverPrinter2Response &response);
int TOVL2__RetrieveLog(struct TOVL2__RetrieveLogInput *RetrieveLogInput, struct TOVL2__RetrieveLogResponse &response);
int TOVL2__GetSetDateTime(struct TOVL2__GetSetDateTimeInput *GetSetDateTimeInput, struct TOVL2__GetSetDateTimeResponse &response);
int TOVL2__RetrieveInfo(struct TOVL2__RetrieveInfoInput *RetrieveInfoInput, struct TOVL2__RetrieveInfoResponse &response);
// Only the input is specific to this operation; the answer is the CancelJobResponse that CancelJob
// also fills.
int TOVL2__CancelJobCustom(struct TOVL2__CancelJobCustomInput *CancelJobCustomInput, struct TOVL2__CancelJobResponse &response);
