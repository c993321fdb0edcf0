// A small store of named string values under keys, in place of the host
// registry where the host has none.
#pragma once

#include <cstdint>
#include <string>

// The roots of the store, numbered as the registry numbers its predefined keys.
enum : std::uintptr_t {
    PF_KEY_CLASSES_ROOT = 0x80000000u,
    PF_KEY_CURRENT_USER = 0x80000001u,
    PF_KEY_LOCAL_MACHINE = 0x80000002u,
    PF_KEY_USERS = 0x80000003u,
    PF_KEY_CURRENT_CONFIG = 0x80000005u,
};

// The string value `name` of the key root\subkey; false when the key or the
// value is missing or the value is not a string.
bool pf_key_store_read_string(std::uintptr_t root, const char* subkey, const char* name, std::string& value);
