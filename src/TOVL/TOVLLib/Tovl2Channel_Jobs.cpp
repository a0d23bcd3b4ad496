// The channel's job operations: start, end, cancel, resume and restart a printer job, the power
// state, and the lock and job queue states.
#include "Tovl2Channel.h"

#include <algorithm>
#include <cstring>

#include "TovlFaultReport.h"
#include "TovlStateRequests.h"
#include "common/files/TextLog.h"
#include "common/text/TextFormat.h"
#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"
#include "trace/Trace.h"
#include "win32/Clock.h"

namespace {
// How long the printer keeps a started job that receives nothing, in seconds.
constexpr int kStartMaxSecondsIdle = 600;

// An EndJob whose answer was lost is sent this many times in all, this far apart.
constexpr int kEndJobAttempts = 3;
// Three attempts mean two waits at most, so an EndJob that never gets an answer sleeps 2 x 1000 ms
// = 2 s on top of its exchanges.
constexpr std::uint32_t kEndJobRetryWaitMs = 1000;

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

// The start codes a SOAP fault maps to, by its fault string; 0 when it maps to none.
std::uint32_t StartFaultCode(struct soap* proxy, bool hopperRequest) {
  // The comparison is exact, including case. A fault with other wording gives 0, and the caller
  // then returns the SOAP error number instead.
  const char* fault = soap_fault_string(proxy);
  if (fault == nullptr) return 0;
  if (std::strcmp(fault, "Job ID already in use") == 0) return kStartJobIdInUse;
  if (std::strcmp(fault, "Bad Job ID") == 0) return kStartBadJobId;
  // Tested only for StartJob4, the one start request that carries a hopper.
  if (hopperRequest && std::strcmp(fault, "Invalid Hopper number") == 0) return kStartBadHopper;
  return 0;
}

// The answer of a job request (end, cancel, resume, restart): the SOAP error, kTovlRefused for a
// refusal.
template <typename Proxy, typename Input, typename Response>
std::uint32_t JobRequest(Proxy& proxy, int (Proxy::*call)(Input*, Response&), const char* operation,
                         const std::string& client, std::uint32_t jobId, int& soapError) {
  // Both generations share this code: the input and response types are deduced from the member
  // function pointer, and need only the fields used here.
  Input input;
  input.client = client;
  input.jobId = jobId;
  Response response;
  // soapError refers to Run's outcome, which decides from it whether the connection must be reset.
  // It has to be set on every path, not only returned.
  soapError = (proxy.*call)(&input, response);
  if (soapError != SOAP_OK) {
    TRACE_ERROR("%s FAILURE: printer job %u, SOAP error %d", operation, jobId, soapError);
    TovlReportFault(&proxy, operation);
    return static_cast<std::uint32_t>(soapError);
  }
  TRACE_INFO("%s %s: printer job %u, checkStatus %s", operation, response.output.success ? "SUCCESS" : "FAILURE", jobId,
             YesNo(response.output.checkStatus));
  // A refusal leaves soapError at SOAP_OK. EndJob relies on that to tell a printer that said no
  // from an answer that was lost.
  return response.output.success ? kTovlSuccess : kTovlRefused;
}
}  // namespace

