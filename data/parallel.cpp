/*
 * Does a job of numbered items on the calling thread and up to 63 started threads, each claiming
 * the next item from one shared atomic counter until the count is reached. par_run keeps the job
 * and each thread's seat (job pointer and slot) on its own stack, does items itself as slot 0,
 * then joins every started thread before returning. par_threads_for sizes a job from its work and
 * the processor count unless par_set_threads fixed a count; the lambda registered with
 * pf_state_register sets that count back to 0. par_touch_pages uses both.
 */
#include "data/parallel.h"

#include <algorithm>
#include <atomic>

#include "platform/cpu.h"
#include "platform/events.h"
#include "platform/state_reset.h"
#include "platform/threads.h"

namespace {

// More threads than this are never started for one job.
constexpr int PAR_MAX_THREADS = 64;
// The threads of a job end with its last item and are joined before
// par_run returns.
constexpr unsigned PAR_STOP_BOUND_MS = 60000;

int par_fixed_threads = 0;

[[maybe_unused]] const bool fixed_registered = pf_state_register(
    "Parallel thread count", [] { par_fixed_threads = 0; }, PF_STATE_SETTINGS);

struct par_job_t {
    par_work_fn work;
    void* context;
    int count;
    std::atomic<int> next{0};
};

struct par_seat_t {
    par_job_t* job;
    int slot;
};

void par_take_items(par_job_t& job, int slot)
{
    // Relaxed order is enough because the counter only has to hand out each index once. It keeps
    // rising past count, and each thread stops at its first claim at or above count.
    for (int item = job.next.fetch_add(1, std::memory_order_relaxed); item < job.count;
         item = job.next.fetch_add(1, std::memory_order_relaxed))
        job.work(job.context, item, slot);
}

unsigned par_thread_main(void* argument)
{
    const par_seat_t* seat = static_cast<const par_seat_t*>(argument);
    par_take_items(*seat->job, seat->slot);
    return 0;
}

} // namespace

void par_run(int count, int threads, par_work_fn work, void* context)
{
    if (count <= 0)
        return;
    par_job_t job;
    job.work = work;
    job.context = context;
    job.count = count;
    // For example, threads 8 with count 3 gives 2 other threads, and threads 0 or less gives none,
    // so the caller does every item. The cap allows at most 63 others.
    const int others = std::clamp(std::min(threads, count), 1, PAR_MAX_THREADS) - 1;
    par_seat_t seats[PAR_MAX_THREADS];
    // The join loop skips any handle still at 0.
    pf_thread_t handles[PAR_MAX_THREADS] = {};
    for (int n = 0; n < others; ++n) {
        seats[n] = par_seat_t{&job, n + 1};
        pf_thread_start(&handles[n], par_thread_main, &seats[n], 0, "parallel job", PAR_STOP_BOUND_MS);
    }
    par_take_items(job, 0);
    // The job and the seats live in this frame, so every started thread is joined before it
    // returns.
    for (int n = 0; n < others; ++n)
        if (handles[n] != 0) {
            pf_thread_join(handles[n], PF_WAIT_FOREVER);
            pf_thread_close(handles[n]);
        }
}

int par_threads_for(std::int64_t units, std::int64_t units_per_thread)
{
    if (par_fixed_threads > 0)
        return par_fixed_threads;
    // For example, 3,000,000 units at 1,048,576 per thread are worth 2 threads. The result is then
    // clamped to 1 .. min(processors, 64).
    const std::int64_t worth = units_per_thread > 0 ? units / units_per_thread : units;
    return static_cast<int>(std::clamp<std::int64_t>(worth, 1, std::min(pf_cpu_count(), PAR_MAX_THREADS)));
}

void par_set_threads(int threads) { par_fixed_threads = std::max(threads, 0); }

void par_touch_pages(void* block, std::size_t bytes)
{
    // 4096 bytes is the smallest page of the hosts; a larger page is taken
    // by its first touch.
    constexpr std::size_t page = 4096;
    // Pieces are 2 MiB, with at least 4 per thread: a 20 MiB block makes 10 pieces and 2 threads.
    // The volatile pointer keeps the one write per 4096 bytes from being dropped.
    constexpr std::size_t piece = std::size_t{2} << 20;
    auto* bytes_at = static_cast<volatile unsigned char*>(block);
    const int pieces = static_cast<int>((bytes + piece - 1) / piece);
    par_for(pieces, par_threads_for(pieces, 4), [&](int item, int) {
        const std::size_t end = std::min(bytes, (static_cast<std::size_t>(item) + 1) * piece);
        for (std::size_t at = static_cast<std::size_t>(item) * piece; at < end; at += page)
            bytes_at[at] = 0;
    });
}
