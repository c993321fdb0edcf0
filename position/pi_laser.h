// What the interferometer drivers share: the wavelength of their laser.
#pragma once

// Metres in air of refractive index 1; a reading divides it by the index.
constexpr double PI_LASER_WAVELENGTH_M = 6.32992e-7;
