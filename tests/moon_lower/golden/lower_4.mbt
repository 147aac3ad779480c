// wasm func #5
///|
pub fn f_5(rt : @rt.Runtime, p_0 : Int) -> Int {
  let v_1 = rt.mem.load_i8_u(@rt.mem_addr(p_0, 0))
  rt.mem.store_i32(@rt.mem_addr(p_0, 4), v_1)
  let v_2 = 3
  let _ = @rt.i32_div_u(p_0, v_2)
  let v_6 = rt.g_0
  let v_7 = f_1(rt, p_0, v_6)
  rt.g_0 = v_7
  let _ = (rt.fn_sig_1[0])(rt, p_0)
  let v_9 = 1
  let v_10 = 0
  if v_10.reinterpret_as_uint() >= rt.tables[0].length().reinterpret_as_uint() {
    abort("wasm trap: out of bounds table access")
  } else {
  }
  let _ci_fidx = rt.table_get(0, v_10)
  if _ci_fidx < 0 {
    abort("wasm trap: uninitialized table element")
  } else {
  }
  let _ci_p = rt.func_packed[_ci_fidx]
  if (_ci_p >> 20) != 0 {
    abort("wasm trap: indirect call type mismatch")
  } else {
  }
  let v_11 = (rt.fn_sig_0[_ci_p & 1048575])(rt, p_0, v_9)
  return v_11
}
