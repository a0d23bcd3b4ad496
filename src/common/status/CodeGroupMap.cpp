#include "common/status/CodeGroupMap.h"

#include <map>

namespace {

std::map<ULONG, int> g_codeGroupMap;

// Built among the start-up initialisers, before the module's entry code runs.
[[maybe_unused]] const bool g_codeGroupMapBuilt = (InitCodeGroupMap(), true);

}  // namespace

void InitCodeGroupMap() {
  g_codeGroupMap.clear();
  for (ULONG number : {103u, 121u, 173u}) g_codeGroupMap.emplace(number, 2);
}

int LookupCodeGroup(ULONG messageNumber) {
  const auto it = g_codeGroupMap.find(messageNumber);
  return it == g_codeGroupMap.end() ? -1 : it->second;
}
