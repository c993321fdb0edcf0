// Dumps of the analysis records.
#include <algorithm>
#include <cfloat>

#include "base/hooks.h"
#include "data/dump_text.h"
#include "data/dumps.h"
#include "data/hex_text.h"
#include "data/zernike.h"

namespace {

// Turns a fit's type code into a printable name by indexing names; a code below zero or at or past
// count gives "unknown", so a record with a stray type still prints. With count 4, type 2 gives
// names[2] ("sphere") and type 4 gives "unknown". Callers must pass the length of their own array
// as count.
const char* fit_type_name(int type, const char* const* names, int count)
{
    return (type >= 0 && type < count) ? names[type] : "unknown";
}

} // namespace

// Prints the acquisition parameters one per line as "name = value", names padded so the equals
// signs line up. A null record goes to dump_null and nothing else is printed; every dump below
// opens with the same check.
void dump_acq_params(std::FILE* stream, const acq_params_t* p)
{
    if (!p) {
        dump_null(stream);
        return;
    }
    // %x takes an unsigned value, hence the cast; the # flag adds the 0x prefix and the precision
    // pads to six hex digits, so a mask of 0x1f prints as 0x00001f.
    u_fprintf_flush(stream, "mask           = %#6.6x\n", static_cast<unsigned>(p->mask));
    u_fprintf_flush(stream, "n_buckets      = %d\n", p->n_buckets);
    u_fprintf_flush(stream, "ramp_mux       = %d\n", p->ramp_mux);
    u_fprintf_flush(stream, "ramp_cal       = %d\n", p->ramp_cal);
    u_fprintf_flush(stream, "ramp_gain      = %d\n", p->ramp_gain);
    u_fprintf_flush(stream, "ramp_gain_dflt = %d\n", p->ramp_gain_dflt);
    u_fprintf_flush(stream, "sfac_limit     = %d\n", p->sfac_limit);
    // The two targets print with three decimals in a field at least five wide.
    u_fprintf_flush(stream, "target_intens  = %5.3f\n", p->target_intens);
    u_fprintf_flush(stream, "target_range   = %5.3f\n", p->target_range);
    u_fprintf_flush(stream, "sw_llc         = %d\n", p->sw_llc);
    u_fprintf_flush(stream, "light_level    = %d\n", p->light_level);
    u_fprintf_flush(stream, "min_mod        = %d\n", p->min_mod);
    u_fprintf_flush(stream, "min_mod_count  = %d\n", p->min_mod_count);
    u_fprintf_flush(stream, "n_sat_skip     = %d\n", p->n_sat_skip);
    u_fprintf_flush(stream, "n_bright_skip  = %d\n", p->n_bright_skip);
    u_fprintf_flush(stream, "do_avg         = %d\n", p->do_avg);
    u_fprintf_flush(stream, "avg_count      = %d\n", p->avg_count);
    u_fprintf_flush(stream, "avg_keep_sat   = %d\n", p->avg_keep_sat);
    u_fprintf_flush(stream, "awm_enable     = %d\n", p->awm_enable);
}

// Prints the unwrap parameters in the same aligned form; phase_res is shown through phase_res_name
// rather than as its number.
void dump_unwrap_params(std::FILE* stream, const unwrap_params_t* p)
{
    if (!p) {
        dump_null(stream);
        return;
    }
    u_fprintf_flush(stream, "algorithm       = %d\n", p->algorithm);
    u_fprintf_flush(stream, "type            = %d\n", p->type);
    u_fprintf_flush(stream, "phase_res       = %s\n", phase_res_name(p->phase_res));
    u_fprintf_flush(stream, "min_area_pixels = %d\n", p->min_area_pixels);
    u_fprintf_flush(stream, "max_area_pixels = %d\n", p->max_area_pixels);
    // %g keeps only six significant digits, so two values that differ beyond them print alike; the
    // u_float_hex text in parentheses follows each float for that reason.
    u_fprintf_flush(stream, "pre_filter      = %g (%s)\n", p->pre_filter, u_float_hex(p->pre_filter));
    u_fprintf_flush(stream, "discon_action   = %d\n", p->discon_action);
    u_fprintf_flush(stream, "discon_filter   = %g (%s)\n", p->discon_filter, u_float_hex(p->discon_filter));
    u_fprintf_flush(stream, "noise_thresh    = %g (%s)\n", p->noise_thresh, u_float_hex(p->noise_thresh));
    u_fprintf_flush(stream, "order_by_size   = %d\n", p->order_by_size);
    // The bracket lines mark where dump_mask's output for ref_mask begins and ends within this
    // dump.
    u_fprintf_flush(stream, "ref_mask:[\n");
    dump_mask(stream, &p->ref_mask);
    u_fprintf_flush(stream, "]\n");
}

