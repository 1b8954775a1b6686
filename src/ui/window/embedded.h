#pragma once

// Resources compiled into the program at build time (see cmake/embed.cmake): the two fonts,
// unmodified, and the raw RGBA pictures of assets/.

#include <cstddef>
#include <span>

extern const unsigned char font_dejavu_sans[];
extern const std::size_t font_dejavu_sans_size;
extern const unsigned char font_dejavu_sans_mono[];
extern const std::size_t font_dejavu_sans_mono_size;
extern const unsigned char picture_window_icon[];
extern const std::size_t picture_window_icon_size;
extern const unsigned char picture_logo[];
extern const std::size_t picture_logo_size;

namespace qa::ui {

inline constexpr int kIconSide = 128;
inline constexpr int kLogoSide = 160;

inline std::span<const unsigned char> window_icon_rgba() {
  return {picture_window_icon, picture_window_icon_size};
}
inline std::span<const unsigned char> logo_rgba() {
  return {picture_logo, picture_logo_size};
}

}  // namespace qa::ui
