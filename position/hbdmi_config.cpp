/*
 * Reads the HBDMI configuration file into the settings part of the board data, and formats the
 * configuration, the general status and a channel's status as CRLF texts, either into a caller's
 * buffer or, through a HBDMI_LOG_ROOM stack buffer, into a log file. hbdmi_read_config hands each
 * line to one ConfigReader, which takes the first word from the line and reads the statement's
 * further words with a null text, and which keeps a detail text when a statement fails. The
 * formatters build their text with TextBuilder, which appends each piece through hbdmi_append_text
 * and stops at the first piece that does not fit.
 */
#include "position/hbdmi_config.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "base/buffer_text.h"
#include "base/text_utils.h"
#include "base/token_parse.h"

namespace {

// fgets keeps the line end, so it counts toward this limit; the same number is the room of a
// statement word.
constexpr int max_line = 100;
// fgets room: longer lines come in pieces, the first of which is too long.
constexpr int read_room = 999;
// The line ends are delimiters too, so the line end that fgets leaves never joins the last word.
constexpr const char* delims = " \t\r\n";
// Only options 1 to 9 appear in the configuration text, even when higher bits of the flag word are
// set.
constexpr int diag_options_shown = 9;
// Options past the flag word's width cannot be kept; they end the list
// like any word that is not an option number.
constexpr int max_diag_option = 32;
// Numbers 0 to 256 are taken and checked as channels, so 0 or 4 to 256 give the invalid-channel
// error, while a larger number or a word that is not a number ends the list.
constexpr int max_avg_option = 256;
constexpr int config_label_width = 13;
constexpr int status_label_width = 15;

// A printf-style piece of text; the pieces of the texts are short.
std::string piece(const char* format, ...)
{
    // vsnprintf cuts a longer piece to 159 characters; the token quoted in the unrecognized-token
    // text is bounded by %.40s.
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Reads one statement per call into the settings it refers to. have_version_ carries across lines,
// so nothing but a Version statement may come first; a later Version statement is read and checked
// the same way.
class ConfigReader {
  public:
    explicit ConfigReader(hbdmi_settings_t& cfg) : cfg_(cfg) {}

    // False with the detail set when the statement is wrong.
    bool statement(char* line)
    {
        char word[max_line + 1];
        // A line with no word, and one whose first word starts with '#', is accepted as is.
        if (!u_parse_string(line, delims, nullptr, max_line, nullptr, word) || word[0] == '#')
            return true;
        bool version = strxcmp(word, "Version") == 0;
        if (!version && !have_version_)
            return fail("The first non-comment line must be a Version statement.\r\n");
        if (version)
            return read_version();
        if (strxcmp(word, "Channel") == 0)
            return read_channel();
        if (strxcmp(word, "DiagOpts") == 0)
            return read_diag_opts();
        if (strxcmp(word, "AvgChannels") == 0)
            return read_avg_channels();
        return fail(piece("Unrecognized token \"%.40s\"\r\n", word));
    }

    const std::string& detail() const { return detail_; }

  private:
    bool fail(std::string detail)
    {
        detail_ = std::move(detail);
        return false;
    }

    bool next_int(const char* label, int min, int max, int* value)
    {
        char message[U_PARSE_MSG_SIZE];
        // A parse failure leaves its text in message, and fail makes that text the detail; either
        // way a failure returns false.
        return u_parse_int(nullptr, delims, label, min, max, message, value) || fail(message);
    }

    bool read_version()
    {
        int v = 0;
        // Numbers 0-99 pass the parse, so "Version 4" gets the requires-2-or-3 text while "Version
        // 100" gets the parser's range text.
        if (!next_int("version number", 0, 99, &v))
            return false;
        if (v != 2 && v != 3)
            return fail(piece("This program requires a version %d or %d configuration file.\r\n", 2, 3));
        have_version_ = true;
        return true;
    }

    bool read_channel()
    {
        // Each field is read with 0 as its lower bound and max as its upper one, and its label
        // names it in the parser's message; the member pointer lets one loop store the fields in
        // file order.
        struct Field {
            const char* label;
            int max;
            std::int32_t hbdmi_channel_cfg_t::*member;
        };
        static constexpr Field fields[] = {
            {"disabled", 1, &hbdmi_channel_cfg_t::disabled},
            {"output type", 1, &hbdmi_channel_cfg_t::outputType},
            {"polarity", 1, &hbdmi_channel_cfg_t::polarity},
            {"resolution", 3, &hbdmi_channel_cfg_t::resolution},
            {"filter cutoff frequency", 7, &hbdmi_channel_cfg_t::filterCutoff},
            {"nominal data rate", 3, &hbdmi_channel_cfg_t::dataRate},
        };
        int id = 0;
        if (!next_int("channel ID", 1, HBDMI_CHANNELS, &id))
            return false;
        // The id is 1-3, so the index is 0-2; a second statement for the same channel overwrites
        // its fields but not its averaged mark.
        hbdmi_channel_cfg_t& chan = cfg_.chan[id - 1];
        chan.chanId = id;
        for (const Field& f : fields) {
            int v = 0;
            if (!next_int(f.label, 0, f.max, &v))
                return false;
            chan.*f.member = v;
            // The primary channel is the first enabled one in file order: Channel 2 enabled,
            // written before Channel 1, makes 2 the primary.
            if (f.member == &hbdmi_channel_cfg_t::disabled && v == 0 && cfg_.primaryChanId == 0)
                cfg_.primaryChanId = id;
        }
        char message[U_PARSE_MSG_SIZE];
        double scale = 0;
        if (!u_parse_double(nullptr, delims, "scale factor", -99, 99, message, &scale))
            return fail(message);
        chan.scaleFactor = scale;
        // The label is at most HBDMI_LABEL_CHARS characters within the 16-byte field.
        return u_parse_string(nullptr, delims, "label", HBDMI_LABEL_CHARS, message, chan.label) ||
               fail(message);
    }

    bool read_diag_opts()
    {
        // Bits add to those that earlier DiagOpts statements set. Option n sets bit n-1, so
        // "DiagOpts 1 2" gives 0x3; option 0 sets nothing, and the first word that is not a number
        // in 0-32 ends the list without an error.
        auto flags = static_cast<std::uint32_t>(cfg_.diagOpts);
        int n = 0;
        while (u_parse_int(nullptr, delims, nullptr, 0, max_diag_option, nullptr, &n))
            if (n > 0)
                flags |= std::uint32_t{1} << (n - 1);
        cfg_.diagOpts = static_cast<std::int32_t>(flags);
        return true;
    }

    bool read_avg_channels()
    {
        // Averaging is switched on even when the statement names no channel.
        cfg_.averaging = 1;
        int c = 0;
        while (u_parse_int(nullptr, delims, nullptr, 0, max_avg_option, nullptr, &c)) {
            if (c < 1 || c > HBDMI_CHANNELS)
                return fail(piece("Invalid channel number %d.\r\n", c));
            cfg_.chan[c - 1].averaged = 1;
        }
        return true;
    }

    hbdmi_settings_t& cfg_;
    bool have_version_ = false;
    std::string detail_;
};

// The text is cut to HBDMI_CONFIG_MSG_SIZE bytes, terminator included; a null message is left out.
void put_message(char* message, const std::string& text)
{
    if (message != nullptr)
        std::snprintf(message, HBDMI_CONFIG_MSG_SIZE, "%s", text.c_str());
}

// Closes the file on each return from the read loop.
struct FileCloser {
    std::FILE* f;
    ~FileCloser() { std::fclose(f); }
};

// A text built piece by piece into the caller's room; the first piece that
// does not fit ends it.
class TextBuilder {
  public:
    // The buffer is emptied first, so a buffer that no piece fits still holds a terminated empty
    // string.
    TextBuilder(char* buffer, int room) : position_(buffer), room_(room)
    {
        if (buffer != nullptr && room > 0)
            buffer[0] = '\0';
    }
    TextBuilder& add(const std::string& text)
    {
        // After one piece fails, no later piece is appended, even a short one that would fit, so
        // the text never has a gap.
        ok_ = ok_ && hbdmi_append_text(text.c_str(), &position_, &room_);
        return *this;
    }
    TextBuilder& line(int width, const char* label, int value)
    {
        return add(piece("  %-*s = %d\r\n", width, label, value));
    }
    bool ok() const { return ok_; }

  private:
    char* position_;
    int room_;
    bool ok_ = true;
};

// The buffer is added after the formatter's own arguments. Its text is printed whatever the
// formatter answered, so an overflow logs the text as far as it went, and null data logs an empty
// text because the builder clears the buffer before the null check.
template <class Format, class... Args> void log_text(std::FILE* file, Format format, Args... args)
{
    if (file == nullptr)
        return;
    char text[HBDMI_LOG_ROOM];
    format(args..., text, HBDMI_LOG_ROOM);
    std::fprintf(file, "%s", text);
}

} // namespace

err_code_t hbdmi_read_config(const char* path, hbdmi_config_t* config, char* message)
{
    // Emptied first, so on success the message stays empty.
    put_message(message, "");
    if (path == nullptr || path[0] == '\0' || config == nullptr)
        return ERR_INVALID_PARAM;
    // The settings are cleared before the open, so they are all zero even when the file cannot be
    // opened.
    config->cfg = hbdmi_settings_t{};
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        put_message(message, std::string("Cannot open HBDMI configuration file \"") + path + "\"\r\n");
        return ERR_CANT_OPEN_FILE;
    }
    FileCloser closer{f};
    ConfigReader reader(config->cfg);
    char line[read_room];
    // A line longer than the room arrives in pieces, and its first piece is already longer than
    // max_line, so reading stops at that line.
    for (int number = 1; std::fgets(line, sizeof line, f) != nullptr; ++number) {
        // Kept as read for the error text, which quotes the whole line.
        std::string as_read = line;
        std::string where;
        // For example, a 101-character line gives "Line longer than 100 characters" followed by
        // "Error in line N".
        if (as_read.size() > static_cast<std::size_t>(max_line))
            where =
                piece("Line longer than %d characters\r\n", max_line) + piece("Error in line %d\r\n", number);
        else if (!reader.statement(line))
            where = reader.detail() + piece("Error in line %d:\r\n  ", number) + as_read;
        if (!where.empty()) {
            put_message(message,
                        std::string("Error reading HBDMI configuration file \"") + path + "\"\r\n" + where);
            return ERR_HBDMI_CONFIG;
        }
    }
    // Reaching the end is success, even for a file with no statements at all or one that names no
    // channel.
    return 0;
}

