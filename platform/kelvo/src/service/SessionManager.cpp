#include "Kelvo/Service/SessionManager.h"

#include <openssl/rand.h>

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/Http/Session.h"
#include "Kelvo/System/ThreadPool.h"
#include "Kelvo/System/Time.h"
#include "SessionImpl.h"

namespace Kelvo {
namespace Service {

namespace {

std::string RandomHex(size_t bytes) {
   unsigned char buf[32];
   if (bytes > sizeof buf || RAND_bytes(buf, static_cast<int>(bytes)) != 1)
      throw InternalErrorException("Cannot draw random session id");
   static const char kHex[] = "0123456789abcdef";
   std::string text;
   text.reserve(bytes * 2);
   for (size_t i = 0; i < bytes; ++i) {
      text += kHex[buf[i] >> 4];
      text += kHex[buf[i] & 15];
   }
   return text;
}

class SessionManagerImpl : public SessionManager {
public:
   Ref<Session> CreateSession(bool withHttpId, int64_t idleTimeoutUs) override {
      if (idleTimeoutUs < 0) throw InvalidArgumentException("Negative session idle time-out");
      if (idleTimeoutUs == 0) idleTimeoutUs = int64_t(Http::GetSessionParameters().sessionTimeoutMinutes) * 60'000'000;
      Ref<SessionImpl> session(new SessionImpl("session-" + RandomHex(8), withHttpId ? RandomHex(16) : std::string(),
                                               idleTimeoutUs));
      {
         std::lock_guard<std::shared_mutex> g(_m);
         _byId[session->GetId()] = session;
         if (withHttpId) _byHttpId[session->GetHttpId()] = session;
      }
      ScheduleExpiry(session->GetId(), ExpiryDue(*session));
      return session;
   }

   bool LookupSession(const std::string& id, Ref<Session>& out) override {
      std::shared_lock<std::shared_mutex> g(_m);
      auto it = _byId.find(id);
      if (it == _byId.end()) return false;
      it->second->Touch();
      out = it->second;
      return true;
   }

   bool LookupHttpSession(const std::string& httpId, Ref<Session>& out) override {
      if (httpId.empty()) return false;
      std::shared_lock<std::shared_mutex> g(_m);
      auto it = _byHttpId.find(httpId);
      if (it == _byHttpId.end()) return false;
      it->second->Touch();
      out = it->second;
      return true;
   }

   bool RemoveSession(const std::string& id) override {
      Ref<SessionImpl> session = Take(id);
      if (!session) return false;
      session->End();
      std::vector<Ref<SessionEndListener>> listeners;
      {
         std::lock_guard<std::mutex> g(_listenersMutex);
         listeners = _endListeners;
      }
      for (const auto& listener : listeners) listener->OnSessionEnded(id);
      return true;
   }

   size_t GetSessionCount() override {
      std::shared_lock<std::shared_mutex> g(_m);
      return _byId.size();
   }

   void AddEndListener(SessionEndListener* listener) override {
      std::lock_guard<std::mutex> g(_listenersMutex);
      _endListeners.emplace_back(listener);
   }

   void RemoveEndListener(SessionEndListener* listener) override {
      std::lock_guard<std::mutex> g(_listenersMutex);
      for (auto it = _endListeners.begin(); it != _endListeners.end(); ++it) {
         if (it->get() != listener) continue;
         _endListeners.erase(it);
         return;
      }
   }

private:
   Ref<SessionImpl> Take(const std::string& id) {
      std::lock_guard<std::shared_mutex> g(_m);
      auto it = _byId.find(id);
      if (it == _byId.end()) return nullptr;
      Ref<SessionImpl> session = it->second;
      _byId.erase(it);
      if (!session->GetHttpId().empty()) _byHttpId.erase(session->GetHttpId());
      return session;
   }

   // The idle time-out counts from the last use, whenever this is computed.
   static int64_t ExpiryDue(const SessionImpl& session) {
      int64_t lastUsed = session.GetLastUsed(), timeout = session.GetIdleTimeoutUs();
      return timeout > std::numeric_limits<int64_t>::max() - lastUsed ? std::numeric_limits<int64_t>::max()
                                                                        : lastUsed + timeout;
   }

   void ScheduleExpiry(const std::string& id, int64_t dueUs) {
      System::GetThreadPool().ScheduleAt([this, id] { CheckExpiry(id); }, dueUs);
   }

   void CheckExpiry(const std::string& id) {
      int64_t due;
      {
         std::shared_lock<std::shared_mutex> g(_m);
         auto it = _byId.find(id);
         if (it == _byId.end()) return;
         due = ExpiryDue(*it->second);
      }
      if (due > System::GetMonotonicTime()) return ScheduleExpiry(id, due);
      RemoveSession(id);
   }

   // Every request looks its session up; only a session's start and end write.
   std::shared_mutex _m;
   std::map<std::string, Ref<SessionImpl>> _byId;
   std::map<std::string, Ref<SessionImpl>> _byHttpId;
   std::mutex _listenersMutex;
   std::vector<Ref<SessionEndListener>> _endListeners;
};

}  // namespace

SessionManager& GetSessionManager() {
   static SessionManagerImpl* manager = new SessionManagerImpl();
   return *manager;
}

}  // namespace Service
}  // namespace Kelvo
