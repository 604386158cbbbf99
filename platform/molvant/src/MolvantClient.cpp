// Stand-in for the authentication framework's client library. It answers
// the installation's domain name and machine id from the environment:
//   MOLVANT_DOMAIN_NAME  the domain name
//   MOLVANT_MACHINE_ID   the machine id
// A variable that is unset or empty makes its function fail (non-zero).
// The server name argument is accepted and not used. Texts returned are
// freed with MolvantFreeString.
#include <cstdlib>
#include <cstring>

namespace {

int CopyVariable(const char* name, char** text) {
   if (!text) return 1;
   *text = nullptr;
   const char* value = std::getenv(name);
   if (!value || !*value) return 1;
   *text = strdup(value);
   return *text ? 0 : 1;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int MolvantGetDomainNameA(const char*, char** domainName) {
   return CopyVariable("MOLVANT_DOMAIN_NAME", domainName);
}

__attribute__((visibility("default"))) int MolvantGetMachineIDA(const char*, char** machineId) {
   return CopyVariable("MOLVANT_MACHINE_ID", machineId);
}

__attribute__((visibility("default"))) void MolvantFreeString(char* text) { std::free(text); }

}  // extern "C"
