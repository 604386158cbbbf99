// The few platform services the provider reads time, text and directories
// and holds its mutexes through, in one place.
#pragma once

#include <string>
#include <vector>

#include "Kelvo/System/Lock.h"
#include "Kelvo/System/Time.h"

namespace ZeltaJolmer {

// The current time in UTC.
Kelvo::System::DateTime UtcNow();

// The text with ASCII letters upper-cased.
std::string ToUpperText(const std::string& text);

struct DirectoryEntry {
   std::string name;       // the entry's name, without the directory
   std::string baseName;   // the name without its extension
   std::string extension;  // after the last '.', without it; empty without one
   bool isDirectory = false;
};

// The entries of a directory, in the order the file system answers them.
// Throws Kelvo::IOException when the directory cannot be read.
std::vector<DirectoryEntry> ListDirectory(const std::string& path);

// Holds a framework mutex for the scope.
class MutexHold {
public:
   explicit MutexHold(Kelvo::System::Mutex& mutex) : _mutex(mutex) { _mutex.Lock(); }
   ~MutexHold() { _mutex.Unlock(); }
   MutexHold(const MutexHold&) = delete;
   MutexHold& operator=(const MutexHold&) = delete;

private:
   Kelvo::System::Mutex& _mutex;
};

}  // namespace ZeltaJolmer
