#include "JsonReading.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

namespace Tovan {
namespace Protocol {
namespace Json {

namespace {

using Data::DataValue;
using Data::ValueKind;

constexpr int kMaxDepth = 64;
// Text is checked once, as strict UTF-8, in every decoded string and name
// (CheckText): that covers the raw bytes and what escapes spell, so the
// reader does not check them as well.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const char* s, size_t len) {
   const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
   for (size_t i = 0; i < len;) {
      unsigned c = p[i];
      size_t n;
      unsigned lo = 0x80, hi = 0xbf;
      if (c < 0x80) { ++i; continue; }
      if (c >= 0xc2 && c <= 0xdf) n = 1;
      else if (c == 0xe0) { n = 2; lo = 0xa0; }
      else if (c == 0xed) { n = 2; hi = 0x9f; }
      else if (c >= 0xe1 && c <= 0xef) n = 2;
      else if (c == 0xf0) { n = 3; lo = 0x90; }
      else if (c >= 0xf1 && c <= 0xf3) n = 3;
      else if (c == 0xf4) { n = 3; hi = 0x8f; }
      else return false;
      if (i + n >= len) return false;
      if (p[i + 1] < lo || p[i + 1] > hi) return false;
      for (size_t k = 2; k <= n; ++k) {
         if (p[i + k] < 0x80 || p[i + k] > 0xbf) return false;
      }
      i += n + 1;
   }
   return true;
}

// The reader's stack (states and the text of the string being read) starts
// in a block the thread keeps; only a stack that outgrows it takes the heap.
class ReaderStackAllocator {
public:
   static const bool kNeedFree = true;

   void* Malloc(size_t size) {
      if (size == 0) return nullptr;
      return size <= kKeptBytes ? KeptBlock() : std::malloc(size);
   }
   void* Realloc(void* original, size_t originalSize, size_t newSize) {
      if (original == nullptr) return Malloc(newSize);
      if (newSize == 0) {
         Free(original);
         return nullptr;
      }
      if (original != KeptBlock()) return std::realloc(original, newSize);
      if (newSize <= kKeptBytes) return original;
      void* grown = std::malloc(newSize);
      if (grown) std::memcpy(grown, original, originalSize);
      return grown;
   }
   static void Free(void* p) {
      if (p != KeptBlock()) std::free(p);
   }

private:
   static constexpr size_t kKeptBytes = 4096;
   static void* KeptBlock() {
      alignas(std::max_align_t) static thread_local char block[kKeptBytes];
      return block;
   }
};

using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ReaderStackAllocator>;

// What a read needs, kept by the thread from one read to the next: the text
// with a NUL after it (the reader's string stream stops at a NUL, as a
// bounded stream reports one at the end and at a NUL byte inside, and checks
// no bound per character), and the values still being built: the members and
// items of every open object and array lie in one vector each, so a finished
// container takes a single allocation of its own size.
struct BuildScratch {
   struct Frame {
      bool isObject;
      bool isRequestTop;
      size_t start;  // the frame's first entry in fields or items
   };
   std::vector<Frame> frames;
   std::vector<DataValue::Field> fields;
   std::vector<DataValue::Ptr> items;
   std::string topKey;
   std::string text;

