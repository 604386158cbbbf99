/*
 * Remembers refused cookie and CSRF-token pairs for keepUs, up to maxEntries of them. A set
 * answers look-ups and a queue in insertion order tracks age. Every call first drops entries at
 * least keepUs old, and Remember evicts the oldest when full. A capacity of zero remembers
 * nothing.
 */
#include "ZeltaRefusedCookies.h"

#include "Kelvo/System/Time.h"

ZeltaRefusedCookies::ZeltaRefusedCookies(size_t maxEntries, int64_t keepUs)
   : _maxEntries(maxEntries), _keepUs(keepUs) {}

std::string ZeltaRefusedCookies::Key(const std::string& cookie, const std::string& csrfToken) {
   // The length prefix keeps pairs apart: cookie "ab" with token "c" gives "2:abc", while cookie
   // "a" with token "bc" gives "1:abc".
   std::string key = std::to_string(cookie.size());
   key += ':';
   key += cookie;
   key += csrfToken;
   return key;
}

void ZeltaRefusedCookies::Expire(int64_t now) {
   while (!_byAge.empty() && now - _byAge.front().first >= _keepUs) {
      _keys.erase(_byAge.front().second);
      _byAge.pop_front();
   }
}

void ZeltaRefusedCookies::Remember(const std::string& cookie, const std::string& csrfToken) {
   if (_maxEntries == 0) return;
   int64_t now = Kelvo::System::GetMonotonicTime();
   std::string key = Key(cookie, csrfToken);
   std::lock_guard<std::mutex> guard(_mutex);
   Expire(now);
   // A repeat keeps its first time, so it is not refreshed.
   if (_keys.count(key)) return;
   while (_byAge.size() >= _maxEntries) {
      _keys.erase(_byAge.front().second);
      _byAge.pop_front();
   }
   _keys.insert(key);
   _byAge.emplace_back(now, std::move(key));
}

bool ZeltaRefusedCookies::WasRefused(const std::string& cookie, const std::string& csrfToken) {
   int64_t now = Kelvo::System::GetMonotonicTime();
   std::lock_guard<std::mutex> guard(_mutex);
   Expire(now);
   return _keys.count(Key(cookie, csrfToken)) != 0;
}

size_t ZeltaRefusedCookies::GetCount() {
   std::lock_guard<std::mutex> guard(_mutex);
   Expire(Kelvo::System::GetMonotonicTime());
   return _keys.size();
}
