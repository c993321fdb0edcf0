// Derived ramps: a shorter or slower SWLI or BTW ramp made from a loaded SWLI
// ramp by keeping the centre of its linear run and playing it at another
// sample clock, so that no ramp data file is needed for it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/hooks.h"
#include "instrument/ramp/ramp_config.h"
#include "instrument/ramp/ramp_math.h"

namespace {

// Frames per second that the ramp acquires, in single precision as the
// instrument computes it; 0 for a header whose skip count leaves no frame.
float grab_rate(const rr_ramp_hdr_t& h)
{
    std::int64_t every = std::int64_t{h.grabSkip} + 1;
    return every == 0 ? 0.0f : h.cameraRate / static_cast<float>(every);
}

// The DAC update value for a sample clock in kHz, before rounding.
double update_value(double clock_khz) { return 65536.0 - 4000.0 / clock_khz; }

// The part of the samples that the stretching writes, kept within the new
// buffer: what would fall beyond it is dropped.
class sample_sink {
  public:
    sample_sink(std::uint16_t* samples, std::int64_t size, std::int64_t at, double previous)
        : samples_(samples), size_(size), at_(at), previous_(previous)
    {
    }
    bool full() const { return at_ >= size_; }
    void put(double v)
    {
        std::uint16_t sample = rr_dac_sample(v);
        if (at_ < size_)
            samples_[at_] = sample;
        previous_ = sample;
        ++at_;
    }
    // The last sample put, as stored.
    double previous() const { return previous_; }
    // Samples that the stretching left unwritten hold its last level.
    void fill_rest()
    {
        for (; at_ < size_; ++at_)
            samples_[at_] = rr_dac_sample(previous_);
    }

  private:
    std::uint16_t* samples_;
    std::int64_t size_;
    std::int64_t at_;
    double previous_;
};

// What a resampling keeps of the base: input samples i0 up to input_end,
// or the reason it cannot be done.
enum class refusal { none, window, base_scan, new_scan, nothing_kept, no_clock };
struct resample_plan {
    refusal why = refusal::none;
    std::int64_t i0 = 0, input_end = 0;
};

resample_plan plan_resample(const rr_ramp_hdr_t& B, const rr_ramp_hdr_t& N, float scan_len)
{
    resample_plan p;
    const std::int64_t nb = B.nPoints;
    const std::int64_t a = B.trigStartAddr;
    const std::int64_t b = B.trigEndAddr;
    // Every index below stays inside both buffers only for a trigger window
    // that lies within the base's samples.
    if (nb <= 0 || N.nPoints <= 0 || a < 0 || a >= nb || b < a || b > nb) {
        p.why = refusal::window;
        return p;
    }
    if (!(B.scanLen > 0) || !std::isfinite(B.scanLen)) {
        p.why = refusal::base_scan;
        return p;
    }
    double c = double{scan_len} / B.scanLen;
    if (!(c >= 0 && c <= 1)) {
        p.why = refusal::new_scan;
        return p;
    }
    p.i0 = a + static_cast<std::int64_t>((1 - c) * static_cast<double>(b - a) / 2);
    const std::int64_t i1 = a + static_cast<std::int64_t>((1 + c) * static_cast<double>(b - a) / 2);
    p.input_end = i1 + nb - b;
    if (p.input_end <= p.i0)
        p.why = refusal::nothing_kept;
    else if (!(N.sampleClkFreq != 0))
        p.why = refusal::no_clock;
    return p;
}

// Tells why the base cannot be resampled, in the words of the derivation.
void print_refusal(refusal why, const rr_ramp_info_t& base, float scan_len)
{
    const int n = RR_RAMP_NAME_MAX;
    switch (why) {
    case refusal::none:
        break;
    case refusal::window:
        gl_PrintHook("Error: the trigger window of ramp \"%.*s\" lies outside its samples\n", n, base.name);
        break;
    case refusal::base_scan:
        gl_PrintHook("Error: ramp \"%.*s\" has an invalid scan length\n", n, base.name);
        break;
    case refusal::new_scan:
        gl_PrintHook("Error: derived ramp scan length %g is invalid\n", double{scan_len});
        break;
    case refusal::nothing_kept:
        gl_PrintHook("Error: scan length %g keeps no samples of ramp \"%.*s\"\n", double{scan_len}, n,
                     base.name);
        break;
    case refusal::no_clock:
        gl_PrintHook("Error: ramp \"%.*s\" has no sample clock\n", n, base.name);
        break;
    }
}

} // namespace

