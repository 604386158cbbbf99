/*
 * Loads the server certificate and private key into an SSL context registered with the application
 * under one name, and rebuilds it when SIGHUP arrives. InitSsl installs the signal handler and its
 * pipe once per process, and the pipe's watcher calls ResetSslContext; it then builds the first
 * context and takes the reset channel's publisher. Each rebuild swaps the kept certificate and the
 * registered context under the server's write guard, then publishes the new context. StopSsl ends
 * the publisher first, so a later rebuild publishes nothing, then clears the certificate and the
 * registration.
 */
#include "Kelvo/Crypto/Crypto.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Channel.h"
#include "Kelvo/Ssl/SSLContext.h"
#include "SslResetSignal.h"
#include "ZeltaMgmtServer.h"

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogVerbose;
using Kelvo::Service::Log;

namespace {

const char kSslContextName[] = "internal-ssl-ctx";
const char kSslResetChannel[] = "/server/sslReset";

Kelvo::Service::App& App() {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   if (!app) throw Kelvo::NotInitializedException("The framework application does not exist");
   return *app;
}

// Captures errno on entry, logs the format with that error as %1, and throws the same error, so
// callers must reach it before anything else can change errno.
[[noreturn]] void FailSetup(const char* format) {
   Kelvo::SystemException error(errno, "SSL reset channel");
   Log(Kelvo::Service::Logger::sDefaultLogger, kLogError, format, error);
   throw error;
}

}  // namespace

void ZeltaMgmtServer::InitSsl(const std::string& keyStoreFile) {
   if (!keyStoreFile.empty()) Kelvo::Ssl::SetVerifyLocations(keyStoreFile, "");
   if (_certificatePath.empty() || _privateKeyPath.empty()) return;

   if (!ZeltaMgmt::IsSslResetPipeInstalled()) {
      if (!ZeltaMgmt::CreateSslResetPipe()) FailSetup("Failed to create pipe for ssl reset signal handler: %1");
      ZeltaMgmt::WatchSslResetPipe([] { ZeltaMgmtServer::GetInstance()->ResetSslContext(); });
      if (!ZeltaMgmt::InstallSighupHandler()) {
         // CloseSslResetPipe may overwrite errno, so the handler's failure code is saved and
         // restored for FailSetup to report.
         int err = errno;
         ZeltaMgmt::CloseSslResetPipe();
         errno = err;
         FailSetup("Failed to register signal handler: %1");
      }
      Log(Kelvo::Service::Logger::sDefaultLogger, kLogInfo, "Installed signal handler for %1", 1);
   }
   InitSslContext();
   _sslResetPublisher.Store(App().GetPublisher(kSslResetChannel));
}

void ZeltaMgmtServer::InitSslContext() {
   Ref<Kelvo::Crypto::PrivateKey> key;
   Ref<Kelvo::Crypto::Certificate> certificate;
   Ref<Kelvo::Crypto::KeyStore> keyStore;
   try {
      Kelvo::Crypto::CreatePrivateKey(_privateKeyPath, "", key);
      Kelvo::Crypto::CreateCertificate(_certificatePath, "", certificate);
      Kelvo::Crypto::CreateKeyStore(key, certificate, {}, keyStore);
   } catch (const Kelvo::Exception& e) {
      Log(_logger, kLogError, "Failed to create key store, cert: '%1', privateKey: '%2', Ex: %3", _certificatePath,
          _privateKeyPath, e);
      throw;
   }
   Ref<Kelvo::Ssl::SSLContext> context;
   Kelvo::Ssl::CreateSSLContext(keyStore, true, context);

   Ref<Kelvo::Crypto::Certificate> previous;  // released after the lock
   {
      // A rebuild that raced Stop must not bring the context back.
      Kelvo::System::WriteGuard guard(*this);
      State state = GetState();
      if (state == kStopping || state == kStopped) return;
      previous = _certificate.Exchange(certificate);
      App().UnregisterObject(kSslContextName);
      App().RegisterObject(kSslContextName, context);
   }
   if (Ref<Kelvo::Service::ChannelPublisher> publisher = _sslResetPublisher.Load()) publisher->Publish(context, 0);
   Log(_logger, kLogVerbose, "Initialized ssl context, cert: '%1', privateKey: '%2'", _certificatePath,
       _privateKeyPath);
}

void ZeltaMgmtServer::ResetSslContext() {
   State state = GetState();
   // Before start (kNone) or once stopping, a SIGHUP leaves the context alone.
   if (state == kNone || state == kStopping || state == kStopped) return;
   if (_certificatePath.empty() || _privateKeyPath.empty()) return;
   InitSslContext();
}

void ZeltaMgmtServer::StopSsl() {
   if (Ref<Kelvo::Service::ChannelPublisher> publisher = _sslResetPublisher.Exchange(nullptr)) publisher->End();
   // Declared before the guard, so the old certificate is released only after the guard is gone.
   Ref<Kelvo::Crypto::Certificate> previous;
   Kelvo::System::WriteGuard guard(*this);
   previous = _certificate.Exchange(nullptr);
   App().UnregisterObject(kSslContextName);
}
