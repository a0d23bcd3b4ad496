// What the hopper page shows: the printer's hopper answer read into hoppers in display order,
// with the words of the answer turned into display texts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "win32/WinTypes.h"

struct HopperRecord {
  std::u16string Name, Type, Status;
};

class CHopperStatusPageData {
 public:
  // Builds the word table, asks the printer and reads its answer.
  CHopperStatusPageData(HANDLE printer, const std::u16string& printerName);
  // Reads a given answer (no printer is asked); the pooled flag as given.
  CHopperStatusPageData(const std::u16string& answer, bool pooled);

  std::u16string GetLastUpdateText() const;
  // The display text of a reply word (any letter case); empty for a word not in the table.
  std::u16string Translate(const std::u16string& word) const;
  // Of hopper i; empty texts and no icon (-1) for an index out of range.
  std::u16string GetHopperName(int i) const;
  std::u16string GetHopperTypeText(int i) const;
  std::u16string GetHopperStatusText(int i) const;
  int GetHopperIcon(int i) const;

  bool PrinterReady() const { return _ready; }
  bool Pooled() const { return _pooled; }
  const std::vector<HopperRecord>& Hoppers() const { return _hoppers; }

 private:
  void BuildWordTable();
  // Reads the answer; a failure of the document object leaves no hoppers and the printer not
  // ready (traced).
  void Parse(const std::u16string& answer);

  std::map<std::u16string, UINT> _words;
  bool _ready = false;
  bool _pooled = false;
  std::vector<HopperRecord> _hoppers;
};
