/* Named on/off feature switches of the platform.
 *
 * The switches are read once, by the first FeatureState_Init or
 * FeatureState_InitDeltaMode, from the file named by the environment
 * variable FEATURE_STATE_FILE (default "/etc/zelta/feature-state.cfg").
 * One switch a line, "name = enabled" or "name = disabled" (also true/false,
 * on/off, 1/0); "#" starts a comment; a missing file means no switches.
 * A switch is known when the file names it.
 *
 * FeatureList holds FEATURE_LIST_SIZE pointers to one-byte flags (0 or 1);
 * the switches with a fixed slot are listed in src/FeatureState.cpp,
 * every other slot points at a zero byte.
 */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FEATURE_LIST_SIZE 512

extern const unsigned char* FeatureList[FEATURE_LIST_SIZE];

void FeatureState_Init(void);
void FeatureState_InitDeltaMode(void);
/* True when the switch is known; its state goes to *enabled. */
bool GetFeatureState_Slow(const char* name, bool* enabled);

#ifdef __cplusplus
}
#endif
