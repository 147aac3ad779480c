// wasm func #1
///|
pub fn f_1(rt : @rt.Runtime, p_0 : Int) -> Int {
  let mut l_1 : V128 = @simd.i32x4_const(0x00000000, 0x00000000, 0x00000000, 0x00000000)
  let mut _cvn_mem_data : FixedArray[Byte] = rt.mem.data
  let mut _cvn_mem_len : Int = rt.mem.byte_len
  let _cvn_lim_0 = _cvn_mem_len - 8
  if p_0.reinterpret_as_uint() > _cvn_lim_0.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  } else {
  }
  let v_2 = @simd.v128_load64_zero(_cvn_mem_data, p_0)
  l_1 = v_2
  let _ = rt.mem.grow(0)
  _cvn_mem_data = rt.mem.data
  _cvn_mem_len = rt.mem.byte_len
  let v_5 = @simd.f64x2_convert_low_i32x4_u(v_2)
  let _cvn_lim_1 = _cvn_mem_len - 4
  if p_0.reinterpret_as_uint() > _cvn_lim_1.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  } else {
  }
  @simd.v128_store32_lane(_cvn_mem_data, p_0, v_5, 1)
  let _cvn_lim_2 = _cvn_mem_len - 2
  if p_0.reinterpret_as_uint() > _cvn_lim_2.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  } else {
  }
  let v_6 = @simd.v128_load16_lane(_cvn_mem_data, p_0, v_2, 3)
  l_1 = v_6
  return @rt.b2i(@simd.i32x4_all_true(v_6))
}
