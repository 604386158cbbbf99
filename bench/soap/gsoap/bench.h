// gSOAP data bindings of the baselines: the same three arrays, written and
// read as plain XML documents (soapcpp2 -0 generates the code at build time).
//gsoap ns schema namespace: urn:bench
//gsoap ns schema form: unqualified
#import "stlvector.h"

class ns__Ints {
 public:
   std::vector<int> item;
};

class ns__Doubles {
 public:
   std::vector<double> item;
};

class ns__Strings {
 public:
   std::vector<std::string> item;
};

// The response writer's baseline: a data-object array, each object with the
// required members of the test library's holder and a nested leaf.
enum ns__Color { red, green, blue };

class ns__Leaf {
 public:
   std::string label;
   int* weight;
};

class ns__Holder {
 public:
   std::string name;
   bool flag;
   int count;
   LONG64 big;
   time_t when;
   enum ns__Color color;
   ns__Leaf req;
   std::string password;
   std::string namespace_;
};

class ns__Holders {
 public:
   std::vector<ns__Holder> item;
};