   void Clear() {
      frames.clear();
      fields.clear();
      items.clear();
      text.clear();
      // A hostile body may have grown them; that room is not kept.
      constexpr size_t kKeptEntries = 1024;
      constexpr size_t kKeptTextBytes = 64 * 1024;
      if (fields.capacity() > kKeptEntries) std::vector<DataValue::Field>().swap(fields);
      if (items.capacity() > kKeptEntries) std::vector<DataValue::Ptr>().swap(items);
      if (text.capacity() > kKeptTextBytes) std::string().swap(text);
   }
};

// Empties the thread's scratch when a read starts and when it ends, so it
// holds no values between reads.
class ScratchLease {
public:
   ScratchLease() : _scratch(ThreadScratch()) { _scratch.Clear(); }
   ~ScratchLease() { _scratch.Clear(); }
   ScratchLease(const ScratchLease&) = delete;
   ScratchLease& operator=(const ScratchLease&) = delete;
   BuildScratch& get() { return _scratch; }

private:
   static BuildScratch& ThreadScratch() {
      static thread_local BuildScratch scratch;
      return scratch;
   }
   BuildScratch& _scratch;
};

// Builds values from the reader's events with an explicit stack, so nesting
// costs no call depth. Numbers arrive as text and are converted exactly.
// Given request members, the top-level object is not built: its members
// go to the request's slots (the first of each name), the rest are checked
// and dropped.
class ValueBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValueBuilder> {
public:
   ValueBuilder(BuildScratch& scratch, RequestMembers* request) : _s(scratch), _request(request) {}

   DataValue::Ptr root;
   std::string error;

   bool Null() { return Add(DataValue::MakeVoid()); }
   bool Bool(bool b) { return Add(DataValue::MakeBoolean(b)); }
   bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
      const char* end = s + len;
      if (std::find_if(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
         int64_t i = 0;
         auto r = std::from_chars(s, end, i);
         if (r.ec == std::errc() && r.ptr == end) return Add(DataValue::MakeInteger(i));
      }
      double d = 0;
      auto r = std::from_chars(s, end, d);
      if (r.ec != std::errc() || r.ptr != end || !std::isfinite(d)) {
         error = "number out of range: " + std::string(s, len);
         return false;
      }
      return Add(DataValue::MakeDouble(d));
   }
   bool String(const char* s, rapidjson::SizeType len, bool) {
      if (!CheckText(s, len)) return false;
      if (AtRequestTop()) return TopString(s, len);
      return Add(DataValue::MakeString(std::string(s, len)));
   }
   bool StartObject() { return Push(true); }
   bool Key(const char* s, rapidjson::SizeType len, bool) {
      if (!CheckText(s, len)) return false;
      if (AtRequestTop()) {
         _s.topKey.assign(s, len);
         if (++_topMembers == 1) _firstTopKeyIsSecret = _s.topKey == "$secret";
      } else {
         _s.fields.emplace_back(std::string(s, len), nullptr);
      }
      return true;
   }
   bool EndObject(rapidjson::SizeType) {
      BuildScratch::Frame f = _s.frames.back();
      _s.frames.pop_back();
      if (f.isRequestTop) return EndRequestTop();
      auto first = _s.fields.begin() + static_cast<std::ptrdiff_t>(f.start);
      if (_s.fields.end() - first == 1 && first->first == "$secret") {
         if (first->second->kind() != ValueKind::String) {
            error = "\"$secret\" must be a string";
            return false;
         }
         auto secret = DataValue::MakeSecret(first->second->text());
         _s.fields.erase(first, _s.fields.end());
         return Add(std::move(secret));
      }
      std::vector<DataValue::Field> fields(std::make_move_iterator(first), std::make_move_iterator(_s.fields.end()));
      _s.fields.erase(first, _s.fields.end());
      return Add(DataValue::MakeStructure(std::string(), std::move(fields)));
   }
   bool StartArray() { return Push(false); }
   bool EndArray(rapidjson::SizeType) {
      BuildScratch::Frame f = _s.frames.back();
      _s.frames.pop_back();
      auto first = _s.items.begin() + static_cast<std::ptrdiff_t>(f.start);
      std::vector<DataValue::Ptr> items(std::make_move_iterator(first), std::make_move_iterator(_s.items.end()));
      _s.items.erase(first, _s.items.end());
      return Add(DataValue::MakeList(std::move(items)));
   }

private:
   // Raw bytes and escapes (a lone surrogate) may both spell what is not text.
   bool CheckText(const char* s, size_t len) {
      if (IsValidUtf8(s, len)) return true;
      error = "a string is not valid UTF-8";
      return false;
   }

