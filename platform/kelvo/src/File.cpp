/*
 * Lists a directory through std::filesystem and reports failures as SystemException carrying the
 * error code's value. MakeDirectoryEntry splits each entry name into a base name and an extension
 * at the last dot.
 */
#include "Kelvo/System/File.h"

#include <filesystem>
#include <system_error>

#include "Kelvo/Exception.h"

namespace Kelvo {
namespace System {

namespace {

class FileImpl : public File, public ObjectImpl {
public:
   explicit FileImpl(std::string path) : _path(std::move(path)) {}

   const std::string& GetPath() const override { return _path; }

   std::vector<DirectoryEntry> ListDirectory() const override {
      std::error_code error;
      std::filesystem::directory_iterator it(_path, error);
      if (error) Fail(error);
      std::vector<DirectoryEntry> entries;
      // The error_code form of increment makes a failure during the listing end the loop, and it
      // is then reported below.
      for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
         std::error_code kindError;  // a dangling link is simply no directory
         entries.push_back(MakeDirectoryEntry(it->path().filename().string(), it->is_directory(kindError)));
      }
      if (error) Fail(error);
      return entries;
   }

private:
   [[noreturn]] void Fail(const std::error_code& error) const {
      throw SystemException(error.value(), "Cannot list directory " + _path);
   }

   std::string _path;
};

}  // namespace

Ref<File> CreateFile(const std::string& path) { return Ref<File>(new FileImpl(path)); }

DirectoryEntry MakeDirectoryEntry(const std::string& name, bool isDirectory) {
   DirectoryEntry entry;
   entry.name = name;
   entry.isDirectory = isDirectory;
   const size_t dot = name.rfind('.');
   // Examples: ".bashrc" has its dot at 0 and keeps the whole name as base, "a.tar.gz" gives
   // "a.tar" and "gz", and "name." gives "name" and an empty extension.
   if (dot == std::string::npos || dot == 0) {
      entry.baseName = name;
   } else {
      entry.baseName = name.substr(0, dot);
      entry.extension = name.substr(dot + 1);
   }
   return entry;
}

}  // namespace System
}  // namespace Kelvo
