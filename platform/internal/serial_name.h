// Serial port names as the system writes them ("COM1") and as the host has them.
#pragma once

// n for "COMn" (any case, n from 1); 0 for any other name.
long pf_com_port_number(const char* name);