err_code_t rr_resample_ramp(const rr_ramp_hdr_t* base_hdr, const std::uint16_t* s, rr_ramp_hdr_t* new_hdr,
                            std::uint16_t* t, float scan_len)
{
    if (base_hdr == nullptr || s == nullptr || new_hdr == nullptr || t == nullptr)
        return ERR_INVALID_PARAM;
    const rr_ramp_hdr_t& B = *base_hdr;
    rr_ramp_hdr_t& N = *new_hdr;
    const resample_plan plan = plan_resample(B, N, scan_len);
    if (plan.why == refusal::new_scan)
        return ERR_PARAM_OUT_OF_RANGE;
    if (plan.why != refusal::none)
        return ERR_CORRUPT_RAMP_FILE;
    const std::int64_t nb = B.nPoints;
    const std::int64_t nn = N.nPoints;
    const std::int64_t a = B.trigStartAddr;
    const double o = B.offset;
    const std::int64_t i0 = plan.i0;
    const std::int64_t input_end = plan.input_end;

    // The run-up is scaled about the offset so that it ends at s[i0] in place
    // of s[a]; a run-up that starts at the offset cannot be scaled and stays.
    const double from = s[a] - o;
    const double to = s[i0] - o;
    const std::int64_t run_up = std::min({std::int64_t{N.trigStartAddr}, nn, nb});
    for (std::int64_t j = 0; j < run_up; ++j) {
        if (from == 0)
            t[j] = s[j];
        else if (to == 0)
            t[j] = rr_dac_sample(o);
        else
            t[j] = rr_dac_sample(o + std::trunc((s[j] - o) / (from / to)));
    }

    // The rest: input samples i0 .. input_end stretched over the output
    // from a to the end, e output samples for each input sample.
    const double e = static_cast<double>(nb - a) / static_cast<double>(input_end - i0);
    const std::int64_t whole = static_cast<std::int64_t>(e);
    const double part = e - static_cast<double>(whole);
    double v = s[i0];
    sample_sink out(t, nn, a, a > 0 && a - 1 < nn ? t[a - 1] : std::trunc(v));
    double carry = 0;
    for (std::int64_t k = i0; k < input_end && !out.full(); ++k) {
        double g = (static_cast<double>(s[std::min(k + 1, nb - 1)]) - s[k]) / e;
        for (std::int64_t m = 0; m < whole && !out.full(); ++m) {
            out.put(std::trunc(v));
            v += g;
        }
        carry += part;
        if (carry > 1) {
            out.put(static_cast<double>((rr_trunc_int(out.previous()) + rr_trunc_int(v)) >> 1));
            v += g;
            carry -= 1;
        }
    }
    if (carry > 0.5)
        out.put(std::trunc(v));
    out.fill_rest();

    N.sampleClkFreq = static_cast<float>(N.sampleClkFreq * e);
    N.updateRate = rr_trunc_int(update_value(N.sampleClkFreq));
    N.scanLen = scan_len;
    N.nBuckets = rr_trunc_int(static_cast<double>(std::int64_t{N.trigEndAddr} - N.trigStartAddr) *
                              grab_rate(N) / (double{N.sampleClkFreq} * 1000));
    return 0;
}

