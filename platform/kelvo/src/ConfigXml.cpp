// XML configuration files read with expat.
#include <expat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/Config.h"

namespace Kelvo {
namespace Service {

namespace {

// Shared by the three expat callbacks through the user-data pointer. stack holds the section each
// open element writes into, and texts holds that element's collected character data; both grow and
// shrink together. depth counts the open elements, and tooDeep tells Parse that OnStart stopped
// the parser rather than expat finding a syntax error.
struct ParseState {
   XML_Parser parser = nullptr;
   std::vector<Ref<ConfigSection>> stack;
   std::vector<std::string> texts;
   Ref<ConfigSection> root;
   int depth = 0;
   bool tooDeep = false;
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char**) {
   auto* st = static_cast<ParseState*>(data);
   if (st->depth >= kMaxConfigDepth) {
      // Copies, merges and the tree's destruction recurse once per level.
      st->tooDeep = true;
      XML_StopParser(st->parser, XML_FALSE);
      return;
   }
   // The outermost element maps onto the preallocated root itself, so its name is not stored. Each
   // deeper element becomes a child of the section on top of the stack: <a><b/></a> gives a root
   // with one child named b.
   if (st->depth++ == 0) {
      st->stack.push_back(st->root);
   } else {
      st->stack.push_back(st->stack.back()->AddChild(name));
   }
   st->texts.emplace_back();
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
   auto* st = static_cast<ParseState*>(data);
   // Text is stored only at the closing tag, so data that expat reports in several pieces, or
   // split around child elements, is first joined into one string. A child's text goes to its own
   // entry and never into its parent's.
   st->stack.back()->SetText(st->texts.back());
   st->stack.pop_back();
   st->texts.pop_back();
   --st->depth;
}

void XMLCALL OnText(void* data, const XML_Char* s, int len) {
   auto* st = static_cast<ParseState*>(data);
   // Character data that arrives while no element is open is dropped.
   if (!st->texts.empty()) st->texts.back().append(s, static_cast<size_t>(len));
}

class XmlParser {
public:
   // The wrapper owns the expat parser, so it is freed on every path out of Parse, including each
   // throw below.
   XmlParser() : _p(XML_ParserCreate("UTF-8")) {
      if (!_p) throw OutOfMemoryException("Cannot create XML parser");
   }
   ~XmlParser() { XML_ParserFree(_p); }
   XML_Parser get() const { return _p; }

private:
   XML_Parser _p;
};

Ref<ConfigSection> Parse(const std::string& text, const std::string& source) {
   ParseState st;
   st.root = Ref<ConfigSection>(new ConfigSection());
   XmlParser parser;
   st.parser = parser.get();
   XML_SetUserData(parser.get(), &st);
   XML_SetElementHandler(parser.get(), OnStart, OnEnd);
   XML_SetCharacterDataHandler(parser.get(), OnText);
   // XML_Parse takes an int length, so the size is checked before the cast. The whole text is then
   // parsed in one call marked final.
   if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
      throw InvalidArgumentException(source + ": file too large");
   if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR) {
      std::ostringstream msg;
      msg << source << ":" << XML_GetCurrentLineNumber(parser.get()) << ": ";
      // Stopping the parser in OnStart also makes XML_Parse fail, so tooDeep selects the depth
      // message in place of expat's generic error text.
      if (st.tooDeep)
         msg << "elements nested deeper than " << kMaxConfigDepth << " levels";
      else
         msg << XML_ErrorString(XML_GetErrorCode(parser.get()));
      throw InvalidArgumentException(msg.str());
   }
   return st.root;
}

class ScratchConfig : public Config {
public:
   ScratchConfig() : _root(new ConfigSection()) {}
   void Load() override {}
   Ref<ConfigSection> GetRoot() override { return _root; }

private:
   Ref<ConfigSection> _root;
};

class XmlFileConfig : public Config {
public:
   explicit XmlFileConfig(std::string path) : _path(std::move(path)), _root(new ConfigSection()) {}

   // The file is read whole in binary mode, and _root is replaced only after a successful parse.
   // On any failure the previous tree stays, and before the first Load that tree is empty.
   void Load() override {
      std::ifstream in(_path, std::ios::binary);
      if (!in) throw IOException("Cannot read configuration file '" + _path + "': " + std::strerror(errno));
      std::ostringstream content;
      content << in.rdbuf();
      // bad() singles out a real read error; reaching end of file is not one.
      if (in.bad()) throw IOException("Cannot read configuration file '" + _path + "'");
      _root = Parse(content.str(), _path);
   }
   Ref<ConfigSection> GetRoot() override { return _root; }

private:
   std::string _path;
   Ref<ConfigSection> _root;
};

}  // namespace

Ref<Config> CreateScratchConfig() { return Ref<Config>(new ScratchConfig()); }

Ref<Config> CreateXmlFileConfig(const std::string& path) { return Ref<Config>(new XmlFileConfig(path)); }

Ref<ConfigSection> ParseXmlConfig(const std::string& text, const std::string& sourceName) {
   return Parse(text, sourceName);
}

}  // namespace Service
}  // namespace Kelvo
