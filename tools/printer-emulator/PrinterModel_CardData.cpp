// What the printer keeps of a card's own data: the panels a retransfer printer files under the
// side its film is transferred to, and the tracks a stripe read gives back.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>

#include "PrinterModel.h"
#include "XmlEscape.h"

namespace emulator {

namespace {

// Builds the answer of a stripe read from the documents encoded on a card, and moves a card's
// panels under the side they were transferred to. The documents are read in turn into one map
// keyed by track number, so a later document replaces a track set by an earlier one, and the map's
// order gives the answer its rising track numbers. Text is unescaped by the parser and escaped
// again on writing.
std::string TextOf(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

// The tracks of one stripe document: number -> (data element's name, its text).
void ReadTracks(const std::string& document, std::map<int, std::pair<std::string, std::string>>& tracks) {
  // A document that is not well formed gives null and adds nothing; tracks from earlier documents
  // stay.
  xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return;
  xmlNode* root = xmlDocGetRootElement(doc);
  for (xmlNode* track = root ? root->children : nullptr; track; track = track->next) {
    if (track->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(track->name)) != "track") continue;
    xmlChar* number = xmlGetProp(track, reinterpret_cast<const xmlChar*>("number"));
    const std::string numberText = number ? reinterpret_cast<const char*>(number) : "";
    xmlFree(number);
    // These checks must come before std::stoi, which throws on text such as "x". Two digits at
    // most keep the number within 0 to 99; "01" and "1" name the same track.
    if (numberText.empty() || numberText.size() > 2 || numberText.find_first_not_of("0123456789") != std::string::npos)
      continue;
    for (xmlNode* data = track->children; data; data = data->next) {
      if (data->type != XML_ELEMENT_NODE) continue;
      const std::string name = reinterpret_cast<const char*>(data->name);
      if (name != "base64Data" && name != "stringData") continue;
      tracks[std::stoi(numberText)] = {name, TextOf(data)};
      break;
    }
  }
  xmlFreeDoc(doc);
}

}  // namespace

std::string MagStripeReadAnswer(const std::vector<std::string>& encoded) {
  std::map<int, std::pair<std::string, std::string>> tracks;
  for (const std::string& document : encoded) ReadTracks(document, tracks);
  std::string answer = "<TOVLMagStripe:MagStripe xmlns:TOVLMagStripe=\"urn:tovl:magstripe:2010-01-19\">";
  for (const auto& [number, data] : tracks)
    answer += "<track number=\"" + std::to_string(number) + "\"><" + data.first + ">" + EscapeXml(data.second) + "</" +
              data.first + "></track>";
  return answer + "</TOVLMagStripe:MagStripe>";
}

void PrinterModel::FilePanelsUnderTransferredSide(Job& job, int card, const std::string& side) {
  auto files = job.cardFiles.find(card);
  if (files == job.cardFiles.end() || !files->second.is_array()) return;
  for (nlohmann::json& file : files->second) {
    const std::string path = file.value("path", "");
    // Only a bare file name is moved. A path with a folder in it, such as front/CMYK.png, stays,
    // so a transfer to the back leaves the front's panels alone.
    if (file.value("contentType", "") != "image/png" || path.empty() || path.find('/') != std::string::npos) continue;
    std::string moved, error;
    if (writer_.MoveItemToSide(card, path, side, moved, error)) file["path"] = moved;
  }
}

}  // namespace emulator
