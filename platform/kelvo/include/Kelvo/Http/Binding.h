// What the framework knows of a connection's two ends.
//
// A server connection's binding holds the transport end points (TCP address
// and port, or the Unix socket path) and, for TLS, the certificates: the
// local one and the peer's (none when the client sent none). While a request
// handler runs, the binding of its connection is the thread's current
// binding (BindingOnStack); code that carries a request to another thread
// makes it current there with its own BindingOnStack.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include "Kelvo/Crypto/Crypto.h"
#include "Kelvo/Object.h"

namespace Kelvo {
namespace System {

class BindingInfo : public virtual Object {};

class TCPBindingInfo : public BindingInfo, public ObjectImpl {
public:
   TCPBindingInfo(std::string address, int port) : _address(std::move(address)), _port(port) {}
   const std::string& GetAddress() const { return _address; }
   int GetPort() const { return _port; }
   std::string ToString() const override { return _address + ":" + std::to_string(_port); }

private:
   std::string _address;
   int _port;
};

class UnixBindingInfo : public BindingInfo, public ObjectImpl {
public:
   explicit UnixBindingInfo(std::string path) : _path(std::move(path)) {}
   const std::string& GetPath() const { return _path; }
   std::string ToString() const override { return "unix:" + _path; }

private:
   std::string _path;
};

class SSLBindingInfo : public BindingInfo, public ObjectImpl {
public:
   explicit SSLBindingInfo(Ref<Crypto::Certificate> certificate) : _certificate(std::move(certificate)) {}
   // None when that end presented no certificate.
   const Ref<Crypto::Certificate>& GetCertificate() const { return _certificate; }
   // The certificate's thumbprint (Kelvo/Crypto/Crypto.h), "" without one.
   std::string GetThumbprint() const { return _certificate ? _certificate->GetThumbprint() : std::string(); }
   std::string ToString() const override { return _certificate ? _certificate->ToString() : "no certificate"; }

private:
   Ref<Crypto::Certificate> _certificate;
};

class ConnectionBinding : public ObjectImpl {
public:
   ConnectionBinding(Ref<BindingInfo> local, Ref<BindingInfo> remote)
      : _local(std::move(local)), _remote(std::move(remote)) {}
   void SetSsl(Ref<SSLBindingInfo> local, Ref<SSLBindingInfo> remote) {
      _localSsl = std::move(local);
      _remoteSsl = std::move(remote);
   }
   const Ref<BindingInfo>& GetLocal() const { return _local; }
   const Ref<BindingInfo>& GetRemote() const { return _remote; }

   // The end points of type T (TCPBindingInfo, UnixBindingInfo or
   // SSLBindingInfo); false when the connection has none of that type.
   template <class T>
   bool GetInfo(Ref<T>& local, Ref<T>& remote) const {
      if (std::is_same<T, SSLBindingInfo>::value) {
         local = dynamic_cast<T*>(_localSsl.get());
         remote = dynamic_cast<T*>(_remoteSsl.get());
      } else {
         local = dynamic_cast<T*>(_local.get());
         remote = dynamic_cast<T*>(_remote.get());
      }
      return local || remote;
   }
   std::string ToString() const override { return _remote ? _remote->ToString() : "unbound"; }

   // A listener is told once that the connection closed, or that its client
   // hung up (went away, or shut its sending side) while a request waited
   // for its answer (at once, on the calling thread, when the connection
   // closed already); the answer is its token for removal. Listeners run
   // outside every lock of the binding.
   uint64_t AddCloseListener(std::function<void()> listener);
   void RemoveCloseListener(uint64_t token);
   // Called by the connection when it closes (again: nothing).
   void MarkClosed();
   // Called by the connection when the client of a waiting request shut its
   // sending side: the close listeners are told; the answer still goes out.
   void MarkHungUp();
   // A listener told if the answer about to be sent on the connection (that
   // of the request waiting now) is not written, as the connection closed
   // before it went out whole; dropped untold once it is written. One at a
   // time: a newer one replaces it. Told at once when the connection closed
   // already; runs outside every lock of the binding.
   void SetUnwrittenListener(std::function<void()> listener);
   // Called by the connection once an answer is written whole.
   void MarkAnswerWritten() {
      if (_unwrittenSet.load(std::memory_order_acquire)) DropUnwrittenListener();
   }
   // The connection's way to start watching for a hang-up of its client while
   // a request waits for its answer: run when a listener is added, outside
   // the binding's locks. Set once, before the first request.
   void SetHangUpWatch(std::function<void()> watch);
   bool IsClosed() const;
   // Whether the client has gone: the connection closed, or the connection's
   // check finds now that its client went away or shut its sending side.
   // Tells no listener. Any thread, outside the connection's locks.
   bool IsClientGone() const;
   // The connection's check for IsClientGone. Set once, before the first
   // request.
   void SetClientGoneCheck(std::function<bool()> check);
   // Where the connection's current request came among the requests of all
   // connections (a later one: larger; 0: none yet): a first request that
   // comes within a second of the connect counts from the connect (its
   // client connected to send it, and connects are accepted in order), any
   // other from when it came.
   uint64_t GetRequestOrder() const;
   // Called by the connection, one at a time: when it is accepted, and as
   // each request arrives.
   void NoteAccepted();
   void NoteRequest();

private:
   void DropUnwrittenListener();

   Ref<BindingInfo> _local;
   Ref<BindingInfo> _remote;
   Ref<SSLBindingInfo> _localSsl;
   Ref<SSLBindingInfo> _remoteSsl;
   mutable std::mutex _closeMutex;
   bool _closed = false;
   uint64_t _lastToken = 0;
   std::map<uint64_t, std::function<void()>> _closeListeners;
   std::function<void()> _hangUpWatch;
   std::function<bool()> _clientGoneCheck;
   std::function<void()> _unwritten;
   std::atomic<bool> _unwrittenSet{false};
   std::atomic<uint64_t> _requestOrder{0};
   int64_t _acceptedUs = 0;
   uint64_t _requests = 0;
};

ConnectionBinding* GetCurrentBinding();

class BindingOnStack {
public:
   explicit BindingOnStack(ConnectionBinding* binding);
   ~BindingOnStack();
   BindingOnStack(const BindingOnStack&) = delete;
   BindingOnStack& operator=(const BindingOnStack&) = delete;

private:
   ConnectionBinding* _previous;
};

}  // namespace System
}  // namespace Kelvo
