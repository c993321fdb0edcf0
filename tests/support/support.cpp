/*
 * Puts the shared test fixtures into effect. PrintCapture, CountingAllocator and IdleCount each
 * swap a global library hook for a capturing or counting function and restore the old hook in
 * their destructor. Captured text and allocation counts live in file-scope state guarded by a
 * mutex, so hooked calls from any thread land where the test reads them. Paths pass through UTF-8
 * conversions so that non-ASCII names mean the same on every host.
 */
#include "tests/support/support.h"
#include <cstring>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <unordered_set>

#include "base/hooks.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/state_reset.h"
#include "platform/text_encoding.h"

namespace pm_test {

namespace {

// The library's narrow paths are UTF-8 on every host; std::filesystem reads a
// narrow string in the host's code page, which on Windows is not UTF-8.
std::filesystem::path utf8_path(const std::string& text)
{
    // Copying the bytes into a u8string makes filesystem::path read them as UTF-8 rather than in
    // the host's code page.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const std::filesystem::path& path)
{
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

TempDir::TempDir()
{
    // A new random number is drawn until create_directory reports that it made a fresh directory;
    // a failure other than an existing name throws out of the constructor.
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("pm_test_" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            break;
        }
    }
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Owner permissions are added to the top directory first, so a case that made it read-only
    // does not block removal; errors go into ec instead of being thrown.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
}

// The name is joined as a relative path, because an absolute name would replace the directory
// part.
std::string TempDir::file(const std::string& name) const { return utf8_text(path_ / utf8_path(name)); }

std::string TempDir::write(const std::string& name, const std::string& bytes) const
{
    std::string p = file(name);
    // Binary mode writes the bytes unchanged, with no LF to CR LF conversion on Windows, and
    // truncates any existing file.
    std::ofstream out(utf8_path(p), std::ios::binary);
    out << bytes;
    return p;
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened yields an empty string.
    std::ifstream in(utf8_path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    // Each value is cast to one char, so {2, 0, 3} gives three bytes with a zero byte inside.
    for (int b : list)
        out += static_cast<char>(b);
    return out;
}

int stream_descriptor(std::FILE* stream)
{
#ifdef _WIN32
    return _fileno(stream);
#else
    return fileno(stream);
#endif
}

namespace {

// This state is shared by every PrintCapture, since capture_print gets no context argument through
// which to find one.
std::mutex capture_lock;
// Signalled on every print, so that a waiting test looks again.
pf_event_t capture_grew = 0;
std::string captured;
print_hook_t saved_print_hook = nullptr;

int capture_print(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::va_list copy;
    va_copy(copy, args);
    // Formats twice: a first pass with a null buffer finds the length, then a second pass writes
    // into a string of that size. The copy is needed because the first vsnprintf uses up its
    // va_list, and size + 1 lets the terminator fall into the string's own trailing slot.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string piece(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(piece.data(), piece.size() + 1, format, args);
    va_end(args);
    {
        std::lock_guard<std::mutex> hold(capture_lock);
        captured += piece;
    }
    // Set after the lock is released, so a woken waiter finds the new text already appended.
    pf_event_set(capture_grew);
    return n;
}

} // namespace

namespace {

// Atomic, so calls() can read the count with no lock against the hook.
std::atomic<int> idle_calls{0};
void count_idle() { ++idle_calls; }

} // namespace

IdleCount::IdleCount() : saved_(gl_HostHooks.idle)
{
    clear();
    gl_HostHooks.idle = count_idle;
}

IdleCount::~IdleCount() { gl_HostHooks.idle = saved_; }
int IdleCount::calls() const { return idle_calls.load(); }
void IdleCount::clear() { idle_calls = 0; }

PrintCapture::PrintCapture()
{
    if (capture_grew == 0)
        pf_event_create(&capture_grew, false, false, nullptr);
    clear();
    // The hook is swapped as the last step, so anything printed before that still goes to the
    // previous hook.
    saved_print_hook = gl_PrintHook;
    gl_PrintHook = capture_print;
}

PrintCapture::~PrintCapture() { gl_PrintHook = saved_print_hook; }

std::string PrintCapture::text() const
{
    std::lock_guard<std::mutex> hold(capture_lock);
    return captured;
}

bool PrintCapture::wait_for(const std::string& piece, long long timeout_ms) const
{
    // The bound is kept on the library's clock and the wait goes through the
    // platform's, so that a case on the virtual clock times out in virtual
    // time and counts as blocked while it waits.
    const std::int64_t frequency = pf_perf_frequency();
    // The deadline is kept in counter ticks; at a frequency of 10,000,000, 250 ms lies 2,500,000
    // ticks ahead.
    const std::int64_t deadline = pf_perf_counter() + timeout_ms * frequency / 1000;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(capture_lock);
            if (captured.find(piece) != std::string::npos)
                return true;
        }
        std::int64_t left = deadline - pf_perf_counter();
        if (left <= 0)
            return false;
        // The ticks left are rounded up to whole milliseconds, so 1 tick waits 1 ms rather than 0;
        // both a wake-up and a time-out lead back to the check.
        pf_wait_one(capture_grew, (left * 1000 + frequency - 1) / frequency);
    }
}

void PrintCapture::clear()
{
    std::lock_guard<std::mutex> hold(capture_lock);
    captured.clear();
}

namespace {

// Shared by all four hooks and the CountingAllocator accessors; a budget of -1 means no limit.
struct AllocState {
    std::mutex lock;
    std::unordered_set<void*> live;
    long allocations = 0;
    long frees = 0;
    long budget = -1;
};

AllocState& alloc_state()
{
    static AllocState state;
    return state;
}

bool take_budget(AllocState& s)
{
    // Each allocation that goes through spends one unit: after fail_after(2) the first two
    // succeed, and every one after them returns null.
    if (s.budget == 0)
        return false;
    if (s.budget > 0)
        --s.budget;
    return true;
}

void* counting_malloc(std::size_t size)
{
    auto& s = alloc_state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!take_budget(s))
        return nullptr;
    // A zero-byte request still gets a real block, so each success is a distinct pointer that
    // counting_free can find in live.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) {
        s.live.insert(p);
        ++s.allocations;
    }
    return p;
}

void* counting_calloc(std::size_t count, std::size_t elem)
{
    auto& s = alloc_state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!take_budget(s))
        return nullptr;
    void* p = std::calloc(count == 0 ? 1 : count, elem == 0 ? 1 : elem);
    if (p != nullptr) {
        s.live.insert(p);
        ++s.allocations;
    }
    return p;
}

