/*
 * Reads bad-pixel files and installs the result in a system record as a table of up to
 * BPIX_MAX_ENTRIES camera sections. Each section is a bracketed header (grab mode, grab under,
 * width, height, rate) followed by lines of x y coordinates. bpix_load_table allocates a zeroed
 * table and frees the record's old one. It then fills the table either from a file
 * (load_from_file, bpix_read_file, one bpix_read_section call per section) or, as one entry, from
 * the record's calibration badPixel list. Each section's pixels end up sorted by x then y without
 * duplicates, and the record owns the table only once install has run; otherwise bpix_load_table
 * frees it.
 */
#include "config/bpix_file.h"

#include <algorithm>
#include <cstring>

#include "base/directories.h"
#include "base/file_stream.h"
#include "base/hooks.h"
#include "base/token_parse.h"
#include "config/sysinfo.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

constexpr const char* BPIX_DELIMS = " \t\r\n";

std::string format_number(const char* pattern, long long number)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, number);
    return buffer;
}

enum class line_read { line, too_long, end };

// One line without its line end; a line over BPIX_MAX_LINE characters,
// its line feed counted, is not kept.
line_read read_line(std::FILE* file, std::string& line)
{
    line.clear();
    int c = std::fgetc(file);
    if (c == EOF)
        return line_read::end;
    std::size_t length = 0;
    while (c != EOF) {
        ++length;
        if (length > static_cast<std::size_t>(BPIX_MAX_LINE))
            return line_read::too_long;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
        c = std::fgetc(file);
    }
    return line_read::line;
}

// The line as the error message shows it: its text, without a carriage return.
std::string shown(const std::string& line)
{
    std::string s = line;
    while (!s.empty() && s.back() == '\r')
        s.pop_back();
    return s;
}

// Blank lines and lines whose first non-blank character is '#' are skipped.
bool skipped(const std::string& line)
{
    std::size_t first = line.find_first_not_of(BPIX_DELIMS);
    return first == std::string::npos || line[first] == '#';
}

bool is_header(const std::string& line)
{
    std::size_t first = line.find_first_not_of(BPIX_DELIMS);
    return first != std::string::npos && line[first] == '[';
}

// The five values after the '['; the message is the parser's on failure.
bool parse_header(std::string& line, bpix_cam_t* entry, char* message)
{
    char* text = line.data() + line.find('[') + 1;
    int mode = 0;
    int under = 0;
    int width = 0;
    int height = 0;
    double rate = 0;
    if (!u_parse_int(text, BPIX_DELIMS, "grab mode", 0, 10, message, &mode) ||
        !u_parse_int(nullptr, BPIX_DELIMS, "grab under", 0, 10, message, &under) ||
        !u_parse_int(nullptr, BPIX_DELIMS, "size x", 0, 32767, message, &width) ||
        !u_parse_int(nullptr, BPIX_DELIMS, "size y", 0, 32767, message, &height) ||
        !u_parse_double(nullptr, BPIX_DELIMS, "grab rate", 0, 500, message, &rate))
        return false;
    entry->grabMode = mode;
    entry->grabUnder = under;
    entry->window = {0, 0, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)};
    entry->frameRate = static_cast<float>(rate);
    return true;
}

// A coordinate must lie inside the section's window: width 640 allows x from 0 to 639. The third
// field is set to 0.
bool parse_pixel(std::string& line, const bpix_cam_t* entry, char* message, bpix_coord_t* pixel)
{
    int x = 0;
    int y = 0;
    if (!u_parse_int(line.data(), BPIX_DELIMS, "coord x", 0, entry->window.width - 1, message, &x) ||
        !u_parse_int(nullptr, BPIX_DELIMS, "coord y", 0, entry->window.height - 1, message, &y))
        return false;
    *pixel = {x, y, 0.0f};
    return true;
}

void install(sysinfo_t* si, bpix_cam_t* table, int count)
{
    si->badPixelTable = table;
    si->nBadPixels = count;
}

// Every BPIX_MAX_ENTRIES slot is freed, used or not; this relies on the table having come zeroed
// from gl_CallocHook.
void free_entries(bpix_cam_t* table)
{
    for (int i = 0; i < BPIX_MAX_ENTRIES; ++i)
        arr_point_free(&table[i].pixels);
    gl_FreeHook(table);
}

err_code_t load_from_file(sysinfo_t* si, bpix_cam_t* table)
{
    // The file name is bpixFile when it is set, otherwise one built from the serial number: serial
    // 4711 gives "bpix_4711.dat", looked up in the config directory.
    std::string name = si->bpixFile != nullptr && si->bpixFile[0] != '\0'
                           ? std::string(si->bpixFile)
                           : format_number("bpix_%lld.dat", si->serialNumber);
    const char* dir = u_config_dir();
    if (dir == nullptr) {
        gl_PrintHook("gen_cam_ped_filename: invalid config directory.\n");
        return ERR_INVALID_PARAM;
    }
    std::string path = pf_path_join(dir, name);
    int count = 0;
    std::string text;
    err_code_t e = bpix_read_file(path.c_str(), table, &count, &text);
    if (e != 0) {
        gl_PrintHook("%s", text.c_str());
        return e;
    }
    if ((e = bpix_sort_unique(table, count)) != 0) {
        gl_PrintHook("%s() failed - %s\n", "bpix_load_table", err_name(e));
        return e;
    }
    // A file with no sections installs nothing, and bpix_load_table then frees the table.
    if (count > 0)
        install(si, table, count);
    return 0;
}

} // namespace

