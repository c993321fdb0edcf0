/*
 * Holds the process-wide bad-pixel mask and releases a record's bad-pixel table: every entry's
 * pixel list, then the table, then the mask.
 */
#include "config/bpix_table.h"

#include "base/hooks.h"
#include "config/sysinfo.h"

mat_u1_t gl_BpixMask;
bool gl_BpixMaskValid;

void bpix_free_table(sysinfo_t* si)
{
    if (si == nullptr)
        return;
    if (si->badPixelTable != nullptr) {
        for (int i = 0; i < BPIX_MAX_ENTRIES; ++i)
            arr_point_free(&si->badPixelTable[i].pixels);
        gl_FreeHook(si->badPixelTable);
        si->badPixelTable = nullptr;
    }
    si->nBadPixels = 0;
    gl_BpixMaskValid = false;
    mat_u1_free(&gl_BpixMask);
}
