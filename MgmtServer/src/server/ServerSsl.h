// The server's SSL context: built from a certificate and its private key,
// registered with the application as "internal-ssl-ctx", published on
// "/server/sslReset" after the first build, and rebuilt after SIGHUP.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "Kelvo/Crypto/Crypto.h"
#include "Kelvo/Object.h"
#include "Kelvo/Service/Channel.h"
#include "Kelvo/Service/Logger.h"

namespace ZeltaMgmt {

class ServerSsl {
public:
   // stopping tells whether the owner has begun to stop; a build asks it
   // under the context's lock and then registers and publishes nothing.
   explicit ServerSsl(std::function<bool()> stopping) : _stopping(std::move(stopping)) {}

   // The certificate and private key files; a context needs both.
   void SetPaths(const std::string& certificatePath, const std::string& privateKeyPath);
   bool HasPaths() const { return !_certificatePath.empty() && !_privateKeyPath.empty(); }

   // Trusts keyStoreFile's authorities (when given); with both paths, installs
   // the SIGHUP handling once per process (onSighup runs on a pool thread
   // after each signal batch), builds the context and publishes later
   // builds. Throws framework exceptions.
   void Init(const std::string& keyStoreFile, const Kelvo::Ref<Kelvo::Service::Logger>& logger,
             std::function<void()> onSighup);
   // Builds and registers the context, and publishes it after Init. Throws
   // framework exceptions; nothing changes then.
   void Build();
   // Ends publishing, forgets the certificate and unregisters the context.
   void Stop();

   Kelvo::Ref<Kelvo::Crypto::Certificate> GetCertificate() const { return _certificate.Load(); }

private:
   std::function<bool()> _stopping;
   Kelvo::Ref<Kelvo::Service::Logger> _logger;
   std::string _certificatePath;
   std::string _privateKeyPath;
   // Orders a build's registration against Stop.
   std::mutex _lock;
   Kelvo::AtomicRef<Kelvo::Crypto::Certificate> _certificate;
   Kelvo::AtomicRef<Kelvo::Service::ChannelPublisher> _publisher;
};

}  // namespace ZeltaMgmt
