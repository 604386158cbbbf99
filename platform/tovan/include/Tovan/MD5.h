// MD5 digest (OpenSSL EVP) and a Boost.Iostreams sink that feeds it.
#pragma once

#include <cstddef>
#include <ios>
#include <memory>
#include <string>

#include <boost/iostreams/categories.hpp>

namespace Tovan {

class MD5 {
public:
   MD5();
   ~MD5();
   MD5(const MD5&) = delete;
   MD5& operator=(const MD5&) = delete;

   void Update(const std::string& s) { Update(s.data(), s.size()); }
   void Update(const void* data, size_t len);
   // 32 lower-case hexadecimal digits; ends the computation.
   std::string hexdigest();

private:
   struct Impl;
   std::unique_ptr<Impl> _impl;
};

class MD5Sink {
public:
   typedef char char_type;
   typedef boost::iostreams::sink_tag category;

   explicit MD5Sink(MD5& md5) : _md5(&md5) {}
   std::streamsize write(const char* s, std::streamsize n) {
      _md5->Update(s, static_cast<size_t>(n));
      return n;
   }

private:
   MD5* _md5;
};

}  // namespace Tovan