void* counting_realloc(void* block, std::size_t size)
{
    auto& s = alloc_state();
    std::lock_guard<std::mutex> hold(s.lock);
    // Also spends the budget. On success the old pointer leaves live and the new one joins it, and
    // a realloc of null counts as a new allocation.
    if (block != nullptr && s.live.count(block) == 0)
        ADD_FAILURE() << "realloc of a block the hooks did not give out";
    if (!take_budget(s))
        return nullptr;
    void* p = std::realloc(block, size == 0 ? 1 : size);
    if (p != nullptr) {
        if (block != nullptr)
            s.live.erase(block);
        else
            ++s.allocations;
        s.live.insert(p);
    }
    return p;
}

void counting_free(void* block)
{
    if (block == nullptr)
        return;
    auto& s = alloc_state();
    std::lock_guard<std::mutex> hold(s.lock);
    // A pointer not found in live is reported and never passed to std::free, which also catches a
    // second free of the same block.
    if (s.live.erase(block) == 0) {
        ADD_FAILURE() << "free of a block the hooks did not give out";
        return;
    }
    ++s.frees;
    std::free(block);
}

void* (*saved_malloc)(std::size_t);
void* (*saved_realloc)(void*, std::size_t);
void* (*saved_calloc)(std::size_t, std::size_t);
void (*saved_free)(void*);

} // namespace

CountingAllocator::CountingAllocator()
{
    // Memory that modules keep goes back to the hooks that gave it out, so
    // that no block crosses from one set of hooks to the other.
    pf_state_release_hook_memory();
    auto& s = alloc_state();
    // Counts start from zero for each allocator.
    s.live.clear();
    s.allocations = s.frees = 0;
    s.budget = -1;
    saved_malloc = gl_MallocHook;
    saved_realloc = gl_ReallocHook;
    saved_calloc = gl_CallocHook;
    saved_free = gl_FreeHook;
    gl_MallocHook = counting_malloc;
    gl_ReallocHook = counting_realloc;
    gl_CallocHook = counting_calloc;
    gl_FreeHook = counting_free;
}

CountingAllocator::~CountingAllocator()
{
    // Memory that modules kept is released while the counting hooks are still in place, so it goes
    // back through counting_free before the old hooks return.
    pf_state_release_hook_memory();
    gl_MallocHook = saved_malloc;
    gl_ReallocHook = saved_realloc;
    gl_CallocHook = saved_calloc;
    gl_FreeHook = saved_free;
    auto& s = alloc_state();
    // Blocks still live from the case are freed straight away, so read live_blocks before the
    // fixture is destroyed.
    for (void* p : s.live)
        std::free(p);
    s.live.clear();
}

// The budget counts from this call, not from construction.
void CountingAllocator::fail_after(long budget)
{
    auto& s = alloc_state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.budget = budget;
}

long CountingAllocator::allocations() const { return alloc_state().allocations; }
long CountingAllocator::frees() const { return alloc_state().frees; }
long CountingAllocator::live_blocks() const { return static_cast<long>(alloc_state().live.size()); }

VirtualClock::VirtualClock(long long start_wall_usec, pf_virtual_clock_mode_t mode)
{
    pf_virtual_clock_start(start_wall_usec, mode);
}
VirtualClock::~VirtualClock() { pf_virtual_clock_stop(); }
// Converts to the platform's microseconds: advance_ms(5) passes 5000.
void VirtualClock::advance_ms(long long ms) { pf_virtual_clock_advance(ms * 1000); }
void VirtualClock::await_waiters(int count)
{
    // ASSERT_TRUE inside a void helper returns only from await_waiters, not from the calling test.
    ASSERT_TRUE(pf_virtual_clock_await_waiters(count)) << "fewer than " << count << " waits ever blocked";
}

std::unique_ptr<char[]> heap_string(const char* text)
{
    // n counts the terminator, so "ab" makes a 3-byte block.
    const std::size_t n = std::strlen(text) + 1;
    auto block = std::make_unique<char[]>(n);
    std::memcpy(block.get(), text, n);
    return block;
}

std::string wide_name(const std::string& utf8_path)
{
    // For "ab" the result is FF FE 61 00 62 00 00 00: the mark, each unit with its low byte first,
    // then a zero unit.
    std::u16string units = pf_narrow_to_utf16(utf8_path.c_str());
    std::string bytes = "\xFF\xFE";
    for (char16_t u : units) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    bytes += std::string(2, '\0');
    return bytes;
}

} // namespace pm_test
