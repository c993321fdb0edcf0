// Serial port names as the system writes them ("COM1") and as the host has them.
#pragma once

#include <string>

// n for "COMn" (any case, n from 1); 0 for any other name.
long pf_com_port_number(const char* name);
// The host's device for a port name: "COMn" is the host's n-th serial port,
// any other name the host's device name as given.
std::string pf_serial_device_name(const char* name);
