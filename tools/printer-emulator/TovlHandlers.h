// The operation handlers of both protocol generations over the printer model. One pair of
// services is built per request on the request's context (they share it), so a connection can
// carry requests of both generations.
#pragma once

#include "tovlemuTovl1Service.h"
#include "tovlemuTovl2Service.h"

#include "SoapEngine.h"

namespace emulator {

// Answers the second generation. A method fills the response it is given and returns SOAP_OK, or
// returns a fault code, in which case the response is not sent. The object holds nothing but the
// reference to the engine, so nothing is lost when it is dropped after a request; jobs and journal
// live on in the engine.
class Tovl2Handler : public tovlemu::Tovl2Service {
 public:
  Tovl2Handler(struct soap* soap, SoapEngine& engine) : Tovl2Service(soap), engine_(engine) {}
  // Overridden because the generated base class requires it. It gives no duplicate, so code that
  // needs a handler for another context has to construct one and must not rely on copy().
  Tovl2Service* copy() override { return nullptr; }

  // The input pointer can be null when the request had no such element; the implementation checks
  // it before use. Inputs of type TOVL__ are the first generation's records, which both handlers
  // accept.
  int StartJob(tovlemu::TOVL__StartJobInput*, tovlemu::TOVL2__StartJobResponse&) override;
  int EndJob(tovlemu::TOVL__EndJobInput*, tovlemu::TOVL2__EndJobResponse&) override;
  int CancelJob(tovlemu::TOVL__CancelJobInput*, tovlemu::TOVL2__CancelJobResponse&) override;
  int ResumeJob(tovlemu::TOVL__ResumeJobInput*, tovlemu::TOVL2__ResumeJobResponse&) override;
  int RestartJob(tovlemu::TOVL__RestartJobInput*, tovlemu::TOVL2__RestartJobResponse&) override;
  int SubmitAction(tovlemu::TOVL__SubmitActionInput*, tovlemu::TOVL2__SubmitActionResponse&) override;
  int SubmitData(tovlemu::TOVL__SubmitDataInput*, tovlemu::TOVL2__SubmitDataResponse&) override;
  int RetrieveData(tovlemu::TOVL__RetrieveDataInput*, tovlemu::TOVL2__RetrieveDataResponse&) override;
  int WaitForStatus(tovlemu::TOVL__WaitForStatusInput*, tovlemu::TOVL2__WaitForStatusResponse&) override;
  int DiscoverPrinter(tovlemu::TOVL__DiscoverPrinterInput*, tovlemu::TOVL2__DiscoverPrinterResponse&) override;
  int ExchangeMessage(tovlemu::TOVL2__ExchangeMessageInput*, tovlemu::TOVL2__ExchangeMessageResponse&) override;
  int ResumeMessage(tovlemu::TOVL2__ResumeMessageInput*, tovlemu::TOVL2__ResumeMessageResponse&) override;
  int SetJobQueueState(tovlemu::TOVL2__SetJobQueueStateInput*, tovlemu::TOVL2__SetJobQueueStateResponse&) override;
  int SetLockState(tovlemu::TOVL2__SetLockStateInput*, tovlemu::TOVL2__SetLockStateResponse&) override;
  int SetPowerState(tovlemu::TOVL2__SetPowerStateInput*, tovlemu::TOVL2__SetPowerStateResponse&) override;
  int StartJob2(tovlemu::TOVL2__StartJob2Input*, tovlemu::TOVL2__StartJob2Response&) override;
  // Names and record types do not pair up: StartJob3 takes StartJob2's input, and StartJob4
  // answers with StartJob3's response. The signatures must match the generated service, and
  // `override` makes the compiler report one that does not.
  int StartJob3(tovlemu::TOVL2__StartJob2Input*, tovlemu::TOVL2__StartJob3Response&) override;
  int StartJob4(tovlemu::TOVL2__StartJob4Input*, tovlemu::TOVL2__StartJob3Response&) override;
  int WaitForStatus2(tovlemu::TOVL2__WaitForStatus2Input*, tovlemu::TOVL2__WaitForStatus2Response&) override;
  // WaitForStatus3 and WaitForStatus4 have inputs of their own but share WaitForStatus2's
  // response, so one template can serve all three.
  int WaitForStatus3(tovlemu::TOVL2__WaitForStatus3Input*, tovlemu::TOVL2__WaitForStatus2Response&) override;
  int WaitForStatus4(tovlemu::TOVL2__WaitForStatus4Input*, tovlemu::TOVL2__WaitForStatus2Response&) override;
  int DiscoverPrinter2(tovlemu::TOVL2__DiscoverPrinter2Input*, tovlemu::TOVL2__DiscoverPrinter2Response&) override;
  int RetrieveLog(tovlemu::TOVL2__RetrieveLogInput*, tovlemu::TOVL2__RetrieveLogResponse&) override;
  int GetSetDateTime(tovlemu::TOVL2__GetSetDateTimeInput*, tovlemu::TOVL2__GetSetDateTimeResponse&) override;
  int RetrieveInfo(tovlemu::TOVL2__RetrieveInfoInput*, tovlemu::TOVL2__RetrieveInfoResponse&) override;
  int CancelJobCustom(tovlemu::TOVL2__CancelJobCustomInput*, tovlemu::TOVL2__CancelJobResponse&) override;

 private:
  // Not owned: the engine must outlive the handler.
  SoapEngine& engine_;
};

// Answers the first generation, which is a subset of the second: each operation here has a
// namesake in Tovl2Handler with the same input type and a different response type. It is a class
// of its own because the generated services have separate base classes.
class Tovl1Handler : public tovlemu::Tovl1Service {
 public:
  Tovl1Handler(struct soap* soap, SoapEngine& engine) : Tovl1Service(soap), engine_(engine) {}
  // Gives no duplicate, as in Tovl2Handler.
  Tovl1Service* copy() override { return nullptr; }

  int StartJob(tovlemu::TOVL__StartJobInput*, tovlemu::TOVL__StartJobResponse&) override;
  int EndJob(tovlemu::TOVL__EndJobInput*, tovlemu::TOVL__EndJobResponse&) override;
  int CancelJob(tovlemu::TOVL__CancelJobInput*, tovlemu::TOVL__CancelJobResponse&) override;
  int ResumeJob(tovlemu::TOVL__ResumeJobInput*, tovlemu::TOVL__ResumeJobResponse&) override;
  int RestartJob(tovlemu::TOVL__RestartJobInput*, tovlemu::TOVL__RestartJobResponse&) override;
  int SubmitAction(tovlemu::TOVL__SubmitActionInput*, tovlemu::TOVL__SubmitActionResponse&) override;
  int SubmitData(tovlemu::TOVL__SubmitDataInput*, tovlemu::TOVL__SubmitDataResponse&) override;
  int RetrieveData(tovlemu::TOVL__RetrieveDataInput*, tovlemu::TOVL__RetrieveDataResponse&) override;
  int WaitForStatus(tovlemu::TOVL__WaitForStatusInput*, tovlemu::TOVL__WaitForStatusResponse&) override;
  int DiscoverPrinter(tovlemu::TOVL__DiscoverPrinterInput*, tovlemu::TOVL__DiscoverPrinterResponse&) override;

 private:
  // The same engine may serve a Tovl2Handler too, so jobs started through one generation are
  // visible to the other.
  SoapEngine& engine_;
};

}  // namespace emulator
