// The model build of the sapphire and turin kernels (see model.cmake) is
// force-included with this header: every kernel of those levels takes the
// prefix veknor_model_, in its declaration (kernels/kernels.h) and its
// definition alike, so that the model kernels link beside the real ones.
// A kernel missing here keeps its real name and collides with the real
// kernel at link time.
#pragma once

#define veknor_dot_f16_sapphire veknor_model_dot_f16_sapphire
#define veknor_dot_f16c_sapphire veknor_model_dot_f16c_sapphire
#define veknor_vdot_f16c_sapphire veknor_model_vdot_f16c_sapphire
#define veknor_cos_f16_sapphire veknor_model_cos_f16_sapphire
#define veknor_l2sq_f16_sapphire veknor_model_l2sq_f16_sapphire
#define veknor_l2_f16_sapphire veknor_model_l2_f16_sapphire
#define veknor_kl_f16_sapphire veknor_model_kl_f16_sapphire
#define veknor_js_f16_sapphire veknor_model_js_f16_sapphire
#define veknor_bilinear_f16_sapphire veknor_model_bilinear_f16_sapphire
#define veknor_mahalanobis_f16_sapphire veknor_model_mahalanobis_f16_sapphire
#define veknor_bilinear_f16c_sapphire veknor_model_bilinear_f16c_sapphire
#define veknor_fma_f16_sapphire veknor_model_fma_f16_sapphire
#define veknor_wsum_f16_sapphire veknor_model_wsum_f16_sapphire
#define veknor_fma_i8_sapphire veknor_model_fma_i8_sapphire
#define veknor_wsum_i8_sapphire veknor_model_wsum_i8_sapphire
#define veknor_fma_u8_sapphire veknor_model_fma_u8_sapphire
#define veknor_wsum_u8_sapphire veknor_model_wsum_u8_sapphire
#define veknor_intersect_u16_turin veknor_model_intersect_u16_turin
#define veknor_intersect_u32_turin veknor_model_intersect_u32_turin
#define veknor_y_u16_turin veknor_model_y_u16_turin
#define veknor_z_u16_turin veknor_model_z_u16_turin
