// wasm func #0
///|
pub fn f_0(rt : @rt.Runtime, p_0 : Int, p_1 : Int64) -> Int64 {
  let v_2 = 1
  let _ = rt.mem.atomic_rmw_add_i32(@rt.mem_addr(p_0, 0), v_2)
  rt.mem.atomic_store_i32(@rt.mem_addr(p_0, 8), p_1.to_int())
  let _ = rt.mem.atomic_rmw16_xchg_u(@rt.mem_addr(p_0, 0), p_1.to_int()).to_int64()
  let v_5 = 1
  let _ = rt.mem.atomic_notify(@rt.mem_addr(p_0, 0), v_5)
  rt.mem.atomic_fence()
  let v_7 = rt.mem.atomic_rmw32_add_u(@rt.mem_addr(p_0, 0), p_1)
  let v_8 = 3L
  let v_9 = rt.mem.atomic_rmw8_cmpxchg_u(@rt.mem_addr(p_0, 0), p_1.to_int(), v_8.to_int()).to_int64()
  let v_10 = -1L
  let v_11 = rt.mem.atomic_wait64(@rt.mem_addr(p_0, 0), p_1, v_10)
  let v_12 = v_11.reinterpret_as_uint().to_uint64().reinterpret_as_int64()
  let v_13 = v_9 + v_12
  let v_14 = v_7 + v_13
  return v_14
}
