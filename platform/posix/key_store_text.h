// The text form of the key-value store that stands in for the registry:
//
//   [HKEY_LOCAL_MACHINE\Software\Some\Key]   a key: a root name, then the subkey
//   "Name"="text"                             a string value; \\ and \" inside
//   Name="text"                               the same with a bare name
//   @="text"                                  the key's unnamed value
//   Count=dword:00000001                      anything not in quotes is not a string
//   ; or # begins a comment line
//
// The roots are HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
// HKEY_USERS and HKEY_CURRENT_CONFIG. Keys and value names compare without case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The string value `name` of root\subkey in the text; false when it is
// missing or not a string. The first matching entry counts.
bool pf_key_store_find(std::string_view text, std::uintptr_t root, std::string_view subkey,
                       std::string_view name, std::string& value);
