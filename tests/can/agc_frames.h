// A frame grabber for the gain control, installed through the instrument
// seams while the object lives: each take answers the next scripted step
// (an error, or a frame with a number of bright pixels on a dark ground),
// the last step repeating; takes can be held until the test lets them go.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "config/sysinfo.h"
#include "data/frame_block.h"
#include "instrument/instr_seams.h"
#include "platform/events.h"

namespace pm_test {

class FrameSource {
  public:
    struct step {
        err_code_t err;
        int bright;          // pixels at value, from the first on
        std::uint16_t value; // 0 with bright 0: a dark frame
    };

    FrameSource()
    {
        current() = this;
        pf_event_create(&taken_, false, false, nullptr);
        pf_event_create(&released_, true, true, nullptr);
        gl_InstrSeams.fg_copy_fb = [](sysinfo_t*, fblk_t* b) { return current()->take("copy_fb", b); };
        gl_InstrSeams.fg_grab_frames = [](sysinfo_t*, int count, int value) {
            return current()->take("grab " + std::to_string(count) + " " + std::to_string(value), nullptr);
        };
        gl_InstrSeams.fg_copy_frame = [](sysinfo_t*, fblk_t* b, int number, int seconds) {
            return current()->take("copy_frame " + std::to_string(number) + " " + std::to_string(seconds), b);
        };
    }
    ~FrameSource()
    {
        release();
        gl_InstrSeams.fg_copy_fb = nullptr;
        gl_InstrSeams.fg_grab_frames = nullptr;
        gl_InstrSeams.fg_copy_frame = nullptr;
        current() = nullptr;
        pf_event_close(taken_);
        pf_event_close(released_);
    }
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // Starts the count of takes and the calls again.
    void script(std::vector<step> steps)
    {
        std::lock_guard<std::mutex> hold(lock_);
        steps_ = std::move(steps);
        next_ = 0;
        takes_ = 0;
        calls_.clear();
    }
    // Takes wait until release().
    void hold() { pf_event_reset(released_); }
    void release() { pf_event_set(released_); }
    // Blocks (a platform wait, so the virtual clock may move meanwhile)
    // until at least n takes have begun.
    void await_takes(int n)
    {
        while (takes() < n)
            ASSERT_EQ(pf_wait_one(taken_, PF_WAIT_FOREVER), 0);
    }
    int takes() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return takes_;
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }

  private:
    static FrameSource*& current()
    {
        static FrameSource* source = nullptr;
        return source;
    }

    err_code_t take(const std::string& call, fblk_t* b)
    {
        step s{};
        {
            std::lock_guard<std::mutex> hold(lock_);
            calls_.push_back(call);
            if (b == nullptr)
                return 0;
            ++takes_;
            if (!steps_.empty()) {
                s = steps_[next_];
                if (next_ + 1 < steps_.size())
                    ++next_;
            }
        }
        pf_event_set(taken_);
        pf_wait_one(released_, PF_WAIT_FOREVER);
        if (s.err != 0)
            return s.err;
        fill(b, s);
        return 0;
    }

    static void fill(fblk_t* b, const step& s)
    {
        std::memset(b->blocks[0], 0, static_cast<std::size_t>(b->alloc_blocksize));
        const int width = b->window.width;
        for (int i = 0; i < s.bright && i < width * b->window.height; ++i) {
            const std::int64_t at = std::int64_t{i / width} * b->stored.width + i % width;
            if (b->elem_size == 1)
                static_cast<std::uint8_t*>(b->blocks[0])[at] = static_cast<std::uint8_t>(s.value);
            else
                static_cast<std::uint16_t*>(b->blocks[0])[at] = s.value;
        }
    }

    mutable std::mutex lock_;
    std::vector<step> steps_;
    std::size_t next_ = 0;
    int takes_ = 0;
    std::vector<std::string> calls_;
    pf_event_t taken_ = 0;
    pf_event_t released_ = 0;
};

// The record of a gain-control system: CAN board, type 23, an enabled
// focus & ND-wheel node, live video of 64 x 64 8-bit pixels at 30 Hz, the
// camera off the align view, target 150 on 0..65535.
inline void set_agc_system(sysinfo_t& si)
{
    si.instrBdType = INSTR_BD_CAN;
    si.systemType = 23;
    si.expectFocusNdw = 1;
    si.nodePresent[SYS_NODE_FOCUS_NDW] = 1;
    si.acqInfo.primaryCamSel = 1;
    si.acqInfo.liveOn = 1;
    si.acqInfo.liveSize = {64, 64};
    si.acqInfo.liveSubsample = 1;
    si.acqInfo.measSize = {64, 64};
    si.acqInfo.measSubsample = 1;
    si.acqInfo.modeBytesPerPixel[0] = 1;
    si.acqInfo.modeBits[0] = 8;
    si.cameraRate = 30;
    si.llc[0].rangeMin = 0;
    si.llc[0].rangeMax = 65535;
    si.llc[0].target = 150;
}

} // namespace pm_test
