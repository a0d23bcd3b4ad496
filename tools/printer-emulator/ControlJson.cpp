/*
 * Checks a parsed body against a list of rules and words the refusal. CheckMembers takes the rules
 * in order and stops at the first broken one, so error names a single member. Keeps decides
 * whether a value fits its kind and Expected describes that kind in the message, so a changed
 * range has to be changed in both.
 */
#include "ControlJson.h"

#include <cstdint>

#include "ScenarioLoader.h"

namespace emulator {

namespace {

// A whole number within [low, high]; JSON integers beyond 64 bits arrive as floating point and
// are refused with the fractions.
bool WholeWithin(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
  // The parser stores non-negative integers as unsigned. With low at or below 0 only high is
  // compared, as -1 cast to unsigned would become a huge lower bound: 5 as Times passes because 5
  // <= 2147483647.
  if (value.is_number_unsigned())
    return low <= 0 ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                    : value.get<std::uint64_t>() >= static_cast<std::uint64_t>(low) &&
                          value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high);
  // Negative integers arrive here: -2 as Times fails because it is below -1.
  if (value.is_number_integer()) {
    const std::int64_t n = value.get<std::int64_t>();
    return n >= low && n <= high;
  }
  return false;
}

const char* Expected(MemberKind kind) {
  switch (kind) {
    case MemberKind::Count: return "a whole number from 0 to 2147483647";
    case MemberKind::Times: return "a whole number from -1 to 2147483647";
    case MemberKind::Unsigned: return "a whole number from 0 to 4294967295";
    case MemberKind::Integer: return "a whole number within 32 bits";
    case MemberKind::Percent: return "a whole number from 0 to 100";
    case MemberKind::Boolean: return "true or false";
    case MemberKind::String: return "a string";
    case MemberKind::Severity: return "a severity: a whole number from 0 to 7 or a name such as \"Error\"";
    default: return "a value";
  }
}

bool Keeps(const nlohmann::json& value, MemberKind kind) {
  switch (kind) {
    case MemberKind::Count: return WholeWithin(value, 0, INT32_MAX);
    case MemberKind::Times: return WholeWithin(value, -1, INT32_MAX);
    case MemberKind::Unsigned: return WholeWithin(value, 0, UINT32_MAX);
    case MemberKind::Integer: return WholeWithin(value, INT32_MIN, INT32_MAX);
    case MemberKind::Percent: return WholeWithin(value, 0, 100);
    case MemberKind::Boolean: return value.is_boolean();
    case MemberKind::String: return value.is_string();
    case MemberKind::Severity:
      return WholeWithin(value, 0, 7) || (value.is_string() && SeverityFromText(value.get<std::string>()) >= 0);
    default: return true;
  }
}

}  // namespace

bool CheckMembers(const nlohmann::json& body, std::initializer_list<MemberRule> rules, std::string& error) {
  if (!body.is_object()) {
    error = "the body must be a JSON object";
    return false;
  }
  for (const MemberRule& rule : rules) {
    // A member that is present but null counts as found, and then fails every kind except Any.
    const auto found = body.find(rule.name);
    if (found == body.end()) {
      if (rule.required) {
        error = std::string("the member \"") + rule.name + "\" is missing; it must be " + Expected(rule.kind);
        return false;
      }
      continue;
    }
    if (!Keeps(*found, rule.kind)) {
      // The replace handler keeps dump from throwing when the refused value holds invalid UTF-8.
      error = std::string("the member \"") + rule.name + "\" must be " + Expected(rule.kind) + ", not " +
              found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return false;
    }
  }
  return true;
}

}  // namespace emulator
