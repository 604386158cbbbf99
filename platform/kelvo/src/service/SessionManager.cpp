/*
 * Keeps the live sessions in two maps, by id and by cookie id, under a reader-writer lock.
 * Sessions end on request or when thread-pool jobs find them idle past their time-out. Sessions
 * from CreateNewSession start as new: they sit in an oldest-first list, end when the list reaches
 * its limit or when idle past the new sessions' idle time, and become ordinary once their cookie
 * returns or login data is attached. Ending removes a session from the maps under the lock, then
 * closes its login data and tells end listeners outside it.
 */
#include "Kelvo/Service/SessionManager.h"

#include <openssl/rand.h>

#include <atomic>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/Http/Session.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/System/ThreadPool.h"
#include "Kelvo/System/Time.h"
#include "SessionImpl.h"

namespace Kelvo {
namespace Service {

namespace {

// Draws at most 32 bytes and throws if OpenSSL cannot supply them. Each byte becomes two lowercase
// hex digits, so 8 bytes give 16 digits and 16 bytes give 32.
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

// A burst of ends at the limit of new sessions is logged once: the next
// line comes after this long without such an end.
constexpr int64_t kLimitBurstGapUs = 60'000'000;

class SessionManagerImpl : public SessionManager {
public:
   Ref<Session> CreateSession(bool withHttpId, int64_t idleTimeoutUs) override {
      if (idleTimeoutUs < 0) throw InvalidArgumentException("Negative session idle time-out");
      // Zero means the HTTP session parameters' default, turned from minutes into microseconds: 30
      // minutes gives 1,800,000,000.
      if (idleTimeoutUs == 0) idleTimeoutUs = int64_t(Http::GetSessionParameters().sessionTimeoutMinutes) * 60'000'000;
      Ref<SessionImpl> session = MakeSession(withHttpId, idleTimeoutUs);
      {
         std::lock_guard<std::shared_mutex> g(_m);
         Insert(session);
      }
      // Scheduled outside the lock; the job rechecks the last use when it runs.
      ScheduleExpiry(session->GetId(), ExpiryDue(*session));
      return session;
   }

   Ref<Session> CreateNewSession() override {
      Http::SessionParameters parameters = Http::GetSessionParameters();
      Ref<SessionImpl> session = MakeSession(true, int64_t(parameters.sessionTimeoutMinutes) * 60'000'000);
      std::vector<Ref<SessionImpl>> ended, settled;
      bool sweep = false;
      int64_t sweepDue = 0;
      {
         std::lock_guard<std::shared_mutex> g(_m);
         // The new sessions' idle time is refreshed from the parameters on each call and used by
         // later sweeps.
         _newIdleUs = int64_t(parameters.newSessionIdleSeconds) * 1'000'000;
         Insert(session);
         // The new session is not yet on the list, so with a limit of 100 and 100 listed, the
         // oldest leaves first and the list holds 100 again afterwards.
         while (_newSessions.size() >= size_t(parameters.newSessionLimit)) {
            Ref<SessionImpl> oldest = _newSessions.front();
            Settle(*oldest);
            // An old one with login data attached is kept and made ordinary instead of being
            // ended; its expiry is scheduled after the lock.
            if (oldest->GetAuthData()) {
               settled.push_back(oldest);
            } else {
               Erase(*oldest);
               ended.push_back(oldest);
            }
         }
         SessionImpl::NewMark& mark = session->GetNewMark();
         mark.isNew = true;
         mark.position = _newSessions.insert(_newSessions.end(), session);
         // At most one sweep is pending; when none is, the first one falls due when this session
         // would idle out.
         if (!_sweepScheduled) {
            _sweepScheduled = sweep = true;
            sweepDue = NewSessionDue(*session);
         }
      }
      if (sweep) ScheduleSweep(sweepDue);
      for (const Ref<SessionImpl>& s : settled) ScheduleExpiry(s->GetId(), ExpiryDue(*s));
      // Logging and ending run after the lock is released, since ending calls into login data and
      // listeners.
      if (!ended.empty()) NoteLimitReached(parameters.newSessionLimit);
      for (const Ref<SessionImpl>& s : ended) Finish(*s);
      return session;
   }

