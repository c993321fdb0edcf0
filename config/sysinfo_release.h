// The part of a per-system record that a library above this one fills and
// alone knows how to release: the ramp table, which the instrument's ramp
// code builds at switch-on. That code registers its release from the
// initialiser of a namespace-scope constant beside it, so that wherever a
// table can be built, sb_free_sysinfo releases it too.
#pragma once

struct sysinfo_t;

typedef void (*sb_release_fn)(sysinfo_t* si);

// Returns true, for the registering constant.
bool sb_set_ramp_table_release(sb_release_fn release);
