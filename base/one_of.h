// Whether a value is one of a listed few: the configuration and the
// instrument code pick system types, boards, cameras and modes out of such
// lists.
#pragma once

#include <initializer_list>

inline bool u_one_of(int value, std::initializer_list<int> list)
{
    for (int member : list)
        if (member == value)
            return true;
    return false;
}
