#include "FeatureState.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "FeatureStateFile.h"

namespace {

struct Slot {
   const char* name;
   int index;
};

// Switches read through FeatureList by position (byte offset on 64-bit:
// index * 8).
const Slot kSlots[] = {
   {"zeltaDirectProvision", 249},     // 1992: the "Provision" category of the ZELTADirect capability schema
   {"compression", 365},              // 2920: object compression capabilities
   {"lowerFailureDomainScope", 380},  // 3040: the lower failure-domain scope capability
};

unsigned char gFlags[FEATURE_LIST_SIZE];
std::map<std::string, bool> gSwitches;
std::once_flag gOnce;

void Load() {
   for (int i = 0; i < FEATURE_LIST_SIZE; ++i) FeatureList[i] = &gFlags[i];
   const char* path = std::getenv("FEATURE_STATE_FILE");
   std::ifstream in(path && *path ? path : "/etc/zelta/feature-state.cfg");
   gSwitches = FeatureStateFile::Parse(in);
   for (const Slot& s : kSlots) {
      auto it = gSwitches.find(s.name);
      gFlags[s.index] = it != gSwitches.end() && it->second ? 1 : 0;
   }
}

}  // namespace

extern "C" {

const unsigned char* FeatureList[FEATURE_LIST_SIZE];

void FeatureState_Init(void) { std::call_once(gOnce, Load); }

void FeatureState_InitDeltaMode(void) { std::call_once(gOnce, Load); }

bool GetFeatureState_Slow(const char* name, bool* enabled) {
   FeatureState_Init();
   if (!name) return false;
   auto it = gSwitches.find(name);
   if (it == gSwitches.end()) return false;
   if (enabled) *enabled = it->second;
   return true;
}

}  // extern "C"
