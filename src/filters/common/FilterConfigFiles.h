// The filters' configuration files: the driver's INI files of its data folder under the names the
// filters use. A missing file or key leaves the caller's value (IniFileExists, ReadIniInt,
// ReadIniString and ReadIniDouble come from the shared foundation's configuration files).
#pragma once

#include <string>

#include "common/files/ConfigFile.h"

// File indexes, as the shared foundation numbers them.
enum DriverIniFile {
  DriverIni_VLQ07Config = CONFIG_FILE_VLQ07CONFIG,
  DriverIni_ImageOriginOffset = CONFIG_FILE_IMAGE_ORIGIN_OFFSET,
  DriverIni_KBlock = CONFIG_FILE_KBLOCK,
  DriverIni_KMask = CONFIG_FILE_KMASK,
  DriverIni_PrinterSettings = CONFIG_FILE_PRINTER_SETTINGS,
  DriverIni_ColorTrap = CONFIG_FILE_COLOR_TRAP,
  DriverIni_MSDisable = CONFIG_FILE_MS_DISABLE,
  DriverIni_RasterizationConverter = CONFIG_FILE_RASTERIZATION_CONVERTER,
  DriverIni_JobTimeout = CONFIG_FILE_JOB_TIMEOUT,
  DriverIni_DisabledErrorMessages = CONFIG_FILE_DISABLED_ERROR_MESSAGES,
};

// The full path of the file of `index` (any index outside 1 to 9: "VLQ07Config.INI") in the
// common application-data folder's "Mirelda\Orvanta"; empty when that folder is not known.
std::u16string GetDriverIniPath(int index);