std::uint32_t Tovl2Channel::StartJob(std::string client, unsigned jobId, std::string settingsGroup, bool exceptionJob,
                                     bool notify, int inputHopper) {
  // The lambdas below share these two by reference: the hook fills context, and the request sets
  // waitMs if the printer is busy. Run calls them before it returns, so the references stay valid.
  std::uint32_t waitMs = 0;
  RequestContext context;
  const std::uint32_t result = Run({
      .afterNegotiation =
          [&](std::uint32_t negotiated) {
            // Done whatever the negotiation gave, so after a failed start the channel already
            // holds the new client and job id, with both counters at 0.
            clientId = client;
            printerJobId = jobId;
            actionId = 0;
            dataId = 0;
            WriteLogLine("\n" + GetCurrentTimeText());
            WriteLogLine(FormatAnsiString("StartJob : printerjob %d", printerJobId));
            if (negotiated != kTovlSuccess) return;
            // The first generation marks the card's actions itself; the second never.
            const std::uint32_t protocol = Protocol();
            if (IsTovl2(protocol))
              notifyOnComplete = false;
            else if (protocol == kTovlProtocol1)
              notifyOnComplete = notify;
            // Taken last, after the ids, counters and notifyOnComplete are set; an earlier copy
            // would send the previous job's values. After a failed negotiation it stays empty, and
            // no request uses it.
            context = MakeContext();
          },
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            return StartJobTovl2(proxy, context, settingsGroup, exceptionJob, inputHopper, soapError, waitMs);
          },
      .tovl1 =
          [&](Tovl1Proxy& proxy, int& soapError) {
            return StartJobTovl1(proxy, context, settingsGroup, exceptionJob, soapError, waitMs);
          },
  });
  // waitMs is set only together with the busy result. A printer that asks for 5000 ms gets 5000
  // ms, one that asks for 90000 ms gets 60000 ms, and 0 means no wait.
  if (result == kStartRefusedBusy && waitMs != 0) {
    // The printer is busy and names how long to wait; the wait is bounded and does not hold
    // the connection, so that other users of this channel's connection are not held up.
    const std::uint32_t wait = std::min(waitMs, kMaxStartWaitMs);
    TRACE_INFO("StartJob: the printer is busy, waiting %u ms", wait);
    ::Sleep(wait);
  }
  // The busy result is returned even after the wait: the start is not sent again here, so
  // repeating it is up to the caller.
  return result;
}

std::uint32_t Tovl2Channel::StartJobTovl1(Tovl1Proxy& proxy, const RequestContext& context,
                                          const std::string& settingsGroup, bool exceptionJob, int& soapError,
                                          std::uint32_t& waitMs) {
  TOVL__StartJobInput input;
  input.client = context.clientId;
  input.jobId = context.printerJobId;
  input.settingsGroup = settingsGroup;
  input.exceptionJob = exceptionJob;
  TOVL__StartJobResponse response;
  soapError = proxy.StartJob(&input, response);
  if (soapError != SOAP_OK) {
    ReportCallFailure(&proxy, "StartJob", soapError);
    // The fault text lives in the proxy's soap context, so it is read before another call uses the
    // proxy. A mapped code replaces only the return value; soapError keeps the SOAP number for
    // Run's transport check.
    const std::uint32_t code = StartFaultCode(&proxy, false);
    return code != 0 ? code : static_cast<std::uint32_t>(soapError);
  }
  const TOVL__StartJobOutput& output = response.output;
  TRACE_INFO("StartJob %s: printer job %u, optionsHash %u, settingsHash %u", output.success ? "SUCCESS" : "FAILURE",
             context.printerJobId, output.optionsHash, output.settingsHash);
  if (output.success) return kTovlSuccess;
  // The exception job is tested first, so it never sets waitMs and StartJob does not sleep for it.
  // Any other refusal by a first-generation printer counts as busy, as no printer state is looked
  // at here.
  if (exceptionJob) return kStartRefusedExceptionJob;
  waitMs = output.millisecondsToWait;
  return kStartRefusedBusy;
}

