/*
 * Builds the server's SSL context from a certificate file and a private key file, registers it
 * with the application, and rebuilds it when SIGHUP arrives through the process-wide reset pipe.
 * Init sets up the pipe once per process, runs the first build and only then stores the channel
 * publisher, so the first context is registered but not published. A mutex orders each build's
 * registration against Stop. Inside that lock the owner's stopping check keeps a late rebuild from
 * registering a context again.
 */
#include "ServerSsl.h"

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Channel.h"
#include "Kelvo/Ssl/SSLContext.h"
#include "SslResetSignal.h"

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

// Wraps the current errno into a framework system error, logs it with format and throws it, so
// callers must leave errno as the failing call set it.
[[noreturn]] void FailSetup(const char* format) {
   Kelvo::SystemException error(errno, "SSL reset channel");
   Log(Kelvo::Service::Logger::sDefaultLogger, kLogError, format, error);
   throw error;
}

}  // namespace

namespace ZeltaMgmt {

void ServerSsl::SetPaths(const std::string& certificatePath, const std::string& privateKeyPath) {
   _certificatePath = certificatePath;
   _privateKeyPath = privateKeyPath;
}

void ServerSsl::Init(const std::string& keyStoreFile, const Ref<Kelvo::Service::Logger>& logger,
                     std::function<void()> onSighup) {
   _logger = logger;
   if (!keyStoreFile.empty()) Kelvo::Ssl::SetVerifyLocations(keyStoreFile, "");
   // Without both paths, no pipe, handler or context is set up; only the trusted authorities are
   // applied.
   if (!HasPaths()) return;

   if (!IsSslResetPipeInstalled()) {
      if (!CreateSslResetPipe()) FailSetup("Failed to create pipe for ssl reset signal handler: %1");
      WatchSslResetPipe(std::move(onSighup));
      if (!InstallSighupHandler()) {
         // errno is saved across CloseSslResetPipe so that FailSetup reports the sigaction error
         // and not one from closing the pipe.
         int err = errno;
         CloseSslResetPipe();
         errno = err;
         FailSetup("Failed to register signal handler: %1");
      }
      Log(Kelvo::Service::Logger::sDefaultLogger, kLogInfo, "Installed signal handler for %1", 1);
   }
   Build();
   _publisher.Store(App().GetPublisher(kSslResetChannel));
}

void ServerSsl::Build() {
   Ref<Kelvo::Crypto::PrivateKey> key;
   Ref<Kelvo::Crypto::Certificate> certificate;
   Ref<Kelvo::Crypto::KeyStore> keyStore;
   // Any failure while loading the key, the certificate or the key store is logged with both paths
   // and rethrown before anything registered changes.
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

   // Declared before the guard, so the replaced certificate is released only after the lock is.
   Ref<Kelvo::Crypto::Certificate> previous;  // released after the lock
   {
      // A rebuild that raced Stop must not bring the context back.
      std::lock_guard<std::mutex> guard(_lock);
      if (_stopping()) return;
      previous = _certificate.Exchange(certificate);
      App().UnregisterObject(kSslContextName);
      App().RegisterObject(kSslContextName, context);
   }
   // Publishing happens outside the lock; the publisher stays empty until Init has stored it.
   if (Ref<Kelvo::Service::ChannelPublisher> publisher = _publisher.Load()) publisher->Publish(context, 0);
   Log(_logger, kLogVerbose, "Initialized ssl context, cert: '%1', privateKey: '%2'", _certificatePath,
       _privateKeyPath);
}

void ServerSsl::Stop() {
   // Taking the publisher out first means a later Build finds none and publishes nothing.
   if (Ref<Kelvo::Service::ChannelPublisher> publisher = _publisher.Exchange(nullptr)) publisher->End();
   Ref<Kelvo::Crypto::Certificate> previous;
   std::lock_guard<std::mutex> guard(_lock);
   previous = _certificate.Exchange(nullptr);
   App().UnregisterObject(kSslContextName);
}

}  // namespace ZeltaMgmt
