#include "ZeltaTaskManager.h"

namespace ZeltaTaskManager {

void ScheduleInitTaskListener() {}
void _InitTaskListener() {}
void UninitTaskListener() {}
void OnTaskRegistered(Ovrel::MoRef*) {}

}  // namespace ZeltaTaskManager
