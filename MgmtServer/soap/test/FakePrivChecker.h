// A stand-in for the privilege checker, linked into the access checker's
// tests in place of the real one: the tests decide what it answers.
#pragma once

#include <set>
#include <string>

namespace FakePrivChecker {

enum class Answer { kAllow, kNotAuthenticated, kNoPermission, kStdException };

void SetAnswer(Answer answer);
void SetPrivilegedUsers(std::set<std::string> users);
void Reset();  // no validator, nobody privileged, every check allowed
int CheckCount();
// The current activation's method was seen by the last check.
bool LastCheckHadCurrentActivation();

}  // namespace FakePrivChecker