   bool Push(bool isObject) {
      if (_s.frames.size() >= static_cast<size_t>(kMaxDepth)) {
         error = "values nested too deeply";
         return false;
      }
      bool requestTop = isObject && _request && _s.frames.empty();
      _s.frames.push_back({isObject, requestTop, isObject ? _s.fields.size() : _s.items.size()});
      return true;
   }
   bool Add(DataValue::Ptr v) {
      if (_s.frames.empty()) {
         root = std::move(v);
      } else if (_s.frames.back().isRequestTop) {
         TopValue(std::move(v));
      } else if (_s.frames.back().isObject) {
         _s.fields.back().second = std::move(v);
      } else {
         _s.items.push_back(std::move(v));
      }
      return true;
   }

   bool AtRequestTop() const { return !_s.frames.empty() && _s.frames.back().isRequestTop; }

   RequestMembers::TextMember* TopTextMember() {
      if (_s.topKey == "id") return &_request->id;
      if (_s.topKey == "interface") return &_request->iface;
      if (_s.topKey == "operation") return &_request->operation;
      return nullptr;
   }
   DataValue::Ptr* TopValueMember() {
      if (_s.topKey == "input") return &_request->input;
      if (_s.topKey == "ctx") return &_request->ctx;
      return nullptr;
   }

   bool TopString(const char* s, size_t len) {
      if (_topMembers == 1) _firstTopValueIsString = true;
      if (auto* m = TopTextMember()) {
         if (m->state == RequestMembers::Text::Absent) {
            m->state = RequestMembers::Text::String;
            m->text.assign(s, len);
         }
      } else if (auto* slot = TopValueMember()) {
         if (!*slot) *slot = DataValue::MakeString(std::string(s, len));
      }
      return true;
   }
   void TopValue(DataValue::Ptr v) {
      if (auto* m = TopTextMember()) {
         if (m->state == RequestMembers::Text::Absent) m->state = RequestMembers::Text::NotString;
      } else if (auto* slot = TopValueMember()) {
         if (!*slot) *slot = std::move(v);
      }
   }
   // A top-level object of one member named "$secret" is a secret, not an object.
   bool EndRequestTop() {
      if (_topMembers == 1 && _firstTopKeyIsSecret) {
         if (!_firstTopValueIsString) {
            error = "\"$secret\" must be a string";
            return false;
         }
         return true;
      }
      _request->isObject = true;
      return true;
   }

   BuildScratch& _s;
   RequestMembers* _request;
   size_t _topMembers = 0;
   bool _firstTopKeyIsSecret = false;
   bool _firstTopValueIsString = false;
};

bool Read(std::string_view json, BuildScratch& scratch, ValueBuilder& builder, std::string& error) {
   ReaderStackAllocator stackAllocator;
   Reader reader(&stackAllocator);
   scratch.text.assign(json);
   rapidjson::StringStream in(scratch.text.c_str());
   rapidjson::ParseResult ok = reader.Parse<kParseFlags>(in, builder);
   if (ok) return true;
   error = !builder.error.empty()
              ? builder.error
              : std::string(rapidjson::GetParseError_En(ok.Code())) + " at offset " + std::to_string(ok.Offset());
   return false;
}

}  // namespace

DataValue::Ptr ReadValue(std::string_view json, std::string& error) {
   ScratchLease scratch;
   ValueBuilder builder(scratch.get(), nullptr);
   if (!Read(json, scratch.get(), builder, error)) return nullptr;
   return builder.root;
}

bool ReadRequestMembers(std::string_view json, RequestMembers& members, std::string& error) {
   ScratchLease scratch;
   ValueBuilder builder(scratch.get(), &members);
   return Read(json, scratch.get(), builder, error);
}

}  // namespace Json
}  // namespace Protocol
}  // namespace Tovan
