// Checksums and hexadecimal texts of raw bytes and numbers, for the debug dumps.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32, reflected polynomial 0xEDB88320, initial value 0, no final exclusive-or.
std::uint32_t u_crc32(const void* bytes, std::size_t count);
// Carries a CRC on over further bytes: u_crc32_update(u_crc32(a), b) is the CRC of a then b.
std::uint32_t u_crc32_update(std::uint32_t crc, const void* bytes, std::size_t count);

// "0x" and each byte as two upper-case digits, starting at bytes and moving by
// step (+1 or -1) between bytes; "0x*" when the text would not fit its
// 100-byte buffer (more than 48 bytes). The three texts below share that
// static buffer, overwritten by the next call.
const char* u_hex_text(const void* bytes, int count, int step);
// The bytes of the value, most significant first.
const char* u_float_hex(float value);
const char* u_double_hex(double value);

// "LO (0)", "HI (1)", "SUPER (2)" or "UNKNOWN (n)", in a static buffer
// overwritten by the next call.
const char* phase_res_name(int value);
