// Work shared among the processors: a job of numbered items, each done once,
// on the calling thread and on as many library threads as the job is worth.
// Which thread does an item never changes what the item computes, so a job
// whose items write apart, and whose results the caller combines in item
// order, gives the same bits with any number of threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The work of one item; slot says which thread does it (0 the caller, 1 ...
// the others), so that the work can keep per-thread scratch apart.
using par_work_fn = void (*)(void* context, int item, int slot);

// Does work(context, item, slot) for every item 0 .. count - 1 once, on at
// most `threads` threads (slots 0 .. threads - 1), the caller among them.
// Items are claimed in rising order. A thread that cannot be started leaves
// its share to the others, so the job is always done. Returns when it is.
void par_run(int count, int threads, par_work_fn work, void* context);

// The same with any callable taking (item, slot).
template <class Work> void par_for(int count, int threads, Work&& work)
{
    par_run(
        count, threads, [](void* context, int item, int slot) { (*static_cast<Work*>(context))(item, slot); },
        static_cast<void*>(&work));
}

// The most bands par_for_bands cuts rows into.
constexpr int PAR_MAX_BANDS = 64;

// Cuts rows 0 .. rows - 1 into consecutive bands, one when a job of `units`
// work units is worth one thread (see par_threads_for), else up to
// PAR_MAX_BANDS, and does work(band, first_row, end_row) for each band.
// Returns the number of bands, so that the caller can join their results.
template <class Work>
int par_for_bands(std::int64_t rows, std::int64_t units, std::int64_t units_per_thread, Work&& work);

// How many threads a job of `units` work units is worth when each thread
// should have at least `units_per_thread` of them: 1 for a small job, at
// most one per processor that the process may use. A count fixed by
// par_set_threads is returned whatever the job.
int par_threads_for(std::int64_t units, std::int64_t units_per_thread);

// Fixes the thread count of every later job (at least 1); 0 goes back to
// the job's size and the processors deciding.
void par_set_threads(int threads);

// Touches every page of a freshly taken block on as many threads as pay, so
// that the host supplies (and clears) its pages in parallel rather than
// one by one on the thread that first writes the block. What the block
// holds afterwards is unspecified; it is meant to be written whole next.
void par_touch_pages(void* block, std::size_t bytes);

template <class Work>
int par_for_bands(std::int64_t rows, std::int64_t units, std::int64_t units_per_thread, Work&& work)
{
    const int threads = par_threads_for(units, units_per_thread);
    const int bands = threads > 1 ? static_cast<int>(std::clamp<std::int64_t>(rows, 1, PAR_MAX_BANDS)) : 1;
    par_for(bands, threads,
            [&](int band, int) { work(band, rows * band / bands, rows * (band + 1) / bands); });
    return bands;
}
