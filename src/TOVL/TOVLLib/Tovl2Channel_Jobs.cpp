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

namespace
{
const char* YesNo(bool value)
{
    return value ? "Yes" : "No";
}

// The start codes a SOAP fault maps to, by its fault string; 0 when it maps to none.
std::uint32_t StartFaultCode(struct soap* proxy, bool hopperRequest)
{
    const char* fault = soap_fault_string(proxy);
    if (fault == nullptr)
        return 0;
    if (std::strcmp(fault, "Job ID already in use") == 0)
        return kStartJobIdInUse;
    if (std::strcmp(fault, "Bad Job ID") == 0)
        return kStartBadJobId;
    if (hopperRequest && std::strcmp(fault, "Invalid Hopper number") == 0)
        return kStartBadHopper;
    return 0;
}

// The answer of a job request (end, cancel, resume, restart): the SOAP error, 28 for a refusal.
template <typename Proxy, typename Input, typename Response>
std::uint32_t JobRequest(Proxy* proxy, int (Proxy::*call)(Input*, Response&), const char* operation,
                         const std::string& client, std::uint32_t jobId, int& soapError)
{
    Input input;
    input.client = client;
    input.jobId = jobId;
    Response response;
    soapError = (proxy->*call)(&input, response);
    if (soapError != SOAP_OK)
    {
        TRACE_ERROR("%s FAILURE: printer job %u, SOAP error %d", operation, jobId, soapError);
        TovlReportFault(proxy, operation);
        return static_cast<std::uint32_t>(soapError);
    }
    TRACE_INFO("%s %s: printer job %u, checkStatus %s", operation, response.output.success ? "SUCCESS" : "FAILURE",
               jobId, YesNo(response.output.checkStatus));
    return response.output.success ? 0 : kTovlNoConnection;
}
}

std::uint32_t Tovl2Channel::StartJob(std::string client, unsigned jobId, std::string settingsGroup,
                                     bool exceptionJob, bool notify, int inputHopper)
{
    std::uint32_t result = Negotiate();
    clientId = client;
    printerJobId = jobId;
    actionId = 0;
    dataId = 0;
    WriteLogLine("\n" + GetCurrentTimeText());
    WriteLogLine(FormatAnsiString("StartJob : printerjob %d", printerJobId));

    int soapError = SOAP_OK;
    bool proxyMissing = false;
    std::uint32_t waitMs = 0;
    if (result == 0)
    {
        const RequestContext context = MakeContext();
        const std::uint32_t protocol = Protocol();
        if (protocol == kTovlProtocol2 || protocol == kTovlProtocol2Secure)
        {
            notifyOnComplete = false;
            result = StartJobTovl2(context, settingsGroup, exceptionJob, inputHopper, soapError, proxyMissing, waitMs);
        }
        else if (protocol == kTovlProtocol1)
        {
            notifyOnComplete = notify;
            result = StartJobTovl1(context, settingsGroup, exceptionJob, soapError, proxyMissing, waitMs);
        }
    }
    if (result == kStartRefusedBusy && waitMs != 0)
    {
        // The printer is busy and names how long to wait; the wait is bounded and does not hold
        // the connection, so that other users of this channel's connection are not held up.
        const std::uint32_t wait = std::min(waitMs, kMaxStartWaitMs);
        TRACE_INFO("StartJob: the printer is busy, waiting %u ms", wait);
        ::Sleep(wait);
    }
    CheckTransportError(soapError, proxyMissing);
    return result;
}

std::uint32_t Tovl2Channel::StartJobTovl1(const RequestContext& context, const std::string& settingsGroup,
                                          bool exceptionJob, int& soapError, bool& proxyMissing, std::uint32_t& waitMs)
{
    std::lock_guard<std::mutex> guard(connectionLock_);
    Tovl1Proxy* proxy = Tovl1();
    if (proxy == nullptr)
    {
        proxyMissing = true;
        return kTovlNoConnection;
    }
    TOVL__StartJobInput input;
    input.client = context.clientId;
    input.jobId = context.printerJobId;
    input.settingsGroup = settingsGroup;
    input.exceptionJob = exceptionJob;
    TOVL__StartJobResponse response;
    soapError = proxy->StartJob(&input, response);
    if (soapError != SOAP_OK)
    {
        ReportCallFailure(proxy, "StartJob", soapError);
        const std::uint32_t code = StartFaultCode(proxy, false);
        return code != 0 ? code : static_cast<std::uint32_t>(soapError);
    }
    const TOVL__StartJobOutput& output = response.output;
    TRACE_INFO("StartJob %s: printer job %u, optionsHash %u, settingsHash %u", output.success ? "SUCCESS" : "FAILURE",
               context.printerJobId, output.optionsHash, output.settingsHash);
    if (output.success)
        return 0;
    if (exceptionJob)
        return kStartRefusedExceptionJob;
    waitMs = output.millisecondsToWait;
    return kStartRefusedBusy;
}

