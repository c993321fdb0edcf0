#include "sim/vd_acq_stand_in.h"

#include <cstdio>

bool sim_vd_acq_client::set(const std::string& key, double value)
{
    char text[64];
    // "%.17g" keeps enough digits for the double to read back as the same value.
    std::snprintf(text, sizeof text, "%.17g", value);
    return set(key, std::string(text));
}

bool sim_vd_acq_client::add_device(int device, const std::vector<int>& modes_per_input)
{
    std::string d = "device." + std::to_string(device) + ".";
    // Device 1 gets id 20, and its inputs 0 and 1 get ids 21 and 22.
    int id = 10 * (device + 1);
    bool ok = set(d + "name", "device" + std::to_string(device)) && set(d + "id", id);
    for (std::size_t i = 0; i < modes_per_input.size(); ++i) {
        std::string in = d + "input." + std::to_string(i) + ".";
        // && short-circuits, so after the first failed set no further keys are written and ok
        // stays false.
        ok = ok && set(in + "name", "camera" + std::to_string(device) + "." + std::to_string(i)) &&
             set(in + "id", id + static_cast<int>(i) + 1);
        for (int m = 0; m < modes_per_input[i]; ++m) {
            std::string mode = in + "mode." + std::to_string(m) + ".";
            ok = ok && set(mode + "name", "mode" + std::to_string(m)) && set(mode + "id", m + 1);
        }
    }
    return ok;
}

std::vector<std::string> sim_vd_acq_client::calls(const std::string& entry) const
{
    std::vector<std::string> found;
    // rfind at position 0 is a prefix test, and the "(" keeps an entry from matching a longer
    // entry name.
    for (const std::string& line : log())
        if (line.rfind(entry + "(", 0) == 0)
            found.push_back(line);
    return found;
}

std::vector<std::vector<unsigned char>> sim_vd_acq_client::blocks(const std::string& entry) const
{
    std::vector<std::vector<unsigned char>> found;
    for (const std::string& line : calls(entry)) {
        std::size_t open = line.find('(');
        std::size_t close = line.find(')', open);
        std::string hex = line.substr(open + 1, close - open - 1);
        // The block is the text after the last comma, or the whole argument text when the call had
        // one argument.
        std::size_t comma = hex.rfind(',');
        if (comma != std::string::npos)
            hex = hex.substr(comma + 1);
        // Hex digits are read in pairs, so an odd trailing digit is dropped.
        std::vector<unsigned char> bytes;
        // A call without a block ("null") gives an empty one.
        if (hex.find_first_not_of("0123456789abcdef") == std::string::npos)
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        // Every matching call adds one block, even an empty one, so the blocks line up with
        // calls(entry).
        found.push_back(bytes);
    }
    return found;
}
