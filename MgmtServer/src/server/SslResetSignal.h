// The process-wide SIGHUP reset channel: a non-blocking, close-on-exec pipe
// whose write end the SIGHUP handler writes one byte to, and whose read end
// a one-shot thread-pool callback drains before it runs the rebuild and
// registers itself again.
#pragma once

#include <functional>

namespace ZeltaMgmt {

// True once the pipe exists (it is never closed while the process runs,
// except when installing the handler fails).
bool IsSslResetPipeInstalled();

// Creates the pipe; false with errno set on failure.
bool CreateSslResetPipe();
// Registers the reader; rebuild runs on a pool thread after each signal
// batch, failures included, and the reader is registered again after it.
void WatchSslResetPipe(std::function<void()> rebuild);
// Installs the SIGHUP handler; false with errno set on failure.
bool InstallSighupHandler();
// Undoes CreateSslResetPipe and WatchSslResetPipe after a failed install.
void CloseSslResetPipe();

}  // namespace ZeltaMgmt