// Orders by x, then y, qsort-style; the third field is ignored, so two entries at the same
// coordinates compare equal.
int bpix_compare(const void* a, const void* b)
{
    const auto* p = static_cast<const bpix_coord_t*>(a);
    const auto* q = static_cast<const bpix_coord_t*>(b);
    if (p->x != q->x)
        return p->x < q->x ? -1 : 1;
    if (p->y != q->y)
        return p->y < q->y ? -1 : 1;
    return 0;
}

// Stable sort, then std::unique keeps the first of each run of equal coordinates, and the array
// shrinks to what is kept: (3,1),(1,2),(3,1) becomes (1,2),(3,1). A null table is accepted only
// when count is 0.
err_code_t bpix_sort_unique(bpix_cam_t* table, int count)
{
    if (table == nullptr)
        return count > 0 ? ERR_INVALID_PARAM : 0;
    for (int i = 0; i < count; ++i) {
        arr_point_t& list = table[i].pixels;
        if (list.data == nullptr || list.count < 1)
            continue;
        bpix_coord_t* first = list.data;
        bpix_coord_t* last = list.data + list.count;
        std::stable_sort(first, last, [](const bpix_coord_t& a, const bpix_coord_t& b) {
            return bpix_compare(&a, &b) < 0;
        });
        bpix_coord_t* end = std::unique(first, last, [](const bpix_coord_t& a, const bpix_coord_t& b) {
            return bpix_compare(&a, &b) == 0;
        });
        err_code_t e = arr_point_resize(&list, static_cast<int>(end - first), true);
        if (e != 0)
            return e;
    }
    return 0;
}

err_code_t bpix_read_section(std::FILE* file, bpix_cam_t* entry, int* line, bool* eof, std::string* text)
{
    if (entry == nullptr || line == nullptr || eof == nullptr || text == nullptr)
        return ERR_INVALID_PARAM;
    // The entry is always reset first, freeing any pixels it held.
    arr_point_free(&entry->pixels);
    *entry = bpix_cam_t{};
    if (file == nullptr) {
        *text += "Invalid camera bad file handle. \n";
        return ERR_INVALID_PARAM;
    }
    *eof = true;
    bool have_header = false;
    int pixels = 0;
    std::string current;
    std::string message;
    std::string shown_line;
    bool too_long = false;
    for (;;) {
        long start = std::ftell(file);
        line_read got = read_line(file, current);
        if (got == line_read::end)
            break;
        ++*line;
        if (got == line_read::too_long) {
            message = format_number("Line longer than %lld characters\r\n", BPIX_MAX_LINE);
            too_long = true;
            break;
        }
        if (skipped(current))
            continue;
        *eof = false;
        // The parsers cut the line into tokens; the message shows it whole.
        shown_line = shown(current);
        char parsed[U_PARSE_MSG_SIZE] = "";
        if (is_header(current)) {
            if (have_header) {
                // The next section's header: it is read again, and counted
                // once, by the next call.
                std::fseek(file, start, SEEK_SET);
                --*line;
                break;
            }
            if (!parse_header(current, entry, parsed)) {
                message = parsed;
                break;
            }
            have_header = true;
            continue;
        }
        if (!have_header) {
            message = "Missing camera information.\r\n";
            break;
        }
        if (pixels >= BPIX_MAX_PIXELS) {
            message = format_number("More than %lld pixels in one section.\r\n", BPIX_MAX_PIXELS);
            break;
        }
        // Room for BPIX_MAX_PIXELS is allocated once, at the section's first pixel, and trimmed to
        // the real count on success; a header with no pixels leaves data null.
        if (entry->pixels.data == nullptr) {
            err_code_t e = arr_point_resize(&entry->pixels, BPIX_MAX_PIXELS, false);
            if (e != 0) {
                message = std::string("Out of memory.\r\n");
                break;
            }
        }
        bpix_coord_t pixel{};
        if (!parse_pixel(current, entry, parsed, &pixel)) {
            message = parsed;
            break;
        }
        entry->pixels.data[pixels++] = pixel;
    }
    if (message.empty()) {
        if (entry->pixels.data != nullptr)
            arr_point_resize(&entry->pixels, pixels, true);
        return 0;
    }
    // On any error the section's pixels are freed and the message gets the line number, plus the
    // line's text except when the line was too long.
    arr_point_free(&entry->pixels);
    *text += message;
    if (too_long)
        *text += format_number("Error in line %lld\r\n", *line);
    else
        *text += format_number("Error in line %lld:\r\n", *line) + "  " + shown_line + "\n";
    return ERR_CB_FILE_INVALID;
}

