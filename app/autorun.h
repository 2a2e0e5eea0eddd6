#pragma once

#include <cstdint>
#include <string>

namespace mervane {

// h := rotl(h, 7) + byte over all bytes, modulo 2^32.
std::uint32_t StringHash(const std::string& bytes);

// The signed decimal form of StringHash(path): "-2040502452" for C:\x.exe.
std::string AutorunSuffixFor(const std::string& executablePath);

// Computed once per process from the running executable's path.
const std::string& AutorunSuffix();

// Whether this executable's start-at-log-on entry ("Mervane" + suffix) exists.
bool IsAutorun();
// Writes (on) or deletes (off) that entry; raises as WriteAutorunEntry and
// DeleteAutorunEntry do when it cannot.
void SetAutorun(bool on);

}  // namespace mervane
