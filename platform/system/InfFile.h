// A setup information file (a driver package's .inf), read from its bytes: UTF-16LE with its byte
// order mark, else UTF-8 (with or without its mark).
//
// The text is lines of sections ("[Version]") holding entries: "key = value, value, ..." or bare
// values. ";" starts a comment (outside quotes); a line ending in "\" goes on in the next line;
// a quoted text ("a, b ; c") is one value, "" in it is one quote. %name% is replaced by the value
// of name in [Strings] (names compared without regard to case; %% is one %). Section names and
// keys are compared without regard to case, as setup does.
//
// What a driver install reads of it: [Version] Class, [Manufacturer] with its models sections
// (decorated "NTamd64" first) and their model lines ("model = install section, hardware ids"), the
// install section's CopyFiles, AddReg, DriverFile, DataFile, ConfigFile, HelpFile and
// LanguageMonitor, [DestinationDirs] (directory ids 10 Windows, 11 System32, 12 the drivers
// folder, 66000 the printer driver directory) and [SourceDisksFiles] (a file's subfolder in the
// package).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// One entry of a section: the key (empty for a line without "=") and its values, strings replaced.
struct InfEntry {
  std::u16string key;
  std::vector<std::u16string> values;
  int line = 0;  // where it began, for messages
};

struct InfModel {
  std::u16string manufacturer;  // the [Manufacturer] entry's key ("Corvexa")
  std::u16string name;          // "Orvanta"
  std::u16string installSection;
  std::vector<std::u16string> hardwareIds;
};

// A file an install copies: its name in the package, its name once copied, the package folder it
// comes from ("" or "AMD64") and the destination as a directory id and subfolder.
struct InfCopyFile {
  std::u16string source;
  std::u16string target;
  std::u16string sourceFolder;
  std::uint32_t directoryId = 0;
  std::u16string subfolder;
};

// One AddReg line: root ("HKLM", "HKCU", "HKCR", "HKU"), key, value name, flags and data.
struct InfRegValue {
  std::u16string root;
  std::u16string key;
  std::u16string name;
  std::uint32_t flags = 0;
  std::vector<std::u16string> data;
};

// What a printer driver's install section installs.
struct InfDriverInstall {
  std::u16string section;  // the install section as found (with its decoration)
  std::vector<InfCopyFile> files;
  std::vector<InfRegValue> registry;
  std::u16string driverFile, dataFile, configFile, helpFile;
  std::u16string monitorName, monitorModule;
};

inline constexpr std::uint32_t kDirIdWindows = 10;
inline constexpr std::uint32_t kDirIdSystem = 11;
inline constexpr std::uint32_t kDirIdDrivers = 12;
inline constexpr std::uint32_t kDirIdPrinterDriver = 66000;

class InfFile {
 public:
  // Reads the bytes; false with a message naming the line when they are not a setup information
  // file (odd UTF-16 length, a section header not closed, an open quote, an entry outside a
  // section, a %name% that [Strings] does not define).
  static bool Parse(std::string_view bytes, InfFile& inf, std::string& error);

  bool HasSection(std::u16string_view name) const;
  // The entries of a section (empty when there is none).
  const std::vector<InfEntry>& Entries(std::u16string_view section) const;
  // The first value of the first entry with that key, if any.
  std::optional<std::u16string> Value(std::u16string_view section, std::u16string_view key) const;
  // Every value of every entry with that key, in order ("CopyFiles=a,b" and "CopyFiles=c": a, b, c).
  std::vector<std::u16string> Values(std::u16string_view section, std::u16string_view key) const;

  // [Version] Class ("Printer", "Net"), empty when it has none.
  std::u16string Class() const;
  // Every model line of every manufacturer, decorated models sections ("Corvexa.NTamd64") taking
  // the place of the undecorated one.
  std::vector<InfModel> Models() const;
  // The model of that name (compared without regard to case).
  std::optional<InfModel> FindModel(std::u16string_view name) const;
  // The install section of a model ("INSTALL_VLQ_WIN10.NTamd64" before "INSTALL_VLQ_WIN10")
  // resolved into its files, registry values, driver files and monitor. False with a message when
  // the section, a copy section or a destination is missing or malformed.
  bool DriverInstall(const InfModel& model, InfDriverInstall& install, std::string& error) const;
  // Every file that [SourceDisksFiles] names, with its folder in the package ("AMD64\vlq07mon.dll").
  std::vector<std::u16string> PackageFiles() const;

 private:
  struct Section {
    std::u16string name;
    std::vector<InfEntry> entries;
  };
  const Section* Find(std::u16string_view name) const;
  bool Destination(std::u16string_view copySection, std::uint32_t& id, std::u16string& subfolder,
                   std::string& error) const;
  std::u16string SourceFolder(std::u16string_view file) const;

  std::vector<Section> sections_;
};

}  // namespace sys
