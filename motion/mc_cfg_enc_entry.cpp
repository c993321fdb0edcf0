// One entry of the PMAC encoder conversion table, from the arguments of an
// ENC_TABLE line.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/hooks.h"
#include "motion/mc_cfg_text.h"
#include "motion/mc_config.h"

namespace {

// Each bit is a distinct power of two, so sets can be or'ed into a type's options and required
// masks and into the mask of options given.
enum option_bit : unsigned {
    OPT_ADDR = 1,
    OPT_BIAS = 2,
    OPT_SIZE = 4,
    OPT_SCALE = 8,
    OPT_MAX_CHANGE = 16,
    OPT_FILTER = 32,
    OPT_SUM = 64,
    OPT_SIGNED = 128,
    OPT_SHIFT = 256,
};

// word is matched against the upper-cased first word of the line; type and words are copied into
// the entry.
struct enc_type_t {
    const char* word;
    std::int32_t type;
    std::int32_t words;
    unsigned options;  // options that apply
    unsigned required; // options that must be given
};

// ADDR applies to every type; types 6 to 9 cannot do without it.
constexpr enc_type_t enc_types[] = {
    {"1/T", 1, 1, OPT_ADDR | OPT_SUM, 0},
    {"PARALLEL_BIT", 2, 1, OPT_ADDR | OPT_SUM, 0},
    {"INCREMENTAL", 3, 1, OPT_ADDR | OPT_SUM, 0},
    {"ADC_REGISTER", 4, 1, OPT_ADDR | OPT_SUM | OPT_SIGNED, 0},
    {"INTEGRATED_ANALOG", 5, 2, OPT_ADDR | OPT_SIGNED | OPT_BIAS, OPT_BIAS},
    {"PARALLEL_POS", 6, 2, OPT_ADDR | OPT_SUM | OPT_SHIFT | OPT_SIZE, OPT_ADDR | OPT_SIZE},
    {"FILTERED_PARALLEL_POS", 7, 3, OPT_ADDR | OPT_SUM | OPT_SHIFT | OPT_SIZE | OPT_FILTER,
     OPT_ADDR | OPT_SIZE | OPT_FILTER},
    {"TIME_BASED", 8, 2, OPT_ADDR | OPT_SUM | OPT_SCALE, OPT_ADDR | OPT_SCALE},
    {"EXPONENTIAL", 9, 3, OPT_ADDR | OPT_MAX_CHANGE | OPT_FILTER, OPT_ADDR | OPT_MAX_CHANGE | OPT_FILTER},
};

struct option_word_t {
    const char* word;
    unsigned bit;
};
// In the order that the missing-information message lists them.
constexpr option_word_t option_words[] = {
    {"ADDR", OPT_ADDR},   {"BIAS", OPT_BIAS},     {"SIZE", OPT_SIZE},     {"SCALE", OPT_SCALE},
    {"MAX_CHANGE", OPT_MAX_CHANGE}, {"FILTER", OPT_FILTER}, {"SUM", OPT_SUM}, {"SIGNED", OPT_SIGNED},
    {"SHIFT", OPT_SHIFT},
};


// A whole word in the C number syntax (decimal, 0x hexadecimal, 0 octal).
bool parse_number(const std::string& word, long long* value)
{
    // errno is cleared so that ERANGE can only come from this call. An empty word, trailing
    // characters or an out-of-range number is rejected. Base 0 reads "0x1F" as 31 and "017" as 15.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(word.c_str(), &end, 0);
    if (end == word.c_str() || *end != '\0' || errno == ERANGE)
        return false;
    *value = v;
    return true;
}

std::int32_t set_bit(std::int32_t word, std::int32_t bit, long long value)
{
    return value != 0 ? (word | bit) : (word & ~bit);
}

// Applies one option that applies to the entry's type.
err_code_t apply_option(mc_enc_entry_t* e, unsigned bit, const char* word, long long v)
{
    switch (bit) {
    case OPT_ADDR:
        if (v < 0 || v > 0xFFFF) {
            gl_PrintHook("Expected an Unsigned 16-Bit integer value for %s\n", word);
            return ERR_CORRUPT_DATA_FILE;
        }
        // The low 16 bits are replaced and bits 16 to 23, set from the type, are kept. For
        // example, 0x600000 with ADDR 0x1234 gives 0x601234.
        e->word1 = (e->word1 & 0xFF0000) | static_cast<std::int32_t>(v);
        return 0;
    case OPT_SUM:
        e->word1 = set_bit(e->word1, 0x10000, v);
        return 0;
    case OPT_SIGNED:
    // SIGNED and SHIFT share bit 19, and no type in the table accepts both.
    case OPT_SHIFT:
        e->word1 = set_bit(e->word1, 0x80000, v);
        return 0;
    case OPT_BIAS:
        // BIAS 3 is stored as 768.
        e->word2 = static_cast<std::int32_t>(static_cast<std::int64_t>(v) * 256);
        return 0;
    case OPT_SIZE:
        if (v < 1 || v > 24) {
            gl_PrintHook("Invalid size value.\n");
            return ERR_PARAM_OUT_OF_RANGE;
        }
        // SIZE n gives the n lowest bits set: 12 gives 0xFFF and 24 gives 0xFFFFFF.
        e->word2 = static_cast<std::int32_t>((1LL << v) - 1);
        return 0;
    case OPT_FILTER:
        e->word3 = static_cast<std::int32_t>(v);
        return 0;
    default: // SCALE, MAX_CHANGE
        e->word2 = static_cast<std::int32_t>(v);
        return 0;
    }
}

} // namespace

