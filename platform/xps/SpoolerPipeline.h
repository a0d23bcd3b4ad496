// The print system's road for XPS jobs: the spooler's job runner hands each XPS job of a queue
// to the filter pipeline host, which reads the driver's pipeline configuration
// (vlq07PipelineConfig.xml among the driver's files) and writes the last filter's output to the
// job's port. A process that runs the spooler (the daemon, the main job, tests) connects the two
// once; the spooler layer itself does not depend on the pipeline.
#pragma once

#include <string>

#include "spooler/SpoolerService.h"

namespace xps {

// The name of the pipeline configuration among a driver's files.
inline constexpr char16_t kPipelineConfigFileName[] = u"vlq07PipelineConfig.xml";

// Sets the spooler's XPS job handler to RunSpoolerXpsJob.
void ConnectSpoolerPipeline();

// Runs one XPS job of the spooler through the pipeline of its queue's driver. ERROR_SUCCESS when
// every filter succeeded and the port took all output; otherwise an error, with the filter or
// the part that failed in statusText: the driver has no configuration
// (ERROR_FILE_NOT_FOUND), the spool file cannot be read (ERROR_READ_FAULT), the pipeline failed
// (ERROR_PRINT_CANCELLED when it was cancelled, else ERROR_INVALID_DATA for a refused package,
// ERROR_GEN_FAILURE for any other filter failure).
DWORD RunSpoolerXpsJob(const spooler::XpsJob& job, const spooler::PortWriter& write, std::u16string& statusText);

// The path of the pipeline configuration of the queue's driver, or empty when the queue, its
// driver or the driver directory is unknown.
std::u16string PipelineConfigPathOfQueue(const std::u16string& printer);

}  // namespace xps