err_code_t bpix_read_file(const char* path, bpix_cam_t* table, int* count, std::string* text)
{
    // count is zeroed before the arguments are checked, so callers see 0 even on
    // ERR_INVALID_PARAM.
    if (count != nullptr)
        *count = 0;
    if (path == nullptr || *path == '\0' || table == nullptr || count == nullptr || text == nullptr)
        return ERR_INVALID_PARAM;
    u_file_stream file(pf_fopen(path, "rb"));
    if (file.get() == nullptr) {
        *text += "Cannot open camera bad file \"" + std::string(path) + "\"\r\n";
        return ERR_CANT_OPEN_FILE;
    }
    int line = 0;
    std::string section_text;
    err_code_t e = 0;
    for (int i = 0;; ++i) {
        bool eof = false;
        bpix_cam_t spare{};
        // Once the table is full, the next section is read into a throwaway entry; if that section
        // has content, the file has too many sections.
        bpix_cam_t* entry = i < BPIX_MAX_ENTRIES ? &table[i] : &spare;
        e = bpix_read_section(file.get(), entry, &line, &eof, &section_text);
        if (entry == &spare) {
            arr_point_free(&spare.pixels);
            if (e == 0 && !eof) {
                section_text += format_number("More than %lld sections in the file.\r\n", BPIX_MAX_ENTRIES);
                e = ERR_CB_FILE_INVALID;
            }
        }
        if (e != 0 || eof)
            break;
        *count = i + 1;
    }
    // On failure every table entry is freed, earlier good sections included, and the section
    // messages follow a line naming the file.
    if (e != 0) {
        for (int i = 0; i < BPIX_MAX_ENTRIES; ++i)
            arr_point_free(&table[i].pixels);
        *count = 0;
        *text += "Error reading bad pixel file \"" + std::string(path) + "\"\r\n" + section_text;
        return ERR_CB_FILE_INVALID;
    }
    return 0;
}

err_code_t bpix_from_cal_file(sysinfo_t* si, bpix_cam_t* table)
{
    if (si == nullptr || table == nullptr)
        return ERR_INVALID_PARAM;
    int n = 0;
    // The calibration list ends at the first x that is negative when read as int16, or after
    // SYS_MAX_BAD_PIXELS entries.
    while (n < SYS_MAX_BAD_PIXELS && static_cast<std::int16_t>(si->badPixel[n].x) >= 0)
        ++n;
    bpix_cam_t& entry = table[0];
    arr_point_free(&entry.pixels);
    const acq_info_t& a = si->acqInfo;
    // The window is the measurement size divided by the subsample: 1024 × 1024 at subsample 2
    // gives 512 × 512. A subsample of 0 divides by 1, yet grabUnder keeps the raw 0.
    int under = a.measSubsample > 0 ? a.measSubsample : 1;
    entry.grabMode = a.measModeIndex;
    entry.grabUnder = a.measSubsample;
    entry.window = {0, 0, static_cast<std::int16_t>(a.measSize.width / under),
                    static_cast<std::int16_t>(a.measSize.height / under)};
    entry.frameRate = static_cast<float>(si->cameraRate);
    if (n > 0) {
        err_code_t e = arr_point_resize(&entry.pixels, n, false);
        if (e != 0)
            return e;
        for (int i = 0; i < n; ++i)
            entry.pixels.data[i] = {si->badPixel[i].x, si->badPixel[i].y, 0.0f};
    }
    err_code_t e = bpix_sort_unique(table, 1);
    if (e != 0)
        return e;
    if (si->badPixelTable != nullptr && si->badPixelTable != table)
        bpix_free_table(si);
    install(si, table, 1);
    return 0;
}

err_code_t bpix_load_table(sysinfo_t* si)
{
    if (si == nullptr)
        return ERR_INVALID_PARAM;
    // Allocated before the old table is freed, so when allocation fails the old table stays in
    // place, with nBadPixels set to 0.
    auto* table = static_cast<bpix_cam_t*>(gl_CallocHook(BPIX_MAX_ENTRIES, sizeof(bpix_cam_t)));
    if (table == nullptr) {
        si->nBadPixels = 0;
        gl_PrintHook("%s() failed - %s\n", "bpix_load_table", err_name(ERR_NO_MEM));
        return ERR_NO_MEM;
    }
    bpix_free_table(si);
    err_code_t e = 0;
    // A set bpixFlag selects the file; otherwise the calibration list is used only when its first
    // x is not negative. load_from_file prints its own errors, while errors from the calibration
    // list are printed here.
    if (si->bpixFlag != 0)
        e = load_from_file(si, table);
    else if (static_cast<std::int16_t>(si->badPixel[0].x) >= 0 && (e = bpix_from_cal_file(si, table)) != 0)
        gl_PrintHook("%s() failed - %s\n", "bpix_load_table", err_name(e));
    // The table counts as loaded only once it is the record's.
    if (si->badPixelTable != table) {
        free_entries(table);
        si->nBadPixels = 0;
    }
    return e;
}
