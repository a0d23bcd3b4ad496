// The ten operations of the TOVL1 binding, in the order of the proxy's methods.

int TOVL__StartJob(struct TOVL__StartJobInput *StartJobInput, struct TOVL__StartJobResponse &response);
// gSOAP takes the last parameter as the response element and the one before it as the request. The
// returned int is the status, SOAP_OK or an error code, and not a printer result.
int TOVL__EndJob(struct TOVL__EndJobInput *EndJobInput, struct TOVL__EndJobResponse &response);
int TOVL__CancelJob(struct TOVL__CancelJobInput *CancelJobInput, struct TOVL__CancelJobResponse &response);
int TOVL__ResumeJob(struct TOVL__ResumeJobInput *ResumeJobInput, struct TOVL__ResumeJobResponse &response);
int TOVL__RestartJob(struct TOVL__RestartJobInput *RestartJobInput, struct TOVL__RestartJobResponse &response);
int TOVL__SubmitAction(struct TOVL__SubmitActionInput *SubmitActionInput, struct TOVL__SubmitActionResponse &response);
int TOVL__SubmitData(struct TOVL__SubmitDataInput *SubmitDataInput, struct TOVL__SubmitDataResponse &response);
int TOVL__RetrieveData(struct TOVL__RetrieveDataInput *RetrieveDataInput, struct TOVL__RetrieveDataResponse &response);
int TOVL__WaitForStatus(struct TOVL__WaitForStatusInput *WaitForStatusInput, struct TOVL__WaitForStatusResponse &response);
// The entries in the response's lists belong to the proxy's context, so copy what must outlive its
// clean-up.
int TOVL__DiscoverPrinter(struct TOVL__DiscoverPrinterInput *DiscoverPrinterInput, struct TOVL__DiscoverPrinterResponse &response);