err_code_t mc_cfg_parse_enc_entry(mc_enc_entry_t* e, const char* text)
{
    std::string_view line = text != nullptr ? text : "";
    // Everything from the first '#' on is dropped. A null or empty text is rejected as an invalid
    // type.
    line = line.substr(0, line.find('#'));
    std::vector<std::string> words = mc_cfg_words(line);
    std::string type_word = words.empty() ? std::string() : mc_cfg_upper(words[0]);
    const enc_type_t* t = nullptr;
    for (const enc_type_t& c : enc_types)
        if (type_word == c.word)
            t = &c;
    if (t == nullptr) {
        gl_PrintHook("Invalid encoder type: %s\n", type_word.c_str());
        return ERR_INVALID_PARAM;
    }
    const std::int32_t n = e->number;
    // Numbers encoders in pairs: n 1, 2, 3 and 4 give 0, 1, 8 and 9.
    const std::int32_t pair = 8 * ((n - 1) / 2) + (n - 1) % 2;
    e->type = t->type;
    e->words = t->words;
    e->word2 = 0;
    e->word3 = 0;
    std::size_t next = 1;
    switch (t->type) {
    case 1:
        e->word1 = 0xBFF8 + 8 * n;
        break;
    case 2:
        // PARALLEL_BIT is refused on an even encoder.
        if (n % 2 == 0) {
            gl_PrintHook("%s must be on an ODD encoder.\n", t->word);
            return ERR_CORRUPT_DATA_FILE;
        }
        e->word1 = 0x80BFF8 + 8 * n;
        break;
    case 3:
        e->word1 = 0xC0BFF8 + 8 * n;
        break;
    case 4:
        e->word1 = 0x10C006 + pair;
        break;
    case 5:
        e->word1 = 0x50C006 + pair;
        break;
    case 6:
    case 7: {
        // Types 6 and 7 take X or Y as the second word, so their options begin at the third word.
        std::string xy = words.size() > 1 ? mc_cfg_upper(words[1]) : std::string();
        if (xy != "X" && xy != "Y") {
            gl_PrintHook("Expected an X or Y after %s.\n", t->word);
            return ERR_CORRUPT_DATA_FILE;
        }
        e->word1 = t->type == 6 ? (xy == "X" ? 0x600000 : 0x200000) : (xy == "X" ? 0x700000 : 0x300000);
        next = 2;
        break;
    }
    case 8:
        e->word1 = 0x400000;
        break;
    default:
        e->word1 = 0xD00000;
        break;
    }
    unsigned given = 0;
    // Options come in word-value pairs. An unknown option, or one that does not apply to the type,
    // is skipped without a message once its value has parsed. A repeated option is applied again,
    // and the last value wins.
    for (std::size_t i = next; i < words.size(); i += 2) {
        std::string option = mc_cfg_upper(words[i]);
        long long value = 0;
        if (i + 1 >= words.size() || !parse_number(words[i + 1], &value)) {
            gl_PrintHook("Expected a value for %s.\n", option.c_str());
            return ERR_CORRUPT_DATA_FILE;
        }
        for (const option_word_t& o : option_words) {
            if (option != o.word || (t->options & o.bit) == 0)
                continue;
            if (err_code_t err = apply_option(e, o.bit, o.word, value))
                return err;
            given |= o.bit;
        }
    }
    // Missing options are named in option_words order; for example, type 6 given neither option
    // prints "ADDR, SIZE".
    if (unsigned missing = t->required & ~given) {
        std::string names;
        for (const option_word_t& o : option_words)
            if (missing & o.bit)
                names += (names.empty() ? "" : ", ") + std::string(o.word);
        gl_PrintHook("Missing required information for %s: %s\n", t->word, names.c_str());
        return ERR_CORRUPT_DATA_FILE;
    }
    // Without SHIFT, types 6 and 7 keep only the low 19 bits of word2. SIZE 24 (0xFFFFFF) becomes
    // 0x7FFFF, while a SIZE of 19 or less is unchanged.
    if ((t->type == 6 || t->type == 7) && (given & OPT_SHIFT) == 0)
        e->word2 &= 0x7FFFF;
    return 0;
}