std::uint32_t Tovl2Channel::StartJobTovl2(Tovl2Proxy& proxy, const RequestContext& context,
                                          const std::string& settingsGroup, bool exceptionJob, int inputHopper,
                                          int& soapError, std::uint32_t& waitMs) {
  // CardStocks() chooses the request. Both calls fill the same response type, so the answer is
  // handled once below.
  const bool withHopper = CardStocks();
  TOVL2__StartJob3Response response;
  if (withHopper) {
    TOVL2__StartJob4Input input;
    input.client = context.clientId;
    input.jobId = context.printerJobId;
    input.settingsGroup = settingsGroup;
    input.exceptionJob = exceptionJob;
    input.allowRestart = true;
    input.maxSecondsIdle = kStartMaxSecondsIdle;
    // The number is passed on as it came; an "Invalid Hopper number" fault from the printer then
    // becomes kStartBadHopper.
    input.inputHopper = static_cast<TOVL2__InputHopper>(inputHopper);
    soapError = proxy.StartJob4(&input, response);
  } else {
    // This request has no hopper field, so inputHopper is dropped without an error.
    TOVL2__StartJob2Input input;
    input.client = context.clientId;
    input.jobId = context.printerJobId;
    input.settingsGroup = settingsGroup;
    input.exceptionJob = exceptionJob;
    input.allowRestart = true;
    input.maxSecondsIdle = kStartMaxSecondsIdle;
    soapError = proxy.StartJob3(&input, response);
  }
  const char* operation = withHopper ? "StartJob4" : "StartJob3";
  if (soapError != SOAP_OK) {
    ReportCallFailure(&proxy, operation, soapError);
    const std::uint32_t code = StartFaultCode(&proxy, withHopper);
    return code != 0 ? code : static_cast<std::uint32_t>(soapError);
  }
  const TOVL2__StartJob3Output& output = response.output;
  TRACE_INFO("%s %s: printer job %u, optionsHash %u, settingsHash %u", operation,
             output.success ? "SUCCESS" : "FAILURE", context.printerJobId, output.optionsHash, output.settingsHash);
  if (output.success) return kTovlSuccess;
  // The first match decides, so the order sets which reason the caller sees: exception job, lock,
  // power, queue, then busy. A printer that is both unlocked and suspended gives
  // kStartRefusedUnlocked. Only the last case sets waitMs, so StartJob does not wait for a state
  // that somebody has to change.
  if (exceptionJob) return kStartRefusedExceptionJob;
  if (output.lockState == TOVL2__Unlocked) return kStartRefusedUnlocked;
  if (output.powerState != TOVL2__On || output.printerState == TOVL__PrinterState__Shutdown) return kStartRefusedPower;
  if (output.jobQueueState != TOVL2__Online || output.printerState == TOVL__PrinterState__Suspended)
    return kStartRefusedQueue;
  waitMs = output.millisecondsToWait;
  return kStartRefusedBusy;
}

// Ends the channel's current job and separates a clear answer from a lost one. A success, a
// refusal or an unsent request on the first attempt is returned at once. After a SOAP error the
// request is repeated, and if no attempt succeeds, the printer's job list has the last word.
std::uint32_t Tovl2Channel::EndJob() {
  WriteLogLine(FormatAnsiString("EndJob: printerjob %d", printerJobId));
  const RequestContext context = MakeContext();
  // KeepConnection is what makes the repeats possible: a reset would forget the protocol, and as
  // this call does not negotiate, the next attempt would send nothing.
  const auto send = [&](CallOutcome& outcome) {
    return Run({
        .negotiation = Negotiation::UseCurrentProtocol,
        .afterTransportError = AfterTransportError::KeepConnection,
        .tovl2 =
            [&](Tovl2Proxy& proxy, int& soapError) {
              return JobRequest(proxy, &Tovl2Proxy::EndJob, "EndJob", context.clientId, context.printerJobId,
                                soapError);
            },
        .tovl1 =
            [&](Tovl1Proxy& proxy, int& soapError) {
              return JobRequest(proxy, &Tovl1Proxy::EndJob, "EndJob", context.clientId, context.printerJobId,
                                soapError);
            },
        .outcome = &outcome,
    });
  };
  CallOutcome outcome;
  std::uint32_t result = send(outcome);
  // Sent nothing, ended the job, or the printer refused to end it: that is the answer.
  if (result == kTovlSuccess || outcome.proxyMissing || outcome.soapError == SOAP_OK) return result;
  // The request went out but its answer was lost: the printer may have ended the job. Ask again
  // a few times; a job the printer no longer has open answers success false then.
  for (int retry = 1; retry < kEndJobAttempts; ++retry) {
    ::Sleep(kEndJobRetryWaitMs);
    TRACE_WARNING("EndJob: the answer for printer job %u was lost; asking again (%d)", context.printerJobId, retry);
    outcome = CallOutcome();
    result = send(outcome);
    if (result == kTovlSuccess) return result;
    // Unlike on the first attempt, a refusal here is not final: an earlier request whose answer
    // was lost may have ended the job already. The loop stops and the job list is asked.
    if (outcome.proxyMissing || outcome.soapError == SOAP_OK) break;
  }
  // Before reporting the failure, the printer's job list tells whether the job ended: a job that
  // succeeded has put its card out.
  OwnJob job;
  // All conditions must hold: the query worked, the job is listed and its state is succeeded. A
  // job that is merely closed, such as a cancelled one, does not turn the failure into a success.
  if (GetOwnJob(context.printerJobId, &job) == kTovlSuccess && job.listed && job.state == TOVL2__Succeeded) {
    TRACE_INFO("EndJob: printer job %u succeeded on the printer", context.printerJobId);
    return kTovlSuccess;
  }
  // The last attempt's result stands: kTovlRefused if a repeat was refused, or the SOAP error
  // number if the third answer was lost too.
  return result;
}

