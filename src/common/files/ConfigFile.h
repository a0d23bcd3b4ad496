// The configuration INI files: one fixed set of files in the folders "Mirelda" and "Orvanta" under
// the common application-data folder, chosen by file index. A missing file is normal: readers
// then keep the caller's value, and the first write creates the file in UTF-16. No routine reports
// failure to its caller; failures are traced.
#pragma once

#include <string>

// Indexes of the configuration files.
enum ConfigFileIndex {
  CONFIG_FILE_VLQ07CONFIG = 0,
  CONFIG_FILE_IMAGE_ORIGIN_OFFSET = 1,
  CONFIG_FILE_KBLOCK = 2,
  CONFIG_FILE_KMASK = 3,
  CONFIG_FILE_PRINTER_SETTINGS = 4,
  CONFIG_FILE_COLOR_TRAP = 5,
  CONFIG_FILE_MS_DISABLE = 6,
  CONFIG_FILE_RASTERIZATION_CONVERTER = 7,
  CONFIG_FILE_JOB_TIMEOUT = 8,
  CONFIG_FILE_DISABLED_ERROR_MESSAGES = 9,
};

// The full path of the file of `index` (any index outside 1 to 9 is "VLQ07Config.INI"); empty
// when the application-data folder is not known.
std::u16string GetConfigFilePath(int index);

// True when the path is not empty and the file exists.
bool IniFileExists(const std::u16string& path);

// When the file exists: `value` becomes the key's integer, with its incoming value as default.
void ReadIniInt(std::u16string path, std::u16string section, std::u16string key, int& value);

// When the file exists and the key has a non-empty value: `value` becomes that value (at most 255
// characters).
void ReadIniString(std::u16string path, std::u16string section, std::u16string key, std::u16string& value);

// When the file exists and the key has a non-empty value: `value` becomes that text read as a
// decimal floating-point number, always with "." as the decimal point whatever the process
// locale (0.0 for text that is no number).
void ReadIniDouble(std::u16string path, std::u16string section, std::u16string key, double& value);

// Writes the key, creating the file (UTF-16 with a byte-order mark) when it does not exist. A
// section, key or value holding a line end, a section holding ']' or a key holding '=' or
// starting with '[' or ';' is refused (traced), as it would add or change other entries of the file.
void WriteIniString(std::u16string path, std::u16string section, std::u16string key, std::u16string value);

// Writes the integer as signed decimal text.
void WriteIniInt(std::u16string path, std::u16string section, std::u16string key, const int& value);
