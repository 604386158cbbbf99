// The framework's session object (Kelvo/Session.h).
#pragma once

#include <atomic>
#include <list>
#include <mutex>

#include "Kelvo/Session.h"
#include "Kelvo/System/Time.h"

namespace Kelvo {
namespace Service {

// Session state shared by request threads: ids and idle time-out are fixed, the last use and the
// ended flag are atomics, and the login data, locale and CSRF token are guarded by _m.
class SessionImpl : public Session, public ObjectImpl {
public:
   SessionImpl(std::string id, std::string httpId, int64_t idleTimeoutUs)
      : _id(std::move(id)), _httpId(std::move(httpId)), _idleTimeoutUs(idleTimeoutUs),
        _lastUsed(System::GetMonotonicTime()) {}

   const std::string& GetId() const override { return _id; }
   const std::string& GetHttpId() const { return _httpId; }

   Ref<SessionAuthData> GetAuthData() const override {
      std::lock_guard<std::mutex> g(_m);
      return _authData;
   }
   // OnAttach runs after the lock is released, so it can call this session's getters without
   // deadlocking. Passing null detaches the data without notifying anything.
   void SetAuthData(const Ref<SessionAuthData>& data) override {
      {
         std::lock_guard<std::mutex> g(_m);
         _authData = data;
      }
      if (data) data->OnAttach(this);
   }
   // Empty when no login data is attached.
   std::string GetUserName() const override {
      Ref<SessionAuthData> data = GetAuthData();
      return data ? data->GetUserName() : std::string();
   }
   Ref<Object> GetLocale() const override {
      std::lock_guard<std::mutex> g(_m);
      return _locale;
   }
   void SetLocale(const Ref<Object>& locale) override {
      std::lock_guard<std::mutex> g(_m);
      _locale = locale;
   }
   int64_t GetIdleTimeoutUs() const override { return _idleTimeoutUs; }
   // Relaxed order is enough: the last use is a lone time stamp, read without ordering against
   // other fields.
   void Touch() override { _lastUsed.store(System::GetMonotonicTime(), std::memory_order_relaxed); }
   bool IsEnded() const override { return _ended.load(); }
   int64_t GetLastUsed() const { return _lastUsed.load(std::memory_order_relaxed); }

   std::string GetCsrfToken() const {
      std::lock_guard<std::mutex> g(_m);
      return _csrfToken;
   }
   void SetCsrfToken(const std::string& token) {
      std::lock_guard<std::mutex> g(_m);
      _csrfToken = token;
   }

   // Closes the login data once, outside every lock.
   void End() {
      // The exchange lets only the first caller close the login data, however many threads end the
      // session.
      if (_ended.exchange(true)) return;
      Ref<SessionAuthData> data = GetAuthData();
      if (data) data->Close();
   }

   std::string ToString() const override { return "Session '" + _id + "'"; }

   // The session manager's mark of a new session: whether it is new and its
   // place in the manager's list of new sessions. Guarded by the manager's lock.
   struct NewMark {
      bool isNew = false;
      // Meaningful only while isNew is true.
      std::list<Ref<SessionImpl>>::iterator position;
   };
   NewMark& GetNewMark() { return _newMark; }
   const NewMark& GetNewMark() const { return _newMark; }

private:
   const std::string _id;
   const std::string _httpId;
   const int64_t _idleTimeoutUs;
   std::atomic<int64_t> _lastUsed;
   std::atomic<bool> _ended{false};
   mutable std::mutex _m;
   Ref<SessionAuthData> _authData;
   Ref<Object> _locale;
   std::string _csrfToken;
   NewMark _newMark;
};

}  // namespace Service
}  // namespace Kelvo
