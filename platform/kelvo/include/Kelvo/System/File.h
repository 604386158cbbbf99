// File objects: a path and what the framework does with it.
//
// ListDirectory answers the entries of the directory at the path ("." and
// ".." left out) in the order the file system answers them. An entry is a
// directory when it is one or is a link to one. Its name splits at its last
// dot: "policy.qmsg" is "policy" and "qmsg", "archive.tar.gz" is
// "archive.tar" and "gz", "notes." is "notes" and "". A name without a dot,
// or whose only dot is its first character (".hidden"), is its own base
// name, with an empty extension. A missing or unreadable directory, or a
// path that is not a directory, raises Kelvo::SystemException whose message
// names the path and the system's reason.
#pragma once

#include <string>
#include <vector>

#include "Kelvo/Object.h"

namespace Kelvo {
namespace System {

struct DirectoryEntry {
   std::string name;
   bool isDirectory = false;
   std::string baseName;
   std::string extension;
};

class File : public virtual Object {
public:
   virtual const std::string& GetPath() const = 0;
   virtual std::vector<DirectoryEntry> ListDirectory() const = 0;
};

// The system factory's file creation; nothing is opened yet.
Ref<File> CreateFile(const std::string& path);

// The entry record of a name (its split as described above).
DirectoryEntry MakeDirectoryEntry(const std::string& name, bool isDirectory);

}  // namespace System
}  // namespace Kelvo