bool hbdmi_append_text(const char* text, char** position, int* room)
{
    if (text == nullptr || position == nullptr || room == nullptr || *room <= 0)
        return false;
    std::string piece_text = text;
    // The piece and its terminator must fit in *room. Position then moves to the terminator, which
    // the next piece overwrites: with room 10, "abc" moves position by 3 and leaves room 7.
    if (!nt_copy_to_buffer(piece_text, *position, static_cast<std::size_t>(*room)))
        return false;
    *position += piece_text.size();
    *room -= static_cast<int>(piece_text.size());
    return true;
}

bool hbdmi_format_config(const hbdmi_config_t* config, char* buffer, int room)
{
    // Built before the null check, so even on a null config the buffer holds a terminated empty
    // text.
    TextBuilder text(buffer, room);
    if (config == nullptr)
        return false;
    const hbdmi_settings_t& cfg = config->cfg;
    text.add("HBDMI configuration:\r\n").add(piece("  %-*s =", config_label_width, "Diag Opts"));
    bool any = false;
    // Bits 0-8 print as options 1-9; when none of them is set the line reads " = 0".
    for (int option = 1; option <= diag_options_shown; ++option)
        if ((static_cast<std::uint32_t>(cfg.diagOpts) >> (option - 1) & 1) != 0) {
            text.add(piece(" %d", option));
            any = true;
        }
    text.add(any ? "\r\n" : " 0\r\n").line(config_label_width, "Prim Chan ID", cfg.primaryChanId);
    for (int c = 0; c < HBDMI_CHANNELS; ++c) {
        const hbdmi_channel_cfg_t& chan = cfg.chan[c];
        text.add(piece("Channel %d:\r\n", c + 1))
            .line(config_label_width, "Chan ID", chan.chanId)
            .line(config_label_width, "Disabled", chan.disabled)
            .line(config_label_width, "Output Type", chan.outputType)
            .line(config_label_width, "Polarity", chan.polarity)
            .line(config_label_width, "Resolution", chan.resolution)
            .line(config_label_width, "Filt Cut Freq", chan.filterCutoff)
            .line(config_label_width, "Nom Data Rate", chan.dataRate)
            .add(piece("  %-*s = %g\r\n", config_label_width, "Scale Factor", chan.scaleFactor))
            .add(piece("  %-*s = \"%.*s\"\r\n", config_label_width, "Label", int(sizeof chan.label) - 1,
                       chan.label));
    }
    return text.ok();
}

