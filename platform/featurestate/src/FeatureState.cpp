#include "FeatureState.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace {

struct Slot {
   const char* name;
   int index;
};

// Switches read through FeatureList by position.
const Slot kSlots[] = {
   {"compression", 365},
   {"lowerFailureDomainScope", 380},
};

unsigned char gFlags[FEATURE_LIST_SIZE];
std::map<std::string, bool> gSwitches;
std::once_flag gOnce;

std::string Trim(const std::string& s) {
   size_t b = s.find_first_not_of(" \t\r");
   if (b == std::string::npos) return std::string();
   size_t e = s.find_last_not_of(" \t\r");
   return s.substr(b, e - b + 1);
}

int ParseState(std::string v) {
   for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
   if (v == "enabled" || v == "true" || v == "on" || v == "1") return 1;
   if (v == "disabled" || v == "false" || v == "off" || v == "0") return 0;
   return -1;
}

void Load() {
   for (int i = 0; i < FEATURE_LIST_SIZE; ++i) FeatureList[i] = &gFlags[i];
   const char* path = std::getenv("FEATURE_STATE_FILE");
   std::ifstream in(path && *path ? path : "/etc/zelta/feature-state.cfg");
   std::string line;
   while (std::getline(in, line)) {
      size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string name = Trim(line.substr(0, eq));
      int state = ParseState(Trim(line.substr(eq + 1)));
      if (name.empty() || state < 0) continue;
      gSwitches[name] = state == 1;
   }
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
