#include "motion/mc_config.h"

#include <cstring>

const mc_cfg_keyword_t mc_cfg_keywords[] = {{"#", MC_KW_COMMENT}};
const int mc_cfg_keyword_count = 1;

void mc_config_defaults(mc_config_t* cfg) { std::memset(cfg, 0, sizeof *cfg); }
void mc_config_free(mc_config_t*) {}
err_code_t mc_read_config_file(const char*, mc_config_t*) { return ERR_MC_NOT_AVAIL; }
int mc_cfg_find_keyword(char*) { return MC_KW_UNKNOWN; }
const char* mc_cfg_keyword_name(int) { return nullptr; }
err_code_t mc_cfg_parse_enc_entry(mc_enc_entry_t*, const char*) { return ERR_MC_NOT_AVAIL; }
bool mc_cfg_check_axis_letter(char*) { return false; }