   // A shared lock is enough, since Touch only stores an atomic. Looking up by id leaves a new
   // session new.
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
      {
         std::shared_lock<std::shared_mutex> g(_m);
         auto it = _byHttpId.find(httpId);
         if (it == _byHttpId.end()) return false;
         // Ordinary sessions are served under the shared lock; a new one must be settled under the
         // writers' lock.
         if (!it->second->GetNewMark().isNew) {
            it->second->Touch();
            out = it->second;
            return true;
         }
      }
      // Its cookie came back: settled under the writers' lock, so that no
      // limit or sweep ends it once found.
      Ref<SessionImpl> session;
      {
         std::lock_guard<std::shared_mutex> g(_m);
         auto it = _byHttpId.find(httpId);
         // Searched again because, between the two locks, another thread may have ended or settled
         // the session.
         if (it == _byHttpId.end()) return false;
         session = it->second;
         session->Touch();
         if (!session->GetNewMark().isNew) {
            out = session;
            return true;
         }
         Settle(*session);
      }
      ScheduleExpiry(session->GetId(), ExpiryDue(*session));
      out = session;
      return true;
   }

   // Take removes the session under the lock, so of two concurrent removals only one finishes it
   // and the other returns false.
   bool RemoveSession(const std::string& id) override {
      Ref<SessionImpl> session = Take(id);
      if (!session) return false;
      Finish(*session);
      return true;
   }

   size_t GetSessionCount() override {
      std::shared_lock<std::shared_mutex> g(_m);
      return _byId.size();
   }

   size_t GetNewSessionCount() override {
      std::shared_lock<std::shared_mutex> g(_m);
      return _newSessions.size();
   }

   // The same listener can be added twice; RemoveEndListener removes one entry per call.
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
   static Ref<SessionImpl> MakeSession(bool withHttpId, int64_t idleTimeoutUs) {
      return Ref<SessionImpl>(
         new SessionImpl("session-" + RandomHex(8), withHttpId ? RandomHex(16) : std::string(), idleTimeoutUs));
   }

   // The next four run under the writers' lock.
   void Insert(const Ref<SessionImpl>& session) {
      _byId[session->GetId()] = session;
      if (!session->GetHttpId().empty()) _byHttpId[session->GetHttpId()] = session;
   }

   void Erase(SessionImpl& session) {
      // Settled first, so the list of new sessions never holds an erased session.
      Settle(session);
      _byId.erase(session.GetId());
      if (!session.GetHttpId().empty()) _byHttpId.erase(session.GetHttpId());
   }

   // No longer new: the ordinary idle time-out applies (the caller schedules it).
   void Settle(SessionImpl& session) {
      SessionImpl::NewMark& mark = session.GetNewMark();
      if (!mark.isNew) return;
      mark.isNew = false;
      _newSessions.erase(mark.position);
   }

   // Counted from the last use, so a touched new session's due time moves on.
   int64_t NewSessionDue(const SessionImpl& session) const { return session.GetLastUsed() + _newIdleUs; }

   Ref<SessionImpl> Take(const std::string& id) {
      std::lock_guard<std::shared_mutex> g(_m);
      auto it = _byId.find(id);
      if (it == _byId.end()) return nullptr;
      Ref<SessionImpl> session = it->second;
      Erase(*session);
      return session;
   }

   // Closes the login data and tells the listeners, outside the lock.
   void Finish(SessionImpl& session) {
      session.End();
      std::vector<Ref<SessionEndListener>> listeners;
      {
         std::lock_guard<std::mutex> g(_listenersMutex);
         // Copied so listeners run without the lock and may add or remove listeners meanwhile.
         listeners = _endListeners;
      }
      for (const auto& listener : listeners) listener->OnSessionEnded(session.GetId());
   }

   void NoteLimitReached(int32_t limit) {
      int64_t now = System::GetMonotonicTime();
      bool burstStarts;
      {
         std::lock_guard<std::mutex> g(_limitMutex);
         // The gap is measured from the previous end, not the first: ends at 0 s and 30 s log
         // once, and an end at 100 s logs again after the 70 s gap.
         burstStarts = !_limitReachedBefore || now - _lastLimitEndUs >= kLimitBurstGapUs;
         _limitReachedBefore = true;
         _lastLimitEndUs = now;
      }
      if (burstStarts)
         Log(StaticLogger("SessionManager"), kLogWarning,
             "%1 sessions whose cookie no request presented yet: ending the oldest of them", limit);
   }