std::uint32_t Tovl2Channel::StartJobTovl2(const RequestContext& context, const std::string& settingsGroup,
                                          bool exceptionJob, int inputHopper, int& soapError, bool& proxyMissing,
                                          std::uint32_t& waitMs)
{
    std::lock_guard<std::mutex> guard(connectionLock_);
    Tovl2Proxy* proxy = Tovl2();
    if (proxy == nullptr)
    {
        proxyMissing = true;
        return kTovlNoConnection;
    }
    const bool withHopper = CardStocks();
    TOVL2__StartJob3Response response;
    if (withHopper)
    {
        TOVL2__StartJob4Input input;
        input.client = context.clientId;
        input.jobId = context.printerJobId;
        input.settingsGroup = settingsGroup;
        input.exceptionJob = exceptionJob;
        input.allowRestart = true;
        input.maxSecondsIdle = 600;
        input.inputHopper = static_cast<TOVL2__InputHopper>(inputHopper);
        soapError = proxy->StartJob4(&input, response);
    }
    else
    {
        TOVL2__StartJob2Input input;
        input.client = context.clientId;
        input.jobId = context.printerJobId;
        input.settingsGroup = settingsGroup;
        input.exceptionJob = exceptionJob;
        input.allowRestart = true;
        input.maxSecondsIdle = 600;
        soapError = proxy->StartJob3(&input, response);
    }
    const char* operation = withHopper ? "StartJob4" : "StartJob3";
    if (soapError != SOAP_OK)
    {
        ReportCallFailure(proxy, operation, soapError);
        const std::uint32_t code = StartFaultCode(proxy, withHopper);
        return code != 0 ? code : static_cast<std::uint32_t>(soapError);
    }
    const TOVL2__StartJob3Output& output = response.output;
    TRACE_INFO("%s %s: printer job %u, optionsHash %u, settingsHash %u", operation,
               output.success ? "SUCCESS" : "FAILURE", context.printerJobId, output.optionsHash, output.settingsHash);
    if (output.success)
        return 0;
    if (exceptionJob)
        return kStartRefusedExceptionJob;
    if (output.lockState == TOVL2__Unlocked)
        return kStartRefusedUnlocked;
    if (output.powerState != TOVL2__On || output.printerState == TOVL__PrinterState__Shutdown)
        return kStartRefusedPower;
    if (output.jobQueueState != TOVL2__Online || output.printerState == TOVL__PrinterState__Suspended)
        return kStartRefusedQueue;
    waitMs = output.millisecondsToWait;
    return kStartRefusedBusy;
}

std::uint32_t Tovl2Channel::EndJob()
{
    std::uint32_t result = kTovlNoConnection;
    WriteLogLine(FormatAnsiString("EndJob: printerjob %d", printerJobId));
    const RequestContext context = MakeContext();
    const std::uint32_t protocol = Protocol();
    int soapError = SOAP_OK;
    std::lock_guard<std::mutex> guard(connectionLock_);
    if (protocol == kTovlProtocol2 || protocol == kTovlProtocol2Secure)
    {
        if (Tovl2Proxy* proxy = Tovl2())
            result = JobRequest(proxy, &Tovl2Proxy::EndJob, "EndJob", context.clientId, context.printerJobId,
                                soapError);
    }
    else if (protocol == kTovlProtocol1)
    {
        if (Tovl1Proxy* proxy = Tovl1())
            result = JobRequest(proxy, &Tovl1Proxy::EndJob, "EndJob", context.clientId, context.printerJobId,
                                soapError);
    }
    return result;
}

