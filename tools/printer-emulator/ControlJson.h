// The checks of the control interface's JSON bodies: each member a route reads is given a kind,
// and a body whose member is missing (when required), of another JSON type, fractional, negative
// where a count is meant or beyond its type's range is refused with a message naming the member,
// before anything changes. Members a route does not read are left alone. A function over a parsed
// body, so that a fuzz target or a test can feed it anything.
#pragma once

#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

namespace emulator {

enum class MemberKind {
  Count,     // a whole number from 0 to 2^31 - 1
  Times,     // a whole number from -1 (until cleared) to 2^31 - 1
  Unsigned,  // a whole number from 0 to 2^32 - 1 (codes, ids, milliseconds)
  Integer,   // a whole number within 32 bits
  Percent,   // a whole number from 0 to 100
  Boolean,
  String,
  Severity,  // a whole number from 0 to 7 or a severity's name
  Any,
};

struct MemberRule {
  const char* name;
  MemberKind kind;
  bool required = false;
};

// True when body (an object) keeps the rules; otherwise false with a message naming the member.
bool CheckMembers(const nlohmann::json& body, std::initializer_list<MemberRule> rules, std::string& error);

}  // namespace emulator
