// Feeds arbitrary bytes to the measurement data file reader through a
// temporary file: whole reads, reads that skip the intensity or the phase
// data, and, for a data set that reads, the attribute checks and a write and
// read back that must give the same data set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/data_file.h"
#include "fuzz/fuzz_input.h"
#include "platform/files.h"

namespace {

// Holds the four outputs of one read. The constructor initialises both matrices, so the destructor
// can free them whether or not a read filled them.
struct DataSet {
    dat_ident_t ident{};
    dat_attrs_t attrs{};
    mat_inten_t inten{};
    mat_i4_t phase{};
    DataSet()
    {
        mat_inten_init(&inten);
        mat_i4_init(&phase);
    }
    ~DataSet()
    {
        mat_inten_free(&inten);
        mat_i4_free(&phase);
    }
};

// Compares byte for byte: ident, attrs, sizes and windows, then the matrix contents at 2 bytes per
// intensity entry and 4 per phase entry (size 10 compares 20 and 40 bytes). same_block counts two
// null matrices as equal and one null against one non-null as different.
bool same(const DataSet& a, const DataSet& b)
{
    auto same_block = [](const void* x, const void* y, std::size_t n) {
        return (x == nullptr) == (y == nullptr) && (x == nullptr || std::memcmp(x, y, n) == 0);
    };
    return std::memcmp(&a.ident, &b.ident, sizeof a.ident) == 0 &&
           std::memcmp(&a.attrs, &b.attrs, sizeof a.attrs) == 0 && a.inten.size == b.inten.size &&
           a.inten.n_buckets == b.inten.n_buckets && a.inten.range == b.inten.range &&
           std::memcmp(&a.inten.window, &b.inten.window, sizeof a.inten.window) == 0 &&
           same_block(a.inten.matrix, b.inten.matrix, 2 * static_cast<std::size_t>(a.inten.size)) &&
           a.phase.size == b.phase.size &&
           std::memcmp(&a.phase.window, &b.phase.window, sizeof a.phase.window) == 0 &&
           same_block(a.phase.matrix, b.phase.matrix, 4 * static_cast<std::size_t>(a.phase.size));
}

// Opens the file for binary reading. A failure aborts, because every caller passes a file that was
// just written.
std::FILE* reopen(const std::string& path)
{
    std::FILE* f = pf_fopen(path.c_str(), "rb");
    fuzz_check(f != nullptr);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string path = fuzz_input_file(data, size, "fuzz_dat_");
    if (path.empty())
        return 0;

    DataSet set;
    std::FILE* f = reopen(path);
    // The whole read fills all four outputs.
    err_code_t err = dat_read_fp(f, &set.ident, &set.attrs, &set.inten, &set.phase);
    std::fclose(f);
    if (err != 0) {
        // A refused file must leave neither matrix allocated.
        fuzz_check(set.inten.matrix == nullptr && set.phase.matrix == nullptr);
    } else {
        char message[64];
        // The check works on a copy, so set.attrs stays as read for the write and the comparison
        // below.
        dat_attrs_t checked = set.attrs;
        dat_check_attrs1(&checked, &set.inten, &set.phase, false, message);
        // Whatever the check writes into message must end within its 64 bytes.
        fuzz_check(std::memchr(message, '\0', sizeof message) != nullptr);

        // The round trip runs only when the read produced matrix data.
        if (set.inten.matrix != nullptr || set.phase.matrix != nullptr) {
            std::string copy_path;
            std::FILE* out = pf_create_temp_file(pf_temp_dir(), "fuzz_dat_", copy_path);
            if (out != nullptr) {
                fuzz_check(dat_write_fp(out, &set.ident, &set.attrs, &set.inten, &set.phase) == 0);
                fuzz_check(std::fclose(out) == 0);
                DataSet back;
                std::FILE* in = reopen(copy_path);
                // The written copy must read again and give the same data set.
                fuzz_check(dat_read_fp(in, &back.ident, &back.attrs, &back.inten, &back.phase) == 0);
                std::fclose(in);
                fuzz_check(same(set, back));
                pf_remove_file(copy_path.c_str());
            }
        }
    }

    // Reads that skip one kind of data.
    DataSet part;
    f = reopen(path);
    // A null output skips that part of the file. These results are not checked; the reads only
    // have to run without harm.
    dat_read_fp(f, nullptr, nullptr, nullptr, &part.phase);
    std::fclose(f);
    f = reopen(path);
    dat_read_fp(f, nullptr, &part.attrs, &part.inten, nullptr);
    std::fclose(f);

    // The input file is removed only after all the reads that use it.
    pf_remove_file(path.c_str());
    return 0;
}