template <typename Input1, typename Response1, typename Input2, typename Response2>
std::uint32_t Tovl2Channel::ControlJob(const char* operation, const std::string& client, unsigned jobId,
                                       int (Tovl1Proxy::*tovl1Call)(Input1*, Response1&),
                                       int (Tovl2Proxy::*tovl2Call)(Input2*, Response2&))
{
    std::uint32_t result = Negotiate();
    int soapError = SOAP_OK;
    bool proxyMissing = false;
    if (result == 0)
    {
        const std::uint32_t protocol = Protocol();
        std::lock_guard<std::mutex> guard(connectionLock_);
        if (protocol == kTovlProtocol2 || protocol == kTovlProtocol2Secure)
        {
            if (Tovl2Proxy* proxy = Tovl2())
                result = JobRequest(proxy, tovl2Call, operation, client, jobId, soapError);
            else
                proxyMissing = true;
        }
        else if (protocol == kTovlProtocol1)
        {
            if (Tovl1Proxy* proxy = Tovl1())
                result = JobRequest(proxy, tovl1Call, operation, client, jobId, soapError);
            else
                proxyMissing = true;
        }
    }
    if (proxyMissing)
        result = kTovlNoConnection;
    CheckTransportError(soapError, proxyMissing);
    return result;
}

std::uint32_t Tovl2Channel::CancelJob(std::string client, unsigned jobId)
{
    WriteLogLine(FormatAnsiString("        CancelJob: printerjob %d, clientid:%s", jobId, client.c_str()));
    return ControlJob("CancelJob", client, jobId, &Tovl1Proxy::CancelJob, &Tovl2Proxy::CancelJob);
}

std::uint32_t Tovl2Channel::ResumeJob(std::string client, unsigned jobId)
{
    WriteLogLine(FormatAnsiString("        ResumeJob: printerjob %d, clientid:%s", jobId, client.c_str()));
    return ControlJob("ResumeJob", client, jobId, &Tovl1Proxy::ResumeJob, &Tovl2Proxy::ResumeJob);
}

std::uint32_t Tovl2Channel::RestartJob(std::string client, unsigned jobId)
{
    WriteLogLine(FormatAnsiString("        RestartJob: printerjob %d", jobId));
    return ControlJob("RestartJob", client, jobId, &Tovl1Proxy::RestartJob, &Tovl2Proxy::RestartJob);
}

std::uint32_t Tovl2Channel::PowerControl(int powerState)
{
    std::uint32_t result = Negotiate();
    WriteLogLine("        PowerControl");
    int soapError = SOAP_OK;
    bool proxyMissing = false;
    const std::uint32_t protocol = Protocol();
    if (result == 0 && (protocol == kTovlProtocol2 || protocol == kTovlProtocol2Secure))
    {
        std::lock_guard<std::mutex> guard(connectionLock_);
        if (Tovl2Proxy* proxy = Tovl2())
        {
            TOVL2__SetPowerStateInput input;
            input.state = static_cast<TOVL2__PowerState>(powerState);
            TOVL2__SetPowerStateResponse response;
            soapError = proxy->SetPowerState(&input, response);
            if (soapError != SOAP_OK)
            {
                ReportCallFailure(proxy, "SetPowerState", soapError);
                result = static_cast<std::uint32_t>(soapError);
            }
            else
            {
                TRACE_INFO("SetPowerState %d %s", powerState, response.output.success ? "SUCCESS" : "FAILURE");
                result = response.output.success ? 0 : kTovlNoConnection;
            }
        }
        else
        {
            proxyMissing = true;
            result = kTovlNoConnection;
        }
    }
    CheckTransportError(soapError, proxyMissing);
    return result;
}

std::uint32_t Tovl2Channel::SetLockState(bool lock, std::string password, std::string newPassword)
{
    std::uint32_t result = Negotiate();
    int soapError = SOAP_OK;
    bool proxyMissing = false;
    const std::uint32_t protocol = Protocol();
    if (result == 0 && (protocol == kTovlProtocol2 || protocol == kTovlProtocol2Secure))
    {
        std::lock_guard<std::mutex> guard(connectionLock_);
        proxyMissing = Tovl2() == nullptr;
        result = SetLockStateRequest(Tovl2(), lock, password, newPassword, &soapError);
    }
    CheckTransportError(soapError, proxyMissing);
    return result;
}

std::uint32_t Tovl2Channel::SetJobQueueState(int state, std::string currentPassword, std::string nextPassword)
{
    std::uint32_t result = Negotiate();
    int soapError = SOAP_OK;
    bool proxyMissing = false;
    const std::uint32_t protocol = Protocol();
    if (result == 0 && (protocol == kTovlProtocol2 || protocol == kTovlProtocol2Secure))
    {
        std::lock_guard<std::mutex> guard(connectionLock_);
        proxyMissing = Tovl2() == nullptr;
        result = SetJobQueueStateRequest(Tovl2(), state, currentPassword, nextPassword, &soapError);
    }
    CheckTransportError(soapError, proxyMissing);
    return result;
}
