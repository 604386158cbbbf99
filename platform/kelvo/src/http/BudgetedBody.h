// A request body parsed into a std::string whose memory is held against a
// body budget as it grows: nothing for a length only declared, and for what
// has arrived the string's capacity, which grows by doubling up to the
// declared length (or, for a chunked body, up to the body limit), or, when
// the budget has no room for the doubling, by as much of it as the budget
// still holds (at least what comes). The hold covers the
// capacity the string really has after each growth. A piece the budget
// cannot cover ends the parse with refused set, and memory it could not
// cover is freed.
#pragma once

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

#include "Kelvo/Http/BodyBudget.h"

namespace Kelvo {
namespace Http {

struct BudgetedBody {
   struct value_type {
      std::string text;
      BodyHold* hold = nullptr;  // none: nothing is held
      uint64_t limit = 0;  // the largest body the parser takes
      bool refused = false;  // the budget did not cover what came
   };

   static uint64_t size(const value_type& body) { return body.text.size(); }

   class reader {
   public:
      template <bool isRequest, class Fields>
      reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : _body(body) {}

      void init(const boost::optional<uint64_t>& length, boost::system::error_code& ec) {
         _declared = length ? *length : 0;
         _chunked = !length;
         ec = {};
      }

      template <class ConstBufferSequence>
      size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
         size_t count = boost::beast::buffer_bytes(buffers);
         std::string& text = _body.text;
         if (text.size() + count > text.capacity() && !Grow(text.size() + count)) {
            ec = boost::beast::http::error::buffer_overflow;
            return 0;
         }
         for (auto piece : boost::beast::buffers_range_ref(buffers))
            text.append(static_cast<const char*>(piece.data()), piece.size());
         ec = {};
         return count;
      }

      void finish(boost::system::error_code& ec) { ec = {}; }

   private:
      // Room for needed bytes at least, held first: twice the capacity when
      // the budget has it, else half as much more each time down to what is
      // needed (so that a tight budget does not copy the body for each piece).
      bool Grow(size_t needed) {
         std::string& text = _body.text;
         const uint64_t cap = _chunked ? _body.limit : _declared;
         size_t room = std::max<size_t>(needed, std::min<uint64_t>(cap, uint64_t{text.capacity()} * 2));
         while (_body.hold && !Hold(room)) {
            if (room == needed) return Refuse();
            room = needed + (room - needed) / 2;
         }
         // reserve on the string itself would round room up to twice its
         // capacity: a new string gets room (or its smallest allocation)
         std::string grown;
         grown.reserve(room);
         grown.append(text);
         text.swap(grown);
         if (_body.hold && !Hold(text.capacity())) {
            std::string().swap(text);
            return Refuse();
         }
         return true;
      }

      bool Refuse() {
         _body.refused = true;
         return false;
      }

      bool Hold(size_t room) {
         const int64_t total = _chunked ? static_cast<int64_t>(room) : static_cast<int64_t>(_declared);
         return _body.hold->Cover(static_cast<int64_t>(room), total);
      }

      value_type& _body;
      uint64_t _declared = 0;
      bool _chunked = false;
   };
};

}  // namespace Http
}  // namespace Kelvo
