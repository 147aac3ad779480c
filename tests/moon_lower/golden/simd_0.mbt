// wasm func #0
///|
pub fn f_0(rt : @rt.Runtime, p_0 : Int) -> Int {
  let mut l_1 : V128 = @simd.i32x4_const(0x00000000, 0x00000000, 0x00000000, 0x00000000)
  let _cvn_mem_data = rt.mem.data
  let v_2 = @simd.v128_load(_cvn_mem_data, rt.mem.check_v128(@rt.mem_addr(p_0, 0)))
  let v_3 = @simd.v128_load(_cvn_mem_data, rt.mem.check_v128(@rt.mem_addr(p_0, 16)))
  let v_4 = _cvn_quiet_f32x4(@simd.f32x4_min(v_2, v_3))
  let v_5 = _cvn_neg_f32x4(v_4)
  l_1 = v_5
  let v_6 = 8
  let v_7 = p_0 + v_6
  let v_8 = @simd.v128_load32_splat(_cvn_mem_data, rt.mem.check_bytes(@rt.mem_addr(p_0, 0), 4))
  let v_9 = 3
  let v_10 = @simd.i32x4_shl(v_8, v_9)
  let v_11 = @simd.i8x16_shuffle(v_5, v_10, 0, 17, 2, 19, 4, 21, 6, 23, 8, 25, 10, 27, 12, 29, 14, 31)
  @simd.v128_store(_cvn_mem_data, rt.mem.check_v128(@rt.mem_addr(v_7, 32)), v_11)
  let v_12 = @simd.i32x4_extract_lane(v_5, 2).reinterpret_as_int()
  let v_13 = @rt.b2i(@simd.v128_any_true(v_5))
  let v_14 = @simd.i8x16_bitmask(v_5)
  let v_15 = v_13 + v_14
  let v_16 = v_12 + v_15
  return v_16
}