err_code_t rr_derive_ramp(const rr_ramp_info_t* base, rr_ramp_info_t* ramp, const rr_ramp_spec_t* entry)
{
    if (base == nullptr || ramp == nullptr || entry == nullptr || base->samples == nullptr ||
        ramp->samples != nullptr || base->hdr.nPoints <= 0)
        return ERR_INVALID_PARAM;
    if (base->hdr.rampType != 0) {
        gl_PrintHook("Error: ramp \"%.*s\" is of type %d, a derived ramp needs a SWLI ramp\n",
                     RR_RAMP_NAME_MAX, base->name, base->hdr.rampType);
        return ERR_INVALID_PARAM;
    }
    if (entry->rampType != 0 && entry->rampType != 17) {
        gl_PrintHook("Error: derived ramp must be type SWLI or BTW\n");
        return ERR_INVALID_PARAM;
    }
    if (entry->scanLen > base->hdr.scanLen) {
        gl_PrintHook("Error: derived ramp must have smaller scan length\n");
        return ERR_PARAM_OUT_OF_RANGE;
    }
    double fpf = entry->fringesPerFrame;
    if (std::fmod(fpf, 0.25) != 0 && std::fmod(0.25, fpf) != 0) {
        gl_PrintHook("Error: fringesPerFrame = %g is invalid for derived ramp\n", fpf);
        return ERR_INVALID_PARAM;
    }
    if (entry->rampType == 17 && !(entry->objMag > 0)) {
        gl_PrintHook("Error: BTW ramp must specify an objective mag\n");
        return ERR_INVALID_PARAM;
    }

    // The copy must not own the base's buffer, not even while its own one
    // cannot be had.
    *ramp = *base;
    ramp->samples = nullptr;
    std::size_t count = static_cast<std::size_t>(base->hdr.nPoints);
    ramp->samples = static_cast<std::uint16_t*>(gl_MallocHook(count * sizeof(std::uint16_t)));
    if (ramp->samples == nullptr)
        return ERR_NO_MEM;
    const rr_ramp_hdr_t& B = base->hdr;
    rr_ramp_hdr_t& N = ramp->hdr;
    N.rampType = entry->rampType;
    N.cameraRate = entry->cameraRate;
    N.scanLen = entry->scanLen;
    N.cameraInterlace = entry->cameraInterlace;
    N.grabSkip = entry->grabSkip;
    N.fringesPerFrame = entry->fringesPerFrame;
    N.rampSlope = entry->rampSlope;
    N.objMag = entry->objMag;
    N.scanCal = entry->scanCal;
    N.wavelenSelect = entry->wavelenIndex;

    // The speed ratio; a base that does not move gives 0, whose clock the
    // check below refuses.
    double base_speed = double{B.rampSlope} * grab_rate(B);
    double h = base_speed == 0 ? 0 : double{N.rampSlope} * grab_rate(N) / base_speed;

    if (N.scanLen != B.scanLen) {
        if (err_code_t e = rr_resample_ramp(&B, base->samples, &N, ramp->samples, entry->scanLen); e != 0) {
            print_refusal(plan_resample(B, N, entry->scanLen).why, *base, entry->scanLen);
            return e;
        }
    } else {
        std::memcpy(ramp->samples, base->samples, count * sizeof(std::uint16_t));
    }

    N.sampleClkFreq = static_cast<float>(N.sampleClkFreq * h);
    double update = update_value(N.sampleClkFreq);
    if (!(N.sampleClkFreq > 0) || update < 0) {
        gl_PrintHook("Error: sampleClkFreq = %g KHz is too low\n", double{N.sampleClkFreq});
        return ERR_INVALID_PARAM;
    }
    N.updateRate = rr_trunc_int(update + 0.5);
    N.nBuckets =
        rr_trunc_int(grab_rate(N) * static_cast<double>(std::int64_t{N.trigEndAddr} - N.trigStartAddr) /
                     (1000 * double{N.sampleClkFreq}));
    if (N.compFilter > 0) {
        if (h < 0.5 && N.compGain < 2)
            ++N.compGain;
        else if (h > 2 && N.compGain > 0)
            --N.compGain;
        for (std::int32_t* adc : {&N.adcMin, &N.adcMax, &N.adcFirst, &N.adcMid, &N.adcLast})
            *adc = rr_trunc_int(*adc * h);
    }
    return 0;
}
