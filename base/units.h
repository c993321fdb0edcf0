// Conversions between length units, from interferometer counts to lengths,
// and between decimal scales, by numeric unit codes. A code outside a
// conversion's range gives HUGE_VAL.
#pragma once

// 11-22 lengths (angstrom, cm, ft, in, m, microinch, um, um, mm, mil,
// nanoinch, nm), 23 a plain 1, 24 and 25 the two HeNe wavelengths, 26 a
// plain 0.0005, 31-36 angles (arcmin, arcsec, deg, urad, mrad, rad), 41-52
// the areas and 61-72 the volumes of the lengths in the same order.
typedef int unit_code_t;

// value from one length code (11-22) to another; equal codes leave it as it is.
double u_convert_units(double value, unit_code_t from, unit_code_t to);
// wavelength / (resolution * 254) * counts in the unit (11-26, not 23);
// the wavelength code is 24 or 25.
double u_counts_to_units_254(double counts, double resolution, unit_code_t wavelength, unit_code_t unit);
// The same with resolution * 256.
double u_counts_to_units_256(double counts, double resolution, unit_code_t wavelength, unit_code_t unit);
// value from one decimal scale code to another: 1101-1105 stand for 1, 1e3,
// 1e6, 1e9 and 1e12.
double u_convert_decimal_units(double value, int from, int to);