   // The idle time-out counts from the last use, whenever this is computed.
   static int64_t ExpiryDue(const SessionImpl& session) {
      int64_t lastUsed = session.GetLastUsed(), timeout = session.GetIdleTimeoutUs();
      // Clamped to the largest value instead of overflowing: a time-out near the int64_t maximum
      // gives that maximum.
      return timeout > std::numeric_limits<int64_t>::max() - lastUsed ? std::numeric_limits<int64_t>::max()
                                                                        : lastUsed + timeout;
   }

   void ScheduleExpiry(const std::string& id, int64_t dueUs) {
      // The job holds this raw; the manager is never freed, so the pointer stays valid.
      System::GetThreadPool().ScheduleAt([this, id] { CheckExpiry(id); }, dueUs);
   }

   // New sessions are left to the sweep and get their own expiry once settled. A session used
   // since scheduling is rescheduled at its new due time, so a session can have more than one
   // pending job, each rechecking.
   void CheckExpiry(const std::string& id) {
      int64_t due;
      {
         std::shared_lock<std::shared_mutex> g(_m);
         auto it = _byId.find(id);
         if (it == _byId.end() || it->second->GetNewMark().isNew) return;
         due = ExpiryDue(*it->second);
      }
      if (due > System::GetMonotonicTime()) return ScheduleExpiry(id, due);
      // If another thread removed it meanwhile, this simply returns false.
      RemoveSession(id);
   }

   void ScheduleSweep(int64_t dueUs) {
      System::GetThreadPool().ScheduleAt([this] { SweepNewSessions(); }, dueUs);
   }

   // Ends the new sessions idle for the new sessions' idle time, oldest
   // first, up to the first one that is not; one sweep is pending while
   // there are new sessions.
   void SweepNewSessions() {
      std::vector<Ref<SessionImpl>> ended, settled;
      int64_t nextDue = 0;
      {
         std::lock_guard<std::shared_mutex> g(_m);
         // Cleared first; it is set again only if a new session is still not due, otherwise the
         // next CreateNewSession schedules a sweep.
         _sweepScheduled = false;
         int64_t now = System::GetMonotonicTime();
         while (!_newSessions.empty()) {
            Ref<SessionImpl> oldest = _newSessions.front();
            // Login data ends a session's newness, whatever its idle time.
            if (oldest->GetAuthData()) {
               Settle(*oldest);
               settled.push_back(oldest);
               continue;
            }
            // Stops at the first session not yet due and schedules the next sweep for it, even if
            // sessions behind it are already due.
            if (NewSessionDue(*oldest) > now) {
               nextDue = NewSessionDue(*oldest);
               _sweepScheduled = true;
               break;
            }
            Erase(*oldest);
            ended.push_back(oldest);
         }
      }
      if (nextDue) ScheduleSweep(nextDue);
      for (const Ref<SessionImpl>& s : settled) ScheduleExpiry(s->GetId(), ExpiryDue(*s));
      for (const Ref<SessionImpl>& s : ended) Finish(*s);
   }

   // Every request looks its session up; only a session's start and end,
   // and the first look-up of a new one, write.
   std::shared_mutex _m;
   std::map<std::string, Ref<SessionImpl>> _byId;
   std::map<std::string, Ref<SessionImpl>> _byHttpId;
   // New sessions, oldest first, and their idle time.
   std::list<Ref<SessionImpl>> _newSessions;
   int64_t _newIdleUs = 60'000'000;
   bool _sweepScheduled = false;

   std::mutex _listenersMutex;
   std::vector<Ref<SessionEndListener>> _endListeners;

   std::mutex _limitMutex;
   bool _limitReachedBefore = false;
   int64_t _lastLimitEndUs = 0;
};

}  // namespace

SessionManager& GetSessionManager() {
   // Allocated once and never freed, so scheduled jobs that capture it stay valid.
   static SessionManagerImpl* manager = new SessionManagerImpl();
   return *manager;
}

}  // namespace Service
}  // namespace Kelvo
