#include "base/time_text.h"

#include <cstdint>

#include "platform/clock.h"

char* u_format_time(std::time_t t, char* buffer)
{
    std::tm local{};
    if (!pf_local_time(t, &local) || std::strftime(buffer, 40, "%Y-%m-%d %H:%M:%S", &local) == 0)
        buffer[0] = '\0';
    return buffer;
}

char* u_timestamp_string(char* buffer)
{
    return u_format_time(static_cast<std::time_t>(pf_wall_time_usec() / 1000000), buffer);
}
