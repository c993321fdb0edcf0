// The fixed texts of the ramp configuration file that its writer puts at the
// head of every file and its reader shows when a file has no usable entry.
#pragma once

inline constexpr const char* rr_cfg_heading = "# Veridane Ramp Configuration File";

inline constexpr const char* rr_cfg_description[] = {
    "#",
    "# RT  = RampType: PMI, SWLI, BTW, or BTWX where X is a filter number",
    "# FN  = FileName: name of ramp data file or \"+\" if derived from previous",
    "# SL  = ScanLen: scan length in microns for SWLI or BTW ramps",
    "# CR  = CameraRate: frame rate in Hz",
    "# CI  = CameraInterlace: 1 if interlaced fields, otherwise 0",
    "# GS  = GrabSkip: (GrabSkip+1 specifies camera frame sampling)",
    "# FPF = FringesPerFrame: normal 0.125 or 0.25, subnyquist 0.75 or 1.25",
    "# RS  = RampSlope: nm/frm for SWLI or BTW ramps",
    "# OM  = ObjMag: nominal objective magnification, required for BTW ramps",
    "# SC  = ScanCal: factor near 1.0 to calibrate SWLI or BTW ramps",
    "# H   = Optional hide flag: 0 is normal, 1 to hide ramp from user",
    "#",
    "# RT    FN                     SL    CR   CI GS  FPF    RS       OM   SC      H",
};

inline constexpr const char* rr_cfg_sample_entry =
    " SWLI d10s81c25.b12345      010.20 025.00 00 00 0.250 081.0000 000.00 1.00000 0";
