// gSOAP data bindings of the baseline: the same three arrays, written and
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
