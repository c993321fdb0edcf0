// The test's side of the acquisition library's stand-in ("VdAcq.dll",
// sim/vd_acq/): the control interface of sim/stand_in_control.h with the
// acquisition system's scenario keys, and the request blocks read back from
// the call log.
//
// Scenario keys (D, I, M are 0-based indexes; a level exists once a key
// names it; the DLL lists them in index order):
//   device.D.name, device.D.id                 a device ("(null)": no name)
//   device.D.input.I.name, ....id              an input device (camera)
//   device.D.input.I.mode.M.name, ....id       a mode of that input
//   device.D.param.KEY, device.D.input.I.param.KEY, device.D.input.I.mode.M.param.KEY
//                                              a query's answer, or "fail"
//   devices.count, device.D.inputs.count, device.D.input.I.modes.count
//                                              the count the DLL reports, in place of the real one
//   last_error                                 what GetLastAcqError answers
//   frame.pattern                              "ramp" (pixel index + frame number) or a constant
//   frame.errors                               "0,21,0": the library error of each later read (0: none)
//
// Faults on any entry point: a NAK makes the call fail in its own form (0,
// no name, a non-zero open/close result); a time-out also sets last error
// 16; an abort code sets that last error; a short reply delivers only that
// many bytes of a frame. The log shows request blocks as hex bytes.
//
// "VdAcqPartial.dll" is the same library without GetNextInputModeName, for
// a binding that loads it without the hiding resolver.
#pragma once

#include <string>
#include <vector>

#include "sim/stand_in_client.h"

class sim_vd_acq_client : public sim_stand_in_client {
  public:
    sim_vd_acq_client() : sim_stand_in_client("VdAcq.dll") {}

    bool set(const std::string& key, const std::string& value)
    {
        return set_scenario(key.c_str(), value.c_str());
    }
    bool set(const std::string& key, double value);
    // A device with its inputs, each with the given modes (named "mode<M>",
    // ids 1, 2, ...); device ids 10 * (D + 1), input ids 10 * (D + 1) + I + 1.
    bool add_device(int device, const std::vector<int>& modes_per_input);

    // The blocks that calls of the entry ("ReadDevice", "AcquireStart",
    // "AcqDeviceSet" of a graphics command) carried, byte for byte, in order.
    std::vector<std::vector<unsigned char>> blocks(const std::string& entry) const;
    // The log lines of one entry point.
    std::vector<std::string> calls(const std::string& entry) const;
};
