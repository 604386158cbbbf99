// Runs the embedded interpreter with the daemon's settings.
#pragma once

#include <string>
#include <vector>

struct PythonRunOptions {
   std::vector<std::string> argv;  // program path, then the Python program and its words
   std::string home = "/";
   int optimizationLevel = 2;
   bool interactive = false;
   unsigned long switchIntervalUs = 10000;
};

// Builds the wide-character argument list with Py_DecodeLocale; throws
// std::bad_alloc after printing "Failed to decode ..." for a word that
// cannot be decoded.
class PythonArgv {
public:
   PythonArgv() = default;
   ~PythonArgv();
   PythonArgv(const PythonArgv&) = delete;
   PythonArgv& operator=(const PythonArgv&) = delete;

   void Append(const std::string& word);
   size_t Size() const { return _words.size(); }
   wchar_t** Data() { return _words.data(); }

private:
   std::vector<wchar_t*> _words;
};

// Prepares the interpreter's locale handling so that Py_DecodeLocale agrees
// with the interpreter's own decoding. Call before building a PythonArgv.
void PreInitializePython();

// Registers the built-in modules, starts the interpreter and runs the main
// program; returns the interpreter's exit status. Throws on start failure.
int RunPython(PythonArgv& argv, const PythonRunOptions& options);
