// The acquisition fields of a system record: what the acquisition start
// found out about devices, cameras and modes, and the image geometry that
// the frame-grabber layer keeps current.
#pragma once

#include <cstdint>

constexpr int ACQ_MAX_DEVICES = 3;
constexpr int ACQ_INPUTS_PER_DEVICE = 3;
constexpr int ACQ_MAX_MODES = 6;
constexpr int ACQ_MAX_MODE_IDS = 7;

struct acq_size_t {
    std::int16_t width;
    std::int16_t height;
};

struct acq_point_t {
    std::int16_t x;
    std::int16_t y;
};

// The measurement mode's frame rate is the record's own cameraRate.
struct acq_info_t {
    std::int32_t acqDevCount;
    std::int32_t acqDevIds[ACQ_MAX_DEVICES];
    std::int32_t acqCurDevice;
    std::int32_t acqInputCount;
    std::int32_t acqInputIds[ACQ_MAX_DEVICES][ACQ_INPUTS_PER_DEVICE];
    std::int32_t acqPrimaryInput;
    std::int32_t acqSecondaryInput;
    std::int32_t acqPrimaryModeCount;
    std::int32_t acqPrimaryModeIds[ACQ_MAX_MODE_IDS];
    std::int32_t acqSecondaryModeCount;
    std::int32_t acqSecondaryModeId;
    std::int32_t acqGrabBuffers;
    std::int32_t acqOpenInput;
    std::int32_t acqOpenMode;
    double modeRate[ACQ_MAX_MODES];
    acq_size_t modeSize[ACQ_MAX_MODES];
    std::int32_t modeIntegMs[ACQ_MAX_MODES];
    std::int32_t modeBytesPerPixel[ACQ_MAX_MODES];
    std::int32_t modeBits[ACQ_MAX_MODES];
    std::uint8_t maxCameraSel;
    std::uint8_t liveModeIndex;
    std::uint8_t measModeIndex;
    std::uint8_t primaryCamSel;
    std::uint8_t liveOn;
    acq_size_t liveSize;
    acq_size_t measSize;
    std::uint8_t liveSubsample;
    std::uint8_t measSubsample;
    std::uint8_t measSkip;
    acq_point_t aoiOrigin;
    acq_point_t imageOrigin;
    std::int32_t displayType;
    acq_size_t displaySize;
    double pixelSize;
    double pixelClock;
    std::int32_t hPeriod;
    std::int32_t vPeriod;
    std::uint8_t interlaced;
    double measIntegration;
    std::int32_t syncIndexBase;
    std::int32_t camResCache;
    // The version byte that the acquisition start prints, cleared by it.
    std::uint8_t printedVersion;
    std::uint8_t acqReady;
    // Set once the record is loaded and the camera selected: the ramp
    // manager's ready flag, without which it works on no record.
    std::uint8_t acqInitDone;
};
