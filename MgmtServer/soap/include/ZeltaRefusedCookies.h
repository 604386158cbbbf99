// Manager cookies the manager refused lately, so that a client sending the
// same cookie again is not looked up at the manager again: each is kept for
// keepUs (on the monotonic clock), at most maxEntries of them, the oldest
// forgotten first. A cookie counts together with the CSRF token it came
// with: the manager may accept the same cookie with another token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

class ZeltaRefusedCookies {
public:
   ZeltaRefusedCookies(size_t maxEntries, int64_t keepUs);

   void Remember(const std::string& cookie, const std::string& csrfToken);
   bool WasRefused(const std::string& cookie, const std::string& csrfToken);
   size_t GetCount();

private:
   static std::string Key(const std::string& cookie, const std::string& csrfToken);
   // Forgets the entries older than keepUs; under the lock.
   void Expire(int64_t now);

   const size_t _maxEntries;
   const int64_t _keepUs;
   std::mutex _mutex;
   std::unordered_set<std::string> _keys;
   std::deque<std::pair<int64_t, std::string>> _byAge;  // (time remembered, key), oldest first
};
