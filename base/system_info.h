// Facts about the running program and its host: the executable's path, a
// string from the registry (a small key-value store on hosts without one),
// a file's internal name, the computer and user names. The path and the
// names are fetched once and kept for the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/key_store.h"

// The executable's full path; lower-cased on Windows, where case does not
// matter, and kept as it is elsewhere. Empty when the host cannot tell.
const char* ntGetModulePath();
// The string value `name` of key\subkey (key one of the PF_KEY_ roots). 0, or
// 1 when it is missing, not a string or does not fit in size bytes.
int ntReadRegistryString(std::uintptr_t key, const char* subkey, const char* name, char* buffer,
                         std::size_t size);
// The internal name in a file's version information; 0, or 1 when the file
// carries none, which is always the case for POSIX executables.
int ntGetFileInternalName(const char* file, char* text, std::size_t size);
// The computer name (at most 15 characters), copied into buffer (at most
// size - 1 characters and a terminator). 0, or 1 when it could not be
// obtained or was longer.
int ntGetComputerName(char* buffer, std::size_t size);
// The user name (at most 15 characters), copied into buffer (which holds at
// least 16 bytes) and returned; with a null buffer the kept text itself.
// Null when it could not be obtained or was longer.
const char* ntGetUserName(char* buffer);