// Prints a surface fit, its type named through fit_type_name and every value right-aligned ten
// wide.
void dump_surface_fit(std::FILE* stream, const surface_fit_t* fit)
{
    if (!fit) {
        dump_null(stream);
        return;
    }
    // The position of each name is its type code: 0 piston, 1 plane, 2 sphere, 3 cylinder; the 4
    // passed below is this array's length and must grow with it.
    static constexpr const char* names[] = {"piston", "plane", "sphere", "cylinder"};
    u_fprintf_flush(stream, "type      = %10s\n", fit_type_name(fit->type, names, 4));
    u_fprintf_flush(stream, "offset    = %10.4f\n", fit->offset);
    u_fprintf_flush(stream, "x_coef    = %10.4f\n", fit->x_coef);
    u_fprintf_flush(stream, "y_coef    = %10.4f\n", fit->y_coef);
    u_fprintf_flush(stream, "x2y2_coef = %10.4f\n", fit->x2y2_coef);
    u_fprintf_flush(stream, "xy_coef   = %10.4f\n", fit->xy_coef);
    u_fprintf_flush(stream, "x2_coef   = %10.4f\n", fit->x2_coef);
    u_fprintf_flush(stream, "y2_coef   = %10.4f\n", fit->y2_coef);
    u_fprintf_flush(stream, "center_x  = %10d\n", fit->center_x);
    u_fprintf_flush(stream, "center_y  = %10d\n", fit->center_y);
}

// Prints the fit offsets in four groups split by blank lines: one piston value, three plane
// values, four sphere values and six cylinder values.
void dump_fit_offsets(std::FILE* stream, const fit_offsets_t* o)
{
    if (!o) {
        dump_null(stream);
        return;
    }
    u_fprintf_flush(stream, "pst_offset    = %10.4f\n", o->pst_offset);
    u_fprintf_flush(stream, "\n");
    u_fprintf_flush(stream, "pln_offset    = %10.4f\n", o->pln_offset);
    u_fprintf_flush(stream, "pln_x_coef    = %10.4f\n", o->pln_x_coef);
    u_fprintf_flush(stream, "pln_y_coef    = %10.4f\n", o->pln_y_coef);
    u_fprintf_flush(stream, "\n");
    u_fprintf_flush(stream, "sph_offset    = %10.4f\n", o->sph_offset);
    u_fprintf_flush(stream, "sph_x_coef    = %10.4f\n", o->sph_x_coef);
    u_fprintf_flush(stream, "sph_y_coef    = %10.4f\n", o->sph_y_coef);
    u_fprintf_flush(stream, "sph_x2y2_coef = %10.4f\n", o->sph_x2y2_coef);
    u_fprintf_flush(stream, "\n");
    u_fprintf_flush(stream, "cyl_offset    = %10.4f\n", o->cyl_offset);
    u_fprintf_flush(stream, "cyl_x_coef    = %10.4f\n", o->cyl_x_coef);
    u_fprintf_flush(stream, "cyl_y_coef    = %10.4f\n", o->cyl_y_coef);
    u_fprintf_flush(stream, "cyl_xy_coef   = %10.4f\n", o->cyl_xy_coef);
    u_fprintf_flush(stream, "cyl_x2_coef   = %10.4f\n", o->cyl_x2_coef);
    u_fprintf_flush(stream, "cyl_y2_coef   = %10.4f\n", o->cyl_y2_coef);
}

// Prints a line fit; with three names, a type of 3 or more prints as "unknown". Coefficients take
// four decimals, the point coordinates and counts are integers, all ten wide.
void dump_line_fit(std::FILE* stream, const line_fit_t* fit)
{
    if (!fit) {
        dump_null(stream);
        return;
    }
    static constexpr const char* names[] = {"piston", "line", "parabola"};
    u_fprintf_flush(stream, "type      = %10s\n", fit_type_name(fit->type, names, 3));
    u_fprintf_flush(stream, "offset    = %10.4f\n", fit->offset);
    u_fprintf_flush(stream, "x_coef    = %10.4f\n", fit->x_coef);
    u_fprintf_flush(stream, "x2_coef   = %10.4f\n", fit->x2_coef);
    u_fprintf_flush(stream, "x3_coef   = %10.4f\n", fit->x3_coef);
    u_fprintf_flush(stream, "x4_coef   = %10.4f\n", fit->x4_coef);
    u_fprintf_flush(stream, "x0        = %10d\n", fit->x0);
    u_fprintf_flush(stream, "y0        = %10d\n", fit->y0);
    u_fprintf_flush(stream, "x1        = %10d\n", fit->x1);
    u_fprintf_flush(stream, "y1        = %10d\n", fit->y1);
    u_fprintf_flush(stream, "x2        = %10d\n", fit->x2);
    u_fprintf_flush(stream, "y2        = %10d\n", fit->y2);
    u_fprintf_flush(stream, "xn        = %10d\n", fit->xn);
    u_fprintf_flush(stream, "yn        = %10d\n", fit->yn);
    u_fprintf_flush(stream, "length    = %10d\n", fit->length);
    u_fprintf_flush(stream, "npoints   = %10d\n", fit->npoints);
}