// Sends the request through the proxy of the negotiated protocol. Client and job id come from the
// caller and the channel's own job state stays as it is, so a job other than the current one can
// be controlled. Unlike EndJob, it negotiates first, resets after a transport error and does not
// repeat a lost request.
template <typename Input1, typename Response1, typename Input2, typename Response2>
std::uint32_t Tovl2Channel::ControlJob(const char* operation, const std::string& client, unsigned jobId,
                                       int (Tovl1Proxy::*tovl1Call)(Input1*, Response1&),
                                       int (Tovl2Proxy::*tovl2Call)(Input2*, Response2&)) {
  return Run({
      .tovl2 = [&](Tovl2Proxy& proxy,
                   int& soapError) { return JobRequest(proxy, tovl2Call, operation, client, jobId, soapError); },
      .tovl1 = [&](Tovl1Proxy& proxy,
                   int& soapError) { return JobRequest(proxy, tovl1Call, operation, client, jobId, soapError); },
  });
}

// The log line is written before the negotiation, so it shows that a cancel was asked for, not
// that it reached the printer. ResumeJob and RestartJob do the same.
std::uint32_t Tovl2Channel::CancelJob(std::string client, unsigned jobId) {
  WriteLogLine(FormatAnsiString("        CancelJob: printerjob %d, clientid:%s", jobId, client.c_str()));
  return ControlJob("CancelJob", client, jobId, &Tovl1Proxy::CancelJob, &Tovl2Proxy::CancelJob);
}

std::uint32_t Tovl2Channel::ResumeJob(std::string client, unsigned jobId) {
  WriteLogLine(FormatAnsiString("        ResumeJob: printerjob %d, clientid:%s", jobId, client.c_str()));
  return ControlJob("ResumeJob", client, jobId, &Tovl1Proxy::ResumeJob, &Tovl2Proxy::ResumeJob);
}

std::uint32_t Tovl2Channel::RestartJob(std::string client, unsigned jobId) {
  WriteLogLine(FormatAnsiString("        RestartJob: printerjob %d", jobId));
  return ControlJob("RestartJob", client, jobId, &Tovl1Proxy::RestartJob, &Tovl2Proxy::RestartJob);
}

// The log line comes from the hook, so it follows the negotiation and is written even if that
// failed. On a first-generation printer kTovlSuccess means only that the negotiation worked.
std::uint32_t Tovl2Channel::PowerControl(int powerState) {
  // Second generation only.
  return Run({
      .afterNegotiation = [](std::uint32_t) { WriteLogLine("        PowerControl"); },
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            TOVL2__SetPowerStateInput input;
            // The number is cast without a range check, so the caller must pass a value of
            // TOVL2__PowerState.
            input.state = static_cast<TOVL2__PowerState>(powerState);
            TOVL2__SetPowerStateResponse response;
            soapError = proxy.SetPowerState(&input, response);
            if (soapError != SOAP_OK) {
              ReportCallFailure(&proxy, "SetPowerState", soapError);
              return static_cast<std::uint32_t>(soapError);
            }
            TRACE_INFO("SetPowerState %d %s", powerState, response.output.success ? "SUCCESS" : "FAILURE");
            return response.output.success ? kTovlSuccess : kTovlRefused;
          },
  });
}

// The request function reports its SOAP error through the pointer, which is how Run learns of a
// transport error and resets the connection. The result is passed on unchanged.
std::uint32_t Tovl2Channel::SetLockState(bool lock, std::string password, std::string newPassword) {
  // Second generation only; no driver log line.
  return Run({
      .tovl2 = [&](Tovl2Proxy& proxy,
                   int& soapError) { return SetLockStateRequest(&proxy, lock, password, newPassword, &soapError); },
  });
}

// Follows the same path as SetLockState: it negotiates first, and a failed negotiation is returned
// without the passwords or the state being sent.
std::uint32_t Tovl2Channel::SetJobQueueState(int state, std::string currentPassword, std::string nextPassword) {
  // Second generation only; no driver log line.
  return Run({
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            return SetJobQueueStateRequest(&proxy, state, currentPassword, nextPassword, &soapError);
          },
  });
}
