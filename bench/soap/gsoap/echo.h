// gSOAP echo service of the whole-stack baseline (soapcpp2 generates the
// server at build time).
//gsoap ns service name: echo
//gsoap ns service namespace: urn:echo
//gsoap ns service style: rpc
//gsoap ns service encoding: literal
//gsoap ns schema namespace: urn:echo
//gsoap ns schema form: unqualified
int ns__echo(std::string text, std::string& result);
