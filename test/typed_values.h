// Small vectors of plain numbers encoded in a kernel's element type and
// decoded again, for the tables of the serial kernel tests. to_<type> and
// of_<type> are named after the element types so that test macros can paste
// them.
#pragma once

#include <veknor.h>

#include <cstdint>
#include <vector>

namespace veknor_test {

using values = std::vector<double>;

template <typename element, typename source, typename convert>
std::vector<element> encoded(std::vector<source> const& x, convert convert_one) {
    std::vector<element> out;
    for (source v : x) out.push_back(convert_one(v));
    return out;
}

inline auto const to_f64 = [](double v) { return v; };
inline auto const to_f32 = [](double v) { return float(v); };
inline auto const to_f16 = [](double v) { return f32_to_f16(float(v)); };
inline auto const to_bf16 = [](double v) { return f32_to_bf16(float(v)); };
inline auto const to_i8 = [](double v) { return std::int8_t(v); };
inline auto const to_u8 = [](double v) { return std::uint8_t(v); };

inline auto const of_f64 = [](double v) { return v; };
inline auto const of_f32 = [](float v) { return double(v); };
inline auto const of_f16 = [](veknor_f16_t v) { return double(f16_to_f32(v)); };
inline auto const of_bf16 = [](veknor_bf16_t v) { return double(bf16_to_f32(v)); };

}  // namespace veknor_test
