// The control interface's member rules: any text that parses as JSON is either kept by the rules
// or refused with a message; nothing else happens.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ControlJson.h"
#include "FuzzInput.h"

// Parses the raw bytes as JSON and holds CheckMembers to one contract, its return value and its
// error text agreeing. Any JSON value reaches the check, so a bare number or an array is tested as
// well as an object.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value
  // instead of a throw that would end the run.
  const nlohmann::json body = nlohmann::json::parse(reinterpret_cast<const char*>(data),
                                                    reinterpret_cast<const char*>(data) + size, nullptr, false);
  if (body.is_discarded()) return 0;
  using emulator::MemberKind;
  std::string error;
  const bool kept = emulator::CheckMembers(body,
                                           {{"code", MemberKind::Unsigned, true},
                                            {"severity", MemberKind::Severity},
                                            {"times", MemberKind::Times},
                                            {"index", MemberKind::Count},
                                            {"percentRemain", MemberKind::Percent},
                                            {"state", MemberKind::Integer},
                                            {"primary", MemberKind::Boolean},
                                            {"name", MemberKind::String},
                                            {"value", MemberKind::Any}},
                                           error);
  // Fails both ways: on a refusal without a message and on a kept body that left one.
  FUZZ_CHECK(kept == error.empty());
  return 0;
}