// Prints the surface statistics eight wide; mean alone goes through %g, the rest as integers.
void dump_surface_stats(std::FILE* stream, const surface_stats_t* s)
{
    if (!s) {
        dump_null(stream);
        return;
    }
    u_fprintf_flush(stream, "pv       = %8d\n", s->pv);
    u_fprintf_flush(stream, "peak     = %8d\n", s->peak);
    u_fprintf_flush(stream, "valley   = %8d\n", s->valley);
    u_fprintf_flush(stream, "mean     = %8g\n", s->mean);
    u_fprintf_flush(stream, "peak_x   = %8d\n", s->peak_x);
    u_fprintf_flush(stream, "peak_y   = %8d\n", s->peak_y);
    u_fprintf_flush(stream, "valley_x = %8d\n", s->valley_x);
    u_fprintf_flush(stream, "valley_y = %8d\n", s->valley_y);
    u_fprintf_flush(stream, "npoints  = %8d\n", s->npoints);
}

void dump_zn_coefs(std::FILE* stream, const zn_coefs_t* coefs)
{
    if (!coefs) {
        dump_null(stream);
        return;
    }
    // nterms comes from the record; never read past the 37 coefficients it holds.
    int n = std::clamp<int>(coefs->nterms, 0, ZN_MAX_TERMS);
    // A negative nterms clamps to zero, so no coefficient lines print but the center and radius2
    // lines still do.
    for (int i = 0; i < n; ++i)
        u_fprintf_flush(stream, "coef[%2d] = %10.4f\n", i, coefs->coef[i]);
    u_fprintf_flush(stream, "center_x = %3d\n", coefs->center_x);
    u_fprintf_flush(stream, "center_y = %3d\n", coefs->center_y);
    u_fprintf_flush(stream, "radius2  = %d\n", coefs->radius2);
}

// Prints each pair on one line as two twenty-wide columns five spaces apart. The loop tests data
// on every pass, so a null data with a positive count prints nothing, as does a count of zero or
// less.
void dump_fpairs(std::FILE* stream, const arr_fpair_t* pairs)
{
    if (!pairs) {
        dump_null(stream);
        return;
    }
    // A value that stands for no data prints as a row of asterisks.
    static constexpr const char stars[] = "********************";
    for (int i = 0; pairs->data && i < pairs->count; ++i) {
        const arr_fpair_elem_t& e = pairs->data[i];
        // Any value at or above FLT_MAX, infinity included, counts as no data; a NaN compares
        // false and prints as a number. The precision in %20.20s prints exactly twenty stars, the
        // same width as a number column.
        if (e.a >= FLT_MAX)
            u_fprintf_flush(stream, "%20.20s", stars);
        else
            u_fprintf_flush(stream, "%20.4f", e.a);
        if (e.b >= FLT_MAX)
            u_fprintf_flush(stream, "     %20.20s\n", stars);
        else
            u_fprintf_flush(stream, "     %20.4f\n", e.b);
    }
}

// Prints count regions, one fixed-width line each; regions must hold at least count entries, and a
// count of zero or less prints nothing.
void dump_regions(std::FILE* stream, const region_t* regions, int count)
{
    if (!regions) {
        dump_null(stream);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const region_t& r = regions[i];
        u_fprintf_flush(stream, "region=%3d  npoints=%5d  xmin=%3d  ymin=%3d  xmax=%3d  ymax=%3d  dist=%3d\n",
                        r.region, r.npoints, r.xmin, r.ymin, r.xmax, r.ymax, r.dist);
    }
}

// Prints unity with no decimals, then VALUE_TABLE_ROWS rows; row i takes element i from each of
// the four columns, so the stored columns appear side by side.
void dump_value_table(std::FILE* stream, const value_table_t* table)
{
    if (!table) {
        dump_null(stream);
        return;
    }
    u_fprintf_flush(stream, "unity  = %6.0f\n", table->unity);
    for (int i = 0; i < VALUE_TABLE_ROWS; ++i)
        u_fprintf_flush(stream, "%2d  %10.4f %10.4f %10.4f %10.4f\n", i, table->column[0][i],
                        table->column[1][i], table->column[2][i], table->column[3][i]);
}

// Prints the fiducial transform one value per line, every value but nfids through %g.
void dump_fid_xform(std::FILE* stream, const fid_xform_t* x)
{
    if (!x) {
        dump_null(stream);
        return;
    }
    u_fprintf_flush(stream, "Asin  = %g\n", x->Asin);
    u_fprintf_flush(stream, "Acos  = %g\n", x->Acos);
    u_fprintf_flush(stream, "r1    = %g\n", x->r1);
    u_fprintf_flush(stream, "r2    = %g\n", x->r2);
    u_fprintf_flush(stream, "r3    = %g\n", x->r3);
    u_fprintf_flush(stream, "r4    = %g\n", x->r4);
    u_fprintf_flush(stream, "xoff  = %g\n", x->xoff);
    u_fprintf_flush(stream, "yoff  = %g\n", x->yoff);
    u_fprintf_flush(stream, "pverr = %g\n", x->pverr);
    u_fprintf_flush(stream, "rmserr= %g\n", x->rmserr);
    u_fprintf_flush(stream, "nfids = %d\n", x->nfids);
}
