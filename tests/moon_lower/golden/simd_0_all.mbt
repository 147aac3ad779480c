// wasm func #0
///|
pub fn f_0(rt : @rt.Runtime, p_0 : Int) -> Int {
  let mut l_1 : V128 = @simd.i32x4_const(0x00000000, 0x00000000, 0x00000000, 0x00000000)
  let _cvn_mem_data = rt.mem.data
  let _cvn_mem_len = rt.mem.byte_len
  let _cvn_mem_lim_4 = _cvn_mem_len - 4
  let _cvn_mem_lim_16 = _cvn_mem_len - 16
  let _cvn_mem_lim_32 = _cvn_mem_len - 32
  let _cvn_mem_lim_48 = _cvn_mem_len - 48
  if p_0.reinterpret_as_uint() > _cvn_mem_lim_16.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  } else {
  }
  let v_2 = @simd.v128_load(_cvn_mem_data, p_0)
  if p_0.reinterpret_as_uint() > _cvn_mem_lim_32.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  } else {
  }
  let v_3 = @simd.v128_load(_cvn_mem_data, p_0 + 16)
  let v_4 = _cvn_quiet_f32x4(@simd.f32x4_min(v_2, v_3))
  let v_5 = _cvn_neg_f32x4(v_4)
  l_1 = v_5
  if p_0.reinterpret_as_uint() > _cvn_mem_lim_4.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  } else {
  }
  let v_8 = @simd.v128_load32_splat(_cvn_mem_data, p_0)
  let _cvn_a_3 = p_0 + 8
  if _cvn_a_3.reinterpret_as_uint() > _cvn_mem_lim_48.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  } else {
  }
  @simd.v128_store(_cvn_mem_data, _cvn_a_3 + 32, @simd.i8x16_shuffle(v_5, @simd.i32x4_shl(v_8, 3), 0, 17, 2, 19, 4, 21, 6, 23, 8, 25, 10, 27, 12, 29, 14, 31))
  let v_16 = @simd.i32x4_extract_lane(v_5, 2).reinterpret_as_int() + (@rt.b2i(@simd.v128_any_true(v_5)) + @simd.i8x16_bitmask(v_5))
  return v_16
}
