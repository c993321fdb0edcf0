// Where the installation, configuration and ramps directories are, and the
// per-machine calibration file name. Each directory is found once per
// process; later calls return the same text.
#pragma once

// "HV_INSTALL_DIR", else the directory above the executable's; null when
// there is none.
const char* u_install_dir();
// "HV_CONFIG_DIR", else "cfg" under the installation directory when that
// exists, else the installation directory; null when there is none.
const char* u_config_dir();
// "HV_RAMPS_DIR", else "ramps" under the configuration directory, created
// when missing; null when there is no configuration directory.
const char* u_ramps_dir();
// Forgets the three directories, so that the next calls find them anew;
// for tests that run several cases in one process.
void u_forget_directories();
// The computer name, '.' and the digit of the unit (0 to 9). One static
// buffer, rebuilt by each call.
const char* u_machine_file_name(int unit);