bool hbdmi_format_general_status(const std::uint8_t flags[HBDMI_GS_FLAGS], char* buffer, int room)
{
    // In the order of the HBDMI_GS_* indexes.
    static const char* const labels[HBDMI_GS_FLAGS] = {
        "Int Pending", "DLL0 Locked", "DLL1 Locked", "PLL Locked", "Ref Present", "PLL Error", "Meas Error"};
    TextBuilder text(buffer, room);
    if (flags == nullptr)
        return false;
    for (int i = 0; i < HBDMI_GS_FLAGS; ++i)
        text.line(status_label_width, labels[i], flags[i]);
    return text.ok();
}

bool hbdmi_format_channel_status(const hbdmi_chan_status_t* status, const std::uint16_t* strength,
                                 char* buffer, int room)
{
    TextBuilder text(buffer, room);
    if (status == nullptr)
        return false;
    text.line(status_label_width, "Chan ID", status->chanId)
        .line(status_label_width, "Disabled", status->disabled)
        .line(status_label_width, "PLL Error", status->pllError)
        .line(status_label_width, "Velocity Error", status->velocityError)
        .line(status_label_width, "Filter Overflow", status->filterOverflow)
        .line(status_label_width, "Glitch Detected", status->glitchDetected)
        .line(status_label_width, "Meas Sig Lost", status->measSigLost)
        .line(status_label_width, "Ref Sig Lost", status->refSigLost)
        .line(status_label_width, "Phase Overflow", status->phaseOverflow);
    // A null strength leaves out the signal strength line.
    if (strength != nullptr)
        text.line(status_label_width, "Sig Strength", *strength);
    return text.ok();
}

void hbdmi_log_config(std::FILE* file, const hbdmi_config_t* config)
{
    log_text(file, hbdmi_format_config, config);
}

void hbdmi_log_general_status(std::FILE* file, const std::uint8_t flags[HBDMI_GS_FLAGS])
{
    log_text(file, hbdmi_format_general_status, flags);
}

void hbdmi_log_channel_status(std::FILE* file, const hbdmi_chan_status_t* status,
                              const std::uint16_t* strength)
{
    log_text(file, hbdmi_format_channel_status, status, strength);
}
